// Console lines: the program's plain progress lines (standard output) and failure lines (error stream).
#pragma once

#include <string>
#include <string_view>

namespace kestrion::app {

// Writes one whole line plus a line break to standard output and returns once it is written.
// Lines from different threads never interleave, and lines that arrive while another is being
// written go out together in one write right after it, also into a pipe or file.
void print_out(std::string_view line);
// The same on the error stream.
void print_err(std::string_view line);
// Like print_out, but does not wait while another thread is writing to standard output: that
// thread writes this line right after its own, in the order the lines came. For lines printed
// on every request, so that a busy server does not queue its threads behind the console.
void post_out(std::string_view line);
// Adds a line to standard output's pending lines without writing anything yet, for servers that
// print a line per request: one write then carries the lines of many requests. Returns true when
// the line is the first one pending since the last write; the caller must then see to it that
// flush_out() runs soon (for example right after the handler it is in). Any later line written on
// the same stream, exit_process and the end of the program also write the pending lines first.
bool queue_out(std::string_view line);
// Writes standard output's pending lines; returns at once when another thread is writing, which
// then writes them right after its own.
void flush_out();

// Flushes what the logger holds and ends the process with the given status at once (after
// hold_window_on_failure).
[[noreturn]] void exit_process(int status);
// For a program ending with a failure status in a console window of its own (double-clicked on
// Windows), which would close with it before anyone read why: repeats the last failure line of
// the error stream, prints "Press Enter to close this window." and waits for a line (or the end)
// of standard input. Does nothing for status 0 or in a console that outlives the program.
void hold_window_on_failure(int status);
// Prints the line on the error stream and ends the process with status 1.
[[noreturn]] void exit_fatal(std::string_view line);

// A secret (token, session id, cookie value) as it may appear on the console: nothing of it
// shows, only whether it was empty.
std::string mask_secret(std::string_view secret);

// A path in quoted diagnostic form: between double quotes, backslashes and quotes escaped.
std::string quoted(std::string_view text);

}  // namespace kestrion::app
