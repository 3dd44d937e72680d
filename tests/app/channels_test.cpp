// Mode channel and stop signal semantics.
#include "app/mode_channel.hpp"
#include "app/stop_signal.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using kestrion::app::AppState;

template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return f.get();
}

// Lets the io_context run what is ready: a few turns of its queue, each behind everything queued
// before it. A wait that can complete does so within them; no clock is involved.
asio::awaitable<void> ready_work_done() {
  auto executor = co_await asio::this_coro::executor;
  for (int turn = 0; turn < 8; ++turn) co_await asio::post(executor, asio::use_awaitable);
}

// True when `wait` completes with what is ready now, false when it would have to wait.
asio::awaitable<bool> completes_soon(asio::awaitable<void> wait) {
  auto r = co_await (std::move(wait) || ready_work_done());
  co_return r.index() == 0;
}

TEST(ModeChannel, EverySendCountsAndReadingDoesNotConsume) {
  asio::io_context io;
  auto [tx, rx] = kestrion::app::make_mode_channel(AppState::Admin);
  EXPECT_FALSE(run(io, completes_soon(rx.changed())));  // nothing sent yet

  tx.send(AppState::Admin);  // equal value still counts
  EXPECT_EQ(rx.current(), AppState::Admin);
  EXPECT_TRUE(run(io, completes_soon(rx.changed())));
  EXPECT_FALSE(run(io, completes_soon(rx.changed())));  // the wait marked it seen

  auto copy = tx;
  copy.send(AppState::Public);
  EXPECT_EQ(rx.current(), AppState::Public);
  EXPECT_EQ(rx.current(), AppState::Public);  // reading twice does not mark it seen
  rx.mark_seen();
  EXPECT_FALSE(run(io, completes_soon(rx.changed())));
}

TEST(ModeChannel, SendFailsOnlyWithoutReceiver) {
  auto channel = kestrion::app::make_mode_channel(AppState::Admin);
  auto tx = channel.first;
  EXPECT_TRUE(tx.send(AppState::Public));
  { auto gone = std::move(channel.second); }
  EXPECT_FALSE(tx.send(AppState::Shutdown));
}

TEST(StopSignal, SubscribersGetOnlyLaterSignals) {
  asio::io_context io;
  kestrion::app::StopSender stop;
  EXPECT_EQ(stop.send(), 0u);  // nobody listening: lost, not an error
  auto sub = stop.subscribe();
  auto sender_copy = stop;
  EXPECT_EQ(sender_copy.send(), 1u);
  EXPECT_EQ(run(io, sub.recv()), kestrion::app::StopRecv::signal);
  auto waits = [&]() -> asio::awaitable<void> { co_await sub.recv(); };
  EXPECT_FALSE(run(io, completes_soon(waits())));  // a cancelled wait is not a stop
}

TEST(StopSignal, OverflowIsReportedAsLagged) {
  asio::io_context io;
  kestrion::app::StopSender stop;
  auto sub = stop.subscribe();
  for (int i = 0; i < 17; ++i) stop.send();  // room for 16
  EXPECT_EQ(run(io, sub.recv()), kestrion::app::StopRecv::lagged);
  EXPECT_EQ(run(io, sub.recv()), kestrion::app::StopRecv::signal);
}

TEST(StopSignal, ClosesWhenTheLastSenderGoes) {
  asio::io_context io;
  std::optional<kestrion::app::StopSender> stop(std::in_place);
  auto sub = stop->subscribe();
  auto copy = std::make_optional(*stop);
  stop.reset();
  EXPECT_FALSE(run(io, completes_soon([&]() -> asio::awaitable<void> { co_await sub.recv(); }())));
  copy.reset();
  EXPECT_EQ(run(io, sub.recv()), kestrion::app::StopRecv::closed);
}

TEST(StopSignal, UnsubscribedWaitsForEverySubscriptionToGo) {
  asio::io_context io;
  kestrion::app::StopSender stop;
  EXPECT_TRUE(run(io, completes_soon(stop.unsubscribed())));  // none yet
  { auto dropped = stop.subscribe(); }
  auto first = std::make_optional(stop.subscribe());
  auto second = std::make_optional(stop.subscribe());
  auto moved = std::move(*second);
  second.reset();  // a moved-from subscription counts no more
  EXPECT_FALSE(run(io, completes_soon(stop.unsubscribed())));
  first.reset();
  EXPECT_FALSE(run(io, completes_soon(stop.unsubscribed())));
  // The last one goes while the wait is under way.
  auto last_goes = [&]() -> asio::awaitable<void> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    auto gone = std::move(moved);
  };
  EXPECT_TRUE(run(io, completes_soon(stop.unsubscribed() && last_goes())));
}

}  // namespace
