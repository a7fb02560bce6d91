/*
 * Answers the non-ASCII property queries by binary search in sorted tables of inclusive code point
 * ranges, generated into an included file.
 */
#include "zodorov/src/modules/parser/unicode.hpp"

#include <algorithm>
#include <span>

namespace zodorov::parser {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "zodorov/unicode_tables.inc"

// upper_bound finds the first range that starts after c, so only the range before it can hold c.
// With ranges {5,9} and {20,30}, c = 7 lands before {20,30}, and 7 ≤ 9 holds.
bool in_ranges(std::span<const CodePointRange> ranges, char32_t c) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

}  // namespace

namespace detail {

bool is_xid_continue_slow(char32_t c) { return in_ranges(xid_continue_ranges, c); }
bool is_white_space_slow(char32_t c) { return in_ranges(white_space_ranges, c); }

}  // namespace detail
}  // namespace zodorov::parser
