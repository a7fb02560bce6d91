// A generated assembly source of realistic shape, shared by the benchmarks: 10,000 functions of 100
// instructions each (typed destinations, variant words, constants, memory access with clauses,
// aggregates, calls between functions, branches and phis), and the process's peak memory.
#pragma once

#include <fmt/format.h>
#include <sys/resource.h>

#include <cstdint>
#include <random>
#include <string>

namespace bench {

inline constexpr int function_count = 10'000;
inline constexpr int instructions_per_function = 100;

// One function of exactly `instructions_per_function` instructions over four blocks.
inline void write_function(std::string& out, int n, std::mt19937_64& rng) {
  const auto pick = [&](std::uint64_t k) { return rng() % k; };
  const char* const arith[] = {"iadd.wrap", "isub.ssat", "imul.utrap", "and", "or", "xor", "idiv.signed"};
  auto o = std::back_inserter(out);
  fmt::format_to(
      o, "; function {}\ndefine i64 hidden fastcc f{}(%a: i64, %b: i64, %p: ptr, %x: fp64) {{\nentry:\n", n,
      n);
  int reg = 0;
  // Operands always name the latest i64 value, so the source type-checks as well as parses.
  std::string src = "%a";
  const auto i64_result = [&] {
    src = fmt::format("%v{}", reg);
    return reg++;
  };
  const auto body = [&](int count) {
    for (int i = 0; i < count; ++i) {
      switch (pick(10)) {
        case 0:
          fmt::format_to(o, "  %v{}: i64 = load.acquire %p, align 8\n", i64_result());
          break;
        case 1:
          fmt::format_to(o, "  store %p, {}, align 8, volatile\n", src);
          break;
        case 2:
          fmt::format_to(o, "  %v{}: ptr = getelementptr {{i64, [4 x i8]}}, %p, i64 0, i32 {}\n", reg++,
                         pick(2));
          break;
        case 3:
          fmt::format_to(o, "  %v{}: fp64 = fadd %x, fp64 {}.{}e-3\n", reg++, pick(1000), pick(1000));
          break;
        case 4:
          fmt::format_to(o, "  %v{}: i1 = icmp.slt {}, i64 0x{:x}\n", reg++, src, pick(1 << 20));
          break;
        case 5:
          fmt::format_to(o, "  %v{}: i32 = cast.trunc {}\n", reg++, src);
          break;
        case 6:
          fmt::format_to(o, "  %v{}: i64 = invoke ptr f{}, %a, {}, %p, %x\n", reg, n > 0 ? n - 1 : n, src);
          i64_result();
          break;
        default:
          fmt::format_to(o, "  %v{}: i64 = {} {}, i64 {}\n", reg, arith[pick(7)], src,
                         static_cast<std::int64_t>(pick(2000)) - 1000);
          i64_result();
      }
    }
  };
  body(instructions_per_function - 6);
  out += "  %c: i1 = icmp.slt %a, %b\n  branch %c, left, right\nleft:\n";
  out += "  %l: i64 = iadd.wrap %a, i64 1\n  jump join\nright:\n";
  out += "  %r: i64 = isub.wrap %b, i64 1\n  jump join\njoin:\n";
  out += "  %m: i64 = phi [%l, left], [%r, right]\n";
  out += "  %s: i64 = select %c, %m, %a\n  ret %s\n}\n\n";
}

inline std::string generate_source() {
  std::mt19937_64 rng(42);
  std::string out;
  out.reserve(std::size_t{64} << 20);
  for (int n = 0; n < function_count; ++n) write_function(out, n, rng);
  return out;
}

inline long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace bench
