// The routes of the pages that read the station's database: the history (the page, one day as
// JSON for it, the CSV export), the linked barcodes and their CSV, and the scanner check. The
// journal is read on the blocking-work pool (Response::deferred).
#pragma once

#include "frontend/routes.hpp"

#include <optional>
#include <string_view>

namespace kestrion::frontend {

// The answer for "/history", "/history.json?day=YYYY-MM-DD" and
// "/history.csv?from=YYYY-MM-DD&to=YYYY-MM-DD" (dates optional, default today; a bad date is a
// 400 with a one-line reason); nothing for any other path. The history exists in public mode only.
std::optional<Response> history_route(std::string_view path, std::string_view target, std::string_view mode_text);

// The answer for the operator's tool pages "/links" (the linked barcodes) and "/scanner" (the
// scanner check), and for "/links.csv" (every link, for a spreadsheet or a second station);
// nothing for any other path. Public mode only, like the history.
std::optional<Response> tools_route(std::string_view path, std::string_view target, std::string_view mode_text);

}  // namespace kestrion::frontend
