// The add-to-cart post as the store's product page sends it: form fields, headers, log texts.
#include "store/add_to_cart_form.hpp"

#include "app/console.hpp"
#include "store/store_site.hpp"

namespace kestrion::store {
namespace {

// Builds the fields and headers of one add-to-cart post and turns both into log text. The header
// list is made with a charset in its content type and described in that form; headers_as_sent then
// swaps in this bare type for the wire. Masking goes by exact name, so the names used by the
// builders and the describers must stay equal.
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

}  // namespace

FormFields add_to_cart_form(const CartLine& line, std::string_view added_date, std::string_view csrf_token) {
  // A post carries a single cart line, hence the fixed index 0.
  return {{"productList[0].qty", std::to_string(line.quantity)},
          {"productList[0].productCode", line.product_code},
          {"productList[0].unit", line.unit},
          {"productList[0].addedDate", std::string(added_date)},
          {"CSRFToken", std::string(csrf_token)}};
}

HeaderList add_to_cart_headers(std::string_view base_url, std::string_view referer_url, std::string_view cookie_header) {
  // Offering br here means the answer's body may arrive Brotli-compressed.
  return {{"host", host_of(base_url)},
          {"user-agent", "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0"},
          {"accept", "*/*"},
          {"accept-language", "en-US,en;q=0.5"},
          {"accept-encoding", "gzip, deflate, br"},
          {"content-type", std::string(kFormType) + "; charset=UTF-8"},
          {"x-requested-with", "XMLHttpRequest"},
          {"origin", std::string(base_url)},
          {"connection", "keep-alive"},
          {"referer", std::string(referer_url)},
          {"cookie", std::string(cookie_header)},
          {"sec-fetch-dest", "empty"},
          {"sec-fetch-mode", "cors"},
          {"sec-fetch-site", "same-origin"}};
}

HeaderList headers_as_sent(HeaderList headers) {
  // The list is taken by value, so this changes the function's own copy; the name is compared in
  // lower case, as add_to_cart_headers writes it.
  for (auto& [name, value] : headers)
    if (name == "content-type") value = kFormType;
  return headers;
}

std::string describe_form(const FormFields& form) {
  std::string text = "[";
  for (const auto& [name, value] : form) {
    // The text starts as one bracket, so a size above 1 means a field already precedes this one.
    if (text.size() > 1) text += ", ";
    text += name + "=" + (name == "CSRFToken" ? app::mask_secret(value) : value);
  }
  return text + "]";
}

std::string describe_headers(const HeaderList& headers) {
  std::string text = "{";
  for (const auto& [name, value] : headers) {
    if (text.size() > 1) text += ", ";
    text += name + ": " + (name == "cookie" ? app::mask_secret(value) : value);
  }
  return text + "}";
}

}  // namespace kestrion::store
