/*
 * Renders a flag set as text by walking the flag table in order; the debug form wraps that same
 * text.
 */
#include "zodorov/src/modules/instructions/flags.hpp"

namespace zodorov {

fmt::appender write_text(fmt::appender out, const InstructionFlags& value) {
  const std::uint32_t bits = value.bits();
  std::uint32_t covered = 0;
  bool first = true;
  auto separate = [&] {
    if (!first) out = fmt::format_to(out, " | ");
    first = false;
  };
  for (const auto& flag : InstructionFlags::table) {
    // A flag is named only if every one of its bits is set and they are not all covered yet. For
    // example, 0xC0 names ARITHMETIC, then ARITHMETIC_INT for its uncovered 0x80.
    if ((bits & flag.bits) != flag.bits || (covered & flag.bits) == flag.bits) continue;
    separate();
    out = fmt::format_to(out, "{}", flag.name);
    covered |= flag.bits;
  }
  if (std::uint32_t rest = bits & ~covered; rest != 0) {
    separate();
    out = fmt::format_to(out, "0x{:x}", rest);
  }
  return out;
}

fmt::appender write_debug(fmt::appender out, InstructionFlags flags) {
  // The empty set's text is empty, so zero is spelled out here instead.
  if (flags.empty()) return fmt::format_to(out, "InstructionFlags(0x0)");
  return fmt::format_to(out, "InstructionFlags({})", flags);
}

}  // namespace zodorov
