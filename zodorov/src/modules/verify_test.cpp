// Structural verification: one small function per failing check with its exact message, the order in
// which checks run where a function breaks several, the size limits at their edges, and the
// function-pointer check against the module.
#include "zodorov/src/modules/verify.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "zodorov/src/modules/ir_testing.hpp"

namespace zodorov {
namespace {

using namespace zodorov::testing;

// Takes the function by value, applies the change to that copy and returns it, so each case can
// start from a fresh `sound()` and alter only what it breaks.
Function with(Function function, const std::function<void(Function&)>& change) {
  change(function);
  return function;
}

// Wraps the operand in a `MetaAssert` meta-instruction: the cases below expect it to be rejected
// in an ordinary function and accepted once `is_meta` is set.
ZoDorov assert_on(Operand condition) { return MetaAssert{std::move(condition)}; }

// f(%0) { block_0: %1 = %0 + %0; ret %1 }, which passes every check.
Function sound() { return make_function("f", {0}, {block(0, {add(1, reg(0), reg(0))}, ret(reg(1)))}); }

// One expected rejection: the title is shown by `SCOPED_TRACE`, and both the error kind and the
// full message text must match.
struct Failure {
  std::string title;
  Function function;
  Error::Kind kind;
  std::string message;
};

// Several cases break more than one rule at once, which pins down the order seen here. The
// misplaced phi wins over undefined names and targets. A missing branch target wins over a name
// defined twice. A repeated parameter wins over undefined operands.
TEST(FunctionVerify, EachCheckReportsItsErrorExactly) {
  const std::vector<Failure> cases = {
      {"a declared wildcard that nothing uses",
       with(sound(),
            [](Function& f) {
              // The parameter uses only wildcard 0 while 0 and 1 are declared. The message gives
              // the declared set as "expected" (`A`, `B`) and the used set as "found" (`A`).
              f.params[0].second = Typeref::wildcard(0);
              f.wildcard_types = {0, 1};
            }),
       Error::Kind::UnsoundWildcardTypes,
       "Unsound wildcard type usage in function `f`: expected wildcard types `[\"A\", \"B\"]`, but found "
       "`[\"A\"]`."},
      {"wildcards in the return type and in undefined values are not uses",
       with(sound(),
            [](Function& f) {
              // Neither the return type nor the type of an `Undef` operand counts as a use, so the
              // declared `{0}` meets an empty used set.
              f.return_type = Typeref::wildcard(0);
              f.body[Label{0}].instructions[0] = add(1, Undef{Typeref::wildcard(0)}, reg(0));
              f.wildcard_types = {0};
            }),
       Error::Kind::UnsoundWildcardTypes,
       "Unsound wildcard type usage in function `f`: expected wildcard types `[\"A\"]`, but found `[]`."},
      {"a used wildcard that is not declared",
       with(sound(),
            [](Function& f) {
              // Wildcard 27 sits in the instruction's own type field, so it counts as used, but
              // nothing is declared. Numbers from 26 up render as an underscore and the number,
              // giving `_27`.
              f.body[Label{0}].instructions[0] = add(1, reg(0), reg(0), Typeref::wildcard(27));
            }),
       Error::Kind::UnsoundWildcardTypes,
       "Unsound wildcard type usage in function `f`: expected wildcard types `[]`, but found `[\"_27\"]`."},
      {"a meta-instruction in an ordinary function",
       with(sound(), [](Function& f) { f.body[Label{0}].instructions.push_back(assert_on(reg(0))); }),
       Error::Kind::MetaInstructionInRegularFunction,
       "Meta instructions are only available internally for properties and attributes constructions. They "
       "SHOULD NOT appear in regular instructions. Function `f` contains a meta-instruction "
       "`MetaAssert(MetaAssert { condition: Reg(%0) })`."},
      {"a phi after another instruction, in a function that also has undefined names and targets",
       make_function("f", {0},
                     {block(0, {}, jump(1)),
                      block(1, {add(1, reg(0), reg(8)), phi(2, {{reg(1), 0}})}, branch(reg(9), 0, 7))}),
       Error::Kind::MisplacedPhi,
       "Phi instructions must be the first instructions in a basic block or follow other phi instructions. "
       "The basic block `block_1` contains a phi instruction that is not the first instruction."},
      {"a branch to a missing false target, in a function that also defines a name twice",
       make_function("f", {0}, {block(0, {add(0, reg(0), reg(0))}, branch(reg(0), 0, 4))}),
       Error::Kind::UndefinedBlock,
       "The basic block `block_4` referenced in function `f` is not defined within the function."},
      {"a jump to a missing block of an unnamed function",
       with(make_function(std::nullopt, {}, {block(0, {}, jump(2))}),
            [](Function& f) { f.uuid = uuid(0xab); }),
       Error::Kind::UndefinedBlock,
       "The basic block `block_2` referenced in function `ab000000-0000-0000-0000-000000000000` is not "
       "defined within the function."},
      {"a repeated parameter, before any instruction is looked at",
       make_function("f", {0, 0}, {block(0, {add(1, reg(5), reg(6))}, ret(reg(7)))}),
       Error::Kind::DuplicateDefinition,
       "Multiple operations with shared destination target violate SSA requirements. The name `%0` is "
       "defined "
       "more than once within the same function."},
      {"a result that repeats a parameter",
       with(sound(), [](Function& f) { f.body[Label{0}].instructions.push_back(add(0, reg(1), reg(1))); }),
       Error::Kind::DuplicateDefinition,
       "Multiple operations with shared destination target violate SSA requirements. The name `%0` is "
       "defined "
       "more than once within the same function."},
      {"an operand that names nothing",
       make_function("f", {0}, {block(0, {add(1, reg(0), reg(9))}, ret(reg(1)))}), Error::Kind::UndefinedName,
       "A operand refers to an undefined name: `%9`. This name was never defined in the module."},
      {"a returned name that nothing defines, in a block without instructions",
       make_function("f", {}, {block(0, {}, ret(reg(3)))}), Error::Kind::UndefinedName,
       "A operand refers to an undefined name: `%3`. This name was never defined in the module."},
      {"a branch condition that nothing defines",
       make_function("f", {}, {block(0, {}, branch(reg(4), 0, 0))}), Error::Kind::UndefinedName,
       "A operand refers to an undefined name: `%4`. This name was never defined in the module."},
      {"no blocks at all", make_function("f", {0, 1}, {}), Error::Kind::MissingEntryBlock,
       "By convention, the entrypoint basic block of a function must have label `label_0`. No such basic "
       "block was found."},
      {"blocks, but none under label 0, even one that calls itself block_0",
       with(make_function("f", {}, {block(1, {}, jump(2)), block(2, {}, ret())}),
            [](Function& f) { f.body[Label{1}].label = Label{0}; }),
       Error::Kind::MissingEntryBlock,
       "By convention, the entrypoint basic block of a function must have label `label_0`. No such basic "
       "block was found."},
  };
  // `ASSERT_FALSE` below returns from the whole test, not just this iteration. A case that
  // unexpectedly passes therefore ends the loop instead of reaching `error()` on a value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // `verify` yields `std::expected<void, Error>`, and a failure carries both a kind and the
    // rendered message compared below.
    auto result = c.function.verify();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), c.kind);
    EXPECT_EQ(result.error().message(), c.message);
  }
}

