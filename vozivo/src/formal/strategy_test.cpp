/*
 * Checks that the axiom strategy is in the registry and that its factory accepts an empty instance
 * reference, which stays expired. It also checks that the result downcasts to exactly its own
 * type.
 */
#include "vozivo/src/formal/strategy.hpp"

#include <gtest/gtest.h>

namespace vozivo {
namespace {

TEST(DerivationStrategyRegistry, HoldsTheAxiomStrategy) {
  const DerivationStrategyRecord* found = nullptr;
  for (const auto& record : DerivationStrategyRegistry::records())
    if (record.name == "AxiomStrategy") found = &record;
  ASSERT_NE(found, nullptr);
  auto strategy = found->factory({});
  ASSERT_TRUE(strategy);
  EXPECT_EQ((*strategy)->name(), "AxiomStrategy");
  EXPECT_TRUE((*strategy)->instance().expired());
  (*strategy)->derive();
  EXPECT_TRUE(downcast<AxiomStrategy>(*strategy));
}

}  // namespace
}  // namespace vozivo
