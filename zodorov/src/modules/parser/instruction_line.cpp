// The instruction line, the same for every opcode:
//
//   line        := [Register ":" type "="] InstrOp [type ","] operands labels
//                  ["," "align" Number] ["," "volatile"]
//   operands    := pair ("," pair)* | [operand ("," operand)*]
//   pair        := "[" operand "," label "]"
//   labels      := [label ("," label)*]
//
// The syntax knows nothing of opcodes: a line that reaches its mnemonic is read in full and handed
// to the instruction rules, which check it and build the record.
#include <iterator>

#include "zodorov/src/modules/parser/grammar.hpp"

namespace zodorov::parser {
namespace {

using K = TokenDiscriminants;

// Reads the given rules one after the other; fails as soon as one does.
template <class... Rules>
auto sequence(Rules... rules) {
  return [=](GrammarContext& c) -> std::optional<Unit> {
    if ((rules(c) && ...)) return Unit{};
    return std::nullopt;
  };
}

}  // namespace

Rule<ZoDorov> parse_instruction() {
  const auto type = labelled("type", type_parser());
  const auto operand = operand_parser();
  const auto label = label_parser();
  const auto comma = punct(K::Comma);

  const auto destination = [type](GrammarContext& c) -> std::optional<std::pair<std::string_view, Typeref>> {
    const auto reg = just_match(K::Register)(c);
    if (!reg || !punct(K::Colon)(c)) return std::nullopt;
    const auto ty = type(c);
    if (!ty || !punct(K::Equals)(c)) return std::nullopt;
    return std::pair{*(*reg)->get<K::Register>(), *ty};
  };
  const auto additional_type = [type, comma](GrammarContext& c) -> std::optional<Typeref> {
    const auto ty = type(c);
    if (!ty || !comma(c)) return std::nullopt;
    return ty;
  };
  const auto pair = [operand, label, comma](GrammarContext& c) -> std::optional<std::pair<Operand, Label>> {
    if (!punct(K::LBracket)(c)) return std::nullopt;
    auto value = operand(c);
    if (!value || !comma(c)) return std::nullopt;
    const auto from = label(c);
    if (!from || !punct(K::RBracket)(c)) return std::nullopt;
    return std::pair{std::move(*value), *from};
  };
  const auto operands = choice(
      labelled("phi operand list",
               map(separated(pair, comma, 1),
                   [](LinePairs pairs) { return decltype(InstructionLine::operands)(std::move(pairs)); })),
      labelled("operand list", map(separated(operand, comma), [](OperandList plain) {
                 return decltype(InstructionLine::operands)(std::move(plain));
               })));
  const auto labels = separated(label, comma);
  const auto alignment = validate(
      [comma](GrammarContext& c) -> std::optional<BigInt> {
        if (!comma(c) || !keyword(AsmKeyword::Align)(c)) return std::nullopt;
        const auto number = just_match(K::Number)(c);
        if (!number) return std::nullopt;
        return (*number)->get<K::Number>();
      },
      [](const BigInt& value, std::size_t start, std::size_t end, GrammarContext& c) {
        return alignment_value(value, start, end, c);
      });
  const auto volatile_mark = sequence(comma, keyword(AsmKeyword::Volatile));

  return [=](GrammarContext& c) -> std::optional<ZoDorov> {
    const std::size_t start = c.pos;
    InstructionLine line;
    line.destination = *maybe(destination)(c);
    const auto op = just_match(K::InstrOp)(c);
    if (!op) return std::nullopt;
    const OpWords words = *(*op)->get<K::InstrOp>();
    line.op = words.op;
    line.words = words.words;
    line.additional_type = *maybe(additional_type)(c);
    line.operands = std::move(*operands(c));
    const auto written = *labels(c);
    line.labels.assign(written.begin(), written.end());
    line.alignment = *maybe(alignment)(c);
    line.is_volatile = maybe(volatile_mark)(c)->has_value();
    return instruction_rule(std::move(line), start, c.pos, c);
  };
}

}  // namespace zodorov::parser
