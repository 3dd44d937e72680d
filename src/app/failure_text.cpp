// Reading an exception_ptr once for every task that logs its end.
#include "app/failure_text.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace kestrion::app {

std::optional<std::string> failure_text(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == boost::asio::error::operation_aborted) return std::nullopt;
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

}  // namespace kestrion::app
