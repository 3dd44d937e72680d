// store_probe: opens a store session the way the station does and reports it; optionally submits
// one add_item request afterwards. A developer's check of a store (or the simulator) and the
// driver of the store client's process-level tests.
//
//   store_probe CREDENTIALS_FILE [ADD_ITEM_REQUEST [GO_FILE]]
//
// The store comes from the station's settings (config file, APP_store.base_url and friends).
// With GO_FILE, the probe prints "session ready" and waits until that file exists before the
// add_item request, so a test can change the store in between. A session that cannot be started
// prints "no session ({unreachable|refused}): {why}" and ends the probe with status 1.
#include "app/console.hpp"
#include "app/credentials_file.hpp"
#include "app/runtime.hpp"
#include "app/settings.hpp"
#include "backend/protocol.hpp"
#include "store/add_to_cart.hpp"
#include "store/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace {

using namespace kestrion;

boost::asio::awaitable<void> probe(std::string credentials_path, std::optional<std::string> request,
                                   std::optional<std::string> go_file) {
  store::SessionStart start = co_await store::initialize_session(credentials_path);
  if (auto* failure = std::get_if<store::LoginFailure>(&start)) {
    const bool refused = failure->kind == store::LoginFailure::Kind::refused;
    app::print_out(std::string("no session (") + (refused ? "refused" : "unreachable") + "): " + failure->message);
    app::exit_process(1);
  }
  store::Session session = std::get<store::Session>(std::move(start));
  app::print_out("session ready");
  if (!request) co_return;
  if (go_file) {
    while (!std::filesystem::exists(*go_file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const backend::Request parsed = backend::parse_request(*request);
  const auto* item = std::get_if<backend::request::AddItem>(&parsed);
  if (!item) {
    const auto* invalid = std::get_if<backend::request::Invalid>(&parsed);
    const std::string_view reply = invalid ? invalid->reply : backend::kReplyUnknown;
    if (invalid) app::print_err(reply);
    app::print_out("reply: " + std::string(reply));
    co_return;
  }
  auto credentials = app::load_credentials(credentials_path);
  auto task = store::handle_add_item(item->line, session, credentials);
  auto added = co_await std::move(task);
  // The store's own words for a failure, without the station's word on the store as a whole.
  app::print_out("reply: " + (added.kind == store::AddOutcome::Kind::failed ? backend::add_failed_reply(added.reason)
                                                                           : backend::addition_reply(item->line, added)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    app::print_err("usage: store_probe CREDENTIALS_FILE [ADD_ITEM_REQUEST [GO_FILE]]");
    return 2;
  }
  auto settings = app::load_config();
  if (!settings) app::exit_fatal(settings.error().message);
  app::init_store_settings(settings->store);

  app::Runtime runtime(1, 2);
  std::optional<std::string> request = argc >= 3 ? std::optional<std::string>(argv[2]) : std::nullopt;
  std::optional<std::string> go_file = argc >= 4 ? std::optional<std::string>(argv[3]) : std::nullopt;
  std::promise<void> done;
  boost::asio::co_spawn(runtime.workers(), probe(argv[1], request, go_file), [&done](std::exception_ptr error) {
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        app::print_err(std::string("store_probe failed: ") + e.what());
      }
    }
    done.set_value();
  });
  done.get_future().wait();
  return 0;
}
