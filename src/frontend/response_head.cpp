// Answer heads written straight into a string.
#include "frontend/response_head.hpp"

#include <boost/beast/http/status.hpp>

#include <ostream>  // Beast's status header prints statuses and needs it complete

namespace kestrion::frontend {

// Builds an answer's head by appending to one string: the status line, the lines answer_headers
// hands to the callback, then the blank line. bytes_answer inserts extra headers before the last
// two bytes, so the head must end in exactly that CRLF.
void write_response_head(std::string& out, unsigned status, std::optional<std::string_view> content_type,
                         std::uint64_t content_length, const Framing& framing, std::string_view date) {
  out.clear();
  out.append("HTTP/1.1 ");
  // One digit at a time: 404 gives 4, then 40 % 10 = 0, then 4.
  out.push_back(static_cast<char>('0' + status / 100 % 10));
  out.push_back(static_cast<char>('0' + status / 10 % 10));
  out.push_back(static_cast<char>('0' + status % 10));
  out.push_back(' ');
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out.append(reason.data(), reason.size()).append("\r\n");
  answer_headers(content_type, content_length, framing, date, [&](std::string_view name, std::string_view value) {
    out.append(name).append(": ").append(value).append("\r\n");
  });
  out.append("\r\n");
}

}  // namespace kestrion::frontend
