// The asynchronous runtime: worker threads, the blocking-work pool, and the bridge onto that pool.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace kestrion::app {

// Worker threads (one per core by default) for the front end and the WebSocket connections,
// and a pool for blocking work (store transfers, file opening). The entry thread's local task
// set is a separate io_context owned by main.
class Runtime {
 public:
  explicit Runtime(unsigned worker_threads = 0, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& workers() { return workers_; }
  boost::asio::thread_pool& blocking() { return blocking_; }

  // Stops the workers (cancelling what still runs on them) and joins every thread.
  void shutdown();

  // The process-wide runtime, set while one exists.
  static Runtime& current();

 private:
  boost::asio::io_context workers_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

// True once the program has begun to shut down; long blocking transfers check it to give up.
bool shutting_down();
void set_shutting_down();

// Runs a blocking function on the blocking-work pool and resumes the calling coroutine on its
// own executor with the result. (asio::post alone would not change threads.) This is the one
// bridge onto the pool.
//
// g++ 12 destroys a temporary with a destructor twice when it stands inside a co_await
// expression (a lambda that captures by value, an argument passed by value to a coroutine).
// Hence callers name the closure and create the task in a statement of its own:
//   auto work = [path = std::move(path)] { return open(path); };
//   auto task = app::run_blocking(std::move(work));
//   auto result = co_await std::move(task);
// and in here `fn` stays in this frame while the coroutine on the pool holds only a pointer to
// it, so no closure with a destructor crosses a co_await either.
template <class F>
auto run_blocking(F fn) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  F* target = &fn;
  auto& pool = Runtime::current().blocking();
  if constexpr (std::is_void_v<R>) {
    auto op = boost::asio::co_spawn(
        pool, [target]() -> boost::asio::awaitable<void> { (*target)(); co_return; }, boost::asio::use_awaitable);
    co_await std::move(op);
  } else {
    // co_spawn needs a default-constructible result; carry it in an optional.
    auto op = boost::asio::co_spawn(
        pool, [target]() -> boost::asio::awaitable<std::optional<R>> { co_return std::optional<R>((*target)()); },
        boost::asio::use_awaitable);
    auto result = co_await std::move(op);
    co_return std::move(*result);
  }
}

}  // namespace kestrion::app
