// Turning a failed transfer or a response into the texts the store operations report.
#pragma once

#include "app/errors.hpp"
#include "store/http_message.hpp"

#include <string>
#include <string_view>

namespace kestrion::store {

// "{step}: {cause}", or "Failed to read response text: {cause}" when the response had begun
// to arrive and its body broke off.
app::Error transfer_error(std::string_view step, const TransportError& error);

// The response body as page text, decoded with its Content-Type's charset.
std::string page_text(const HttpResponse& response);

}  // namespace kestrion::store
