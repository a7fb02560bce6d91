/*
 * Tests for module lookups and type remapping: lookup by name and kind in UUID order, the
 * rewriting of every place a function holds a type, the refusal to remap a module whose functions
 * are shared, and agreement between the threaded module remap and each function remapped alone. A
 * fixture builds one function with each typed place filled from the map plus a wildcard, together
 * with its expected remapped form.
 */
#include "zodorov/src/modules/module.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "zodorov/src/modules/ir_testing.hpp"

namespace zodorov {
namespace {

Typeref t(std::uint8_t n) { return testing::ty(n); }
Uuid u(std::uint8_t n) { return testing::uuid(n); }

std::shared_ptr<Function> named(std::uint8_t id, std::optional<std::string> name) {
  auto function = std::make_shared<Function>();
  function->uuid = u(id);
  function->name = std::move(name);
  return function;
}

TEST(Function, DefaultHasAFreshVersion4UuidAndNothingElse) {
  const Function a = Function::make_default(), b = Function::make_default();
  EXPECT_NE(a.uuid, b.uuid);
  // The high nibble of byte 6 is the UUID version, and the top two bits of byte 8 are the standard
  // variant bits 10.
  EXPECT_EQ(a.uuid.bytes[6] >> 4, 4);
  EXPECT_EQ(a.uuid.bytes[8] >> 6, 0b10);
  Function expected;
  expected.uuid = a.uuid;
  // Apart from the UUID, a default function equals a value-initialized one.
  EXPECT_EQ(a, expected);
}

TEST(Module, FindsTheFirstFunctionByNameInUuidOrderOfTheRequestedKind) {
  Module module;
  for (auto function : {named(9, "f"), named(3, "f"), named(5, std::nullopt), named(7, "g")})
    module.functions.emplace(function->uuid, function);
  module.external_functions.emplace(u(2), ExternalFunction{u(2), "g", {}, {}, {}});
  module.external_functions.emplace(u(1), ExternalFunction{u(1), "h", {}, {}, {}});

  using Found = std::optional<FunctionPointer>;
  EXPECT_EQ(module.find_function_uuid_by_name("f", false), Found(InternalFunctionPointer{u(3)}));
  EXPECT_EQ(module.find_function_uuid_by_name("g", false), Found(InternalFunctionPointer{u(7)}));
  EXPECT_EQ(module.find_function_uuid_by_name("g", true), Found(ExternalFunctionPointer{u(2)}));
  EXPECT_EQ(module.find_function_uuid_by_name("h", true), Found(ExternalFunctionPointer{u(1)}));
  EXPECT_EQ(module.find_function_uuid_by_name("h", false), std::nullopt);
  EXPECT_EQ(module.find_function_uuid_by_name("f", true), std::nullopt);
  EXPECT_EQ(module.find_function_uuid_by_name("", false), std::nullopt);  // unnamed functions never match
  // Names compare exactly, so a different case finds nothing.
  EXPECT_EQ(module.find_function_uuid_by_name("F", false), std::nullopt);
}

class Remap : public ::testing::Test {
 protected:
  // Every typed place in before() uses one of these four identifiers, so each rewrite is visible
  // in after().
  const IdMap map = {{t(1), t(101)}, {t(2), t(102)}, {t(3), t(103)}, {t(4), t(104)}};
  const Typeref wildcard = Typeref::wildcard(1);

