// handle_add_item: one cart line from the login check to the store's add-to-cart post.
#pragma once

#include "app/credentials.hpp"
#include "app/errors.hpp"
#include "store/cart.hpp"
#include "store/login_failure.hpp"
#include "store/session.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

namespace kestrion::store {

// How an addition's post ended, as far as the station can know it. `failed` is certain: the
// post was never written to the store (the store not reachable, the login gone, a refusal of the
// station's own), or the store answered it with an error status. `unchecked`: the post was
// written but its answer did not come (silence, a reset, an empty or broken answer, a stop), so
// the store may or may not have the line; only the cart can tell.
struct AddOutcome {
  enum class Kind { added, failed, unchecked };
  Kind kind = Kind::failed;
  std::string reason;             // why the line is not known to be added; empty when added
  std::optional<int> store_status;  // the HTTP status of the store's answer to the post
  // Set when the store as a whole failed before anything of the post reached it: the probe, the
  // re-login, or the post's own connection.
  std::optional<LoginFailure> store_failure;

  bool added() const { return kind == Kind::added; }
};

// Makes sure the session is logged in (logging in again with `credentials` when the store has
// ended the login), then posts the line to the cart once: the post goes out on a connection of
// its own and is never sent a second time. A re-login replaces `session`'s token. Failed when a
// re-login is needed but there are no credentials, and when the re-login is refused
// ("Re-login failed.").
boost::asio::awaitable<AddOutcome> submit_form(Session& session, CartLine line,
                                               std::optional<app::Credentials> credentials);

// Prints the line's fields, then submits it as submit_form does. `session` is the request's
// private copy; without credentials a re-login counts as refused.
boost::asio::awaitable<AddOutcome> handle_add_item(CartLine line, Session session,
                                                   std::optional<app::Credentials> credentials);

}  // namespace kestrion::store
