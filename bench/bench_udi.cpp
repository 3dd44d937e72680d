// bench_udi: time of read_scan for the manufacturer barcodes a scanner types: a GS1 DataMatrix
// (]d2 with AIs 01, 17, 10, 21 and GS), a GS1 Digital Link URI and an HIBC primary+secondary
// symbol; the same with the look-up of its link among 10,000 in a real journal file; and an
// import of 10,000 links (CSV read, every row checked, one transaction). Goals: median under
// 20 µs for reading and finding the link, under 1 s for the import. Google Benchmark repeats
// each and prints the median.
#include "backend/link_rules.hpp"
#include "barcodes/scan.hpp"
#include "journal/journal.hpp"
#include "journal/links_csv.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <variant>

namespace {

namespace barcodes = kestrion::barcodes;

void read(benchmark::State& state, const std::string& scan) {
  // The first reading on a thread sets up its GS1 engine context; the figures are the steady state.
  if (!std::holds_alternative<barcodes::BarcodeData>(barcodes::read_scan(scan, '\0'))) {
    state.SkipWithError("the scan is not read as a barcode");
    return;
  }
  for (auto _ : state) {
    auto scan_read = barcodes::read_scan(scan, '\0');
    benchmark::DoNotOptimize(scan_read);
  }
}

const std::string kDataMatrix = "]d201095201234567881726063010LOT1234\x1d" "21SER000123";
const std::string kDigitalLink = "https://id.gs1.org/01/09520123456788/10/LOT1234/21/SER000123?17=260630";
const std::string kHibc = "+A99912345670/$$3260630LOT1I";

BENCHMARK_CAPTURE(read, gs1_datamatrix, kDataMatrix)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(read, gs1_digital_link, kDigitalLink)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(read, hibc_primary_secondary, kHibc)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

namespace journal = kestrion::journal;
namespace fs = std::filesystem;

// 10,000 links: GTINs 0952012300000x with their check digits, two of them the scans' keys.
std::string links_csv_text() {
  std::string csv = "key,product_code,unit,quantity\r\n";
  for (int i = 0; i < 10000; ++i) {
    std::string gtin = "095201230" + std::string(4 - std::to_string(i).size() + 0, '0') + std::to_string(i);
    gtin = gtin.substr(0, 13);
    int sum = 0;
    for (int k = 0; k < 13; ++k) sum += (gtin[12 - k] - '0') * (k % 2 == 0 ? 3 : 1);
    gtin.push_back(static_cast<char>('0' + (10 - sum % 10) % 10));
    csv += gtin + ",P-" + std::to_string(i) + ",EA," + std::to_string(1 + i % 10) + "\r\n";
  }
  csv += "09520123456788,84-1008EA,EA,1\r\n+A99912345670,84-1008EA,CS,2\r\n";
  return csv;
}

// A fresh journal file in a folder of its own, removed afterwards.
struct ScratchJournal {
  fs::path dir;
  std::unique_ptr<journal::Journal> journal;
  ScratchJournal() {
    dir = fs::temp_directory_path() / ("kestrion-bench-udi-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    journal::JournalOptions options;
    options.path = dir / "kestrion.db";
    journal = std::make_unique<journal::Journal>(options);
  }
  ~ScratchJournal() {
    journal.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  bool import(const std::string& csv) {
    auto read = journal::parse_links_csv(csv, kestrion::backend::link_problem);
    if (!read.refused.empty()) return false;
    std::promise<bool> saved;
    journal->save_links(std::move(read.links), [&](kestrion::app::Result<void> r) { saved.set_value(r.ok()); });
    return saved.get_future().get();
  }
};

void read_and_find(benchmark::State& state, const std::string& scan) {
  static ScratchJournal scratch;
  static const bool imported = scratch.import(links_csv_text());
  if (!imported) {
    state.SkipWithError("the links could not be imported");
    return;
  }
  for (auto _ : state) {
    auto scan_read = barcodes::read_scan(scan, '\0');
    const auto* barcode = std::get_if<barcodes::BarcodeData>(&scan_read);
    auto link = barcode ? scratch.journal->find_link(barcode->key) : std::nullopt;
    if (!link) {
      state.SkipWithError("no link found");
      return;
    }
    benchmark::DoNotOptimize(link);
  }
}

void import_ten_thousand(benchmark::State& state) {
  const std::string csv = links_csv_text();
  for (auto _ : state) {
    ScratchJournal scratch;
    if (!scratch.import(csv)) {
      state.SkipWithError("the import failed");
      return;
    }
  }
}

BENCHMARK_CAPTURE(read_and_find, gs1_datamatrix, kDataMatrix)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(read_and_find, hibc_primary_secondary, kHibc)->Repetitions(15)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(import_ten_thousand)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
