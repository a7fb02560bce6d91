// The instruction rules: an instruction line checked against its opcode and built into a record.
//
// What each opcode accepts is read off its record's field list, so the opcode table is the only
// list of opcodes: a `dest` field makes the destination required (or optional when the field is
// optional), a field of a variant kind takes one variant word (an optional ordering at most one),
// each `Operand` field one operand in written order, `in_ty` the additional type, `alignement` and
// `volatile` the two clauses. Records with open operand lists (operand lists, phi pairs, indices,
// probability and statistic operands) check their operands as they are built.
//
// The checks run in a fixed order; the first that stops records its message and the line yields
// the placeholder instruction, while the misplaced clauses and bad variant words or indices are
// recorded and the line still yields its own record:
//   1. the destination register is numbered (after the line's operand registers)
//   2. the additional type is present exactly on getelementptr                       stop
//   3. [operand, label] pairs only on phi                                            stop
//   4. the destination is present, absent or optional as the record says            stop
//   5. a label list only on !analysis.term.reach                                     stop
//   6. the number of variant words                                                   stop
//   7. the operand count of records with a fixed count                               stop
//   8. an alignment only where the record has one                                    go on
//   9. the volatile flag only where the record has one                               go on
//  10. the record: variant words, open operand lists, statistic and probability operands
#include <boost/multiprecision/cpp_int.hpp>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "zodorov/src/consts/decimal_text.hpp"
#include "zodorov/src/modules/parser/grammar.hpp"

