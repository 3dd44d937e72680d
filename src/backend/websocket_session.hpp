// handle_websocket: one connection's read, dispatch, reply loop; handle_get_cart.
#pragma once

#include "app/mode_channel.hpp"
#include "backend/store_link.hpp"
#include "store/session.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kestrion::backend {

// How long a client has to send its upgrade request, and to finish the WebSocket handshake.
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

// How this station reads scans (from the settings).
struct ScanOptions {
  char gs_substitute = '\0';  // read as the group separator in barcode scans; '\0': none
};

// Completes the WebSocket handshake of `upgrade` (a request the service has read and let in) on
// `stream`, then handles the connection until its peer closes it or reading fails. Requests are
// handled strictly one after the other; a failed send ends the connection at once. Store work
// takes the link's session of the moment; a change of the store state is sent to the page
// between replies ("status,{...}"). When the credentials file's path cannot be shown as text
// (`path_not_text`), the connection is closed right after its handshake, with a line.
boost::asio::awaitable<void> handle_websocket(boost::beast::tcp_stream stream,
                                              boost::beast::http::request<boost::beast::http::string_body> upgrade,
                                              std::shared_ptr<StoreLink> link, app::ModeSender mode,
                                              ScanOptions options, bool path_not_text);

}  // namespace kestrion::backend