// Each case here must pass verification. Definitions are not required to come before their uses or
// to dominate them: a name only has to be defined somewhere in the function. A phi's incoming
// label (9 here) is not checked against the blocks.
TEST(FunctionVerify, AcceptsWhatOnlyLooksWrong) {
  const std::vector<std::pair<std::string, Function>> cases = {
      {"uses before their definition, across blocks and of the instruction's own result",
       make_function(
           "f", {0},
           {block(0, {add(1, reg(2), reg(1))}, jump(1)),
            block(1, {phi(2, {{reg(0), 0}, {reg(3), 1}}), phi(3, {{reg(2), 9}})}, branch(reg(3), 1, 1))})},
      {"a meta-function may hold meta-instructions", with(sound(),
                                                          [](Function& f) {
                                                            // With `is_meta` set, the same `MetaAssert` that
                                                            // fails in an ordinary function is accepted.
                                                            f.is_meta = true;
                                                            f.body[Label{0}].instructions.push_back(
                                                                assert_on(reg(1)));
                                                          })},
      {"casts and aggregate access are ordinary instructions",
       make_function("f", {0},
                     {block(0,
                            {Cast{Name{1}, ty(2), reg(0), CastVariant::Bitcast},
                             InsertValue{Name{2}, ty(3), reg(0), reg(1), {0}},
                             ExtractValue{Name{3}, ty(1), reg(2), {0}}, call(reg(3), {reg(1)})},
                            ret())})},
      {"declared wildcards used by a parameter and by a getelementptr's source type",
       with(make_function(
                "f", {0},
                {block(0, {MGetElementPtr{Name{1}, ty(2), Typeref::wildcard(300), reg(0), {}}}, ret())}),
            [](Function& f) {
              // Wildcard 300 is used only as the getelementptr's source type, which counts as a
              // use just as the parameter's wildcard 0 does, so declaring exactly `{0, 300}` is
              // sound.
              f.params[0].second = Typeref::wildcard(0);
              f.wildcard_types = {0, 300};
            })},
      {"the entry block is found by its key, whatever its own label says",
       with(sound(), [](Function& f) { f.body[Label{0}].label = Label{5}; })},
      {"names far apart",
       make_function("f", {4000000000u}, {block(0, {add(7, reg(4000000000u), reg(7))}, ret(reg(7)))})},
  };
  // Each case is traced by its title, so a failure names which look-alike was wrongly rejected.
  for (const auto& [title, function] : cases) {
    SCOPED_TRACE(title);
    auto result = function.verify();
    // The streamed message is evaluated only when the expectation fails, so `error()` is never
    // called on a passing result.
    EXPECT_TRUE(result.has_value()) << result.error().message();
  }
}

