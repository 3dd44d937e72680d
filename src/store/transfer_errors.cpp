// Turning a failed transfer or a response into the texts the store operations report.
#include "store/transfer_errors.hpp"

#include "store/text_rules.hpp"

namespace kestrion::store {

app::Error transfer_error(std::string_view step, const TransportError& error) {
  return app::Error::chain(error.while_reading_body ? "Failed to read response text" : step, error.description);
}

std::string page_text(const HttpResponse& response) {
  return decode_page_text(response.body, response.header("Content-Type").value_or(""));
}

}  // namespace kestrion::store
