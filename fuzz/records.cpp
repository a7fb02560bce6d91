// Record decoding harness: the first byte chooses the record (module, function, external function or
// type registry), the rest is read as that record's binary form. Hostile bytes must give a clear
// error, never a crash or an allocation sized by a count that the input does not back.
//
// Invariant: a record that decodes re-encodes to a form that decodes to the very same bytes again
// (the first read may normalise, sorting maps and dropping repeated keys; the second may not).
// A decoded module or function is also verified, which must answer for any structure, and shown
// in its display and debug forms, which must render any constant.
#include "fuzz/harness.hpp"

namespace {

using namespace zodorov;

/// The record itself; a registry is read into its own holder.
template <class T>
const auto& record_of(const T& value) {
  if constexpr (std::is_same_v<T, std::unique_ptr<TypeRegistry>>)
    return *value;
  else
    return value;
}

template <class T>
void round_trip(std::span<const std::uint8_t> bytes) {
  SpanReader reader(bytes);
  auto record = decode(reader, As<T>{});
  if (!record) {
    ZV_FUZZ_CHECK(!fmt::format("{}", record.error()).empty(), "a decode error without a message");
    return;
  }
  const auto first = zavora::fuzz::encode_record(record_of(*record));
  SpanReader again(first);
  auto second = decode(again, As<T>{});
  ZV_FUZZ_CHECK(second.has_value(), "a re-encoded record does not decode: {}", second.error());
  ZV_FUZZ_CHECK(again.position() == first.size(), "a re-encoded record reads {} of its {} bytes",
                again.position(), first.size());
  ZV_FUZZ_CHECK(zavora::fuzz::encode_record(record_of(*second)) == first,
                "a record changed in its second round trip");
  if constexpr (std::is_same_v<T, Module> || std::is_same_v<T, Function>) {
    // Type names resolve nowhere here; the constants and structure are what the texts show.
    (void)record->verify();
    const TypeRegistry empty;
    zavora::fuzz::display_all(*record, empty);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto bytes = zavora::fuzz::bytes_of(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      round_trip<Module>(bytes);
      break;
    case 1:
      round_trip<Function>(bytes);
      break;
    case 2:
      round_trip<ExternalFunction>(bytes);
      break;
    default:
      round_trip<std::unique_ptr<TypeRegistry>>(bytes);
      break;
  }
  return 0;
}
