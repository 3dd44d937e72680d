// Scan journal benchmark: 100,000 scans written through the journal (the file's size after
// them), then the CSV export of all of them and one day's history JSON through the front end's
// own routes (everything but the socket).
//
//   cmake --build <build> --target bench_journal && <build>/bench/bench_journal [scans]
#include "frontend/routes.hpp"
#include "journal/journal.hpp"
#include "journal/local_time.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace kestrion;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread: on a busy machine the wall time mostly measures the others.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs a history route the way the connection does: the route, then its deferred read.
frontend::Response fetch(const std::string& target) {
  auto answer = frontend::route(frontend::Method::get, target, "public", [](std::string_view) {});
  if (answer.deferred) answer = answer.deferred();
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  const int scans = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  const fs::path dir = fs::temp_directory_path() / ("bench_journal_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "kestrion.db";
  const std::int64_t now = journal::now_ms();
  // The scans are spread over the last 100 days, as a busy station's would be.
  const std::int64_t spacing = 100LL * 86400000 / scans;

  auto start = Clock::now();
  {
    journal::Journal j(journal::JournalOptions{file, 0});
    for (int i = 0; i < scans; ++i) {
      char code[32];
      std::snprintf(code, sizeof code, "84-%04dEA", i % 10000);
      const std::string scan = std::string(code) + ",EA," + std::to_string(1 + i % 9);
      const std::string reply = "Successfully added item: " + std::string(code) + ", unit: EA, qty: " +
                                std::to_string(1 + i % 9);
      const auto ticket = j.begin_addition({now - (scans - i) * spacing, scan, code, "EA", 1 + i % 9}, {});
      j.finish_addition(ticket, {journal::state::added, reply, 200, 40});
    }
    j.flush_and_wait();
    j.flush_and_wait();  // the outcomes queued from the first batch's answers
  }
  const double write_ms = ms_since(start);
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  std::printf("%d scans written (sending row + outcome each) in %.0f ms; kestrion.db: %.1f MB (%.0f bytes per scan)\n",
              scans, write_ms, size / 1e6, static_cast<double>(size) / scans);

  auto j = std::make_shared<journal::Journal>(journal::JournalOptions{file, 0});
  journal::install_station_journal(j);
  const std::string today = journal::format_day(journal::local_day_of(now));
  std::vector<double> csv_ms, json_ms, csv_cpu_ms;
  std::size_t csv_bytes = 0, json_bytes = 0;
  for (int round = 0; round < 5; ++round) {
    start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    auto csv = fetch("/history.csv?from=2000-01-01&to=" + today);
    csv_cpu_ms.push_back(thread_cpu_ms() - cpu_start);
    csv_ms.push_back(ms_since(start));
    csv_bytes = csv.body_view().size();
    if (csv.status != 200) {
      std::fprintf(stderr, "export failed: %.*s\n", static_cast<int>(csv.body_view().size()), csv.body_view().data());
      return 1;
    }
    start = Clock::now();
    auto json = fetch("/history.json?day=" + today);
    json_ms.push_back(ms_since(start));
    json_bytes = json.body_view().size();
  }
  std::printf("/history.csv of all %d rows: median %.1f ms, min %.1f ms (%.1f MB); the thread's own CPU time: "
              "median %.1f ms (goal < 300 ms)\n",
              scans, median(csv_ms), *std::min_element(csv_ms.begin(), csv_ms.end()), csv_bytes / 1e6,
              median(csv_cpu_ms));
  std::printf("/history.json of today: median %.2f ms (%zu bytes)\n", median(json_ms), json_bytes);
  journal::install_station_journal(nullptr);

  // What the journal adds to one addition: the page's reply waits for the `sending` row before
  // the post and for the outcome after it, each committed by the writer. One addition at a time,
  // as one page sends them, on the file of all the rows above.
  {
    std::vector<double> per_addition_ms;
    auto wait_for = [](auto start) {
      std::promise<void> done;
      auto future = done.get_future();
      start([&done](auto&&...) { done.set_value(); });
      future.wait();
    };
    for (int i = 0; i < 2000; ++i) {
      const auto started = Clock::now();
      journal::AdditionTicket ticket = 0;
      wait_for([&](auto done) {
        ticket = j->begin_addition({journal::now_ms(), "84-1008EA,EA,1", "84-1008EA", "EA", 1}, done);
      });
      wait_for([&](auto done) {
        j->finish_addition(ticket, {journal::state::added, "Successfully added item: 84-1008EA, unit: EA, qty: 1", 200, 40},
                           done);
      });
      per_addition_ms.push_back(ms_since(started));
    }
    std::printf("journal cost per addition (sending row, then outcome, each committed and waited for): median %.3f ms, "
                "p99 %.3f ms\n",
                median(per_addition_ms), [&] {
                  std::sort(per_addition_ms.begin(), per_addition_ms.end());
                  return per_addition_ms[per_addition_ms.size() * 99 / 100];
                }());
  }
  j.reset();
  fs::remove_all(dir, ec);
  return 0;
}