namespace zodorov::parser {
namespace {

// The variant kinds that a line's dotted words are read into: the noun of the message for a word
// that is no spelling of the kind, and the value the rule goes on with after it (none where an
// unknown word stops the rule).
template <class E>
struct VariantKind {
  std::string_view what;
  std::optional<E> fallback;
};
template <class E>
VariantKind(std::string_view, std::optional<E>) -> VariantKind<E>;

constexpr std::tuple variant_kinds = {
    VariantKind{"overflow signedness policy", std::optional(OverflowSignednessPolicy::Wrap)},
    VariantKind{"signedness variant", std::optional(IntegerSignedness::Unsigned)},
    VariantKind{"integer comparison variant", std::optional(ICmpVariant::Eq)},
    VariantKind{"integer isht variant", std::optional(IShiftVariant::Asr)},
    VariantKind{"floating-point comparison variant", std::optional(FCmpVariant::One)},
    VariantKind{"cast variant", std::optional(CastVariant::Trunc)},
    VariantKind{"memory ordering variant", std::optional(MemoryOrdering::AcqRel)},
    VariantKind{"meta-probability variant", std::optional(MetaProbVariant::ExpectedValue)},
    VariantKind{"analysis statistic op", std::optional<AnalysisStatisticOp>()},
    VariantKind{"termination scope variant", std::optional<TerminationBehaviorOp>()},
};

template <class E, class Kinds>
constexpr bool listed = false;
template <class E, class... Kinds>
constexpr bool listed<E, std::tuple<Kinds...>> = (std::is_same_v<VariantKind<E>, Kinds> || ...);
template <class E>
concept KnownVariantKind = listed<E, std::remove_const_t<decltype(variant_kinds)>>;
template <KnownVariantKind E>
constexpr const VariantKind<E>& variant_kind = std::get<VariantKind<E>>(variant_kinds);

/// A record field that takes one variant word and goes on after an unknown one.
template <class T>
concept VariantField = KnownVariantKind<T> &&(variant_kind<T>.fallback.has_value());

template <class T, class... U>
constexpr bool is_one_of = (std::is_same_v<T, U> || ...);

// Records whose operand count is open: the fewest operands, and how a shorter list is described in
// "arity mismatch for {} instruction: expected {}, got {}".
struct OpenArity {
  std::size_t minimum = 0;
  std::string_view expected;
};
template <class R>
constexpr std::optional<OpenArity> open_arity{};
template <ZoDorovOp Op>
constexpr std::optional<OpenArity> open_arity<GepLayout<Op>> = OpenArity{1, "at least 1 operand for indices"};
template <ZoDorovOp Op>
constexpr std::optional<OpenArity> open_arity<InvokeLayout<Op>> =
    OpenArity{1, "at least 1 operand (function pointer)"};
template <ZoDorovOp Op>
constexpr std::optional<OpenArity> open_arity<InsertValueLayout<Op>> =
    OpenArity{3, "aggregate, value, and at least one index"};
template <ZoDorovOp Op>
constexpr std::optional<OpenArity> open_arity<ExtractValueLayout<Op>> =
    OpenArity{2, "aggregate and at least one index"};

enum class DestRule : std::uint8_t { Required, Forbidden, Optional };
enum class WordRule : std::uint8_t { None, AtMostOne, One, Statistic };

// What an opcode accepts on its line, derived from its record.
struct Shape {
  DestRule dest = DestRule::Forbidden;
  WordRule words = WordRule::None;
  bool fixed_count = true;  // every operand fills an `Operand` field
  std::size_t operands = 0;
  bool pairs = false;
  bool additional_type = false;
  bool alignment = false;
  bool is_volatile = false;
};

template <class R>
constexpr Shape shape_of() {
  Shape s;
  const auto look = [&s]<class T>(std::string_view name, std::type_identity<T>) {
    if constexpr (std::is_same_v<T, Name>) {
      s.dest = DestRule::Required;
    } else if constexpr (std::is_same_v<T, std::optional<Name>>) {
      s.dest = DestRule::Optional;
    } else if constexpr (std::is_same_v<T, Typeref>) {
      s.additional_type = s.additional_type || name == "in_ty";
    } else if constexpr (std::is_same_v<T, Operand>) {
      ++s.operands;
    } else if constexpr (VariantField<T>) {
      s.words = WordRule::One;
    } else if constexpr (std::is_same_v<T, std::optional<MemoryOrdering>>) {
      s.words = WordRule::AtMostOne;
    } else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>) {
      s.alignment = true;
    } else if constexpr (std::is_same_v<T, bool>) {
      // The volatile clause is the only flag a line can write; a record with another flag stops
      // the build here until the grammar learns to write it.
      if (name != "volatile") throw std::logic_error("a flag field that no instruction line can write");
      s.is_volatile = true;
    } else if constexpr (std::is_same_v<T, PhiValues>) {
      s.pairs = true;
      s.fixed_count = false;
    } else if constexpr (std::is_same_v<T, MetaProbOperand>) {
      s.words = WordRule::One;
      s.fixed_count = false;
    } else if constexpr (std::is_same_v<T, AnalysisStatistic>) {
      s.words = WordRule::Statistic;
      s.fixed_count = false;
    } else if constexpr (is_one_of<T, OperandList, IndexList>) {
      s.fixed_count = false;
    }
  };
  std::apply(
      [&](const auto&... field) {
        (look(field.name, std::type_identity<typename std::remove_cvref_t<decltype(field)>::type>{}), ...);
      },
      R::fields());
  return s;
}

constexpr std::array<Shape, opcode_count> shapes = {
#define ZV_OPCODE(Record, ...) shape_of<Record>(),
#include "zodorov/src/modules/instructions/opcodes.def"
};

constexpr const Shape& shape(ZoDorovOp op) { return shapes[static_cast<std::size_t>(op)]; }
static_assert(shape(ZoDorovOp::IAdd).words == WordRule::One && shape(ZoDorovOp::IAdd).operands == 2);
static_assert(shape(ZoDorovOp::Select).fixed_count && shape(ZoDorovOp::Select).operands == 3);
static_assert(shape(ZoDorovOp::MetaForall).fixed_count && shape(ZoDorovOp::MetaForall).operands == 0);
static_assert(shape(ZoDorovOp::MStore).dest == DestRule::Forbidden && shape(ZoDorovOp::MStore).is_volatile);
static_assert(shape(ZoDorovOp::MLoad).words == WordRule::AtMostOne);
static_assert(shape(ZoDorovOp::MAlloca).alignment && !shape(ZoDorovOp::MAlloca).is_volatile);
static_assert(shape(ZoDorovOp::Invoke).dest == DestRule::Optional && !shape(ZoDorovOp::Invoke).fixed_count);
static_assert(shape(ZoDorovOp::MGetElementPtr).additional_type &&
              !shape(ZoDorovOp::MGetElementPtr).fixed_count);
static_assert(shape(ZoDorovOp::Phi).pairs && shape(ZoDorovOp::MetaAnalysisStat).words == WordRule::Statistic);

// Records custom errors over the line.
struct Reporter {
  GrammarContext& c;
  std::size_t start, end;

