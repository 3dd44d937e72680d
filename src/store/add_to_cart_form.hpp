// The add-to-cart post as the store's product page sends it: form fields, headers, log texts.
#pragma once

#include "store/cart.hpp"
#include "store/form_encoding.hpp"
#include "store/http_message.hpp"

#include <string>
#include <string_view>

namespace kestrion::store {

// The five form fields in the store's order.
FormFields add_to_cart_form(const CartLine& line, std::string_view added_date, std::string_view csrf_token);

// The fourteen headers in the store's order, as built and logged (names in lower case, the
// content type with "; charset=UTF-8").
HeaderList add_to_cart_headers(std::string_view base_url, std::string_view referer_url, std::string_view cookie_header);

// The headers as they go on the wire: the content type is the plain form type.
HeaderList headers_as_sent(HeaderList headers);

// "Form data: …" and "Headers: …" bodies with the token and the cookies masked.
std::string describe_form(const FormFields& form);
std::string describe_headers(const HeaderList& headers);

}  // namespace kestrion::store
