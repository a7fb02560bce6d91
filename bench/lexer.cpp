// Lexer throughput on the benchmarks' generated assembly source (bench/generated_source.hpp).
#include "zodorov/src/modules/parser/lexer.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/generated_source.hpp"
#include "zodorov/src/modules/parser/token_stream.hpp"
#include "zodorov/src/utils/huge_pages.hpp"

namespace {

void BM_Lex(benchmark::State& state) {
  const std::string source = bench::generate_source();
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto result = zodorov::parser::lex(source);
    if (!result.errors.empty()) {
      state.SkipWithError(result.errors.front().message.c_str());
      break;
    }
    tokens = result.items.size();
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["MB"] = static_cast<double>(source.size()) / 1e6;
}
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// How the parser lexes: the stream read front to back, each chunk released once passed, so the
// tokens land in warm, reused memory.
void BM_LexStream(benchmark::State& state) {
  const std::string source = bench::generate_source();
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto stream = zodorov::parser::TokenStream::open(source);
    std::size_t i = 0;
    for (; stream->has(i); ++i) {
      benchmark::DoNotOptimize(&stream->at(i));
      if (i % 4096 == 0) stream->release_before(i);
    }
    if (!stream->finish().empty()) {
      state.SkipWithError("the generated source does not lex");
      break;
    }
    tokens = i;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_LexStream)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A yardstick for the figures above on the machine at hand: one pass that splits the same source at
// blanks, comments and word boundaries and writes a token-sized record per piece, with no
// classification, numbers or errors. No lexer of this shape can beat it.
void BM_SplitFloor(benchmark::State& state) {
  const std::string source = bench::generate_source();
  struct Piece {
    const char* text;
    std::uint32_t length, start, end;
  };
  static_assert(sizeof(Piece) == sizeof(zodorov::parser::SpannedToken));
  std::array<std::uint8_t, 256> kind{};  // 1 blank, 2 word, 3 other
  for (int b = 0; b < 256; ++b)
    kind[b] = b == ' ' || b == '\t' ? 1 : std::isalnum(b) || b == '_' || b == '.' || b >= 0x80 ? 2 : 3;
  std::size_t pieces = 0;
  for (auto _ : state) {
    std::vector<Piece> out;
    out.reserve(source.size() / 3 + 16);
    zodorov::advise_huge_pages(out.data(), out.capacity() * sizeof(Piece));
    const char* text = source.data();
    const std::size_t n = source.size();
    std::size_t i = 0;
    while (i < n) {
      const std::size_t start = i;
      while (i < n && kind[static_cast<unsigned char>(text[i])] == 1) ++i;
      if (i < n && text[i] == ';') {
        const void* line_end = std::memchr(text + i, '\n', n - i);
        i = line_end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(line_end) - text) : n;
      }
      if (i >= n) break;
      const std::size_t piece = i;
      if (kind[static_cast<unsigned char>(text[i])] == 2) {
        while (i < n && kind[static_cast<unsigned char>(text[i])] == 2) ++i;
      } else {
        ++i;
      }
      while (i < n && kind[static_cast<unsigned char>(text[i])] == 1) ++i;
      out.push_back(Piece{text + piece, static_cast<std::uint32_t>(i - piece),
                          static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i)});
    }
    pieces = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_SplitFloor)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
