// Error and Result<T>: expected failures as values, described as "step: cause".
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kestrion::app {

struct Error {
  std::string message;

  // "step: cause", the chaining form every failure description uses.
  static Error chain(std::string_view step, std::string_view cause) {
    std::string m;
    m.reserve(step.size() + 2 + cause.size());
    m.append(step).append(": ").append(cause);
    return Error{std::move(m)};
  }
  Error context(std::string_view step) const { return chain(step, message); }
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { assert(!ok()); return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { assert(!ok_); return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace kestrion::app

#include <boost/system/error_code.hpp>

#include <system_error>

namespace kestrion::app {

// A system error in its diagnostic form: "No such file or directory (os error 2)". System errors
// take Boost's text, which on Windows is the system's own (the standard library of mingw-w64
// knows only the C library's texts and calls a socket error "Unknown error (10048)").
inline std::string describe(const std::error_code& ec) {
  const std::string text = ec.category() == std::system_category()
                               ? boost::system::system_category().message(ec.value())
                               : ec.message();
  return text + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace kestrion::app
