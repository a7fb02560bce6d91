// Compiled module storage harness: any bytes are storage handed to `load_module` (header, version
// requirement, zstd frame, body), which must reject them with a message or load them; see load.hpp.
#include "fuzz/load.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zavora::fuzz::load_twice(zavora::fuzz::bytes_of(data, size));
  return 0;
}
