// The front end's routes as a pure function: request method and target in, a description of
// the answer out. No sockets here; the connection code writes what this decides.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestrion::frontend {

enum class Method { get, head, other };

// "GET" and "HEAD" exactly; everything else is answered as an unknown route.
Method method_from(std::string_view name);

struct Response {
  unsigned status = 200;
  std::optional<std::string_view> content_type;  // always a static text; nothing: no header
  // Embedded bytes (static storage) or text made for this answer.
  std::variant<std::string_view, std::string> body;
  // Set when the answer is a file on disk still to be opened: a 200 with `content_type` when it
  // opens, the not-found answer for `target` when it does not.
  std::optional<std::string> file;
  // Header lines beyond the usual ones, each "Name: value\r\n".
  std::string extra_headers;
  // Set when the answer needs blocking work (reading the journal): the connection runs it on the
  // blocking-work pool and sends what it returns instead.
  std::function<Response()> deferred;

  std::string_view body_view() const {
    return body.index() == 0 ? std::get<0>(body) : std::string_view(std::get<1>(body));
  }
};

// Receives the console lines a route prints while it decides ("Serving static file: ...").
using NoticeSink = std::function<void(std::string_view)>;

// Tries "/", "/healthcheck", the history ("/history", "/history.json", "/history.csv"),
// "/barcodes/<file..>" and "/<file..>" in this order for GET and
// HEAD (HEAD gets the same answer; the caller leaves the body out). `mode_text` names the page
// set ("admin" or "public"). The barcode route reads TEMP_DIR.
Response route(Method method, std::string_view target, std::string_view mode_text, const NoticeSink& say);

// 404 "Resource '{uri}' was not found." where {uri} is the request's path and query as sent.
Response not_found(std::string_view target);

// The plain error page for statuses other than 404 (400, 413, 422, 431, 500...).
Response error_page(unsigned status);

}  // namespace kestrion::frontend