  template <class... Args>
  void operator()(fmt::format_string<Args...> format, Args&&... args) const {
    c.record(start, end, fmt::format(format, std::forward<Args>(args)...));
  }
};

ZoDorov placeholder() { return MetaAssert{Operand(AnyConst(IConst::from(1)))}; }

// The value spelled `word`, or nothing after recording that it is none.
template <class E>
std::optional<E> read_word(std::string_view word, const Reporter& report) {
  if (auto value = keyword_from_str<E>(word)) return value;
  report("unknown {}: {} (expected one of: {})", variant_kind<E>.what, word,
         fmt::join(keyword_spellings<E>, ", "));
  return std::nullopt;
}
template <VariantField E>
E read_word_or_fallback(std::string_view word, const Reporter& report) {
  return read_word<E>(word, report).value_or(*variant_kind<E>.fallback);
}

// The low 32 bits of the magnitude.
std::uint32_t low_bits(const BigInt& value) {
  return static_cast<std::uint32_t>(
      (boost::multiprecision::abs(value) & BigInt(0xFFFFFFFFu)).convert_to<std::uint64_t>());
}

const IConst* integer_immediate(const Operand& operand) {
  const auto* constant = std::get_if<AnyConst>(&operand);
  return constant != nullptr ? std::get_if<IConst>(constant) : nullptr;
}

// The indices after the leading operands: every bad one is reported and left out.
IndexList read_indices(std::span<const Operand> indices, const Reporter& report) {
  IndexList out;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const IConst* index = integer_immediate(indices[i]);
    if (index == nullptr) {
      report("index {} must be an integer immediate", i);
    } else if (index->value < 0) {
      report("index {} must be non-negative", i);
    } else if (index->value > 0xFFFFFFFFu) {
      report("index {} is too large to fit in u32", i);
    } else {
      out.push_back(*index->value.to<std::uint32_t>());
    }
  }
  return out;
}

// The statistic of an !analysis line, or nothing after a stopping error.
std::optional<AnalysisStatistic> read_statistic(const InstructionLine& line,
                                                std::span<const Operand> operands, const Reporter& report) {
  auto word = line.words.begin();
  const auto op = read_word<AnalysisStatisticOp>(*word, report);
  if (!op) return std::nullopt;
  switch (*op) {
    case AnalysisStatisticOp::InstructionCount: {
      if (operands.size() != 1) {
        report("arity mismatch for !analysis.icnt: expected 1 operand, got {}", operands.size());
        return std::nullopt;
      }
      const IConst* flags = integer_immediate(operands[0]);
      if (flags == nullptr) {
        report("type error for !analysis.icnt: expected integer immediate operand");
        return std::nullopt;
      }
      return InstructionFlags::from_bits_truncate(low_bits(flags->value.to_bigint()));
    }
    case AnalysisStatisticOp::ExecutionCount:
      if (!operands.empty()) {
        report("arity mismatch for !analysis.excnt: expected 0 operands, got {}", operands.size());
        return std::nullopt;
      }
      return ExecutionCount{};
    case AnalysisStatisticOp::TerminationBehavior: {
      if (!operands.empty()) {
        report("arity mismatch for !analysis.term: expected 0 operands, got {}", operands.size());
        return std::nullopt;
      }
      const auto scope = read_word<TerminationBehaviorOp>(*++word, report);
      if (!scope) return std::nullopt;
      switch (*scope) {
        case TerminationBehaviorOp::BlockExit:
          return TerminationBehavior(BlockExit{});
        case TerminationBehaviorOp::FunctionExit:
          return TerminationBehavior(FunctionExit{});
        case TerminationBehaviorOp::ReachAny:
          if (line.labels.empty()) {
            report("syntax error for !analysis.term.reach: expected at least 1 label");
            return std::nullopt;
          }
          return TerminationBehavior(ReachAny{line.labels});
      }
    }
  }
  throw std::logic_error("unknown analysis statistic");
}

