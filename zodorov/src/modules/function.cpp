/*
 * Creates an empty function whose only set field is a fresh random UUID.
 */
#include "zodorov/src/modules/function.hpp"

namespace zodorov {

Function Function::make_default() {
  Function function;
  function.uuid = Uuid::new_v4();
  return function;
}

}  // namespace zodorov
