// The mode channel: one current AppState plus a change counter; every send counts as a change.
#pragma once

#include "app/app_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>

namespace kestrion::app {

namespace detail {
struct ModeShared;
struct ModeWaiter;
}  // namespace detail

class ModeReceiver;

// Copyable sending side.
class ModeSender {
 public:
  // Replaces the value and advances the change counter, even for an equal value.
  // Returns false only when no receiver exists any more (the value is then dropped).
  bool send(AppState state) const;
  // The current value (a copy), as a receiver reads it: the backend works the store only in
  // Public mode.
  AppState current() const;

 private:
  friend std::pair<ModeSender, ModeReceiver> make_mode_channel(AppState);
  explicit ModeSender(std::shared_ptr<detail::ModeShared> s) : shared_(std::move(s)) {}
  std::shared_ptr<detail::ModeShared> shared_;
};

class ModeReceiver {
 public:
  ModeReceiver(ModeReceiver&&) noexcept;
  ModeReceiver& operator=(ModeReceiver&&) noexcept;
  ~ModeReceiver();

  // The current value; reading does not mark a change as seen.
  AppState current() const;
  // Completes once the counter has moved past the last change this receiver has seen, and marks
  // it seen. Cancellable; a cancelled wait marks nothing.
  boost::asio::awaitable<void> changed();
  // Marks the current value as seen without waiting.
  void mark_seen();

 private:
  friend std::pair<ModeSender, ModeReceiver> make_mode_channel(AppState);
  ModeReceiver(std::shared_ptr<detail::ModeShared> s, std::shared_ptr<detail::ModeWaiter> w);
  std::shared_ptr<detail::ModeShared> shared_;
  std::shared_ptr<detail::ModeWaiter> waiter_;
  unsigned long long seen_ = 0;
};

std::pair<ModeSender, ModeReceiver> make_mode_channel(AppState initial);

}  // namespace kestrion::app
