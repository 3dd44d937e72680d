// The status line and header block of an answer, written into a reusable buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::frontend {

// How the connection goes on after this answer, as the header block must say it.
enum class Persistence {
  keep_alive,           // HTTP/1.1 default: nothing to say
  keep_alive_http10,    // HTTP/1.0 client that asked for keep-alive: "Connection: keep-alive"
  close,                // "Connection: close"
};

// The reason phrase of the statuses this server sends ("Not Found"); "Unknown" otherwise.
std::string_view reason_phrase(unsigned status);

// Replaces `out` with "HTTP/1.1 {status} {reason}" and the headers: Server, Date, the security
// headers, Content-Type (when given), Content-Length and Connection (when needed), then the
// blank line. `out` keeps its capacity, so a connection formats without allocating.
void write_head(std::string& out, unsigned status, std::optional<std::string_view> content_type,
                std::uint64_t content_length, Persistence persistence);

// The IMF-fixdate of a time given in seconds since 1970 ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string http_date(std::int64_t unix_seconds);

}  // namespace kestrion::frontend
