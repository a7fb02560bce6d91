// Operands, constants, registers, labels and function names:
//
//   operand   := Register | type "undef" | constant
//   constant  := IType Number | FType Decimal | "ptr" ["external"] Identifier
//   label     := Identifier
//   fn-name   := Identifier | MetaIdentifier
//
// Registers and labels are numbered the moment they are read, and function names are handed to
// the resolver as soon as a function pointer is complete; none of that is undone on backtracking.
#include "zodorov/src/modules/parser/grammar.hpp"

namespace zodorov::parser {
namespace {

using K = TokenDiscriminants;

auto register_rule() {
  return labelled("register", [](GrammarContext& c) -> std::optional<Name> {
    const auto token = just_match(K::Register)(c);
    if (!token) return std::nullopt;
    return c.state.get_register(*(*token)->get<K::Register>());
  });
}

auto constant_rule() {
  const auto integer = [](GrammarContext& c) -> std::optional<AnyConst> {
    const auto type = just_match(K::IType)(c);
    if (!type) return std::nullopt;
    const auto value = just_match(K::Number)(c);
    if (!value) return std::nullopt;
    return AnyConst(IConst{*(*type)->get<K::IType>(), *(*value)->get<K::Number>()});
  };
  const auto floating = [](GrammarContext& c) -> std::optional<AnyConst> {
    const auto type = just_match(K::FType)(c);
    if (!type) return std::nullopt;
    const auto value = just_match(K::Decimal)(c);
    if (!value) return std::nullopt;
    return AnyConst(FConst{*(*type)->get<K::FType>(), *(*value)->get<K::Decimal>()});
  };
  const auto function_pointer = [](GrammarContext& c) -> std::optional<AnyConst> {
    if (!keyword(AsmKeyword::Ptr)(c)) return std::nullopt;
    // Once "external" is read it is not given back: "ptr external" alone is no pointer.
    const bool external = maybe(keyword(AsmKeyword::External))(c)->has_value();
    const auto name = just_match(K::Identifier)(c);
    if (!name) return std::nullopt;
    const Uuid uuid = (*c.state.resolver)(joined_name(*(*name)->get<K::Identifier>()), external);
    if (external) return AnyConst(FunctionPointer(ExternalFunctionPointer{uuid}));
    return AnyConst(FunctionPointer(InternalFunctionPointer{uuid}));
  };
  return choice(labelled("integer constant", integer), labelled("floating-point constant", floating),
                labelled("function pointer", function_pointer));
}

}  // namespace

Rule<Name> register_parser_a() { return register_rule(); }

Rule<Operand> operand_parser() {
  const auto reg = map(register_rule(), [](Name name) { return Operand(name); });
  const auto undef = [type = labelled("type", type_parser())](GrammarContext& c) -> std::optional<Operand> {
    const auto ty = type(c);
    if (!ty || !keyword(AsmKeyword::Undef)(c)) return std::nullopt;
    return Operand(Undef{*ty});
  };
  const auto immediate = map(constant_rule(), [](AnyConst value) { return Operand(std::move(value)); });
  return choice(reg, labelled("undef operand", undef), labelled("immediate operand", immediate));
}

Rule<AnyConst> constant_parser() { return constant_rule(); }

Rule<Label> label_parser() {
  return labelled("label", [](GrammarContext& c) -> std::optional<Label> {
    const auto name = just_match(K::Identifier)(c);
    if (!name) return std::nullopt;
    return c.state.get_label(joined_name(*(*name)->get<K::Identifier>()));
  });
}

FunctionName function_name_parser(const Token& token) {
  if (const auto meta = token.get<K::MetaIdentifier>()) return {joined_name(*meta), true};
  return {joined_name(*token.get<K::Identifier>()), false};
}

}  // namespace zodorov::parser