// Step 10: the record of opcode `R` from a line that passed steps 2 to 9; nothing after a
// stopping error.
template <class R>
std::optional<ZoDorov> build(InstructionLine& line, std::optional<Name> dest, const Reporter& report) {
  const std::optional<Typeref> dest_type =
      line.destination ? std::optional<Typeref>(line.destination->second) : std::nullopt;
  LinePairs* pairs = std::get_if<LinePairs>(&line.operands);
  std::span<Operand> operands;
  if (auto* plain = std::get_if<LineOperands>(&line.operands)) operands = *plain;

  if constexpr (open_arity<R>.has_value()) {
    constexpr OpenArity arity = *open_arity<R>;
    if (operands.size() < arity.minimum) {
      report("arity mismatch for {} instruction: expected {}, got {}", opname(R::op), arity.expected,
             operands.size());
      return std::nullopt;
    }
  }

  // Filled in place in the result: moving a finished record would copy its inline index storage
  // once more, a copy that GCC 12 misreads as an overread.
  std::optional<ZoDorov> built(std::in_place, std::in_place_type<R>);
  R& record = std::get<R>(*built);
  std::size_t next = 0;  // the next operand to place
  bool stopped = false;
  for_each_field(record, [&]<class T>(std::string_view name, T& value) {
    if (stopped) return;
    if constexpr (std::is_same_v<T, Name>) {
      value = *dest;
    } else if constexpr (std::is_same_v<T, std::optional<Name>>) {
      value = dest;
    } else if constexpr (std::is_same_v<T, Typeref>) {
      value = name == "in_ty" ? *line.additional_type : *dest_type;
    } else if constexpr (std::is_same_v<T, std::optional<Typeref>>) {
      value = dest_type;
    } else if constexpr (std::is_same_v<T, Operand>) {
      value = std::move(operands[next++]);
    } else if constexpr (std::is_same_v<T, OperandList>) {
      value.assign(std::make_move_iterator(operands.begin() + static_cast<std::ptrdiff_t>(next)),
                   std::make_move_iterator(operands.end()));
      next = operands.size();
    } else if constexpr (std::is_same_v<T, IndexList>) {
      value = read_indices(operands.subspan(next), report);
    } else if constexpr (std::is_same_v<T, PhiValues>) {
      value.assign(std::make_move_iterator(pairs->begin()), std::make_move_iterator(pairs->end()));
    } else if constexpr (VariantField<T>) {
      value = read_word_or_fallback<T>(*line.words.begin(), report);
    } else if constexpr (std::is_same_v<T, std::optional<MemoryOrdering>>) {
      if (!line.words.empty()) value = read_word_or_fallback<MemoryOrdering>(*line.words.begin(), report);
    } else if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>) {
      value = line.alignment;
    } else if constexpr (std::is_same_v<T, bool>) {
      value = name == "volatile" && line.is_volatile;
    } else if constexpr (std::is_same_v<T, std::optional<CallingConvention>>) {
      // An instruction line has no syntax for a call's convention.
    } else if constexpr (std::is_same_v<T, MetaProbOperand>) {
      value.kind = read_word_or_fallback<MetaProbVariant>(*line.words.begin(), report);
      if (operands.size() != 1) {
        report("arity mismatch for meta-probability variant {}: expected {} operands, got {}",
               keyword(value.kind), 1, operands.size());
        stopped = true;
        return;
      }
      value.operand = std::move(operands[0]);
    } else if constexpr (std::is_same_v<T, AnalysisStatistic>) {
      auto statistic = read_statistic(line, operands, report);
      if (!statistic) {
        stopped = true;
        return;
      }
      value = std::move(*statistic);
    } else {
      static_assert(sizeof(T) == 0, "a field type the instruction rules do not know");
    }
  });
  if (stopped) built.reset();
  return built;
}

