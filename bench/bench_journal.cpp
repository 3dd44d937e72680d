// Scan journal benchmark: 100,000 scans written through the journal (the file's size after
// them), then the CSV export of all of them and one day's history JSON through the front end's
// own routes (everything but the socket); how long a journal of 100,000 links takes to open
// (scans wait for it at start); and the damage check at start on a 400-day journal.
//
//   cmake --build <build> --target bench_journal && <build>/bench/bench_journal [scans] [links] [days]
#include "frontend/routes.hpp"
#include "journal/entries.hpp"
#include "journal/file_health.hpp"
#include "journal/journal.hpp"
#include "journal/local_time.hpp"
#include "journal/schema.hpp"
#include "journal/sqlite.hpp"
#include "platform/platform.hpp"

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

// From the journal's start to the moment its first open is over (links in memory), in ms.
double open_ms(const fs::path& file, std::size_t* links = nullptr) {
  const auto start = Clock::now();
  journal::Journal j(journal::JournalOptions{file, 0});
  std::promise<void> opened;
  j.when_opened([&] { opened.set_value(); });
  opened.get_future().wait();
  const double took = ms_since(start);
  if (links) *links = j.links().size();
  return took;
}

// A journal of `count` links, half of them with the barcode's data, opened five times.
void bench_links(const fs::path& dir, int count) {
  const fs::path file = dir / "links.db";
  {
    journal::Journal j(journal::JournalOptions{file, 0});
    std::vector<journal::Link> links;
    links.reserve(count);
    for (int i = 0; i < count; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "1%013d", i);
      char code[32];
      std::snprintf(code, sizeof code, "84-%05dEA", i % 50000);
      std::string barcode;
      if (i % 2 == 0) {
        barcode = std::string("{\"key\":\"") + key + "\",\"scheme\":\"gs1\",\"gtin\":\"" + key +
                  "\",\"lot\":\"LOT" + std::to_string(i % 997) + "\",\"expiry\":\"2028-12-31\",\"serial\":\"SN" +
                  std::to_string(i) + "\"}";
      }
      links.push_back({key, code, "EA", 1 + i % 10, journal::now_ms(), std::move(barcode)});
    }
    std::promise<void> saved;
    j.save_links(std::move(links), [&](app::Result<void>) { saved.set_value(); });
    saved.get_future().wait();
  }
  std::vector<double> rounds;
  std::size_t loaded = 0;
  for (int round = 0; round < 5; ++round) rounds.push_back(open_ms(file, &loaded));
  std::printf("%zu links: the journal is open with them in memory %.0f ms after it starts (median of 5, min %.0f "
              "ms; goal < 1000 ms)\n",
              loaded, median(rounds), *std::min_element(rounds.begin(), rounds.end()));
}

// A journal of `days` days of 2,000 rows each (additions, a third of them barcode scans; cart
// reads; refusals), written straight through the journal's own statements, then the damage
// check that runs before the first write, alone and as part of the journal's start.
void bench_damage_check(const fs::path& dir, int days) {
  const fs::path file = dir / "days.db";
  const std::int64_t now = journal::now_ms();
  constexpr int kRowsPerDay = 2000;
  const auto start = Clock::now();
  {
    std::error_code ec;
    platform::PrivateFile::create_new(file, ec);
    journal::sql::Connection db(file, journal::sql::Access::read_write, 1000);
    journal::prepare_and_migrate(db);
    journal::EntryWriter writer(db);
    for (int day = days; day > 0; --day) {
      journal::sql::Transaction t(db);
      const std::int64_t day_start = now - day * 86400000LL;
      for (int i = 0; i < kRowsPerDay; ++i) {
        const std::int64_t at = day_start + i * (86400000LL / kRowsPerDay);
        char code[32];
        std::snprintf(code, sizeof code, "84-%04dEA", (day * 7 + i) % 10000);
        const int qty = 1 + i % 9;
        if (i % 10 < 7) {
          std::string barcode;
          std::string scan = std::string(code) + ",EA," + std::to_string(qty);
          if (i % 3 == 0) {
            scan = "]d2010952012345678817281231" "10LOT" + std::to_string(i % 97) + "\x1d" "21SN" + std::to_string(i);
            barcode = "{\"key\":\"09520123456788\",\"scheme\":\"gs1\",\"gtin\":\"09520123456788\",\"lot\":\"LOT" +
                      std::to_string(i % 97) + "\",\"expiry\":\"2028-12-31\",\"serial\":\"SN" + std::to_string(i) + "\"}";
          }
          const auto id = writer.insert_addition(at, scan, code, "EA", qty, barcode);
          const std::string reply =
              "Successfully added item: " + std::string(code) + ", unit: EA, qty: " + std::to_string(qty);
          writer.finish_addition(id, journal::state::added, reply, 200, 40 + i % 300, at + 300);
        } else if (i % 10 < 9) {
          writer.insert_record(at, journal::kind::cart, "", journal::state::cart, "", 1 + i % 40, 12.5 * (1 + i % 40));
        } else {
          writer.insert_record(at, journal::kind::refused, std::string(code) + ",EA,-1", journal::state::refused,
                               "Invalid quantity", std::nullopt, std::nullopt);
        }
      }
      t.commit();
    }
  }
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  std::printf("%d days of %d rows written in %.0f ms; the file: %.1f MB\n", days, kRowsPerDay, ms_since(start),
              size / 1e6);
  std::vector<double> check_ms, check_cpu_ms, start_ms;
  for (int round = 0; round < 3; ++round) {
    journal::DamageCheck check;
    const auto began = Clock::now();
    const double cpu = thread_cpu_ms();
    check.before_writing(file, 1000);
    check_cpu_ms.push_back(thread_cpu_ms() - cpu);
    check_ms.push_back(ms_since(began));
    start_ms.push_back(open_ms(file));
  }
  std::printf("Damage check (quick_check) of the %d-day journal: median %.0f ms (the thread's own CPU time %.0f ms); "
              "the journal is open %.0f ms after it starts\n",
              days, median(check_ms), median(check_cpu_ms), median(start_ms));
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
  bench_links(dir, argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000);
  bench_damage_check(dir, argc > 3 ? std::max(1, std::atoi(argv[3])) : 400);
  fs::remove_all(dir, ec);
  return 0;
}