  // Every place a function holds a type, each with an identifier from `map`, plus a wildcard.
  Function before() const {
    Function function;
    function.uuid = u(1);
    function.params = {{Name{0}, t(1)}, {Name{1}, wildcard}};
    function.return_type = t(2);
    BasicBlock entry{Label{0},
                     {IAdd{Name{2}, t(1), Name{0}, Undef{t(3)}, OverflowSignednessPolicy::Wrap},
                      MGetElementPtr{Name{3}, t(4), t(3), Name{2}, {Undef{t(1)}}}},
                     Branch{Undef{t(4)}, Label{1}, Label{2}}};
    BasicBlock one{Label{1}, {}, Ret{Operand{Undef{t(2)}}}};
    BasicBlock two{Label{2}, {}, Ret{Operand{Undef{wildcard}}}};
    for (auto* block : {&entry, &one, &two}) function.body.emplace(block->label, *block);
    return function;
  }
  Function after() const {
    Function function = before();
    // Only the first parameter changes; the second holds the wildcard, which the remap leaves
    // alone, as it does block two's return.
    function.params[0].second = t(101);
    function.return_type = t(102);
    function.body[Label{0}].instructions = {
        IAdd{Name{2}, t(101), Name{0}, Undef{t(103)}, OverflowSignednessPolicy::Wrap},
        MGetElementPtr{Name{3}, t(104), t(103), Name{2}, {Undef{t(101)}}}};
    function.body[Label{0}].terminator = Branch{Undef{t(104)}, Label{1}, Label{2}};
    function.body[Label{1}].terminator = Ret{Operand{Undef{t(102)}}};
    return function;
  }
};

TEST_F(Remap, RewritesEveryTypeOfAFunctionAndLeavesWildcards) {
  Function function = before();
  function.remap_types(map);
  EXPECT_EQ(function, after());
}

TEST_F(Remap, LeavesAnEmptyFunctionUnchanged) {
  const Function empty = Function::make_default();
  Function function = empty;
  function.remap_types(map);
  EXPECT_EQ(function, empty);
}

TEST_F(Remap, ModuleRewritesFunctionsAndExternalFunctions) {
  Module module;
  module.functions.emplace(u(1), std::make_shared<Function>(before()));
  module.external_functions.emplace(u(5), ExternalFunction{u(5), "ext", {}, {t(1), wildcard, t(9)}, t(2)});
  module.external_functions.emplace(u(6), ExternalFunction{u(6), "void_ext", {}, {}, std::nullopt});
  module.remap_types(map);

  Module expected;
  expected.functions.emplace(u(1), std::make_shared<Function>(after()));
  expected.external_functions.emplace(u(5),
                                      ExternalFunction{u(5), "ext", {}, {t(101), wildcard, t(9)}, t(102)});
  expected.external_functions.emplace(u(6), ExternalFunction{u(6), "void_ext", {}, {}, std::nullopt});
  EXPECT_EQ(module, expected);
}

TEST_F(Remap, ModuleRefusesSharedFunctionsWithoutTouchingAnything) {
  Module module;
  module.functions.emplace(u(1), std::make_shared<Function>(before()));
  // The local copy keeps a second owner, so the use count is two and the module must refuse before
  // rewriting u(1), which comes first in UUID order.
  auto shared = std::make_shared<Function>(before());
  shared->uuid = u(2);
  module.functions.emplace(u(2), shared);
  module.external_functions.emplace(u(5), ExternalFunction{u(5), "ext", {}, {t(1)}, std::nullopt});

  EXPECT_THROW(module.remap_types(map), std::logic_error);
  EXPECT_EQ(*module.functions.at(u(1)), before());
  // The external function still holds t(1), showing the check runs before the external functions
  // are reached.
  EXPECT_EQ(module.external_functions.at(u(5)).params, std::vector<Typeref>{t(1)});
}

// Large enough to be rewritten on threads, through maps that change everything, some identifiers or
// none; the result is each function rewritten by itself through the map as given.
TEST_F(Remap, ModuleOnThreadsAgreesWithEachFunctionRemappedAlone) {
  // The second map changes nothing, so the module returns early; the third swaps t(1) and t(2) and
  // maps t(9), which no function holds.
  const std::vector<IdMap> maps = {map,
                                   {{t(1), t(1)}, {t(2), t(2)}, {t(3), t(3)}, {t(4), t(4)}},
                                   {{t(1), t(2)}, {t(2), t(1)}, {t(3), t(3)}, {t(9), t(4)}}};
  for (std::size_t m = 0; m < maps.size(); ++m) {
    SCOPED_TRACE(m);
    Module module, plain;
    for (std::uint8_t k = 0; k < 250; ++k) {
      Function function = before();
      function.uuid = u(k);
      auto& instructions = function.body[Label{0}].instructions;
      // The original two instructions plus sixteen more copies give the entry block 34
      // instructions, so the 250 functions hold 8500 in all.
      const std::vector<ZoDorov> pair = instructions;
      for (int copies = 0; copies < 16; ++copies)
        instructions.insert(instructions.end(), pair.begin(), pair.end());
      // Every seventh function gets a first parameter of type t(0) to t(4), varying which
      // identifiers each function holds.
      if (k % 7 == 0) function.params[0].second = t(std::uint8_t(k % 5));
      module.functions.emplace(function.uuid, std::make_shared<Function>(function));
      function.remap_types(maps[m]);
      // The plain module holds each function remapped alone through the full map, identity entries
      // included, as the reference result.
      plain.functions.emplace(function.uuid, std::make_shared<Function>(function));
    }
    // The module must earn more than one thread whenever the no-argument pass_threads allows more
    // than one, and at least one otherwise.
    ASSERT_GT(pass_threads(module), pass_threads() > 1 ? 1u : 0u);
    module.remap_types(maps[m]);
    EXPECT_EQ(module, plain);
  }
}

}  // namespace
}  // namespace zodorov
