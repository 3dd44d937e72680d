// handle_add_item: the add_item request from field checks to the store's add-to-cart post.
#pragma once

#include "backend/models.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "app/errors.hpp"
#include "store/add_to_cart_form.hpp"

namespace kestrion::store {

// Makes sure the session is logged in (logging in again with `credentials` when the store has
// ended the login; a refused re-login ends the process), then posts the line to the cart. A
// re-login replaces `session`'s token. Fails on a transport error, on a store answer outside
// 200-299, and when a re-login is needed but there are no credentials.
boost::asio::awaitable<app::Result<void>> submit_form(backend::Session& session, AddItemRequest item,
                                                      std::optional<backend::Credentials> credentials);

// Returns the reply text. `session` is the request's private copy; without credentials a
// re-login counts as refused.
boost::asio::awaitable<std::string> handle_add_item(std::string request, backend::Session session,
                                                    std::optional<backend::Credentials> credentials);

}  // namespace kestrion::store
