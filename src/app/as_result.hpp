// The completion token of the station's coroutines where a failure is an outcome to look at, not
// an exception: `auto [ec, n] = co_await stream.async_read_some(buffer, app::as_result);`.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrion::app {

inline constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace kestrion::app
