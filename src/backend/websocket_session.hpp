// handle_websocket: one connection's read, dispatch, reply loop; handle_get_cart.
#pragma once

#include "app/mode_channel.hpp"
#include "backend/store_link.hpp"
#include "store/session.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <memory>
#include <optional>
#include <string>

namespace kestrion::backend {

using WebSocketStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// How this station reads scans (from the settings).
struct ScanOptions {
  char gs_substitute = '\0';  // read as the group separator in barcode scans; '\0': none
};

// Handles the accepted connection until its peer closes it or reading fails. Requests are
// handled strictly one after the other; a failed send ends the connection at once. Store work
// takes the link's session of the moment; a change of the store state is sent to the page
// between replies ("status,{...}").
boost::asio::awaitable<void> handle_websocket(WebSocketStream ws, std::shared_ptr<StoreLink> link,
                                              app::ModeSender mode, ScanOptions options = {});

// The reply to get_cart: the cart as compact JSON, or the failure sentence.
boost::asio::awaitable<std::string> handle_get_cart(const store::Session& session);

}  // namespace kestrion::backend
