// The transfer on the blocking-work pool.
#include "store/http_client.hpp"

#include "app/runtime.hpp"

namespace kestrion::store {

boost::asio::awaitable<TransferResult> send(std::shared_ptr<HttpClient> client, HttpRequest request) {
  // The closure owns both the client and the request, so neither depends on the caller's variables
  // while a pool thread is inside perform().
  auto transfer = [client = std::move(client), request = std::move(request)] { return client->perform(request); };
  auto task = app::run_blocking(std::move(transfer));
  co_return co_await std::move(task);
}

}  // namespace kestrion::store
