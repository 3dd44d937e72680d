// handle_add_item: one cart line from the login check to the store's add-to-cart post.
#pragma once

#include "app/credentials.hpp"
#include "app/errors.hpp"
#include "store/cart.hpp"
#include "store/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace kestrion::store {

// Makes sure the session is logged in (logging in again with `credentials` when the store has
// ended the login; a refused re-login ends the process), then posts the line to the cart. A
// re-login replaces `session`'s token. Fails on a transport error, on a store answer outside
// 200-299, and when a re-login is needed but there are no credentials. `store_status`, when
// given, receives the HTTP status of the store's answer to the post (left alone without one).
boost::asio::awaitable<app::Result<void>> submit_form(Session& session, CartLine line,
                                                      std::optional<app::Credentials> credentials,
                                                      int* store_status = nullptr);

// Prints the line's fields, then submits it as submit_form does. `session` is the request's
// private copy; without credentials a re-login counts as refused. Nothing on success, else why
// the line was not added.
boost::asio::awaitable<app::Result<void>> handle_add_item(CartLine line, Session session,
                                                          std::optional<app::Credentials> credentials,
                                                          int* store_status = nullptr);

}  // namespace kestrion::store
