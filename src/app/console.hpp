// Console lines: the program's plain progress lines (standard output) and failure lines (error stream).
#pragma once

#include <string>
#include <string_view>

namespace kestrion::app {

// Writes one whole line plus a line break to standard output in a single write, so lines from
// different threads never interleave and each line is out at once, also into a pipe or file.
void print_out(std::string_view line);
// The same on the error stream.
void print_err(std::string_view line);

// Flushes what the logger holds and ends the process with the given status at once.
[[noreturn]] void exit_process(int status);
// Prints the line on the error stream and ends the process with status 1.
[[noreturn]] void exit_fatal(std::string_view line);

// A secret (token, session id, cookie value) as it may appear on the console: nothing of it
// shows, only whether it was empty.
std::string mask_secret(std::string_view secret);

// A path in quoted diagnostic form: between double quotes, backslashes and quotes escaped.
std::string quoted(std::string_view text);

}  // namespace kestrion::app
