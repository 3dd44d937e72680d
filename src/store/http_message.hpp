// What the store code sends and receives over HTTP: plain values, no I/O (the client that moves
// them is in http_client.hpp), so that code which only builds requests or reads responses needs
// no Asio.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrion::store {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, names as written. A request that names a Cookie header is sent with
  // that header only; otherwise the client's cookie jar adds its cookies.
  HeaderList headers;
  std::optional<std::string> body;  // a POST body
  // A request the store must never receive twice (an addition to the cart): it goes out on a
  // connection of its own, never on one that waited idle in the pool. libcurl sends a request
  // again by itself when a reused connection turns out dead before any answer byte, and the
  // first copy may already have been read and carried out by the store.
  bool at_most_once = false;
};

struct HttpResponse {
  int status = 0;
  HeaderList headers;  // of the final response, after redirects
  std::string body;    // raw bytes, never decompressed
  std::string url;     // the final URL

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

// A failed transfer. `while_reading_body` is set when the response had begun to arrive, so
// callers can tell "the request failed" from "the body could not be read".
struct TransportError {
  std::string description;
  bool while_reading_body = false;
  // Whether any byte of the request was written to the store: when none was, the store
  // certainly did not act on it; when some were, it may have, whatever the error.
  bool request_sent = false;
};

struct TransferResult {
  std::optional<HttpResponse> response;
  TransportError error;  // meaningful when there is no response
};

// "403 Forbidden": the status with its standard reason phrase (the number alone when unknown).
std::string status_text(int status);

}  // namespace kestrion::store