// Rendering shown here: 0 to 25 become letters, 0 as "A" and 25 as "Z", and every number from 26
// up becomes "_" followed by the number, up to the largest `uint16_t`.
TEST(FunctionVerify, WildcardNamesAndTheUsedSet) {
  EXPECT_EQ(render_wildcard_names({0, 25, 26, 300, 65535}),
            (std::vector<std::string>{"A", "Z", "_26", "_300", "_65535"}));

  // Only parameter types and instructions' own type fields count; the set is emptied first.
  auto f = make_function(
      "f", {0, 1},
      {block(0,
             {MGetElementPtr{
                 Name{2}, Typeref::wildcard(4), Typeref::wildcard(3), Undef{Typeref::wildcard(9)}, {}}},
             ret())});
  // Parameter 1's wildcard 7 counts as a use. Parameter 0 keeps its non-wildcard type from
  // `make_function`.
  f.params[1].second = Typeref::wildcard(7);
  // The return type's wildcard 8 must not appear in the result.
  f.return_type = Typeref::wildcard(8);
  // The stale 42 checks that `generate_wildcard_types` clears the set before filling it.
  std::set<std::uint16_t> used = {42};
  // The expected result is {3, 4, 7}: the getelementptr's own type (4) and source type (3), plus
  // parameter 1's wildcard (7). The `Undef` operand's 9 and the return type's 8 are left out.
  f.generate_wildcard_types(used);
  EXPECT_EQ(used, (std::set<std::uint16_t>{3, 4, 7}));
}

// Functions at the size limits, filled with the cheapest instruction that defines a fresh name.
ZoDorov numbered(std::uint32_t dest) { return add(dest, Undef{ty(1)}, Undef{ty(1)}); }

