// What a task that ended by an exception says, for the one log line it gets.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace kestrion::app {

// The exception's text; nothing when there was none, or when the task was only cancelled (the
// program or its service is stopping, which is not worth a line).
std::optional<std::string> failure_text(std::exception_ptr error);

}  // namespace kestrion::app
