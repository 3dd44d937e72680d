// The small HTTP client interface the store code needs, and the awaitable bridge to it.
#pragma once

#include "app/errors.hpp"
#include "store/http_message.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::store {

struct ClientOptions {
  bool cookie_jar = true;
  std::optional<std::string> ca_file;  // extra trusted certificate authorities (PEM)
  // A transfer that receives nothing for this long, or a connection not made in it, has failed.
  long stall_seconds = 60;
};

// A browser-like HTTP client: at most 10 redirects (301/302/303 turn a POST into a GET without
// body), no limit on a whole transfer that keeps receiving (only on silence, stall_seconds), no
// automatic decompression, "Accept: */*" when a request sets no Accept, no User-Agent unless
// set, idle connections reused. Safe for concurrent use.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Blocks until the whole response is in. Run it on the blocking-work pool (see send()).
  virtual TransferResult perform(const HttpRequest& request) = 0;

  // The jar's cookies for `url` as a Cookie header value ("a=1; b=2"); empty without a jar.
  virtual std::string cookies_for(std::string_view url) = 0;
  virtual bool has_cookie_jar() const = 0;

  // The store binds its form token to its session. When a re-login through this client starts
  // a new store session, every copy of the session must use the new token with the new
  // cookies; the client, which all copies share, keeps it.
  std::optional<std::string> renewed_token() const {
    std::lock_guard lock(token_mutex_);
    return renewed_token_;
  }
  void set_renewed_token(std::string token) {
    std::lock_guard lock(token_mutex_);
    renewed_token_ = std::move(token);
  }

 private:
  mutable std::mutex token_mutex_;
  std::optional<std::string> renewed_token_;
};

// Builds the libcurl client; the error says why it could not be built.
app::Result<std::shared_ptr<HttpClient>> make_http_client(const ClientOptions& options);

// Runs the transfer on the blocking-work pool and resumes on the caller's executor.
boost::asio::awaitable<TransferResult> send(std::shared_ptr<HttpClient> client, HttpRequest request);

}  // namespace kestrion::store
