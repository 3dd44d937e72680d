// make_sheet: writes a barcode sheet from command-line cart lines, for print checks.
//   make_sheet A1,EA,5 B2,CS,3        (or: make_sheet A1 EA 5 B2 CS 3)
//   make_sheet --dir /some/parent A1,EA,5
// The sheet lands in a new barcodes_XXXXXX directory (system temporary directory by default);
// the last line printed is the sheet's full path.
#include "backend/barcode_sheet.hpp"

#include "app/latest_sheet_dir.hpp"
#include "backend/protocol.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string cart_lines;
  std::optional<std::filesystem::path> parent;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      parent = argv[++i];
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      std::printf("usage: make_sheet [--dir PARENT] CODE,UNIT,QTY ...\n");
      return 0;
    }
    if (!cart_lines.empty()) cart_lines.push_back(',');
    cart_lines += arg;
  }
  const auto sheet = kestrion::backend::read_sheet_lines(cart_lines);
  const std::string reply = parent ? kestrion::backend::generate_barcode_sheet_in(*parent, sheet)
                                   : kestrion::backend::generate_barcode_sheet(sheet);
  if (reply.rfind("Error: ", 0) == 0) {
    std::fprintf(stderr, "%s\n", reply.c_str());
    return 1;
  }
  const auto dir = kestrion::app::latest_sheet_dir().value_or("");
  const auto slash = reply.find('/');
  std::printf("%s/%s\n", dir.c_str(), reply.substr(slash + 1).c_str());
  return 0;
}
