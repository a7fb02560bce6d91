// The index of defined names, over both forms of the name map: a table by name for compact
// numbering and a hash map for names spread far apart. Both report the same repeat a walk in order meets
// first.
#include "zodorov/src/modules/names.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zodorov::detail {
namespace {

std::vector<Name> names(std::vector<std::uint32_t> values) {
  std::vector<Name> result;
  for (auto value : values) result.push_back(Name{value});
  return result;
}

TEST(NameIndex, FindsPositionsAndTheFirstRepeatInOrder) {
  const std::uint32_t far = 4'000'000'000u;
  for (std::uint32_t base : {0u, far}) {  // compact, then spread apart
    SCOPED_TRACE(base);
    auto index = NameIndex::build(names({base + 7, 3, base + 9}));
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(index->find(Name{base + 7}), 0u);
    EXPECT_EQ(index->find(Name{3}), 1u);
    EXPECT_EQ(index->find(Name{base + 9}), 2u);
    EXPECT_EQ(index->find(Name{base + 8}), std::nullopt);
    EXPECT_EQ(index->find(Name{UINT32_MAX}), std::nullopt);

    // %(base+9) repeats first although %3, smaller and defined earlier, repeats too.
    auto repeated = NameIndex::build(names({3, base + 9, base + 9, 3, 3}));
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().get_if<Error::DuplicateDefinition>()->name, Name{base + 9});
    repeated = NameIndex::build(names({base + 9, 3, 3, base + 9}));
    EXPECT_EQ(repeated.error().get_if<Error::DuplicateDefinition>()->name, Name{3});
  }
  EXPECT_EQ(NameIndex::build({})->find(Name{0}), std::nullopt);
}

}  // namespace
}  // namespace zodorov::detail
