// Cost of one engine log record: every record is formatted, stamped with the local time and
// delivered under the sink lock whether or not anything listens, so this is paid per progress step
// of every compile and load.
#include <benchmark/benchmark.h>

#include "vozivo/src/base/mod.hpp"

namespace vozivo {
namespace {

std::shared_ptr<InstanceContext> make_instance() {
  InstanceCreateInfo info;
  info.application_info = {{0, 0, 1}, "bench", {0, 0, 1}, "bench"};
  auto instance = create_instance(std::move(info));
  if (!instance) throw std::runtime_error(instance.error().message());
  return *instance;
}

void BM_LogToDefaultSink(benchmark::State& state) {
  auto instance = make_instance();
  std::uint64_t n = 0;
  for (auto _ : state)
    instance->logf(LogLevelEXT::Trace, "vozivo::compiler", "Type checking function '{}'", ++n);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogToDefaultSink)->ThreadRange(1, 4);

void BM_LocalTimeNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(LocalDateTime::now());
}
BENCHMARK(BM_LocalTimeNow);

}  // namespace
}  // namespace vozivo
