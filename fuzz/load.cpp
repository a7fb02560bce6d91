// Load harness: the input is the decompressed body of compiled module storage (source names,
// module, type registry). It is wrapped in a valid header and zstd frame, so the mutations reach the
// records and what loading does with them (merging a hostile registry, remapping, verifying and
// type-checking against the instance's registry) rather than dying in the decompressor.
#include "fuzz/load.hpp"

#include <zstd.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string requirement =
      fmt::format("{}", vozivo::VersionReq::exact(zavora::fuzz::new_instance()->core_version()));
  std::vector<std::uint8_t> storage(vozivo::CompiledModuleStorage::magic.begin(),
                                    vozivo::CompiledModuleStorage::magic.end());
  storage.insert(storage.end(), requirement.begin(), requirement.end());
  storage.push_back(0);
  const std::size_t header = storage.size();
  storage.resize(header + ZSTD_compressBound(size));
  const std::size_t frame = ZSTD_compress(storage.data() + header, storage.size() - header, data, size, 1);
  ZV_FUZZ_CHECK(!ZSTD_isError(frame), "compressing the body failed: {}", ZSTD_getErrorName(frame));
  storage.resize(header + frame);
  zavora::fuzz::load_twice(storage);
  return 0;
}
