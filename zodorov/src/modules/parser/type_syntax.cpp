// Type syntax:
//
//   type              := primary-type | array-type | struct-type
//   primary-type      := primary-basic | "<" ["vscale"] Number "x" primary-basic ">"
//   primary-basic     := IType | FType | "ptr"
//   array-type        := "[" Number "x" type "]"
//   struct-type       := ["packed"] "{" [type ("," type)*] "}"
//
// Counts that do not fit are recorded and replaced by 1, so the rest of the text is still read.
#include <string_view>

#include "zodorov/src/consts/decimal_text.hpp"
#include "zodorov/src/modules/parser/grammar.hpp"

namespace zodorov::parser {
namespace {

using K = TokenDiscriminants;

constexpr unsigned max_count = 65535;

// A lane or element count: 1 to 65535, else an error over [start, end) and the count 1.
std::uint16_t checked_count(const BigInt& value, std::string_view what, std::size_t start, std::size_t end,
                            GrammarContext& c) {
  if (value <= 0) {
    c.record(start, end, fmt::format("{} size must be a positive non-zero integer", what));
    return 1;
  }
  if (value > max_count) {
    c.record(start, end,
             fmt::format("{} size too large: maximum allowed is {}, got {}", what, max_count,
                         decimal_text(value)));
    return 1;
  }
  return value.convert_to<std::uint16_t>();
}

Typeref intern(GrammarContext& c, AnyType type) { return c.state.intern(std::move(type)); }

// One token: an integer type, a float type or "ptr". Nothing else is a basic type, and the rule
// names no expectation of its own.
std::optional<PrimaryBasicType> primary_basic_type(GrammarContext& c) {
  if (!c.at_end()) {
    const Token& token = c.input.at(c.pos);
    if (const auto itype = token.get<K::IType>()) {
      ++c.pos;
      return PrimaryBasicType(*itype);
    }
    if (const auto ftype = token.get<K::FType>()) {
      ++c.pos;
      return PrimaryBasicType(*ftype);
    }
    if (token == *keyword_token(AsmKeyword::Ptr)) {
      ++c.pos;
      return PrimaryBasicType(PtrType{});
    }
  }
  c.fail_here();
  return std::nullopt;
}

}  // namespace

bool can_start_type(const Token& token) {
  switch (token.kind()) {
    case K::IType:
    case K::FType:
    case K::LAngle:
    case K::LBracket:
    case K::LBrace:
      return true;
    case K::Identifier:
      return token == *keyword_token(AsmKeyword::Ptr) || token == *keyword_token(AsmKeyword::Packed);
    default:
      return false;
  }
}

namespace {

PrimaryType widen(const PrimaryBasicType& basic) {
  return std::visit([](const auto& value) { return PrimaryType(value); }, basic);
}

auto vector_type() {
  return [](GrammarContext& c) -> std::optional<PrimaryType> {
    if (!punct(K::LAngle)(c)) return std::nullopt;
    const bool scalable = maybe(keyword(AsmKeyword::Vscale))(c)->has_value();
    const std::size_t count_at = c.pos;
    const auto count = just_match(K::Number)(c);
    if (!count) return std::nullopt;
    const std::uint16_t lanes = checked_count(*(*count)->get<K::Number>(), "vector", count_at, c.pos, c);
    if (!keyword(AsmKeyword::Times)(c)) return std::nullopt;
    auto element = primary_basic_type(c);
    if (!element || !punct(K::RAngle)(c)) return std::nullopt;
    return PrimaryType(VectorType{std::move(*element),
                                  VcSize{scalable ? VcSize::Kind::Scalable : VcSize::Kind::Fixed, lanes}});
  };
}

auto primary_type() { return choice(map(primary_basic_type, widen), vector_type()); }

}  // namespace

Rule<Typeref> type_parser() {
  Recursive<GrammarContext, Typeref> type;
  const auto self = type.ref();

  const auto primary = [primary = primary_type()](GrammarContext& c) -> std::optional<Typeref> {
    auto type = primary(c);
    if (!type) return std::nullopt;
    return intern(c, AnyType(std::move(*type)));
  };

  const auto array = [self](GrammarContext& c) -> std::optional<Typeref> {
    const std::size_t start = c.pos;
    if (!punct(K::LBracket)(c)) return std::nullopt;
    const auto count = just_match(K::Number)(c);
    if (!count || !keyword(AsmKeyword::Times)(c)) return std::nullopt;
    const auto element = self(c);
    if (!element || !punct(K::RBracket)(c)) return std::nullopt;
    // The count is examined only once the whole form has been read, and spans all of it.
    const std::uint16_t n = checked_count(*(*count)->get<K::Number>(), "array", start, c.pos, c);
    return intern(c, ArrayType{*element, n});
  };

  const auto structure = [self](GrammarContext& c) -> std::optional<Typeref> {
    const bool packed = maybe(keyword(AsmKeyword::Packed))(c)->has_value();
    if (!punct(K::LBrace)(c)) return std::nullopt;
    auto members = separated(self, punct(K::Comma))(c);
    if (!members || !punct(K::RBrace)(c)) return std::nullopt;
    return intern(c, StructType{std::move(*members), packed});
  };

  constexpr std::string_view labels[] = {"primary type", "array type", "struct type"};
  const auto forms =
      choice(labelled(labels[0], primary), labelled(labels[1], array), labelled(labels[2], structure));
  // Types are tried in many places where something else stands (every operand may be an undefined
  // value); a token no form starts with fails the three forms at once, as trying them would.
  type.define([forms, labels](GrammarContext& c) -> std::optional<Typeref> {
    if (!c.at_end() && !can_start_type(c.input.at(c.pos))) {
      for (std::string_view label : labels) c.fail_here(GrammarContext::Expect::labelled(label));
      return std::nullopt;
    }
    return forms(c);
  });
  // The boxed rule owns the recursive slot through the closure below; `self` only borrows it.
  return [type](GrammarContext& c) { return type(c); };
}

}  // namespace zodorov::parser
