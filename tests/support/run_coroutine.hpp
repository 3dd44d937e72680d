// Runs one coroutine to completion on the test process's Runtime workers and returns its result.
// Header-only. One Runtime lives for the whole test executable: its shutdown marks the program
// as shutting down, after which store transfers give up.
#pragma once

#include "app/runtime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <future>
#include <optional>
#include <type_traits>

namespace kestrion::test {

inline app::Runtime& test_runtime() {
  static app::Runtime runtime(2, 8);
  return runtime;
}

template <class T>
T run_coroutine(boost::asio::awaitable<T> work) {
  auto& runtime = test_runtime();
  std::promise<std::conditional_t<std::is_void_v<T>, void, std::optional<T>>> done;
  auto result = done.get_future();
  boost::asio::co_spawn(
      runtime.workers(),
      [&done, work = std::move(work)]() mutable -> boost::asio::awaitable<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(work);
          done.set_value();
        } else {
          done.set_value(std::optional<T>(co_await std::move(work)));
        }
      },
      [&done](std::exception_ptr error) {
        if (error) done.set_exception(error);
      });
  if constexpr (std::is_void_v<T>) {
    result.get();
  } else {
    return std::move(*result.get());
  }
}

}  // namespace kestrion::test
