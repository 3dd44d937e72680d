// The status line and header lines of the front end's answers: which headers, in which order,
// and the bytes they make when written out directly.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::frontend {

// How the connection goes on after an answer, and whether the answer carries its body.
struct Framing {
  bool keep_alive = true;
  bool http10 = false;  // an HTTP/1.0 client keeps the connection only when told so
  bool head_only = false;
};

// Calls add(name, value) for each header of an answer, in the order they go out. Content-Length
// is that of the full body also for HEAD, whose body is left out.
template <class Add>
void answer_headers(std::optional<std::string_view> content_type, std::uint64_t content_length,
                    const Framing& framing, std::string_view date, Add&& add) {
  char length[24];
  auto end = std::to_chars(length, length + sizeof length, content_length).ptr;
  add(std::string_view("Server"), std::string_view("Kestrion"));
  add(std::string_view("Date"), date);
  // Answers are never to be read as another type, nor the pages framed by other sites.
  add(std::string_view("X-Content-Type-Options"), std::string_view("nosniff"));
  add(std::string_view("X-Frame-Options"), std::string_view("SAMEORIGIN"));
  if (content_type) add(std::string_view("Content-Type"), *content_type);
  add(std::string_view("Content-Length"), std::string_view(length, static_cast<std::size_t>(end - length)));
  if (!framing.keep_alive) {
    add(std::string_view("Connection"), std::string_view("close"));
  } else if (framing.http10) {
    add(std::string_view("Connection"), std::string_view("keep-alive"));
  }
}

// Replaces `out` with the HTTP/1.1 status line, the headers of answer_headers and the blank line
// that ends them: the same bytes Beast's serializer writes for that answer, made without
// building a message. `out` keeps its storage, so a connection can reuse it for every answer.
void write_response_head(std::string& out, unsigned status, std::optional<std::string_view> content_type,
                         std::uint64_t content_length, const Framing& framing, std::string_view date);

}  // namespace kestrion::frontend
