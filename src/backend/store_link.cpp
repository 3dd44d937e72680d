// StoreLink: login attempts, the back-off loop, the state and its watchers.
#include "backend/store_link.hpp"

#include "app/as_result.hpp"
#include "app/console.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace kestrion::backend {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using store::Readiness;
using app::as_result;

// Whole seconds, rounded up: "next try in 1 s" rather than "in 0 s".
long long seconds_from(std::chrono::milliseconds d) { return (d.count() + 999) / 1000; }

}  // namespace

// The link starts ready, which is the right state without an account; set_account() moves it to
// connecting. The cart watch calls back through `this`, so the link must stay at one address.
StoreLink::StoreLink(asio::any_io_executor executor, std::shared_ptr<const std::string> version, RetryPolicy policy)
    : version_(std::move(version)), policy_(policy), wake_(executor, 1), cart_(executor, [this] { wake_watchers(); }) {
  state_.readiness = Readiness::ready;
}

// Drops the old session and failure count, and makes the first try due now. The inner block ends
// before change(), which locks the same non-recursive mutex.
void StoreLink::set_account(app::Credentials credentials) {
  {
    std::lock_guard lock(mutex_);
    credentials_ = std::move(credentials);
    session_.reset();
    failures_ = 0;
  }
  change(store::StoreState{Readiness::connecting, "", std::chrono::steady_clock::now()}, nullptr);
}

bool StoreLink::has_account() const {
  std::lock_guard lock(mutex_);
  return credentials_.has_value();
}

// Works on a copy of the credentials, so the mutex is not held while the login is awaited. Without
// an account it does nothing.
asio::awaitable<void> StoreLink::log_in() {
  std::optional<app::Credentials> credentials;
  bool banner = false;
  {
    std::lock_guard lock(mutex_);
    credentials = credentials_;
    banner = !banner_shown_;
    banner_shown_ = true;
    // An empty next_try while connecting marks a login in progress: try_now() then returns early
    // and keep_trying() waits for a wake-up instead of starting a second login.
    if (credentials) state_.next_try.reset();  // under way
  }
  if (!credentials) co_return;
  auto start = store::initialize_session(std::move(*credentials), banner);
  store::SessionStart outcome = co_await std::move(start);
  if (auto* session = std::get_if<store::Session>(&outcome)) {
    {
      std::lock_guard lock(mutex_);
      failures_ = 0;
    }
    change(store::StoreState{Readiness::ready, "", std::nullopt},
           std::make_shared<const store::Session>(std::move(*session)));
    co_return;
  }
  auto& failure = std::get<store::LoginFailure>(outcome);
  if (failure.kind == store::LoginFailure::Kind::refused) {
    refuse(std::move(failure.message));
  } else {
    schedule_retry(std::move(failure.message));
  }
}

asio::awaitable<void> StoreLink::keep_trying() {
  // One loop covers two waits: with a retry scheduled, for the timer or a wake-up; otherwise for a
  // wake-up alone.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = state();
    if (now.readiness == Readiness::connecting && now.next_try) {
      timer.expires_at(*now.next_try);
      // Whichever ends first cancels the other. Index 1 is the channel: an error there means
      // stop() closed it, while a plain wake-up cuts the back-off short.
      auto woke = co_await (timer.async_wait(as_result) || wake_.async_receive(as_result));
      if (woke.index() == 1 && std::get<0>(std::get<1>(woke))) co_return;  // stopped
      // The state may have changed during the wait, so it is read again before a login is spent on
      // it.
      if (state().readiness != Readiness::connecting) continue;
      auto attempt = log_in();
      co_await std::move(attempt);
      // Pages that asked while this try was under way have their answer.
      while (wake_.try_receive([](boost::system::error_code) {})) {
      }
      continue;
    }
    auto [ec] = co_await wake_.async_receive(as_result);
    if (ec) co_return;
  }
}

