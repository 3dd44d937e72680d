// Stop signal: each subscriber owns a bounded channel; a full channel marks the subscriber lagged.
#include "app/stop_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace kestrion::app {
namespace detail {

inline constexpr std::size_t kStopCapacity = 16;

struct StopSlot {
  // The system executor ties the channel to no io_context, so senders and receivers may sit on
  // different threads.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> channel{
      boost::asio::system_executor(), kStopCapacity};
  // Atomic because send() sets it and recv() clears it without holding the mutex.
  std::atomic<bool> lagged{false};
};

struct StopShared {
  // Guards senders, slots and subscriptions; the channels are used outside it.
  std::mutex mutex;
  std::size_t senders = 0;
  // Weak, so a slot dies with its subscription; the expired entry stays until the next
  // subscribe().
  std::vector<std::weak_ptr<StopSlot>> slots;
  std::size_t subscriptions = 0;
  // Told when the last subscription goes; one undelivered notice is enough, as the waiter
  // checks the count again after each.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> unsubscribed{
      boost::asio::system_executor(), 1};
};

}  // namespace detail

StopSubscription::StopSubscription(std::shared_ptr<detail::StopShared> s, std::shared_ptr<detail::StopSlot> slot)
    : shared_(std::move(s)), slot_(std::move(slot)) {}
StopSubscription::StopSubscription(StopSubscription&&) noexcept = default;

StopSubscription& StopSubscription::operator=(StopSubscription&& other) noexcept {
  if (this != &other) {
    // Counts the old subscription off before its pointers are overwritten; otherwise the count
    // would never reach 0 and unsubscribed() would wait forever.
    release();
    shared_ = std::move(other.shared_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

StopSubscription::~StopSubscription() { release(); }

void StopSubscription::release() {
  // A moved-from or already released object has no shared state, so each subscription is counted
  // off once.
  if (!shared_) return;
  bool last = false;
  {
    std::lock_guard lock(shared_->mutex);
    last = --shared_->subscriptions == 0;
  }
  if (last) shared_->unsubscribed.try_send(boost::system::error_code{});
  slot_.reset();
  shared_.reset();
}

boost::asio::awaitable<StopRecv> StopSubscription::recv() {
  // The flag is read before the queue. After 17 sends with no recv(), 16 messages are queued and
  // the 17th has set the flag: the next call yields lagged, the 16 after it yield signal.
  if (slot_->lagged.exchange(false)) co_return StopRecv::lagged;
  auto [ec] = co_await slot_->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (!ec) co_return StopRecv::signal;
  if (ec == boost::asio::experimental::error::channel_closed) co_return StopRecv::closed;
  throw boost::system::system_error(ec);  // cancelled: not a stop
}

StopSender::StopSender() : shared_(std::make_shared<detail::StopShared>()) { shared_->senders = 1; }

StopSender::StopSender(const StopSender& other) : shared_(other.shared_) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->senders;
}

StopSender& StopSender::operator=(const StopSender& other) {
  if (this != &other) {
    // The copy is counted before the old state is released. With two senders on one channel the
    // count goes 2, 3, 2, so assigning between them never closes it.
    StopSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// The sender count stays as it is: the share passes over, and the source's release() then does
// nothing.
StopSender::StopSender(StopSender&& other) noexcept : shared_(std::move(other.shared_)) {}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

StopSender::~StopSender() { release(); }

void StopSender::release() {
  if (!shared_) return;
  // Strong references gathered under the lock keep the slots alive, so the channels can be closed
  // after the mutex is free.
  std::vector<std::shared_ptr<detail::StopSlot>> to_close;
  {
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) {
      for (auto& w : shared_->slots) {
        if (auto s = w.lock()) to_close.push_back(std::move(s));
      }
    }
  }
  for (auto& s : to_close) s->channel.close();
  shared_.reset();
}

StopSubscription StopSender::subscribe() const {
  auto slot = std::make_shared<detail::StopSlot>();
  std::lock_guard lock(shared_->mutex);
  auto& slots = shared_->slots;
  slots.erase(std::remove_if(slots.begin(), slots.end(), [](auto& w) { return w.expired(); }), slots.end());
  slots.push_back(slot);
  ++shared_->subscriptions;
  return StopSubscription(shared_, slot);
}

// Works on a snapshot: a subscription made after it misses this signal. The result counts lagged
// subscribers too.
std::size_t StopSender::send() const {
  std::vector<std::shared_ptr<detail::StopSlot>> targets;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto& w : shared_->slots) {
      if (auto s = w.lock()) targets.push_back(std::move(s));
    }
  }
  for (auto& s : targets) {
    if (!s->channel.try_send(boost::system::error_code{})) s->lagged = true;
  }
  return targets.size();
}

boost::asio::awaitable<void> StopSender::unsubscribed() const {
  // Keeps the state alive should this sender be destroyed during the wait.
  auto shared = shared_;
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->subscriptions == 0) co_return;
    }
    // A notice can be stale: if the last subscription goes and a new one is made, the count is 1
    // again and the loop waits on.
    co_await shared->unsubscribed.async_receive(boost::asio::use_awaitable);
  }
}

}  // namespace kestrion::app
