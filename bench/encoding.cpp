// Throughput of the binary encoding on instruction-shaped records (a destination, a type and two
// operands, mostly registers with some small constants), to memory and back.
#include "zodorov/src/modules/encoding.hpp"

#include <benchmark/benchmark.h>

namespace zodorov {
namespace {

// A record shaped like a two-operand instruction, encoded through the fields listed to ZV_FIELDS
// below.
struct BinaryRecord {
  Name dest;
  Typeref ty;
  Operand lhs, rhs;
  std::uint8_t variant;
};
ZV_FIELDS(BinaryRecord, dest, ty, lhs, rhs, variant)

std::vector<BinaryRecord> make_records(std::size_t count) {
  std::vector<BinaryRecord> records;
  records.reserve(count);
  // One fixed type identifier is shared by every record, so the ty field never varies.
  Typeref i32{*Uuid::parse("1ec9414c-232a-6b00-b3c8-9f6bdeced846")};
  for (std::uint32_t i = 0; i < count; ++i) {
    // Operands lag the destination. Record 3003 reads registers 1001 and 1501, before its rhs is
    // replaced below.
    auto& record = records.emplace_back(BinaryRecord{Name{i}, i32, Name{i / 3}, Name{i / 2}, 0});
    record.variant = static_cast<std::uint8_t>(i % 5);
    // One record in three gets a 32-bit constant as rhs; record 3003, for example, gets 3000 %
    // 1000 + 3 = 3, that is i % 1000. The variant cycles from 0 to 4.
    if (i % 3 == 0) record.rhs.emplace<AnyConst>(IConst{IType{32}, i % 1000});
  }
  return records;
}

constexpr std::size_t kRecords = 1'000'000;

void BM_EncodeToMemory(benchmark::State& state) {
  auto records = make_records(kRecords);
  // The input is the same every round, so the size of the last encoding stands for each round.
  std::size_t bytes = 0;
  for (auto _ : state) {
    VectorWriter writer;
    if (!encode(writer, records)) state.SkipWithError("encode failed");
    bytes = writer.size();
    benchmark::DoNotOptimize(writer.bytes().data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeToMemory)->Unit(benchmark::kMillisecond);

void BM_DecodeFromMemory(benchmark::State& state) {
  VectorWriter writer;
  (void)encode(writer, make_records(kRecords));
  auto bytes = writer.take();
  for (auto _ : state) {
    SpanReader reader(bytes);
    // The vector comes back whole each round, so its allocation is part of the measured time,
    // unlike in the record-by-record loop below.
    auto records = decode<std::vector<BinaryRecord>>(reader);
    if (!records) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(records->data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeFromMemory)->Unit(benchmark::kMillisecond);

// The codec alone: records decoded one at a time and dropped, so the result's memory is not measured.
void BM_DecodeRecordByRecord(benchmark::State& state) {
  VectorWriter writer;
  // Each record is written on its own with no count in front, so the reader below must be asked
  // exactly kRecords times.
  for (const auto& record : make_records(kRecords)) (void)encode(writer, record);
  auto bytes = writer.take();
  for (auto _ : state) {
    SpanReader reader(bytes);
    for (std::size_t i = 0; i < kRecords; ++i) {
      auto record = decode<BinaryRecord>(reader);
      if (!record) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(record->dest);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeRecordByRecord)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zodorov
