/*
 * Checks the text and debug forms of InstructionFlags, and that truncation keeps only the named
 * bits.
 */
#include "zodorov/src/modules/instructions/flags.hpp"

#include <gtest/gtest.h>

namespace zodorov {
namespace {

TEST(InstructionFlags, TextNamesEachFlagNotAlreadyCoveredThenTheRestInHex) {
  struct Case {
    std::uint32_t bits;
    const char* text;
  };
  // 0x1C0 shows the overlap: ARITHMETIC covers 0x40, ARITHMETIC_INT adds 0x80 and ARITHMETIC_FP
  // adds 0x100, so all three print. 0x4C names only ARITHMETIC and leaves 0xc in hex.
  const Case cases[] = {
      {0x0, ""},
      {0x1, "META"},
      {0x40, "ARITHMETIC"},
      {0xC0, "ARITHMETIC | ARITHMETIC_INT"},
      {0x1C0, "ARITHMETIC | ARITHMETIC_INT | ARITHMETIC_FP"},
      {0x80, "0x80"},  // ARITHMETIC_INT's own bit without ARITHMETIC names nothing
      {0x800, "CONTROL_FLOW"},
      {0x1800, "CONTROL_FLOW | TERMINATOR"},
      {0x1801, "META | CONTROL_FLOW | TERMINATOR"},
      {0x4, "0x4"},
      {0x4C, "ARITHMETIC | 0xc"},
      {0x1FC3,
       "META | SIMPLE | ARITHMETIC | ARITHMETIC_INT | ARITHMETIC_FP | INVOKE | MEMORY | CONTROL_FLOW | "
       "TERMINATOR"},
      {0xFFFFFFFF,
       "META | SIMPLE | ARITHMETIC | ARITHMETIC_INT | ARITHMETIC_FP | INVOKE | MEMORY | CONTROL_FLOW | "
       "TERMINATOR "
       "| 0xffffe03c"},
  };
  // The raw bits are streamed after a failure so the failing case can be told apart.
  for (const auto& c : cases) EXPECT_EQ(fmt::format("{}", InstructionFlags(c.bits)), c.text) << c.bits;
}

TEST(InstructionFlags, DebugForm) {
  auto debug = [](InstructionFlags flags) {
    fmt::memory_buffer buffer;
    write_debug(fmt::appender(buffer), flags);
    return fmt::to_string(buffer);
  };
  EXPECT_EQ(debug(InstructionFlags()), "InstructionFlags(0x0)");
  // A non-empty set prints its text form inside the parentheses.
  EXPECT_EQ(debug(InstructionFlags::META | InstructionFlags::SIMPLE), "InstructionFlags(META | SIMPLE)");
}

TEST(InstructionFlags, OnlyNamedBitsSurviveTruncation) {
  EXPECT_EQ(InstructionFlags::from_bits_truncate(0xFFFFFFFF).bits(), 0x1FC3u);
  // 0x4 is outside known_bits 0x1FC3, so nothing survives.
  EXPECT_EQ(InstructionFlags::from_bits_truncate(0x4).bits(), 0u);
  // TERMINATOR's 0x1800 holds CONTROL_FLOW's 0x800, but not the other way round.
  EXPECT_TRUE(InstructionFlags::TERMINATOR.contains(InstructionFlags::CONTROL_FLOW));
  EXPECT_FALSE(InstructionFlags::CONTROL_FLOW.contains(InstructionFlags::TERMINATOR));
}

}  // namespace
}  // namespace zodorov
