// handle_add_item: the add_item request from field checks to the store's add-to-cart post.
#pragma once

#include "backend/models.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace kestrion::store {

// Returns the reply text. `session` is the request's private copy; without credentials a
// re-login counts as refused.
boost::asio::awaitable<std::string> handle_add_item(std::string request, backend::Session session,
                                                    std::optional<backend::Credentials> credentials);

}  // namespace kestrion::store
