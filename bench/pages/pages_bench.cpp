// Page benchmark: the cost of one page request inside the process, without the network: the
// request scope, the page object, AspClassInit against the SQLite database of a fresh installation
// (`kestro init`, as bench/load.sh serves it), and the CP936 encoding of what the page wrote, as
// the host runs them. The sign-in form and the posting page are
// the two pages a visitor without a session asks for most; the encoding of their text is timed on
// its own too. What is left of a request's cost when these are taken from the HTTP load figures of
// bench/load.sh is the host's: reading, handing over, writing.
//
//   pages [google benchmark flags]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "common/error_log.h"
#include "common/page.h"
#include "common/page_context.h"
#include "common/settings.h"
#include "host/cli.h"
#include "host/server.h"
#include "platform/ado/ado.h"
#include "platform/asp.h"
#include "platform/text.h"
#include "support/bench_db.h"

namespace kestro::bench {
namespace {

// What the host keeps for the life of the server, built once for every benchmark.
struct Site {
  Site()
      : settings(Installation()),
        log(settings.log_folder),
        services{pool, settings.site_folder},
        routes(host::SitePages()) {}

  // A fresh installation in the benchmarks' folder, made anew for each run.
  static Settings Installation() {
    const std::filesystem::path folder = DataDir() / "pages-site";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ostringstream quiet;
    cli::Init(folder / "kestro.conf", cli::ShareFolder(), quiet);
    return cli::Resolved(LoadSettings(folder / "kestro.conf"));
  }

  const host::PageRoute& Route(std::string_view path) const {
    for (const host::PageRoute& r : routes)
      if (r.path == path) return r;
    std::abort();
  }

  // One request of a visitor without a session, as the host runs it; returns the bytes it sends.
  std::string Run(const host::PageRoute& route, std::string query,
                  asp::Reads reads = asp::Reads::kOneSnapshot) {
    asp::RequestData data;
    data.path = route.path;
    data.query = std::move(query);
    asp::Session session;
    // As the host runs these pages: their reads share one snapshot.
    asp::RequestScope scope(services, route.script_dir, std::move(data), session, reads);
    {
      PageContext context{scope.context, settings, log};
      std::unique_ptr<Page> page = route.make(context);
      page->AspClassInit();
    }
    return EncodeCp936(scope.response.body());
  }

  // First: the pool sets SQLite up before anything else starts it (the installation opens it).
  ado::ConnectionPool pool;
  Settings settings;
  ErrorLog log;
  asp::HostServices services;
  std::vector<host::PageRoute> routes;
};

Site& TheSite() {
  static Site site;
  return site;
}

void BM_SignInPage(benchmark::State& state) {
  Site& site = TheSite();
  const host::PageRoute& route = site.Route("/Manage/index.asp");
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = site.Run(route, "action=login");
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SignInPage)->ThreadRange(1, 8)->UseRealTime();

void BM_PostingPage(benchmark::State& state) {
  Site& site = TheSite();
  const host::PageRoute& route = site.Route("/Post.asp");
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = site.Run(route, "");
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PostingPage)->ThreadRange(1, 8)->UseRealTime();

// The same with every statement reading on its own, as the console's pages read: what the shared
// snapshot saves.
void BM_PostingPageEachStatement(benchmark::State& state) {
  Site& site = TheSite();
  const host::PageRoute& route = site.Route("/Post.asp");
  for (auto _ : state) {
    const std::string out = site.Run(route, "", asp::Reads::kEachStatement);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PostingPageEachStatement)->Arg(0)->Threads(1)->Threads(8)->UseRealTime();

// The posting page's text, mostly ASCII markup with Chinese labels, encoded as the host sends it.
void BM_EncodePostingPage(benchmark::State& state) {
  Site& site = TheSite();
  const host::PageRoute& route = site.Route("/Post.asp");
  const std::string text = DecodeCp936(site.Run(route, ""));
  for (auto _ : state) {
    const std::string out = EncodeCp936(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncodePostingPage);

}  // namespace
}  // namespace kestro::bench

BENCHMARK_MAIN();
