// CartWatch: the cart check at work for one backend run. Every cart read (a page's, and the
// station's own) goes through it; it settles the additions made since the previous read,
// writes the outcome into the journal, and keeps the "cart_check,[...]" messages for the pages.
// After an addition whose answer never came it reads the cart itself as soon as the store is
// ready, so the addition is settled within seconds without a page.
#pragma once

#include "backend/cart_check.hpp"
#include "store/cart_scraper.hpp"
#include "store/session.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrion::backend {

class StoreLink;

class CartWatch {
 public:
  // `tell_pages` wakes every open page's connection to send what is new.
  CartWatch(boost::asio::any_io_executor executor, std::function<void()> tell_pages);

  // Additions wait for the journal's kept cart (once, at start) before they are followed, and
  // those that go to the store for the first cart read of the run (its figures are what their
  // lines grow from), which the station makes as soon as the store is ready.
  boost::asio::awaitable<void> wait_recalled();
  boost::asio::awaitable<void> wait_first_read();
  void begin_addition(const LineKey& line);
  void end_addition(const LineKey& line, std::optional<TrackedAddition> counts);

  // Which cart reads leave a journal row: a page's every one; the station's own those that
  // settled additions (their lines are what a restart settles against).
  enum class Journaling { all, settling };
  // Reads the cart with `session` and settles what it shows; a store that did not answer is
  // reported to `link`.
  boost::asio::awaitable<store::CartRead> read(const store::Session& session, StoreLink& link,
                                               Journaling journaling = Journaling::all);

  // The pages' messages: a page that got everything up to `seen` gets the rest.
  std::uint64_t sequence() const;
  std::vector<std::string> messages_after(std::uint64_t seen) const;

  // Recalls the journal's cart, then reads the cart whenever an addition waits for a check and
  // the store is ready (and once at start, for the figures to compare with). Ends after stop().
  boost::asio::awaitable<void> keep_checking(StoreLink& link);
  void stop();

 private:
  using Wake = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  void publish(const std::vector<Settlement>& settled);
  void mark_recalled();
  void mark_first_read();

  std::function<void()> tell_pages_;
  Wake wanted_;
  Wake recalled_gate_;  // closed once recalled: waiting on it ends at once
  std::atomic<bool> recalled_{false};
  Wake first_read_gate_;
  std::atomic<bool> first_read_{false};

  mutable std::mutex mutex_;
  CartCheck check_;
  std::deque<std::pair<std::uint64_t, std::string>> messages_;
  std::uint64_t sequence_ = 0;
};

// "cart_check,[{"code":...,"unit":...,"expected":N,"seen":N,"state":"...","ids":[...]}]"
std::string cart_check_message(const std::vector<Settlement>& settled);

}  // namespace kestrion::backend
