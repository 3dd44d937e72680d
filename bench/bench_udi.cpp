// bench_udi: time of read_scan for the manufacturer barcodes a scanner types: a GS1 DataMatrix
// (]d2 with AIs 01, 17, 10, 21 and GS), a GS1 Digital Link URI and an HIBC primary+secondary
// symbol. Goal: median under 20 µs each. Google Benchmark repeats each and prints the median.
#include "barcodes/scan.hpp"

#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