// Reduces a result to its error kind. A passing function gives 255 cast to a kind, so a comparison
// against an expected kind fails visibly instead of touching `error()` on a value.
Error::Kind verify_kind(const Function& function) {
  auto result = function.verify();
  return result ? static_cast<Error::Kind>(255) : result.error().kind();
}

// Each block builds a function exactly at one limit, checks that it passes, then adds one more and
// checks the exact message. Every instruction is `numbered`, with a fresh destination and `Undef`
// operands, so no name check can fail first.
TEST(FunctionVerify, LimitsAllowTheirMaximumAndRejectOneMore) {
  {
    auto f = make_function("f", {}, {block(0, {}, ret())});
    // The terminator is kept apart from `instructions`, so the 65536 adds alone reach the
    // per-block maximum.
    auto& insts = f.body[Label{0}].instructions;
    for (std::uint32_t i = 0; i < 65536; ++i) insts.push_back(numbered(i));
    EXPECT_TRUE(f.verify().has_value());
    insts.push_back(numbered(65536));
    EXPECT_EQ(
        f.verify().error().message(),
        "Basic block `block_0` in function `f` contains 65537 instructions, exceeding the maximum allowed "
        "of 65536.");
  }
  {
    // 16 blocks of 62500 instructions, chained by jumps.
    auto f = make_function("f", {}, {});
    // `next` runs across all blocks, so the million destinations never repeat and no
    // duplicate-definition error can win over the total limit.
    std::uint32_t next = 0;
    for (std::uint32_t label = 0; label < 16; ++label) {
      // Blocks 0 to 14 jump to the next label and block 15 returns, so every target exists. 16 ×
      // 62500 = 1,000,000 is exactly the total maximum, while each block stays far below 65536.
      auto& b = f.body[Label{label}] = block(label, {}, label == 15 ? ret() : jump(label + 1));
      // Room for 62501 leaves space for the extra instruction pushed into block 15 below without
      // growing that vector.
      b.instructions.reserve(62501);
      for (int i = 0; i < 62500; ++i) b.instructions.push_back(numbered(next++));
    }
    EXPECT_TRUE(f.verify().has_value());
    // One more instruction makes 1,000,001 in total while block 15 holds only 62501, so only the
    // function-wide limit is exceeded.
    f.body[Label{15}].instructions.push_back(numbered(next++));
    EXPECT_EQ(f.verify().error().message(),
              "Function `f` contains 1000001 instructions, exceeding the maximum allowed of 1000000.");
  }
  {
    auto f = make_function("f", {}, {});
    // Labels 0 to 65535 make 65536 returning blocks, the maximum, and label 65536 below makes one
    // too many.
    for (std::uint32_t label = 0; label < 65536; ++label) f.body[Label{label}] = block(label, {}, ret());
    EXPECT_TRUE(f.verify().has_value());
    f.body[Label{65536}] = block(65536, {}, ret());
    EXPECT_EQ(f.verify().error().message(),
              "Function `f` contains 65537 basic blocks, exceeding the maximum allowed of 65536.");
  }
  {
    auto f = make_function("f", {}, {block(0, {}, ret())});
    // Names 0 to 4095 are distinct, so 4096 parameters pass, and the 4097th (name 4096) trips the
    // limit.
    for (std::uint32_t i = 0; i < 4096; ++i) f.params.emplace_back(Name{i}, ty(1));
    EXPECT_TRUE(f.verify().has_value());
    f.params.emplace_back(Name{4096}, ty(1));
    EXPECT_EQ(f.verify().error().message(),
              "Function `f` contains 4097 parameters, exceeding the maximum allowed of 4096.");
  }
  {
    // Soundness is checked first, so every declared wildcard is also used.
    auto f = make_function("f", {}, {block(0, {}, ret())});
    // Each wildcard is both declared and used by its own parameter. The soundness check therefore
    // passes and only the declared count (257 after the insert below) can fail.
    for (std::uint16_t i = 0; i < 256; ++i) {
      f.params.emplace_back(Name{i}, Typeref::wildcard(i));
      f.wildcard_types.insert(i);
    }
    EXPECT_TRUE(f.verify().has_value());
    f.params.emplace_back(Name{256}, Typeref::wildcard(256));
    f.wildcard_types.insert(256);
    EXPECT_EQ(f.verify().error().message(),
              "Function `f` contains 257 wildcard types, exceeding the maximum allowed of 256.");
  }
  {
    // The limits come after the name checks and before the entry block.
    auto f = make_function("f", {}, {block(1, {}, ret())});
    // 4097 parameters and no block under label 0. `TooManyParameters` being reported shows the
    // limits run before the entry-block check.
    for (std::uint32_t i = 0; i < 4097; ++i) f.params.emplace_back(Name{i}, ty(1));
    EXPECT_EQ(verify_kind(f), Error::Kind::TooManyParameters);
    // An undefined `%5000` then takes precedence, showing that the name checks run before the
    // limits.
    f.body[Label{1}].terminator = ret(reg(5000));
    EXPECT_EQ(verify_kind(f), Error::Kind::UndefinedName);
  }
}

