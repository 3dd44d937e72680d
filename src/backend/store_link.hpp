// StoreLink: the station's one store state and the session that goes with it, for one backend
// run. It logs in, retries with back-off while the store cannot be reached, stops at a refused
// account, and tells every open page when the state changes.
#pragma once

#include "app/credentials.hpp"
#include "backend/cart_watch.hpp"
#include "backend/retry_delay.hpp"
#include "store/login_failure.hpp"
#include "store/session.hpp"
#include "store/store_state.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kestrion::backend {

// A one-slot wake-up: a full slot already means "look again".
using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

class StoreLink {
 public:
  // Without an account the link is ready at once with a limited session and never logs in.
  // `executor` is where the retries run (the local task set).
  StoreLink(boost::asio::any_io_executor executor, std::shared_ptr<const std::string> version,
            RetryPolicy policy = {});
  StoreLink(const StoreLink&) = delete;
  StoreLink& operator=(const StoreLink&) = delete;

  // Gives the link its account: `connecting` until a login has answered.
  void set_account(app::Credentials credentials);
  bool has_account() const;

  // One login now; the state follows its outcome (console lines included).
  boost::asio::awaitable<void> log_in();
  // Logs in again while the state is `connecting`, each time the back-off has passed or a page
  // asked (try_now). Waits in `ready` and `refused`: a refused account is not tried again.
  // Ends after stop().
  boost::asio::awaitable<void> keep_trying();
  void stop();

  // A page asked: while `connecting`, the next try starts at once.
  void try_now();
  // What an addition learnt before its post: the store went away, or refused the re-login.
  void report(const store::LoginFailure& failure);

  store::StoreState state() const;
  const std::string& version() const { return *version_; }

  // The session and account to work with while `ready`; nothing otherwise.
  struct Use {
    std::shared_ptr<const store::Session> session;
    std::optional<app::Credentials> credentials;
  };
  std::optional<Use> use() const;

  // A wake-up that fires after every change of the state (several changes may fire it once),
  // bound to the watcher's executor so that a stopping runtime takes its waits with it.
  // The link keeps only a weak reference: dropping it unsubscribes.
  std::shared_ptr<Wake> watch(boost::asio::any_io_executor executor);
  // Counts the changes of the state: a watcher that was busy when a change came compares this
  // with what it last sent, rather than rely on the wake-up alone.
  std::uint64_t change_count() const;
  // Wakes every watcher without a change of the state: the cart check has news for the pages.
  void wake_watchers();

  // The cart check of this run.
  CartWatch& cart() { return cart_; }

 private:
  void change(store::StoreState next, std::shared_ptr<const store::Session> session);
  void schedule_retry(std::string reason);
  void refuse(std::string reason);

  const std::shared_ptr<const std::string> version_;
  const RetryPolicy policy_;
  Wake wake_;

  mutable std::mutex mutex_;
  store::StoreState state_;
  mutable std::shared_ptr<const store::Session> session_;
  std::optional<app::Credentials> credentials_;
  unsigned failures_ = 0;
  std::uint64_t changes_ = 0;
  bool banner_shown_ = false;
  std::minstd_rand jitter_{std::random_device{}()};
  std::vector<std::weak_ptr<Wake>> watchers_;
  CartWatch cart_;
};

}  // namespace kestrion::backend
