// bench_sheet: time to write a barcode sheet of 100 cart lines (QR encoding, PNG compression and
// file writes included). Goal: under 50 ms per sheet.
#include "backend/barcode_sheet.hpp"
#include "backend/protocol.hpp"
#include "backend/qr_png.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this process: on a shared, loaded machine wall time overstates the work.
double cpu_ms() {
  // Counts the time of all the process's threads together, so with parallel work it can exceed the
  // wall time.
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Lines are joined by commas with no separator of their own, three fields each: two lines give
// "84-1000EA,EA,1,84-1001EA,EA,2". The quantity runs from 1 to 9 and starts over.
std::string cart_of(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    if (i) text += ',';
    text += "84-" + std::to_string(1000 + i) + "EA,EA," + std::to_string(1 + i % 9);
  }
  return text;
}

// Sorts its own copy of the samples, which must not be empty. For an even count the median is the
// upper middle value: the 11th of 20.
void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double s : samples) sum += s;
  std::printf("%-34s min %7.2f ms  median %7.2f ms  mean %7.2f ms  (%zu runs)\n", what, samples.front(),
              samples[samples.size() / 2], sum / samples.size(), samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so report() gets at least one sample.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const auto sheet = kestrion::backend::read_sheet_lines(cart_of(100));
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char tmpl[] = "/tmp/bench_sheet-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path parent = tmpl;

  // The generator prints a few console lines per image; keep them out of the figures.
  std::fflush(stdout);
  // Keeps the original output open, to be put back before the figures are printed.
  const int saved = ::dup(1);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 1);

  std::vector<double> whole, whole_cpu, images;
  std::string reply;
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    const double cpu_start = cpu_ms();
    reply = kestrion::backend::generate_barcode_sheet_in(parent, sheet);
    whole_cpu.push_back(cpu_ms() - cpu_start);
    whole.push_back(ms_since(start));
  }
  for (int r = 0; r < runs; ++r) {
    auto start = Clock::now();
    // The sheet's codes again, but with quantity 1 throughout and the bytes discarded, which
    // leaves out the file writes.
    for (int i = 0; i < 100; ++i) (void)kestrion::backend::qr_png("84-" + std::to_string(1000 + i) + "EA,EA,1");
    images.push_back(ms_since(start));
  }

  ::dup2(saved, 1);
  ::close(saved);
  ::close(null_fd);
  // Matches only at position 0, so the text further inside a reply does not count.
  if (reply.rfind("Error: ", 0) == 0) {
    std::printf("generation failed: %s\n", reply.c_str());
    return 1;
  }
  auto png_bytes = kestrion::backend::qr_png("84-1000EA,EA,1");
  std::printf("sheet of 100 lines (goal < 50 ms):\n");
  report("whole sheet, files written", whole);
  report("  the same, CPU time", whole_cpu);
  report("100 QR codes to PNG bytes only", images);
  std::printf("one PNG: %zu bytes\n", png_bytes ? png_bytes->size() : 0);
  // With an error code, a failed removal does not throw.
  std::error_code ec;
  std::filesystem::remove_all(parent, ec);
  return 0;
}