using Builder = std::optional<ZoDorov> (*)(InstructionLine&, std::optional<Name>, const Reporter&);
constexpr std::array<Builder, opcode_count> builders = {
#define ZV_OPCODE(Record, ...) &build<Record>,
#include "zodorov/src/modules/instructions/opcodes.def"
};

// Steps 2 to 9; whether the line may be built.
bool check_line(const InstructionLine& line, const Shape& s, const Reporter& report) {
  const std::string_view op = opname(line.op);
  const bool has_pairs = std::holds_alternative<LinePairs>(line.operands);

  if (line.additional_type.has_value() != s.additional_type) {
    if (s.additional_type) {
      report("syntax error for {} instruction: missing additional type", op);
    } else {
      report("syntax error for {} instruction: unexpected additional type", op);
    }
    return false;
  }
  if (has_pairs && !s.pairs) {
    report(
        "syntax error for {} instruction: only 'phi' instructions can use the [operand, label] syntax, use "
        "operands separated by commas instead",
        op);
    return false;
  }
  if (s.pairs && !has_pairs) {
    report(
        "syntax error for phi instruction: expected [operand, label] pairs, got operands separated by commas "
        "instead");
    return false;
  }
  if (s.dest == DestRule::Forbidden && line.destination) {
    report("syntax error for {} instruction: destination register specified where none expected", op);
    return false;
  }
  if (s.dest == DestRule::Required && !line.destination) {
    report("syntax error for {} instruction: missing destination register", op);
    return false;
  }

  const std::size_t words = line.words.size();
  if (!line.labels.empty()) {
    auto word = line.words.begin();
    const bool reach =
        s.words == WordRule::Statistic && words >= 2 && *word == "term" && *std::next(word) == "reach";
    if (!reach) {
      report("syntax error for {} instruction: unexpected label list", op);
      return false;
    }
  }

  switch (s.words) {
    case WordRule::AtMostOne:
      if (words > 1) {
        report("arity mismatch for {} instruction variant: expected at most 1 variant operand, got {}", op,
               words);
        return false;
      }
      break;
    case WordRule::One:
    case WordRule::Statistic: {
      if (words == 0) {
        report("syntax error for {} instruction: expected {}, got {}", op, "variant", "no variant");
        return false;
      }
      const std::size_t expected = s.words == WordRule::Statistic && *line.words.begin() == "term" ? 2 : 1;
      if (words != expected) {
        report("arity mismatch for {} instruction variant: expected {} variant operands, got {}", op,
               expected, words);
        return false;
      }
      break;
    }
    case WordRule::None:
      if (words > 0) {
        report("syntax error for {} instruction: expected {}, got {}", op, "no variant", "variant");
        return false;
      }
      break;
  }

  if (s.fixed_count) {
    const std::size_t given = std::get<LineOperands>(line.operands).size();
    if (given != s.operands) {
      report("arity mismatch for {} instruction: expected {} operands, got {}", op, s.operands, given);
      return false;
    }
  }

  if (line.alignment && !s.alignment)
    report("alignment specifier is only valid for load, store and alloca instructions, got {} instruction",
           op);
  if (line.is_volatile && !s.is_volatile)
    report("volatile specifier is only valid for load and store instructions, got {} instruction", op);
  return true;
}

}  // namespace

ZoDorov instruction_rule(InstructionLine line, std::size_t start, std::size_t end, GrammarContext& c) {
  const Reporter report{c, start, end};
  std::optional<Name> dest;
  if (line.destination) dest = c.state.get_register(line.destination->first);
  const auto index = static_cast<std::size_t>(line.op);
  if (!check_line(line, shapes[index], report)) return placeholder();
  auto built = builders[index](line, dest, report);
  return built ? std::move(*built) : placeholder();
}

std::uint32_t alignment_value(const BigInt& value, std::size_t start, std::size_t end, GrammarContext& c) {
  constexpr std::uint32_t max_alignment = 0xFFFFFFFFu;
  if (value < 1 || value > max_alignment) {
    c.record(start, end,
             fmt::format("invalid alignment value: must be between 1 and {}, got {}", max_alignment,
                         decimal_text(value)));
    return low_bits(value);
  }
  return value.convert_to<std::uint32_t>();
}

}  // namespace zodorov::parser
