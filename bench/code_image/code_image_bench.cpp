// The sign-in code image: drawing and writing one picture, and the code drawn with it, as the host
// does for each request of the picture.
#include <benchmark/benchmark.h>

#include "host/code_image.h"

namespace {

void BM_DrawCodeImage(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string png = kestro::host::DrawCodeImage(kestro::host::RandomCode());
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] =
      benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_DrawCodeImage)->ThreadRange(1, 4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
