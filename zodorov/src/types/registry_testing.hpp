// Helpers for tests of what registries issue and hold: a clock that steps back on every reading, as
// the system clock may after an NTP step, a resumed virtual machine or an operator setting the
// date; the clock sequence of an identifier; and the member invariant.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <variant>
#include <vector>

#include "zodorov/src/types/registry.hpp"
#include "zodorov/src/utils/uuid.hpp"

namespace zodorov::testing {

namespace detail {
inline std::atomic<std::uint64_t> backward_now{0x01EF'0000'0000'0000ull};
inline std::uint64_t stepping_back() { return detail::backward_now.fetch_sub(10'000'000); }  // a second
}  // namespace detail

/// While it lives, every version-6 timestamp is one second before the one read before it.
class ClockSteppingBack {
 public:
  ClockSteppingBack() : source_(&detail::stepping_back) {}

 private:
  ScopedTimestampSource source_;
};

/// The clock sequence of a registry-issued identifier.
inline std::uint16_t clock_sequence(Typeref ref) { return ref.id.v6_clock_sequence(); }

/// Whether every member of every registered aggregate is registered too.
inline ::testing::AssertionResult members_registered(const TypeRegistry& registry) {
  std::vector<Typeref> missing;
  registry.for_each([&](const Typeref&, const AnyType& type) {
    const auto check = [&](Typeref member) {
      if (!member.is_wildcard() && !registry.get(member)) missing.push_back(member);
    };
    if (const auto* array = std::get_if<ArrayType>(&type)) check(array->element);
    if (const auto* aggregate = std::get_if<StructType>(&type))
      for (Typeref member : aggregate->elements) check(member);
  });
  if (missing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << missing.size() << " members are not registered";
}

}  // namespace zodorov::testing
