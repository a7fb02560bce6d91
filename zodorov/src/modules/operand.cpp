// Text forms of operands.
#include "zodorov/src/modules/operand.hpp"

#include "zodorov/src/types/registry.hpp"

namespace zodorov {

// Dispatches on the operand's alternative; names and constants print the same with or without a
// registry, while undef shows its type only when a registry is given.
fmt::appender write_text(fmt::appender out, const OperandFmt& value) {
  struct Writer {
    fmt::appender out;
    const TypeRegistry* registry;
    fmt::appender operator()(Name name) const { return write_text(out, name); }
    fmt::appender operator()(const AnyConst& constant) const { return write_text(out, constant); }
    fmt::appender operator()(Undef undef) const {
      if (!registry) return fmt::format_to(out, "undef");
      return fmt::format_to(out, "{} undef", registry->fmt(undef.ty));
    }
  };
  return std::visit(Writer{out, value.registry}, *value.operand);
}

}  // namespace zodorov
