// Mode channel: mutex + value + counter; each receiver has a one-slot wake-up channel.
#include "app/mode_channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace kestrion::app {
namespace detail {

using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

// The single slot holds a wake-up sent while the receiver is not waiting, so a change between its
// check and its wait is not lost.
struct ModeWaiter {
  Wake wake{boost::asio::system_executor(), 1};
};

// The mutex guards the value, version and list. The weak pointers let a destroyed receiver expire,
// and send() then removes its entry.
struct ModeShared {
  std::mutex mutex;
  AppState value;
  unsigned long long version = 0;
  std::vector<std::weak_ptr<ModeWaiter>> receivers;
};

}  // namespace detail

// Expired receivers are cleared first, so an empty list means that nobody is left to read the
// value. Waiters are gathered as shared pointers under the lock and woken after it is released,
// which keeps them alive and spares a woken receiver from waiting for the mutex.
bool ModeSender::send(AppState state) const {
  std::vector<std::shared_ptr<detail::ModeWaiter>> to_wake;
  {
    std::lock_guard lock(shared_->mutex);
    auto& rs = shared_->receivers;
    rs.erase(std::remove_if(rs.begin(), rs.end(), [](auto& w) { return w.expired(); }), rs.end());
    if (rs.empty()) return false;
    shared_->value = state;
    ++shared_->version;
    for (auto& w : rs) {
      if (auto s = w.lock()) to_wake.push_back(std::move(s));
    }
  }
  // A full slot already means "look again", so a failed try_send loses nothing.
  for (auto& w : to_wake) w->wake.try_send(boost::system::error_code{});
  return true;
}

AppState ModeSender::current() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->value;
}

ModeReceiver::ModeReceiver(std::shared_ptr<detail::ModeShared> s, std::shared_ptr<detail::ModeWaiter> w)
    : shared_(std::move(s)), waiter_(std::move(w)) {}
ModeReceiver::ModeReceiver(ModeReceiver&&) noexcept = default;
ModeReceiver& ModeReceiver::operator=(ModeReceiver&&) noexcept = default;
ModeReceiver::~ModeReceiver() = default;

AppState ModeReceiver::current() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->value;
}

void ModeReceiver::mark_seen() {
  std::lock_guard lock(shared_->mutex);
  seen_ = shared_->version;
}

// The counter decides, and the wake-up only prompts another look. Two sends before a check
// complete one call, since `seen_` jumps to the latest version. A wake-up left over from a change
// already seen just leads back to waiting.
boost::asio::awaitable<void> ModeReceiver::changed() {
  for (;;) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->version != seen_) {
        seen_ = shared_->version;
        co_return;
      }
    }
    co_await waiter_->wake.async_receive(boost::asio::use_awaitable);
  }
}

// The receiver starts with version 0 already seen, so the initial value does not count as a
// change.
std::pair<ModeSender, ModeReceiver> make_mode_channel(AppState initial) {
  auto shared = std::make_shared<detail::ModeShared>();
  shared->value = initial;
  auto waiter = std::make_shared<detail::ModeWaiter>();
  shared->receivers.push_back(waiter);
  return {ModeSender(shared), ModeReceiver(shared, waiter)};
}

}  // namespace kestrion::app
