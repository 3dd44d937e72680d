// Placeholder store client so the rest of the station links; the real client replaces this file.
#include "app/console.hpp"
#include "store/add_to_cart.hpp"
#include "store/cart_json.hpp"
#include "store/cart_scraper.hpp"
#include "store/session.hpp"

namespace kestrion::backend {
Session Session::new_limited() { return Session{"limited_csrf_token", "limited_jsessionid", "limited_routeid", nullptr}; }
}  // namespace kestrion::backend

namespace kestrion::store {

boost::asio::awaitable<backend::Session> initialize_session(std::string) {
  app::exit_fatal("Failed to build client: store client not built");
  co_return backend::Session{};
}

boost::asio::awaitable<std::string> handle_add_item(std::string, backend::Session, std::optional<backend::Credentials>) {
  co_return "Failed to submit form: store client not built";
}

boost::asio::awaitable<app::Result<backend::CartInfo>> scrape_cart_info(const backend::Session&) {
  co_return app::Error{"store client not built"};
}

app::Result<std::string> cart_to_json(const backend::CartInfo&) { return std::string("{}"); }

}  // namespace kestrion::store
