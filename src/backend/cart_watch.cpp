// The cart check's reads, its journal rows and its messages to the pages.
#include "backend/cart_watch.hpp"

#include "app/as_result.hpp"
#include "app/console.hpp"
#include "backend/protocol.hpp"
#include "backend/scan_journal.hpp"
#include "backend/store_link.hpp"
#include "journal/journal.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

namespace kestrion::backend {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using app::as_result;

// Pages that were away for longer than this many checks read the cart anyway.
constexpr std::size_t kKeptMessages = 64;
// A check the store could not answer is tried again after this long while the store is ready.
constexpr auto kRetryRead = std::chrono::seconds(5);
// A line still touched by an addition in flight is read again shortly.
constexpr auto kRetryBusyLine = std::chrono::seconds(1);
// How long a store that did not answer an addition in time is given to carry it out before a
// cart without the line counts against it.
constexpr auto kSettleAfter = std::chrono::seconds(5);

std::vector<journal::CartCount> counts_of(const store::CartInfo& cart) {
  std::vector<journal::CartCount> counts;
  counts.reserve(cart.items.size());
  for (const auto& item : cart.items) counts.push_back({item.product_code, item.unit, item.quantity});
  return counts;
}

}  // namespace

std::string cart_check_message(const std::vector<Settlement>& settled) {
  boost::json::array lines;
  for (const auto& s : settled) {
    boost::json::array ids;
    for (const auto& a : s.additions)
      if (a.row_id) ids.push_back(*a.row_id);
    lines.push_back(boost::json::object{{"code", s.line.product_code},
                                        {"unit", s.line.unit},
                                        {"expected", s.expected},
                                        {"seen", s.seen},
                                        {"state", s.state},
                                        {"ids", std::move(ids)}});
  }
  return "cart_check," + boost::json::serialize(lines);
}

CartWatch::CartWatch(asio::any_io_executor executor, std::function<void()> tell_pages)
    : tell_pages_(std::move(tell_pages)),
      wanted_(executor, 1),
      recalled_gate_(executor, 0),
      first_read_gate_(executor, 0) {}

asio::awaitable<void> CartWatch::wait_recalled() {
  if (recalled_.load(std::memory_order_acquire)) co_return;
  co_await recalled_gate_.async_receive(as_result);
}

void CartWatch::mark_recalled() {
  recalled_.store(true, std::memory_order_release);
  recalled_gate_.close();
}

asio::awaitable<void> CartWatch::wait_first_read() {
  if (first_read_.load(std::memory_order_acquire)) co_return;
  co_await first_read_gate_.async_receive(as_result);
}

void CartWatch::mark_first_read() {
  first_read_.store(true, std::memory_order_release);
  first_read_gate_.close();
}

void CartWatch::begin_addition(const LineKey& line) {
  std::lock_guard lock(mutex_);
  check_.begin_addition(line);
}

void CartWatch::end_addition(const LineKey& line, std::optional<TrackedAddition> counts) {
  const bool unanswered = counts && !counts->answered;
  if (unanswered) counts->settle_after = std::chrono::steady_clock::now() + kSettleAfter;
  {
    std::lock_guard lock(mutex_);
    check_.end_addition(line, std::move(counts));
  }
  if (unanswered) wanted_.try_send(boost::system::error_code{});
}

asio::awaitable<store::CartRead> CartWatch::read(const store::Session& session, StoreLink& link,
                                                 Journaling journaling) {
  std::uint64_t ticket = 0;
  const auto started = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    ticket = check_.begin_read();
  }
  auto reading = store::read_cart(session);
  store::CartRead read = co_await std::move(reading);
  std::optional<std::vector<journal::CartCount>> counts;
  if (read.cart) counts = counts_of(*read.cart);
  std::vector<Settlement> settled;
  {
    std::lock_guard lock(mutex_);
    settled = check_.finish_read(ticket, counts, started);
  }
  if (read.cart) {
    // The station's own reads are kept when they settled something: one row per check, not one
    // per try while a slow store is given time.
    if (journaling == Journaling::all || !settled.empty())
      journal_cart_read(&*read.cart, {}, std::move(*counts));
  } else {
    if (journaling == Journaling::all) journal_cart_read(nullptr, cart_unreadable_reply(read.cart.error().message), {});
    // The store did not answer at all: the pages must not go on showing it ready.
    if (read.store_unreachable)
      link.report(store::LoginFailure{store::LoginFailure::Kind::unreachable, read.cart.error().message});
  }
  if (!settled.empty()) publish(settled);
  co_return read;
}

void CartWatch::publish(const std::vector<Settlement>& settled) {
  auto journal = journal::station_journal();
  for (const auto& s : settled) {
    const std::string detail = settlement_detail(s);
    app::print_out("Cart check: " + s.line.product_code + ", unit: " + s.line.unit + ": " + detail);
    if (!journal) continue;
    for (const auto& a : s.additions) journal->settle_addition(a.ticket, s.state, detail);
  }
  {
    std::lock_guard lock(mutex_);
    messages_.emplace_back(++sequence_, cart_check_message(settled));
    while (messages_.size() > kKeptMessages) messages_.pop_front();
  }
  if (tell_pages_) tell_pages_();
}

std::uint64_t CartWatch::sequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

std::vector<std::string> CartWatch::messages_after(std::uint64_t seen) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [number, text] : messages_)
    if (number > seen) out.push_back(text);
  return out;
}

asio::awaitable<void> CartWatch::keep_checking(StoreLink& link) {
  if (auto journal = journal::station_journal()) {
    auto recall = journal::async_journal_call<journal::CartMemory>(
        [journal](auto done) { journal->recall_cart(std::move(done)); }, asio::use_awaitable);
    journal::CartMemory memory = co_await std::move(recall);
    std::lock_guard lock(mutex_);
    check_.remember(memory);
  }
  mark_recalled();
  if (!link.has_account()) {
    // A limited session has no cart of its own to check.
    mark_first_read();
    co_return;
  }

  auto executor = co_await asio::this_coro::executor;
  auto changes = link.watch(executor);
  asio::steady_timer timer(executor);
  for (;;) {
    bool wanted = false;
    {
      std::lock_guard lock(mutex_);
      wanted = check_.wants_read();
    }
    // Once at start, for figures of this run to compare with.
    const bool first = !first_read_.load(std::memory_order_acquire);
    wanted = wanted || first;
    std::optional<std::chrono::steady_clock::duration> again;
    if (wanted) {
      if (auto use = link.use()) {
        auto reading = read(*use->session, link, Journaling::settling);
        const store::CartRead read = co_await std::move(reading);
        // Additions go on after one try, whatever it gave: they are not held up by a store that
        // cannot show its cart.
        if (first) mark_first_read();
        if (!read.cart) {
          again = kRetryRead;
        } else {
          std::lock_guard lock(mutex_);
          if (check_.wants_read()) again = kRetryBusyLine;
        }
      }
    }
    // Wait for an addition that wants a check, a change of the store state, or the retry.
    timer.expires_after(again ? *again : std::chrono::hours(24));
    auto woke = co_await (wanted_.async_receive(as_result) || changes->async_receive(as_result) ||
                          timer.async_wait(as_result));
    if (woke.index() == 0 && std::get<0>(std::get<0>(woke))) co_return;  // stopped
  }
}

void CartWatch::stop() {
  wanted_.close();
  recalled_gate_.close();
  first_read_gate_.close();
}

}  // namespace kestrion::backend
