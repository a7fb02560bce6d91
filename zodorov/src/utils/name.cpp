/*
 * Appends a name's or label's number to an fmt output after a prefix, so the two print apart.
 */
#include "zodorov/src/utils/name.hpp"

namespace zodorov {

fmt::appender write_text(fmt::appender out, const Name& value) {
  return fmt::format_to(out, "%{}", value.value);
}

fmt::appender write_text(fmt::appender out, const Label& value) {
  return fmt::format_to(out, "block_{}", value.value);
}

}  // namespace zodorov
