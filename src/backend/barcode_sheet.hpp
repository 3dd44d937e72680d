// generate_barcode_sheet: a new barcodes_XXXXXX directory with one QR PNG per cart line and an
// HTML sheet; records the directory in TEMP_DIR.
#pragma once

#include "backend/sheet_lines.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrion::backend {

// Makes the sheet of a barcode-sheet request. Returns "{dirname}/barcodes_{ts}.html" or a text
// beginning "Error: " (also for more than kMaxSheetLines lines, before anything is written).
// Blocking (file writes); never throws.
std::string generate_barcode_sheet(const SheetLines& sheet);

// The same with the parent directory given (tests and benchmarks; the station uses the system
// temporary directory).
std::string generate_barcode_sheet_in(const std::filesystem::path& parent, const SheetLines& sheet);

// Steps after the directory exists: writes the sheet and images into `dir` (a path as text) with
// the given timestamp, sets TEMP_DIR at the end, returns the reply.
std::string write_barcode_sheet(const std::string& dir, const SheetLines& sheet, std::int64_t timestamp);

// Makes "<parent>/barcodes_" + 6 letters/digits, picking another name when one is taken.
// The directory is never removed by the program.
std::optional<std::filesystem::path> make_sheet_directory(const std::filesystem::path& parent, std::error_code& ec);

}  // namespace kestrion::backend
