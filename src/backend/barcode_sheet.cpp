// Barcode sheet generation: directory, images, HTML file, TEMP_DIR, console lines.
#include "backend/barcode_sheet.hpp"

#include "app/console.hpp"
#include "app/errors.hpp"
#include "app/latest_sheet_dir.hpp"
#include "app/random_name.hpp"
#include "backend/qr_png.hpp"
#include "backend/sheet_html.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace kestrion::backend {
namespace {

// A failure that left errno at 0 becomes EIO, since a zero code would read as success to callers
// that test `ec`.
std::error_code last_errno() { return std::error_code(errno ? errno : EIO, std::generic_category()); }

// Opens for writing, truncating; on failure `ec` holds the system's reason.
std::ofstream open_for_writing(const std::string& path, std::error_code& ec) {
  // Cleared first, because a successful call need not reset errno and an older error could be
  // reported as this one's reason.
  errno = 0;
  std::ofstream out(platform::path_from_utf8(path), std::ios::binary | std::ios::trunc);
  // `ec` is set only on failure and not cleared on success, so the caller must pass it in clear.
  if (!out) {
    ec = last_errno();
    return out;
  }
  // A sheet shows the buyer's order: for the buyer's eyes only.
  std::error_code mode_ec;
  platform::make_owner_only(platform::path_from_utf8(path), mode_ec);
  return out;
}

// The console line carries the cause; the returned reply names only the path.
std::string write_failure(const std::string& path, const std::string& cause) {
  app::print_out("Failed to write file " + path + ": " + cause);
  return "Error: Failed to write file " + path;
}

std::string last_component(const std::string& dir) {
  auto slash = dir.find_last_of("/\\");
  return slash == std::string::npos ? dir : dir.substr(slash + 1);
}

// The PNG bytes of every line's code, in line order. Encoding is pure CPU work (mask selection
// and compression), so a long sheet is shared out over the processor's cores.
std::vector<std::optional<app::Result<std::string>>> encode_images(const std::vector<SheetLine>& lines) {
  // One slot per line, sized before any thread starts: each worker writes only the slots it
  // claimed, so the results need no lock and keep line order whichever thread finishes first.
  std::vector<std::optional<app::Result<std::string>>> images(lines.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // The atomic increment hands each index to exactly one worker; a worker stops at the first
    // index past the end.
    for (std::size_t i = next++; i < lines.size(); i = next++) images[i].emplace(qr_png(qr_text(lines[i])));
  };
  constexpr std::size_t kLinesPerThread = 16;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // The calling thread works too, hence the minus one. On 8 cores, 40 lines give min(8, 40/16 + 1)
  // - 1 = 2 helpers, and 15 lines give none. `cores` is at least 1 because hardware_concurrency
  // may return 0, which would make the subtraction wrap.
  const std::size_t helpers = std::min(cores, lines.size() / kLinesPerThread + 1) - 1;
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < helpers; ++k) threads.emplace_back(work);
  work();
  // The workers hold references to `images`, `next` and `lines`, so they must all end before this
  // function returns.
  for (auto& t : threads) t.join();
  return images;
}

// The refusal of a sheet with too many lines, or nothing.
std::optional<std::string> refuse_long_sheet(const SheetLines& sheet) {
  if (!sheet.too_many()) return std::nullopt;
  const std::string what = "Too many lines for one sheet: " + std::to_string(sheet.count) + " (at most " +
                           std::to_string(kMaxSheetLines) + ")";
  app::print_out(what);
  return "Error: " + what;
}

}  // namespace

