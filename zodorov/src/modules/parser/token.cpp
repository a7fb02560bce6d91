/*
 * Turns token payloads into a token's 16 bytes and back, and writes tokens as text. The store
 * functions choose between inline and boxed storage: they keep a value inline when it fits and
 * otherwise put a heap copy in `data.box`. clone_box and release_box deep-copy and free that box
 * through `visit_kind`, using each kind's `Box` type. Equality and both text forms dispatch the
 * same way. The display form of each kind follows the last column of the kind table through
 * `ShownAs`, and the debug form comes from `write_fields`.
 */
#include "zodorov/src/modules/parser/token.hpp"

#include <iterator>
#include <limits>
#include <stdexcept>

#include "zodorov/src/consts/decimal_text.hpp"
#include "zodorov/src/utils/debug.hpp"

namespace zodorov::parser {

namespace detail {

// Rejecting lengths above `Token::max_slice` guarantees that every stored length fits the 32-bit
// `a` field.
std::uint32_t slice_length(std::string_view text) {
  if (text.size() > Token::max_slice) throw std::length_error("token text longer than 4 GiB");
  return static_cast<std::uint32_t>(text.size());
}

// For example, the word "add" followed directly in the source by ".b.c" is stored inline with a=3
// and b=4, and load reads 7 bytes. A boxed word keeps the word's length in `a` so that load can
// split the copied text back at that point.
void store_word(TokenRep& t, const Word& word) {
  const std::string_view suffixes = word.suffixes.raw();
  // Slices of the lexer's source have their suffixes right after the word; other words, and
  // suffixes too long to count in 16 bits, are held as one copied text.
  if ((suffixes.empty() || suffixes.data() == word.word.data() + word.word.size()) &&
      suffixes.size() < 0x10000) {
    Slice<std::string_view>::store(t, word.word);
    t.b = static_cast<std::uint16_t>(suffixes.size());
    return;
  }
  t.a = slice_length(word.word);
  Boxed<std::string_view>::store(t, std::string(word.word).append(suffixes));
}

// A value is boxed only when it lies outside int64; equality compares loaded BigInt values, so the
// two representations never differ in meaning.
void store_int(TokenRep& t, const BigInt& value) {
  if (value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max())
    return SmallInt<BigInt>::store_small(t, static_cast<std::int64_t>(value));
  Boxed<BigInt>::store(t, value);
}

// Inline storage needs the digits to fit int64 and the scale to fit int32. For example, 1.5 as
// digits 15 and scale 1 gives small=15 and a=1. If the scale fails, store_small returns false and
// the value is boxed.
void store_decimal(TokenRep& t, const BigDecimal& value) {
  if (value.digits >= std::numeric_limits<std::int64_t>::min() &&
      value.digits <= std::numeric_limits<std::int64_t>::max() &&
      SmallDecimal<BigDecimal>::store_small(t, static_cast<std::int64_t>(value.digits), value.scale))
    return;
  Boxed<BigDecimal>::store(t, value);
}

}  // namespace detail

namespace {

using K = TokenDiscriminants;

// Copies the bytes unchanged, with no quoting or escaping.
fmt::appender put(fmt::appender out, std::string_view text) {
  return std::copy(text.begin(), text.end(), out);
}

// The display form of each payload type, as messages show a token.
fmt::appender write_shown(fmt::appender out, const IType& type) { return write_text(out, type); }
fmt::appender write_shown(fmt::appender out, const FType& type) { return write_text(out, type); }
// Any enum that has a non-empty keyword name table is shown by its keyword name.
template <class Enum>
concept NamedKeyword = keyword_names<Enum>
.size() > 0;
template <NamedKeyword Enum>
fmt::appender write_shown(fmt::appender out, Enum value) {
  return put(out, keyword_name(value));
}
fmt::appender write_shown(fmt::appender out, const CallingConvention& cc) { return write_debug(out, cc); }
// The angle brackets appear only when there are variant words, so a plain mnemonic shows as its
// bare name.
fmt::appender write_shown(fmt::appender out, const OpWords& op) {
  out = put(out, keyword_name(op.op));
  if (op.words.empty()) return out;
  *out++ = '<';
  out = write_debug_list(out, op.words);
  *out++ = '>';
  return out;
}
fmt::appender write_shown(fmt::appender out, const Word& word) {
  return put(put(out, word.word), word.suffixes.raw());
}
fmt::appender write_shown(fmt::appender out, const Uuid& uuid) { return put(out, uuid.to_string()); }
fmt::appender write_shown(fmt::appender out, std::string_view text) { return put(out, text); }
fmt::appender write_shown(fmt::appender out, const BigInt& value) { return put(out, decimal_text(value)); }
fmt::appender write_shown(fmt::appender out, const BigDecimal& value) { return write_text(out, value); }

// The debug form of a payload, as debug_text puts it in parentheses after the kind: its display
// form, except for the types below.
template <class P>
fmt::appender write_fields(fmt::appender out, const P& value) {
  return write_shown(out, value);
}
// The debug form of an integer type is its bit count alone.
fmt::appender write_fields(fmt::appender out, const IType& type) {
  return fmt::format_to(out, "{}", type.num_bits);
}
fmt::appender write_fields(fmt::appender out, const OpWords& op) {
  return write_debug_list(put(put(out, keyword_name(op.op)), ", "), op.words);
}
// The debug form shows the word quoted and then its suffix list, whereas the display form joins
// them as raw text.
fmt::appender write_fields(fmt::appender out, const Word& word) {
  return write_debug_list(put(write_debug(out, word.word), ", "), word.suffixes);
}
fmt::appender write_fields(fmt::appender out, std::string_view text) { return write_debug(out, text); }

// The display forms of the kind table's last column.
struct Plain {
  template <class P>
  static fmt::appender write(fmt::appender out, const P& value) {
    return write_shown(out, value);
  }
};
struct Quoted {
  template <class P>
  static fmt::appender write(fmt::appender out, const P& value) {
    return write_fields(out, value);
  }
};
// Writes the sigil character immediately before the display form.
template <char sigil>
struct Sigil {
  template <class P>
  static fmt::appender write(fmt::appender out, const P& value) {
    *out++ = sigil;
    return write_shown(out, value);
  }
};

template <K Kind>
struct ShownAs;
// Maps each payload kind to the writer named in the last column of its table row; bare kinds get
// no specialization.
#define ZV_TOKEN(kind, payload, storage, shown) \
  template <>                                   \
  struct ShownAs<K::kind> {                     \
    using type = shown;                         \
  };
#define ZV_TOKEN_BARE(kind, text)
#include "zodorov/src/modules/parser/token_kinds.def"
#undef ZV_TOKEN
#undef ZV_TOKEN_BARE

}  // namespace

// Called only for boxed tokens; a kind whose `Box` is void throws instead of copying.
void* Token::clone_box() const {
  return detail::visit_kind(rep_.kind, [this]<K Kind>() -> void* {
    using Box = typename Storage<Kind>::Box;
    if constexpr (std::is_void_v<Box>)
      throw std::logic_error("token kind holds no heap value");
    else
      return new Box(*static_cast<const Box*>(rep_.data.box));
  });
}

// Deletes the box through the kind's own `Box` type; the destructor calls this only when `boxed`
// is set.
void Token::release_box() {
  detail::visit_kind(rep_.kind, [this]<K Kind>() {
    using Box = typename Storage<Kind>::Box;
    if constexpr (!std::is_void_v<Box>) delete static_cast<Box*>(rep_.data.box);
  });
}

bool operator==(const Token& a, const Token& b) {
  if (a.kind() != b.kind()) return false;
  return detail::visit_kind(a.kind(), [&]<K Kind>() {
    if constexpr (detail::has_payload<Kind>)
      return Token::Storage<Kind>::load(a.rep_) == Token::Storage<Kind>::load(b.rep_);
    else
      return true;
  });
}

// Each dot starts one suffix: ".b.c" gives 2, "." gives 1 and "" gives 0.
std::size_t Suffixes::size() const {
  std::size_t n = 0;
  for (char ch : raw_) n += ch == '.';
  return n;
}

std::string debug_text(const Token& token) {
  fmt::memory_buffer buffer;
  fmt::appender out = put(fmt::appender(buffer), kind_name(token.kind()));
  detail::visit_kind(token.kind(), [&]<K Kind>() {
    if constexpr (detail::has_payload<Kind>) {
      *out++ = '(';
      out = write_fields(out, *token.get<Kind>());
      *out++ = ')';
    }
  });
  return fmt::to_string(buffer);
}

fmt::appender write_text(fmt::appender out, const TokenDiscriminants& kind) {
  return put(out, kind_name(kind));
}

// Kinds with a payload go through their `ShownAs` writer; bare kinds print the fixed text from the
// table.
fmt::appender write_text(fmt::appender out, const Token& token) {
  return detail::visit_kind(token.kind(), [&]<K Kind>() {
    if constexpr (detail::has_payload<Kind>)
      return ShownAs<Kind>::type::write(out, *token.get<Kind>());
    else
      return put(out, detail::token_kind_info[static_cast<std::size_t>(Kind)].text);
  });
}

}  // namespace zodorov::parser
