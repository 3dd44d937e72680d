// The application/x-www-form-urlencoded serializer of the WHATWG URL Standard, on Boost.URL.
#include "store/form_encoding.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>

namespace kestrion::store {
namespace {

namespace urls = boost::urls;

// The space must stay out of this set: with space_as_plus on, Boost.URL asserts on it.
constexpr auto form_safe = urls::grammar::lut_chars("*-._") + urls::grammar::alnum_chars;

}  // namespace

std::string form_encode_component(std::string_view text) {
  urls::encoding_opts options;
  options.space_as_plus = true;
  return urls::encode(text, form_safe, options);
}

std::string form_encode(const FormFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += form_encode_component(name);
    body += '=';
    body += form_encode_component(value);
  }
  return body;
}

}  // namespace kestrion::store
