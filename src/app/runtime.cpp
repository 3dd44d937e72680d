// Runtime threads and the process-wide shutdown flag.
#include "app/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <cassert>

namespace kestrion::app {
namespace {
Runtime* g_runtime = nullptr;
// Relaxed order is enough because the flag only announces itself and guards no other data.
std::atomic<bool> g_shutting_down{false};
}  // namespace

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : workers_(static_cast<int>(worker_threads ? worker_threads : std::max(1u, std::thread::hardware_concurrency()))),
      blocking_(blocking_threads) {
  // Zero asks for one thread per hardware thread; hardware_concurrency() may itself return 0,
  // hence the minimum of one.
  unsigned n = worker_threads ? worker_threads : std::max(1u, std::thread::hardware_concurrency());
  // The workers run until shutdown(), even while no task is queued.
  auto guard = std::make_shared<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
      workers_.get_executor());
  for (unsigned i = 0; i < n; ++i) {
    threads_.emplace_back([this, guard] { workers_.run(); });
  }
  g_runtime = this;
}

Runtime::~Runtime() {
  shutdown();
  if (g_runtime == this) g_runtime = nullptr;
}

// The flag is raised before the workers stop, so running tasks can see it. Stopping abandons
// handlers still queued. Call this from outside both pools, since a thread cannot join itself; the
// destructor's later call returns at once.
void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  set_shutting_down();
  workers_.stop();
  for (auto& t : threads_) t.join();
  blocking_.stop();
  blocking_.join();
}

Runtime& Runtime::current() {
  assert(g_runtime);
  return *g_runtime;
}

bool shutting_down() { return g_shutting_down.load(std::memory_order_relaxed); }
void set_shutting_down() { g_shutting_down.store(true, std::memory_order_relaxed); }

}  // namespace kestrion::app