TEST(ModuleVerify, FunctionPointersNameFunctionsOfTheirOwnKind) {
  // Builds a function with UUID 1 that calls the given callee, so each case differs only in which
  // function pointer it holds.
  auto caller = [](Operand callee) {
    auto f = make_function("caller", {}, {block(0, {call(std::move(callee), {i32(1)})}, ret())});
    f.uuid = uuid(1);
    return f;
  };
  auto other = make_function("other", {}, {block(0, {}, ret())});
  other.uuid = uuid(2);
  // An external function with UUID 3, registered in the module's `external_functions` below. An
  // `external_fn(3)` pointer resolves to it, but an `internal_fn(3)` does not.
  const ExternalFunction puts{uuid(3), "puts", CallingConvention{}, {ty(1)}, std::nullopt};

  struct Case {
    std::string title;
    Function function;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"itself", caller(internal_fn(1)), std::nullopt},
      {"another function", caller(internal_fn(2)), std::nullopt},
      {"an external function", caller(external_fn(3)), std::nullopt},
      {"an unknown function", caller(internal_fn(9)),
       "An instruction of function `caller` refers to an internal function referenced by "
       "`09000000-0000-0000-0000-000000000000` that is not defined within the module."},
      {"an external function's UUID as an internal pointer", caller(internal_fn(3)),
       "An instruction of function `caller` refers to an internal function referenced by "
       "`03000000-0000-0000-0000-000000000000` that is not defined within the module."},
      {"an internal function's UUID as an external pointer", caller(external_fn(2)),
       "An instruction of function `caller` refers to an external function referenced by "
       "`02000000-0000-0000-0000-000000000000` that is not defined within the module."},
      {"an unknown function as an argument",
       with(caller(internal_fn(2)),
            [](Function& f) {
              // Function pointers among a call's arguments are checked too, not just the callee.
              std::get<Invoke>(f.body[Label{0}].instructions[0]).args.push_back(external_fn(7));
            }),
       "An instruction of function `caller` refers to an external function referenced by "
       "`07000000-0000-0000-0000-000000000000` that is not defined within the module."},
      // Terminators are not examined: another writer's storage may keep these unresolved.
      {"an unknown function returned",
       with(caller(internal_fn(2)), [](Function& f) { f.body[Label{0}].terminator = ret(internal_fn(8)); }),
       std::nullopt},
      {"an unknown external function as a branch condition",
       with(caller(internal_fn(2)),
            [](Function& f) { f.body[Label{0}].terminator = branch(external_fn(9), 0, 0); }),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Each module holds the case's caller plus `other`, so internal UUIDs 1 and 2 exist and 3
    // exists only as an external function.
    auto module = make_module({c.function, other});
    module.external_functions.emplace(puts.uuid, puts);
    auto result = module.verify();
    if (!c.message) {
      EXPECT_TRUE(result.has_value()) << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), *c.message);
    }
  }
}

