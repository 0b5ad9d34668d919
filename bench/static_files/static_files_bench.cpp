// Opening a file of the site folder as the host does for each request: with the path's resolution
// remembered, and with every link along it followed again each time (the clock moved past the
// recheck for every request), four folders deep as the console's pictures are.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>

#include "host/static_files.h"

namespace {

namespace fs = std::filesystem;

fs::path MakeSite() {
  const fs::path site =
      fs::temp_directory_path() / ("kestro-static-bench-" + std::to_string(::getpid()));
  fs::create_directories(site / "Manage" / "images" / "menu" / "icons");
  std::ofstream(site / "Manage" / "images" / "menu" / "icons" / "css.css")
      << std::string(4459, 'x');
  return site;
}

void Open(benchmark::State& state, bool remembered) {
  const fs::path site = MakeSite();
  std::chrono::steady_clock::time_point now{};
  kestro::host::StaticFiles files(site, [&] {
    if (!remembered) now += kestro::host::StaticFiles::kRecheckAfter;
    return now;
  });
  for (auto _ : state) {
    std::optional<kestro::host::StaticFile> f = files.Open("/Manage/images/menu/icons/css.css");
    if (!f) state.SkipWithError("not served");
    benchmark::DoNotOptimize(f);
  }
  fs::remove_all(site);
}

void BM_OpenRemembered(benchmark::State& state) {
  Open(state, true);
}
void BM_OpenResolvedEachTime(benchmark::State& state) {
  Open(state, false);
}
BENCHMARK(BM_OpenRemembered);
BENCHMARK(BM_OpenResolvedEachTime);

}  // namespace

BENCHMARK_MAIN();
