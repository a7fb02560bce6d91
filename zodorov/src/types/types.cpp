// Text forms of the types that need no registry. Aggregates name their members by identifier, so
// they print through the registry (registry.cpp).
#include "zodorov/src/types/types.hpp"

#include <algorithm>

namespace zodorov {

// The first 26 numbers become letters and later ones become an underscore and the decimal number:
// 0 gives "A", 25 gives "Z", 26 gives "_26".
fmt::appender write_wildcard_name(fmt::appender out, std::uint16_t n) {
  if (n < 26) {
    *out++ = static_cast<char>('A' + n);
    return out;
  }
  // `fmt::format_to` returns the advanced appender, so callers can keep writing after it.
  return fmt::format_to(out, "_{}", n);
}

namespace {

// One overload per alternative, shared by `PrimaryType` and its vector element `PrimaryBasicType`.
fmt::appender write_alternative(fmt::appender out, const IType& value) { return write_text(out, value); }
fmt::appender write_alternative(fmt::appender out, FType value) { return write_text(out, value); }
fmt::appender write_alternative(fmt::appender out, const ExtType& value) { return write_text(out, value); }
fmt::appender write_alternative(fmt::appender out, PtrType) { return fmt::format_to(out, "ptr"); }
fmt::appender write_alternative(fmt::appender out, WildcardType value) {
  return write_wildcard_name(out, value.number);
}
fmt::appender write_alternative(fmt::appender out, LabelType) { return fmt::format_to(out, "label"); }
fmt::appender write_alternative(fmt::appender out, const VectorType& value) {
  // The element prints through the `PrimaryBasicType` form and the size through `VcSize`'s, so a
  // fixed size 4 of `IType{32}` gives "<4 x i32>".
  return fmt::format_to(out, "<{} x {}>", value.size, value.element);
}

}  // namespace

fmt::appender write_text(fmt::appender out, const Typeref& value) { return write_text(out, value.id); }

fmt::appender write_text(fmt::appender out, const IType& value) {
  return fmt::format_to(out, "i{}", value.num_bits);
}

fmt::appender write_text(fmt::appender out, const FType& value) {
  // The spelling comes from the kind's `ZV_FTYPES` row, so `X86Fp80` gives "x86_fp80"; it is
  // copied directly because no formatting is needed.
  auto spelling = keyword(value);
  return std::copy(spelling.begin(), spelling.end(), out);
}

fmt::appender write_text(fmt::appender out, const ExtType& value) {
  out = fmt::format_to(out, "ext<{}>", value.id);
  // An empty parameter list writes no parentheses, so only the identifier appears.
  if (value.params.empty()) return out;
  return fmt::format_to(out, "({})", fmt::join(value.params, ", "));
}

fmt::appender write_text(fmt::appender out, const VcSize& value) {
  // A scalable size prints its minimum count after "vscale"; a fixed one prints only the count.
  if (value.kind == VcSize::Kind::Scalable) return fmt::format_to(out, "vscale {}", value.count);
  return fmt::format_to(out, "{}", value.count);
}

fmt::appender write_text(fmt::appender out, const PrimaryBasicType& value) {
  // `std::visit` picks the `write_alternative` overload for the held alternative; the vector and
  // label overloads serve only `PrimaryType`.
  return std::visit([&](const auto& alternative) { return write_alternative(out, alternative); }, value);
}

fmt::appender write_text(fmt::appender out, const PrimaryType& value) {
  return std::visit([&](const auto& alternative) { return write_alternative(out, alternative); }, value);
}

}  // namespace zodorov