// An empty module passes. Otherwise functions are visited by ascending UUID whatever order
// `make_module` received them in, and each one's module check runs before the next function is
// verified.
TEST(ModuleVerify, ReportsTheFunctionWithTheSmallestUuidFirst) {
  EXPECT_TRUE(Module{}.verify().has_value());

  auto no_entry = make_function("no_entry", {}, {});
  auto dangling = make_function("dangling", {}, {block(0, {call(internal_fn(0x77), {})}, ret())});
  auto undefined = make_function("undefined", {}, {block(0, {}, ret(reg(1)))});

  // Each function is checked against the module before the next one is verified.
  dangling.uuid = uuid(1);
  // With `dangling` first (UUID 1), its unresolved pointer to 0x77 is reported even though
  // `no_entry` (UUID 2) also fails its own checks.
  no_entry.uuid = uuid(2);
  undefined.uuid = uuid(3);
  EXPECT_EQ(make_module({undefined, no_entry, dangling}).verify().error().kind(),
            Error::Kind::UndefinedInternalFunction);
  // Swapping the UUIDs makes `no_entry` first, so `MissingEntryBlock` is reported instead.
  // `undefined` (UUID 3) is never reached in either order.
  no_entry.uuid = uuid(1);
  dangling.uuid = uuid(2);
  EXPECT_EQ(make_module({undefined, dangling, no_entry}).verify().error().kind(),
            Error::Kind::MissingEntryBlock);
}

// Turns a result into a comparable string, so two roads agree only if they pass together or fail
// with the same message.
std::string outcome(const std::expected<void, Error>& result) {
  return result ? std::string("passes") : result.error().message();
}

// Compares the one-walk `verify` with each check in its own walk over 4000 seeded random
// functions, three in four made with `true` as the first argument. Comparing messages also
// compares which check reports first.
TEST(FunctionVerify, OneWalkAgreesWithTheChecksOneByOne) {
  RandomFunctions random(19);
  for (int n = 0; n < 4000; ++n) {
    const Function function = random.make(n % 4 != 0, 3);
    SCOPED_TRACE(n);
    const auto plain = detail::verify_check_by_check(function);
    ASSERT_EQ(outcome(function.verify()), outcome(plain));
  }
}

TEST(ModuleVerify, ThreadsReportWhatTheLoopReports) {
  RandomFunctions random(23);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    // Rare faults in large modules, so the first failure lands anywhere, or nowhere.
    const int faulty_in = round < 4 ? 1 << 30 : 40 + 80 * (round % 5);
    std::vector<Function> functions;
    for (int k = 0; k < 400; ++k) {
      // On every third round the last function is also broken, so even modules with no other
      // faults (rounds 0 and 3) fail late.
      const bool broken = k % faulty_in == faulty_in - 1 || (round % 3 == 0 && k == 399);
      functions.push_back(
          random.make(broken, 180, round % 2 ? std::optional<std::uint32_t>(7) : std::nullopt));
      // The first 250 functions get UUIDs 1 to 250, which still fit in the `uint8_t`. The rest
      // keep the UUID `random.make` gives them.
      if (k < 250) functions.back().uuid = uuid(std::uint8_t(k + 1));
    }
    Module module = make_module(std::move(functions));
    // External functions with UUIDs 1 to 3 are registered, so random `external_fn` pointers to
    // those numbers can resolve.
    for (std::uint8_t e = 1; e <= 3; ++e)
      module.external_functions.emplace(uuid(e), ExternalFunction{uuid(e), "e", {}, {}, std::nullopt});
    const std::string plain = outcome(detail::verify_module_check_by_check(module));
    // Each thread count must yield exactly the sequential loop's outcome, including which
    // function's error is reported when several fail.
    for (unsigned threads : {1u, 2u, 8u}) EXPECT_EQ(outcome(module.verify(threads)), plain) << threads;
  }
}

}  // namespace
}  // namespace zodorov
