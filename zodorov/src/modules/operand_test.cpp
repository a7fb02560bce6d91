/*
 * Checks operand text with and without a type registry, and the text of names and labels.
 */
#include "zodorov/src/modules/operand.hpp"

#include <gtest/gtest.h>

#include "zodorov/src/types/registry.hpp"

namespace zodorov {
namespace {

TEST(OperandText, WithAndWithoutRegistry) {
  TypeRegistry registry;
  const Typeref i32 = registry.search_or_insert(PrimaryType{IType{32}});
  const Typeref pair = registry.search_or_insert(StructType{{i32, i32}, false});
  const Typeref unknown{*Uuid::parse("1ec9414c-232a-6b00-b3c8-9f6bdeced846")};
  const Uuid f = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  struct Case {
    Operand operand;
    const char* with_registry;
    const char* without;
  };
  // Only undef operands differ between the two columns; names, constants and function pointers
  // ignore the registry.
  const Case cases[] = {
      {Name{3}, "%3", "%3"},
      {AnyConst{IConst{IType{32}, BigInt(-7)}}, "i32 -7", "i32 -7"},
      {AnyConst{FunctionPointer{InternalFunctionPointer{f}}},
       "ptr <unresolved@67e55044-10b1-426f-9247-bb680e5fe0c8>",
       "ptr <unresolved@67e55044-10b1-426f-9247-bb680e5fe0c8>"},
      {Undef{i32}, "i32 undef", "undef"},
      {Undef{pair}, "{i32, i32} undef", "undef"},
      {Undef{Typeref::wildcard(2)}, "C undef", "undef"},
      {Undef{unknown}, "<unknown type 1ec9414c-232a-6b00-b3c8-9f6bdeced846> undef", "undef"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format("{}", fmt_with(c.operand, &registry)), c.with_registry);
    EXPECT_EQ(fmt::format("{}", fmt_with(c.operand, nullptr)), c.without);
  }
}

TEST(OperandText, NamesAndLabels) {
  EXPECT_EQ(text_of(Name{0}), "%0");
  // The largest 32-bit name prints in full, with no sign or truncation.
  EXPECT_EQ(text_of(Name{4294967295u}), "%4294967295");
  // Labels print as block_ followed by their number.
  EXPECT_EQ(text_of(Label{0}), "block_0");
  EXPECT_EQ(text_of(Label{2}), "block_2");
}

}  // namespace
}  // namespace zodorov
