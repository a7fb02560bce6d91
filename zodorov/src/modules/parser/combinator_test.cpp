#include "zodorov/src/modules/parser/combinator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "zodorov/src/modules/parser/lexer.hpp"
#include "zodorov/src/modules/parser/test_printers.hpp"

namespace zodorov::parser {
namespace {

// A small grammar over characters; the state counts how often `counted` ran.
struct Counter {
  int runs = 0;
};
using Ctx = Context<CharInput, Counter>;
using Expect = Ctx::Expect;

// The characters of `text` one by one, each expected by itself.
auto lit(std::string_view text) {
  return [text](Ctx& c) -> std::optional<std::string_view> {
    const std::size_t start = c.pos;
    for (char ch : text) {
      if (c.pos < c.input.text.size() && c.input.text[c.pos] == ch) {
        ++c.pos;
      } else {
        c.fail_here(Expect::of(static_cast<char32_t>(ch)));
        return std::nullopt;
      }
    }
    return c.input.text.substr(start, c.pos - start);
  };
}

// `a` then `b`, yielding what `b` yields.
template <class A, class B>
auto then(A a, B b) {
  return [=](Ctx& c) -> decltype(b(c)) {
    if (!a(c)) return std::nullopt;
    return b(c);
  };
}

// Records an error over what `r` read and bumps the state's counter, then yields its value.
template <class R>
auto flagged(R r) {
  return validate(r, [](std::string_view v, std::size_t start, std::size_t end, Ctx& c) {
    c.record(start, end, fmt::format("flagged {}", v));
    ++c.state.runs;
    return v;
  });
}

struct Outcome {
  bool matched;
  std::size_t pos;
  std::vector<Diagnostic> errors;
  std::string failure;
  int runs;
};

template <class R>
Outcome run(const R& rule, std::string_view text) {
  Counter counter;
  Ctx c(CharInput{text}, counter);
  const bool matched = rule(c).has_value();
  return Outcome{matched, c.pos, c.errors(), c.has_failure() ? c.failure_message() : "", counter.runs};
}

TEST(Combinator, ChoiceTakesFirstMatchAndGivesBackFailedInput) {
  const auto rule = choice(lit("ab"), lit("ac"), lit("a"));
  EXPECT_EQ(run(rule, "ac").pos, 2u);
  EXPECT_EQ(run(rule, "ab").pos, 2u);
  EXPECT_EQ(run(rule, "ax").pos, 1u);  // the third alternative starts again at 0
}

TEST(Combinator, ReportsFurthestFailureAndMergesAtOnePosition) {
  struct Case {
    std::string_view text;
    std::string failure;
  };
  const auto rule = choice(lit("abc"), lit("ax"), lit("abd"), lit("e"));
  const Case cases[] = {
      {"abz", "found 'z' expected 'c', or 'd'"},  // 'x' at offset 1 was not as far
      {"q", "found 'q' expected 'a', or 'e'"},
      {"ab", "found end of input expected 'c', or 'd'"},
  };
  for (const Case& k : cases) EXPECT_EQ(run(rule, k.text).failure, k.failure) << k.text;
  EXPECT_EQ(run(choice(lit("a"), lit("b"), lit("c")), "z").failure, "found 'z' expected 'a', 'b', or 'c'");
  EXPECT_EQ(run(choice(lit("a"), lit("a")), "z").failure, "found 'z' expected 'a'");
  EXPECT_EQ(run(lit("a"), "\n").failure, "found '\\n' expected 'a'");
}

TEST(Combinator, FailureWithoutExpectationIsSomethingElse) {
  const auto nothing = [](Ctx& c) -> std::optional<Unit> {
    c.fail_here();
    return std::nullopt;
  };
  EXPECT_EQ(run(nothing, "x").failure, "found 'x' expected something else");
  EXPECT_EQ(run(end_of_input(), "x").failure, "found 'x' expected end of input");
}

TEST(Combinator, LabelNamesRuleOnlyWhereItStopsAtItsStart) {
  const auto greeting = labelled("greeting", choice(lit("hi"), lit("hey")));
  EXPECT_EQ(run(greeting, "yo").failure, "found 'y' expected greeting");
  EXPECT_EQ(run(greeting, "hx").failure, "found 'x' expected 'i', or 'e'");
  // Beside an unlabelled alternative at the same position, both are listed in order.
  EXPECT_EQ(run(choice(greeting, lit("yo")), "z").failure, "found 'z' expected greeting, or 'y'");
  // A nested label at the same start gives way to the outer one.
  EXPECT_EQ(run(labelled("outer", labelled("inner", lit("a"))), "z").failure, "found 'z' expected outer");
}

TEST(Combinator, ValidationErrorsGoWithTheAttemptThatRecordedThem) {
  // The first alternative records, then fails further in: its error is dropped.
  const auto rule = choice(then(flagged(lit("a")), lit("b")), then(lit("a"), lit("c")));
  const Outcome r = run(rule, "ac");
  EXPECT_TRUE(r.matched);
  EXPECT_TRUE(r.errors.empty());
  // ...while the user state it changed stays changed.
  EXPECT_EQ(r.runs, 1);

  // A kept error stays, and parsing goes on after it.
  const Outcome kept = run(then(flagged(lit("ab")), lit("c")), "abc");
  EXPECT_TRUE(kept.matched);
  EXPECT_EQ(kept.errors, (std::vector<Diagnostic>{{0, 2, "flagged ab"}}));

  // A failed optional group and a failed repetition round are given back whole, errors included.
  const Outcome skipped = run(then(maybe(then(flagged(lit("a")), lit("b"))), lit("ac")), "ac");
  EXPECT_TRUE(skipped.matched);
  EXPECT_TRUE(skipped.errors.empty());
  const Outcome repeated_rounds = run(repeated(then(flagged(lit("a")), lit("b"))), "ababa");
  EXPECT_EQ(repeated_rounds.pos, 4u);
  EXPECT_EQ(repeated_rounds.errors, (std::vector<Diagnostic>{{0, 1, "flagged a"}, {2, 3, "flagged a"}}));
  EXPECT_EQ(repeated_rounds.runs, 3);
}

TEST(Combinator, SeparatedListsAllowNoTrailingSeparator) {
  const auto list = separated(lit("x"), lit(","));
  const Outcome r = run(then(list, lit(";")), "x,x,;");
  EXPECT_FALSE(r.matched);
  EXPECT_EQ(r.failure, "found ';' expected 'x'");
  EXPECT_EQ(run(list, "x,x").pos, 3u);
  EXPECT_TRUE(run(list, "").matched);
  EXPECT_FALSE(run(separated(lit("x"), lit(","), 1), "").matched);
}

TEST(Combinator, StageRecordsCustomErrorsThenTheStoppingError) {
  Counter counter;
  Ctx c(CharInput{"ab ab!"}, counter);
  const auto element = choice(flagged(lit("ab")), lit(" "));
  const auto result = run_stage(c, element);
  EXPECT_EQ(result.items.size(), 3u);
  EXPECT_EQ(result.errors, (std::vector<Diagnostic>{{0, 2, "flagged ab"},
                                                    {3, 5, "flagged ab"},
                                                    {5, 6, "found '!' expected 'a', ' ', or end of input"}}));
}

TEST(Combinator, StageReportsFailureReachedFromTheStopNotFromEarlierRounds) {
  Counter counter;
  Ctx c(CharInput{"abx"}, counter);
  // The first round fails "abc" at 'x' before it matches "a"; that does not count once the stage
  // stops at 'x' itself.
  const auto result = run_stage(c, choice(lit("abc"), lit("a"), lit("b")));
  EXPECT_EQ(result.items.size(), 2u);
  EXPECT_EQ(result.errors, (std::vector<Diagnostic>{{2, 3, "found 'x' expected 'a', 'b', or end of input"}}));
}

// Parentheses nested `depth` deep: "(((...)))".
std::string nested(std::size_t depth) { return std::string(depth, '(') + std::string(depth, ')'); }

// The depth of balanced parentheses.
void define_parens(Recursive<Ctx, std::size_t>& parens) {
  parens.define(choice(
      [inner = parens.ref()](Ctx& c) -> std::optional<std::size_t> {
        if (!lit("(")(c)) return std::nullopt;
        auto depth = inner(c);
        if (!depth || !lit(")")(c)) return std::nullopt;
        return *depth + 1;
      },
      map(lit(""), [](std::string_view) { return std::size_t{0}; })));
}

TEST(Combinator, DeepRecursionContinuesOnFreshStack) {
  Recursive<Ctx, std::size_t> parens;
  define_parens(parens);
  // Far deeper than a worker thread's stack (8 MiB) could hold on its own.
  constexpr std::size_t depth = 300'000;
  const std::string text = nested(depth);
  std::optional<std::size_t> result;
  std::thread worker([&] {
    Counter counter;
    Ctx c(CharInput{text}, counter);
    result = parens(c);
  });
  worker.join();
  EXPECT_EQ(result, depth);

  // An unbalanced text fails at the furthest point with the message built as usual.
  const std::string unbalanced = nested(depth).substr(0, 2 * depth - 1);
  EXPECT_EQ(run(then(parens, end_of_input()), unbalanced).failure, "found end of input expected ')'");
}

TEST(Combinator, StackBudgetBoundsTheFreshSegmentsOfAThread) {
  Recursive<Ctx, std::size_t> parens;
  define_parens(parens);
  const std::string text = nested(300'000);
  const auto depth = [&] {
    Counter counter;
    Ctx c(CharInput{text}, counter);
    return parens(c);
  };
  {
    // One segment cannot hold the nesting: the parse ends instead of taking more.
    StackBudget budget(0);
    EXPECT_THROW(depth(), NestingTooDeep);
  }
  EXPECT_EQ(depth(), 300'000u);
}

}  // namespace
}  // namespace zodorov::parser
