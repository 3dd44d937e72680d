// The application/x-www-form-urlencoded serializer of the WHATWG URL Standard.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrion::store {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Space as "+", ASCII letters, digits and *-._ as they are, every other byte as %XX (upper-case).
std::string form_encode_component(std::string_view text);

// "name=value&name=value" in the given order.
std::string form_encode(const FormFields& fields);

}  // namespace kestrion::store
