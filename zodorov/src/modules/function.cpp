#include "zodorov/src/modules/function.hpp"

namespace zodorov {

Function Function::make_default() {
  Function function;
  function.uuid = Uuid::new_v4();
  return function;
}

void Function::remap_types(const IdMap& map) {
  auto remap = [&](Typeref& type) {
    if (auto found = map.find(type); found != map.end()) type = found->second;
  };
  for (auto& param : params) remap(param.second);
  if (return_type) remap(*return_type);
  for (auto& [label, block] : body) {
    for (auto& inst : block.instructions) zodorov::remap_types(inst, map);
    zodorov::remap_types(block.terminator, map);
  }
}

}  // namespace zodorov
