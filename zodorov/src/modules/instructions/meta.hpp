// Meta-instructions: assertions, assumptions, definedness, probabilities, expected values, variances,
// analysis statistics and universally quantified values. They state properties of a function for
// formal reasoning and may appear only in meta-functions.
#pragma once

#include <variant>

#include "zodorov/src/modules/instructions/flags.hpp"
#include "zodorov/src/modules/instructions/layouts.hpp"
#include "zodorov/src/utils/keywords.hpp"

namespace zodorov {

// The kinds of a probability statement; the spelling selects the kind in the assembly text.
// clang-format off
#define ZV_META_PROB_VARIANTS(X) \
  X(Probability, "prb") \
  X(ExpectedValue, "xpt") \
  X(Variance, "var")
// clang-format on
ZV_KEYWORD_ENUM(MetaProbVariant, ZV_META_PROB_VARIANTS);

// The kinds of an analysis statistic, in the order of `AnalysisStatistic`'s alternatives.
// clang-format off
#define ZV_ANALYSIS_STATISTIC_OPS(X) \
  X(InstructionCount, "icnt") \
  X(ExecutionCount, "excnt") \
  X(TerminationBehavior, "term")
// clang-format on
ZV_KEYWORD_ENUM(AnalysisStatisticOp, ZV_ANALYSIS_STATISTIC_OPS);

// The kinds of a termination behaviour, in the order of `TerminationBehavior`'s alternatives.
// clang-format off
#define ZV_TERMINATION_BEHAVIOR_OPS(X) \
  X(BlockExit, "blockexit") \
  X(FunctionExit, "funcexit") \
  X(ReachAny, "reach")
// clang-format on
ZV_KEYWORD_ENUM(TerminationBehaviorOp, ZV_TERMINATION_BEHAVIOR_OPS);

/// The probability of, expected value of, or variance of an operand.
struct MetaProbOperand {
  ZV_RECORD_FIELDS(MetaProbOperand,
                   (MetaProbVariant, kind),
                   (Operand, operand));
};

struct BlockExit {
  friend constexpr bool operator==(const BlockExit&, const BlockExit&) = default;
  static constexpr auto fields() { return std::tuple{}; }
};
struct FunctionExit {
  friend constexpr bool operator==(const FunctionExit&, const FunctionExit&) = default;
  static constexpr auto fields() { return std::tuple{}; }
};
struct ReachAny {
  ZV_RECORD_FIELDS(ReachAny,
                   (LabelList, labels));
};
using TerminationBehavior = std::variant<BlockExit, FunctionExit, ReachAny>;
static_assert(std::variant_size_v<TerminationBehavior> == keyword_count<TerminationBehaviorOp>);

struct ExecutionCount {
  friend constexpr bool operator==(const ExecutionCount&, const ExecutionCount&) = default;
  static constexpr auto fields() { return std::tuple{}; }
};
/// What a `!analysis` instruction measures: a count of the instructions in the given categories, the
/// execution count, or a termination behaviour.
using AnalysisStatistic = std::variant<InstructionFlags, ExecutionCount, TerminationBehavior>;
static_assert(std::variant_size_v<AnalysisStatistic> == keyword_count<AnalysisStatisticOp>);
static_assert(lists_every_member<MetaProbOperand> && lists_every_member<ReachAny> &&
              lists_every_member<BlockExit> && lists_every_member<FunctionExit> &&
              lists_every_member<ExecutionCount>);

/// !assert and !assume.
template <ZoDorovOp Op>
struct ConditionLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(ConditionLayout,
                   (Operand, condition));
};

/// A statement about one operand: its definedness (an `Operand`) or its probability, expected value or
/// variance (a `MetaProbOperand`).
template <ZoDorovOp Op, class Payload>
struct OperandStatement {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(OperandStatement,
                   (Name, dest),
                   (Typeref, ty),
                   (Payload, operand));
};
template <ZoDorovOp Op>
using IsDefLayout = OperandStatement<Op, Operand>;
template <ZoDorovOp Op>
using ProbLayout = OperandStatement<Op, MetaProbOperand>;

template <ZoDorovOp Op>
struct AnalysisStatLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(AnalysisStatLayout,
                   (Name, dest),
                   (Typeref, ty),
                   (AnalysisStatistic, statistic));
};

/// A universally quantified value of type `ty`.
template <ZoDorovOp Op>
struct ForallLayout {
  static constexpr ZoDorovOp op = Op;
  ZV_RECORD_FIELDS(ForallLayout,
                   (Name, dest),
                   (Typeref, ty));
};

}  // namespace zodorov