std::optional<std::filesystem::path> make_sheet_directory(const std::filesystem::path& parent, std::error_code& ec) {
  // create_directory fails on any existing name (links included), so a taken name is simply
  // skipped; the loop bound only guards against a directory that refuses everything.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = parent / ("barcodes_" + app::random_name_suffix(6));
    // Drops the "exists" error of the previous attempt, so the tests below see only this one's.
    ec.clear();
    if (platform::create_private_directory(candidate, ec)) return candidate;
    // Only a taken name is worth another try; other errors, such as a missing parent or no
    // permission, would come back for each name.
    if (ec && ec != std::errc::file_exists) return std::nullopt;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

std::string write_barcode_sheet(const std::string& dir, const SheetLines& sheet_lines, std::int64_t timestamp) {
  // Checked here as well as in generate_barcode_sheet_in, because this function can be called
  // directly with a directory.
  if (auto refusal = refuse_long_sheet(sheet_lines)) return *refusal;
  app::print_out("Using temporary directory: " + app::quoted(dir));
  std::error_code ec;
  // A directory that already exists is no error here, which is the usual case when
  // generate_barcode_sheet_in has just made it.
  std::filesystem::create_directories(platform::path_from_utf8(dir), ec);
  if (ec) {
    app::print_out("Failed to create directory " + dir + ": " + app::describe(ec));
    return "Error: Failed to create directory " + dir;
  }

  const std::string sheet_name = "barcodes_" + std::to_string(timestamp) + ".html";
  const std::string sheet_path = dir + "/" + sheet_name;
  // Opened before any code is encoded, so a directory that cannot be written to is reported before
  // the costly work.
  auto sheet = open_for_writing(sheet_path, ec);
  if (ec) {
    app::print_out("Failed to create file " + sheet_path + ": " + app::describe(ec));
    return "Error: Failed to create file " + sheet_path;
  }
  app::print_out("HTML file you want: " + sheet_path);

  // The sheet is built in memory and written as it grows, block by block, like the images.
  std::string text(sheet_head());
  const auto& lines = sheet_lines.lines;
  auto images = encode_images(lines);
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const auto& line = lines[index];
    // The optional is filled for every index once encode_images returns; whether the encoding
    // worked is told by the result inside it.
    const auto& png = *images[index];
    if (!png) {
      app::print_out("Failed to make QR code " + std::to_string(index) + ": " + png.error().message);
      return "Error: Failed to make QR code " + std::to_string(index) + ": " + png.error().message;
    }
    const std::string image_name = "qrcode_" + std::to_string(index) + ".png";
    const std::string image_path = dir + "/" + image_name;
    app::print_out("OUTPUT DIR: " + dir);
    app::print_out("FILE NAME : " + image_name);
    auto image = open_for_writing(image_path, ec);
    if (ec) return write_failure(image_path, app::describe(ec));
    image.write(png->data(), static_cast<std::streamsize>(png->size()));
    // Closed before the check because buffered bytes may reach the disk only now, and a full disk
    // would show up here.
    image.close();
    if (!image) return write_failure(image_path, "write failed");
    append_item_block(text, line, index);
  }
  text += sheet_close();
  // The HTML goes out in this one write after the last image, so an earlier return leaves an empty
  // sheet file behind.
  sheet.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Pushes the buffer to the system so that a failed write is seen before the directory is
  // recorded and the reply returned.
  sheet.flush();
  if (!sheet) return write_failure(sheet_path, "write failed");

  std::string reply = last_component(dir) + "/" + sheet_name;
  app::set_latest_sheet_dir(dir);
  sheet.close();
  if (!sheet) return write_failure(sheet_path, "close failed");
  return reply;
}

std::string generate_barcode_sheet_in(const std::filesystem::path& parent, const SheetLines& sheet) {
  // Checked before the directory is made, so a refused sheet leaves nothing behind.
  if (auto refusal = refuse_long_sheet(sheet)) return *refusal;
  std::error_code ec;
  auto created = make_sheet_directory(parent, ec);
  if (!created) {
    app::print_out("Failed to create temporary directory: " + app::describe(ec));
    return "Error: Failed to create temporary directory";
  }
  auto dir = platform::path_to_utf8(*created);
  if (!dir) {
    app::print_out("Temporary directory path is not valid Unicode text");
    return "Error: Temporary directory path is not valid Unicode text";
  }
  // Recorded before the sheet is written, so this directory counts as the latest even if writing
  // fails; the call in write_barcode_sheet serves callers that bring their own directory.
  app::set_latest_sheet_dir(*dir);
  app::print_out("Temporary directory created: " + app::quoted(*dir));
  const auto now = std::chrono::system_clock::now();
  const auto timestamp = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return write_barcode_sheet(*dir, sheet, timestamp);
}

std::string generate_barcode_sheet(const SheetLines& sheet) {
  // The reply is the same as for a directory that could not be created; only the console line
  // tells the two apart.
  auto parent = platform::temp_directory();
  if (!parent) {
    app::print_out("Failed to create temporary directory: the system temporary directory is unknown");
    return "Error: Failed to create temporary directory";
  }
  return generate_barcode_sheet_in(*parent, sheet);
}

}  // namespace kestrion::backend
