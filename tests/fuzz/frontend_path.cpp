// The front end's rest-of-path rule and its routes, for GET and HEAD and any request target.
#include "app/latest_sheet_dir.hpp"
#include "frontend/routes.hpp"
#include "frontend/safe_path.hpp"
#include "quiet.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fe = kestrion::frontend;
using kestrion::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the method and whether a sheet directory is known.
  const std::uint8_t choice = data[0];
  const std::string_view target(reinterpret_cast<const char*>(data + 1), size - 1);

  if (auto path = fe::to_relative_path(target)) {
    for (const std::string& segment : *path) {
      check(!segment.empty() && segment != ".." && segment != "." && segment.front() != '.');
      check(segment.find_first_of("/\\:") == std::string::npos && segment.find('\0') == std::string::npos);
    }
  }

  if (choice & 1) kestrion::app::set_latest_sheet_dir("/nonexistent/barcodes_fuzz00");
  const fe::Method method = (choice & 2) ? fe::Method::head : ((choice & 4) ? fe::Method::other : fe::Method::get);
  const fe::Response response = fe::route(method, target, (choice & 8) ? "admin" : "public", [](std::string_view) {});
  check(response.status >= 200 && response.status < 600);
  if (response.file) {
    // A barcode file is always inside the sheet directory.
    check(*response.file == "/nonexistent/barcodes_fuzz00" || response.file->starts_with("/nonexistent/barcodes_fuzz00/"));
    check(response.file->find("/../") == std::string::npos);
  }
  return 0;
}
