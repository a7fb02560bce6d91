// Text forms of constants.
#include "zodorov/src/consts/consts.hpp"

#include "zodorov/src/consts/decimal_text.hpp"

namespace zodorov {

// The value goes through decimal_text, so very long integers avoid the quadratic conversion. The
// result looks like "i32 -7".
fmt::appender write_text(fmt::appender out, const IConst& value) {
  return fmt::format_to(out, "{} {}", value.ty, decimal_text(value.value));
}

// The decimal is printed by its own formatter, after the float type's name.
fmt::appender write_text(fmt::appender out, const FConst& value) {
  return fmt::format_to(out, "{} {}", value.ty, value.value);
}

fmt::appender write_text(fmt::appender out, const AnyConst& value) {
  struct Writer {
    fmt::appender out;
    fmt::appender operator()(const IConst& constant) const { return write_text(out, constant); }
    fmt::appender operator()(const FConst& constant) const { return write_text(out, constant); }
    // A function pointer prints only its uuid, marked unresolved, and the external kind adds the
    // word "external". The std::get on the second path cannot throw, because the variant has
    // exactly these two alternatives.
    fmt::appender operator()(const FunctionPointer& pointer) const {
      if (const auto* internal = std::get_if<InternalFunctionPointer>(&pointer))
        return fmt::format_to(out, "ptr <unresolved@{}>", internal->uuid);
      return fmt::format_to(out, "ptr external <unresolved@{}>",
                            std::get<ExternalFunctionPointer>(pointer).uuid);
    }
  };
  return std::visit(Writer{out}, value);
}

}  // namespace zodorov
