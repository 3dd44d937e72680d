// The stop signal: a broadcast of empty messages, 16 undelivered messages per subscriber. A
// service holds its subscription for as long as it runs, so the sender can also wait for every
// subscriber to be gone.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace kestrion::app {

namespace detail {
struct StopShared;
struct StopSlot;
}  // namespace detail

// What a wait on a subscription yielded. Every outcome means "stop" to the services.
enum class StopRecv { signal, lagged, closed };

class StopSubscription {
 public:
  StopSubscription(StopSubscription&&) noexcept;
  StopSubscription& operator=(StopSubscription&&) noexcept;
  ~StopSubscription();

  // Waits for the next signal sent after this subscription was made. A cancelled wait throws
  // boost::system::system_error (operation_aborted), so it never looks like a stop.
  boost::asio::awaitable<StopRecv> recv();

 private:
  friend class StopSender;
  StopSubscription(std::shared_ptr<detail::StopShared> s, std::shared_ptr<detail::StopSlot> slot);
  void release();
  std::shared_ptr<detail::StopShared> shared_;
  std::shared_ptr<detail::StopSlot> slot_;
};

// Copyable sending side; the channel closes when the last sender is gone.
class StopSender {
 public:
  StopSender();
  StopSender(const StopSender&);
  StopSender& operator=(const StopSender&);
  StopSender(StopSender&&) noexcept;
  StopSender& operator=(StopSender&&) noexcept;
  ~StopSender();

  StopSubscription subscribe() const;
  // Sends one signal to every current subscriber; returns how many there were (0 is no error).
  std::size_t send() const;
  // Completes once no subscription of this channel is left: every task that listened for the
  // stop signal has ended. Cancellable.
  boost::asio::awaitable<void> unsubscribed() const;

 private:
  void release();
  std::shared_ptr<detail::StopShared> shared_;
};

}  // namespace kestrion::app
