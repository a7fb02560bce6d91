/*
 * Tests OpaqueList::take_ext and downcast using two sibling record types that share a Named base.
 * Only a record whose concrete type is exactly the requested one is taken, and the remaining
 * records keep their order. A failed downcast of an owning pointer leaves the object with its
 * owner, while a successful one moves ownership into the result.
 */
#include "vozivo/src/utils/opaque.hpp"

#include <gtest/gtest.h>

namespace vozivo {
namespace {

class Named : public OpaqueObject {
 public:
  explicit Named(std::string name) : name(std::move(name)) {}
  fmt::appender write_debug(fmt::appender out) const override { return fmt::format_to(out, "{}", name); }
  std::string name;
};
class Wanted final : public Named {
  using Named::Named;
};
class Other final : public Named {
  using Named::Named;
};

// Builds a list in the order given; true makes a Wanted record and false makes an Other.
OpaqueList list_of(std::initializer_list<std::pair<bool, const char*>> records) {
  OpaqueList list;
  for (auto [wanted, name] : records) {
    if (wanted)
      list.records.push_back(std::make_unique<Wanted>(name));
    else
      list.records.push_back(std::make_unique<Other>(name));
  }
  return list;
}

std::vector<std::string> names(const OpaqueList& list) {
  std::vector<std::string> result;
  // This static cast holds because list_of puts only Named-derived records into the list.
  for (const auto& record : list.records) result.push_back(static_cast<const Named&>(*record).name);
  return result;
}

TEST(OpaqueList, TakeExtRemovesTheFirstRecordOfExactlyThatType) {
  // The list is Other "A", Wanted "L1", Wanted "L2"; taking Wanted removes L1, the first match,
  // and leaves A then L2.
  OpaqueList list = list_of({{false, "A"}, {true, "L1"}, {true, "L2"}});
  std::unique_ptr<Wanted> taken = list.take_ext<Wanted>();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->name, "L1");
  EXPECT_EQ(names(list), (std::vector<std::string>{"A", "L2"}));

  // A base class of the record's type is not its type.
  EXPECT_FALSE(list.take_ext<Named>());
  EXPECT_EQ(names(list), (std::vector<std::string>{"A", "L2"}));

  OpaqueList empty;
  // An empty list yields null rather than failing.
  EXPECT_FALSE(empty.take_ext<Wanted>());
}

TEST(TypeIdentity, DowncastsOnlyToTheConcreteType) {
  std::shared_ptr<OpaqueObject> shared = std::make_shared<Wanted>("w");
  // type_id reports the dynamic type, which is what downcast compares against.
  EXPECT_EQ(shared->type_id(), typeid(Wanted));
  EXPECT_TRUE(downcast<Wanted>(shared));
  EXPECT_FALSE(downcast<Other>(shared));
  const OpaqueObject* borrowed = shared.get();
  EXPECT_EQ(downcast<Wanted>(borrowed), shared.get());
  EXPECT_EQ(downcast<Other>(borrowed), nullptr);

  std::unique_ptr<OpaqueObject> owned = std::make_unique<Other>("o");
  EXPECT_FALSE(downcast<Wanted>(owned));
  ASSERT_TRUE(owned);  // a failed downcast leaves the object with its owner
  auto other = downcast<Other>(owned);
  // The successful downcast moves the object out, leaving the source pointer empty.
  EXPECT_TRUE(other && !owned);
}

}  // namespace
}  // namespace vozivo
