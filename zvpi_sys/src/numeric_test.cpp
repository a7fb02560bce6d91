#include "zvpi_sys/src/numeric.hpp"

#include <gtest/gtest.h>

namespace zvpi_sys {
namespace {

TEST(Numeric, FactorialUpToTheLastValueThatFits) {
  EXPECT_EQ(factorial(0), 1u);
  EXPECT_EQ(factorial(1), 1u);
  EXPECT_EQ(factorial(5), 120u);
  EXPECT_EQ(factorial(20), 2432902008176640000u);
  EXPECT_EQ(factorial(21), std::nullopt);
  // A huge n must stop at the first overflow rather than loop 2^64 times.
  EXPECT_EQ(factorial(UINT64_MAX), std::nullopt);
}

TEST(Numeric, FibonacciOverflowsOneStepEarlyBecauseItComputesTheNextTerm) {
  EXPECT_EQ(fibonacci(0), 0u);
  EXPECT_EQ(fibonacci(1), 1u);
  EXPECT_EQ(fibonacci(2), 1u);
  EXPECT_EQ(fibonacci(10), 55u);
  EXPECT_EQ(fibonacci(92), 7540113804746346429u);
  EXPECT_EQ(fibonacci(93), std::nullopt);
  EXPECT_EQ(fibonacci(UINT64_MAX), std::nullopt);
}

}  // namespace
}  // namespace zvpi_sys