void StoreLink::stop() {
  // Closing the channel fails the pending receive with an error, which is how keep_trying() learns
  // that it must end.
  wake_.close();
  cart_.stop();
}

void StoreLink::try_now() {
  {
    std::lock_guard lock(mutex_);
    if (state_.readiness != Readiness::connecting || !state_.next_try) return;
    state_.next_try = std::chrono::steady_clock::now();
  }
  // If the slot is full, this send is dropped without loss: the wake-up already there makes the
  // loop look again.
  wake_.try_send(boost::system::error_code{});
}

void StoreLink::report(const store::LoginFailure& failure) {
  {
    std::lock_guard lock(mutex_);
    // Only a ready link learns something new from an addition; the others already know.
    if (state_.readiness != Readiness::ready || !credentials_) return;
  }
  if (failure.kind == store::LoginFailure::Kind::refused) {
    refuse(failure.message);
  } else {
    schedule_retry(failure.message);
    // The loop waits while ready: it has a retry to time now.
    wake_.try_send(boost::system::error_code{});
  }
}

// Counts the failure and sets the next try. With the default policy, a third failure and jitter
// 0.5 give 4000 ms cut to 3500, printed as "4 s"; the timer uses the exact 3500.
void StoreLink::schedule_retry(std::string reason) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex_);
    ++failures_;
    const double jitter = std::uniform_real_distribution<double>(0.0, 1.0)(jitter_);
    delay = retry_delay(failures_, policy_, jitter);
  }
  app::print_out("Store not reachable: " + reason + ". Next try in " + std::to_string(seconds_from(delay)) + " s.");
  change(store::StoreState{Readiness::connecting, std::move(reason), std::chrono::steady_clock::now() + delay},
         nullptr);
}

void StoreLink::refuse(std::string reason) {
  app::print_out("The store refused the account: " + reason);
  // Having no next_try and a state other than connecting keeps the loop from trying this account
  // again until set_account() is called.
  change(store::StoreState{Readiness::refused, std::move(reason), std::nullopt}, nullptr);
}

store::StoreState StoreLink::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// The returned shared pointer keeps its session alive even if change() replaces it while the
// caller is still working.
std::optional<StoreLink::Use> StoreLink::use() const {
  std::lock_guard lock(mutex_);
  if (state_.readiness != Readiness::ready) return std::nullopt;
  if (!credentials_ && !session_) {
    // No account: a session that never logs in, made once for the run.
    session_ = std::make_shared<const store::Session>(store::Session::new_limited());
  }
  return Use{session_, credentials_};
}

std::shared_ptr<Wake> StoreLink::watch(asio::any_io_executor executor) {
  auto wake = std::make_shared<Wake>(std::move(executor), 1);
  std::lock_guard lock(mutex_);
  // Expired watchers are removed only here, when a new one subscribes; wake_watchers() just skips
  // them.
  watchers_.erase(std::remove_if(watchers_.begin(), watchers_.end(), [](auto& w) { return w.expired(); }),
                  watchers_.end());
  watchers_.push_back(wake);
  return wake;
}

std::uint64_t StoreLink::change_count() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

// State, session and count change under one lock, so use() cannot pair a ready state with the
// previous session. The count rises before the wake-up, so a woken watcher finds it already new.
void StoreLink::change(store::StoreState next, std::shared_ptr<const store::Session> session) {
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(next);
    session_ = std::move(session);
    ++changes_;
  }
  wake_watchers();
}

void StoreLink::wake_watchers() {
  // Strong references are collected under the lock and used after it, so no send runs with the
  // mutex held and no channel disappears before its send.
  std::vector<std::shared_ptr<Wake>> to_wake;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : watchers_) {
      if (auto s = w.lock()) to_wake.push_back(std::move(s));
    }
  }
  for (auto& w : to_wake) w->try_send(boost::system::error_code{});
}

}  // namespace kestrion::backend
