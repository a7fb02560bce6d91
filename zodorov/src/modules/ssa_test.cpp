// Renumbering of value names and the meta-function test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zodorov/src/modules/instructions/debug.hpp"
#include "zodorov/src/modules/ir_testing.hpp"
#include "zodorov/src/modules/names.hpp"
#include "zodorov/src/modules/parser/parse_ir.hpp"

namespace zodorov {
namespace {

using namespace zodorov::testing;

// The same function with other names: renumbering must give exactly `expected`.
void expect_renumbered(Function function, const Function& expected) {
  auto result = function.normalize_ssa();
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(function, expected);
}

TEST(NormalizeSsa, NumbersParametersThenResultsInBlockOrder) {
  // (%7, %3) -> %9 = %3 + %7; ret %9
  auto f = make_function("f", {7, 3}, {block(0, {add(9, reg(3), reg(7))}, ret(reg(9)))});
  auto expected = f;
  expected.params = {{Name{0}, ty(1)}, {Name{1}, ty(1)}};
  expected.body[Label{0}] = block(0, {add(2, reg(1), reg(0))}, ret(reg(2)));
  expect_renumbered(f, expected);

  // A loop whose header's phi reads a value defined later in the body, numbering across blocks, a call
  // without a result (it defines nothing) and a branch condition.
  auto loop = make_function(
      "loop", {4},
      {block(0, {}, jump(1)),
       block(1, {phi(8, {{reg(4), 0}, {reg(6), 2}}), call(internal_fn(1), {reg(8)})}, branch(reg(8), 2, 3)),
       block(2, {add(6, reg(8), i32(1))}, jump(1)), block(3, {}, ret(reg(6)))});
  auto renumbered = loop;
  renumbered.params[0].first = Name{0};
  renumbered.body[Label{1}] =
      block(1, {phi(1, {{reg(0), 0}, {reg(2), 2}}), call(internal_fn(1), {reg(1)})}, branch(reg(1), 2, 3));
  renumbered.body[Label{2}] = block(2, {add(2, reg(1), i32(1))}, jump(1));
  renumbered.body[Label{3}] = block(3, {}, ret(reg(2)));
  expect_renumbered(loop, renumbered);

  // Nothing to renumber: no parameters, no instructions, no registers in the terminators.
  auto empty = make_function("e", {}, {block(0, {}, branch(i32(1), 1, 1)), block(1, {}, ret())});
  expect_renumbered(empty, empty);
}

TEST(NormalizeSsa, RejectsUndefinedAndTwiceDefinedNamesLeavingTheFunctionUnchanged) {
  struct Case {
    std::string title;
    Function function;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an operand that nothing defines",
       make_function("f", {5}, {block(0, {add(6, reg(5), reg(5)), add(7, reg(6), reg(11))}, ret(reg(7)))}),
       "A operand refers to an undefined name: `%11`. This name was never defined in the module."},
      {"a returned register in a block without instructions",
       make_function("f", {5}, {block(0, {}, jump(1)), block(1, {}, ret(reg(12)))}),
       "A operand refers to an undefined name: `%12`. This name was never defined in the module."},
      // Splitting the name would make the use between the two definitions read the later one.
      {"a name defined by two instructions",
       make_function(
           "f", {5},
           {block(0, {add(6, reg(5), reg(5)), add(7, reg(6), reg(6)), add(6, reg(5), reg(5))}, ret(reg(7)))}),
       "Multiple operations with shared destination target violate SSA requirements. The name `%6` is "
       "defined "
       "more than once within the same function."},
      {"a parameter listed twice, reported before an undefined use",
       make_function("f", {5, 5}, {block(0, {}, ret(reg(1)))}),
       "Multiple operations with shared destination target violate SSA requirements. The name `%5` is "
       "defined "
       "more than once within the same function."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto function = c.function;
    auto result = function.normalize_ssa();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(function, c.function);
  }
}

TEST(NormalizeSsa, ASourceThatDefinesARegisterTwiceIsRefused) {
  // %y reads the first %x; renumbering the two definitions apart would have made it read the second.
  // The parser numbers %a, %x, %y as 0, 1, 2.
  const Error error = parse_ir_error(
      "define i32 f(%a: i32) { entry: %x: i32 = iadd.wrap %a, %a\n%y: i32 = iadd.wrap %x, %a\n"
      "%x: i32 = iadd.wrap %y, %a\nret %y }");
  EXPECT_EQ(
      error.message(),
      "Multiple operations with shared destination target violate SSA requirements. The name `%1` is defined "
      "more than once within the same function.");
}

TEST(NormalizeSsa, TwoWalksAgreeWithTheStepsOneByOne) {
  RandomFunctions random(29);
  for (int n = 0; n < 4000; ++n) {
    SCOPED_TRACE(n);
    Function fast = random.make(n % 3 == 0, 3);
    // Spread the names out, some far beyond the others, as text and stored modules may have them.
    const std::uint32_t spread = n % 5 == 0 ? 1000003 : n % 2 + 1;
    for (auto& [name, type] : fast.params) name.value = name.value * spread;
    for (auto& [label, b] : fast.body) {
      for (auto& inst : b.instructions) {
        for_each_operand(inst, [&](Operand& operand) {
          if (auto* name = std::get_if<Name>(&operand)) name->value = name->value * spread;
        });
        std::visit(
            [&](auto& record) {
              if constexpr (requires { record.dest.has_value(); }) {
                if (record.dest) record.dest->value = record.dest->value * spread;
              } else if constexpr (requires { record.dest; }) {
                record.dest.value = record.dest.value * spread;
              }
            },
            inst);
      }
      for_each_operand(b.terminator, [&](Operand& operand) {
        if (auto* name = std::get_if<Name>(&operand)) name->value = name->value * spread;
      });
    }
    Function plain = fast;
    const auto fast_result = fast.normalize_ssa();
    const auto plain_result = detail::normalize_ssa_step_by_step(plain);
    ASSERT_EQ(fast_result.has_value(), plain_result.has_value());
    if (!fast_result) {
      EXPECT_EQ(fast_result.error().message(), plain_result.error().message());
    }
    EXPECT_EQ(fast, plain);
  }
}

TEST(ShouldBeMetaFunction, IsTrueExactlyWhenAMetaInstructionAppears) {
  auto f = make_function(
      "f", {0},
      {block(0,
             {Cast{Name{1}, ty(2), reg(0), CastVariant::ZExt},
              InsertValue{Name{2}, ty(3), reg(0), reg(1), {0}}, ExtractValue{Name{3}, ty(1), reg(2), {0}}},
             jump(1)),
       block(1, {}, ret())});
  f.wildcard_types = {0};  // declared wildcards do not make a meta-function
  EXPECT_FALSE(f.should_be_meta_function());
  f.body[Label{1}].instructions.push_back(MetaForall{Name{4}, ty(1)});
  EXPECT_TRUE(f.should_be_meta_function());
}

}  // namespace
}  // namespace zodorov
