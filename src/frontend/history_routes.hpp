// The history's routes: the page, one day as JSON for it, and the CSV export. The journal is
// read through the station's own journal, on the blocking-work pool (Response::deferred).
#pragma once

#include "frontend/routes.hpp"

#include <optional>
#include <string_view>

namespace kestrion::frontend {

// The answer for "/history", "/history.json?day=YYYY-MM-DD" and
// "/history.csv?from=YYYY-MM-DD&to=YYYY-MM-DD" (dates optional, default today; a bad date is a
// 400 with a one-line reason); nothing for any other path. The history exists in public mode only.
std::optional<Response> history_route(std::string_view path, std::string_view target, std::string_view mode_text);

}  // namespace kestrion::frontend
