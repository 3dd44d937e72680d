// Store client benchmark: the cart scrape's parsing and JSON on a 500-line cart page, the
// program's own time per add-to-cart round against the local store simulator, and what the scan
// journal adds to each round (its `sending` row awaited, its outcome queued).
//
//   cmake --build <build> --target bench_store store_sim && <build>/bench/bench_store [lines]
//
// Figures go to standard output; the store client's own console lines are silenced meanwhile.
#include "app/settings.hpp"
#include "backend/scan_journal.hpp"
#include "journal/journal.hpp"
#include "store/add_to_cart.hpp"
#include "store/cart_json.hpp"
#include "store/cart_page.hpp"
#include "store/cart_scraper.hpp"
#include "store/session.hpp"
#include "support/run_coroutine.hpp"
#include "support/store_sim_process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace kestrion;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Sends standard output to /dev/null while it lives (the store client prints a line per step).
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(1)) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  }
  ~QuietStdout() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One add-to-cart round as the WebSocket session runs it with the journal: the journal's two
// writes and the round, in ms.
struct JournaledRound {
  double journal_ms = 0, round_ms = 0;
  bool added = false;
};

boost::asio::awaitable<JournaledRound> journaled_round(store::CartLine line, store::Session session) {
  JournaledRound r;
  const std::string text = "add_item," + line.product_code + "," + line.unit + "," + std::to_string(line.quantity);
  const auto start = Clock::now();
  auto begin = backend::AdditionEntry::begin(text, line);
  const backend::AdditionEntry entry = co_await std::move(begin);
  r.journal_ms = ms_since(start);
  auto task = store::handle_add_item(line, std::move(session), app::Credentials{"demo", "demo1234"});
  auto added = co_await std::move(task);
  const auto finish_start = Clock::now();
  auto finish = entry.finish(added, "reply");
  co_await std::move(finish);
  r.journal_ms += ms_since(finish_start);
  r.round_ms = ms_since(start);
  r.added = added.added();
  co_return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  // Every round adds a code of its own ("BENCH-0042"), which the simulator adds only when told to.
  test::StoreSimProcess sim{{.extra_args = {"--unknown-codes", "add"}}};
  app::StoreConfig config;
  config.base_url = sim.base_url();
  app::init_store_settings(config);

  auto dir = std::filesystem::temp_directory_path() / ("bench_store_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string credentials = (dir / "credentials.json").string();
  std::ofstream(credentials) << "{\"password\":\"demo1234\",\"username\":\"demo\"}\n";

  store::Session session;
  std::vector<double> wall_ms;
  double cpu_ms = 0;
  {
    QuietStdout quiet;
    session = std::get<store::Session>(test::run_coroutine(store::initialize_session(credentials)));
    // One warm-up round opens the kept-alive connection.
    auto warm =
        test::run_coroutine(store::handle_add_item({"WARMUP", "EA", 1}, session, app::Credentials{"demo", "demo1234"}));
    if (!warm.added()) {
      std::fprintf(stderr, "add-to-cart failed: %s\n", warm.reason.c_str());
      return 1;
    }
    double cpu_start = process_cpu_ms();
    for (int i = 0; i < lines; ++i) {
      char code[32];
      std::snprintf(code, sizeof code, "BENCH-%04d", i);
      store::CartLine line{code, "EA", static_cast<std::uint32_t>(1 + i % 7)};
      auto start = Clock::now();
      auto added = test::run_coroutine(store::handle_add_item(line, session, app::Credentials{"demo", "demo1234"}));
      wall_ms.push_back(ms_since(start));
      if (!added.added()) {
        std::fprintf(stderr, "add-to-cart failed: %s\n", added.reason.c_str());
        return 1;
      }
    }
    cpu_ms = process_cpu_ms() - cpu_start;
  }

  // The same rounds with the scan journal in a fresh file.
  std::vector<double> journal_ms, journaled_ms;
  {
    QuietStdout quiet;
    auto scan_journal = std::make_shared<journal::Journal>(journal::JournalOptions{dir / "kestrion.db", 0});
    journal::install_station_journal(scan_journal);
    for (int i = 0; i < lines; ++i) {
      char code[32];
      std::snprintf(code, sizeof code, "JOURNAL-%04d", i);
      auto round = test::run_coroutine(journaled_round({code, "EA", 1}, session));
      if (!round.added) {
        std::fprintf(stderr, "journaled add-to-cart failed\n");
        return 1;
      }
      journal_ms.push_back(round.journal_ms);
      journaled_ms.push_back(round.round_ms);
    }
    journal::install_station_journal(nullptr);
  }

  std::string page;
  double fetch_ms = 0;
  {
    QuietStdout quiet;
    auto start = Clock::now();
    auto fetched = test::run_coroutine(store::fetch_cart_html(session));
    fetch_ms = ms_since(start);
    if (!fetched) {
      std::fprintf(stderr, "cart fetch failed: %s\n", fetched.error().message.c_str());
      return 1;
    }
    page = std::move(*fetched);
  }

  std::vector<double> scrape_ms, json_ms;
  std::size_t items = 0, json_size = 0;
  {
    QuietStdout quiet;
    for (int run = 0; run < 15; ++run) {
      auto start = Clock::now();
      auto cart = store::parse_cart_page(page);
      scrape_ms.push_back(ms_since(start));
      if (!cart) {
        std::fprintf(stderr, "scrape failed: %s\n", cart.error().message.c_str());
        return 1;
      }
      start = Clock::now();
      auto json = store::cart_to_json(*cart);
      json_ms.push_back(ms_since(start));
      items = cart->items.size();
      json_size = json.size();
    }
  }
  std::filesystem::remove_all(dir);

  std::printf("add-to-cart rounds: %d (probe + post each, local simulator over HTTP)\n", lines);
  std::printf("  wall time per round: median %.3f ms, min %.3f ms\n", median(wall_ms),
              *std::min_element(wall_ms.begin(), wall_ms.end()));
  std::printf("  program's own CPU time per round: %.3f ms (goal < 1 ms)\n", cpu_ms / lines);
  std::printf("  with the scan journal: round median %.3f ms; the journal's two writes: median %.3f ms, "
              "%.1f%% of the round (goals < 0.15 ms, < 10%%)\n",
              median(journaled_ms), median(journal_ms), 100.0 * median(journal_ms) / median(journaled_ms));
  std::printf("cart page: %zu lines, %.2f MB of HTML, fetched in %.1f ms\n", items, page.size() / 1e6, fetch_ms);
  std::printf("  scrape (parse + read every line): median %.2f ms, min %.2f ms over %zu runs\n",
              median(scrape_ms), *std::min_element(scrape_ms.begin(), scrape_ms.end()), scrape_ms.size());
  std::printf("  cart JSON: median %.3f ms (%zu bytes)\n", median(json_ms), json_size);
  std::printf("  scrape + JSON: median %.2f ms (goal < 20 ms)\n", median(scrape_ms) + median(json_ms));
  return 0;
}
