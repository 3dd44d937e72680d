// Header look-up and status texts.
#include "store/http_message.hpp"

#include "app/ascii.hpp"

#include <boost/beast/http/status.hpp>

namespace kestrion::store {

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (app::ascii_iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string status_text(int status) {
  namespace http = boost::beast::http;
  std::string text = std::to_string(status);
  std::string_view reason;
  switch (status) {
    // The texts these two have always had in the station's lines, where Beast's differ or miss.
    case 203: reason = "Non Authoritative Information"; break;
    case 418: reason = "I'm a teapot"; break;
    // Codes of particular servers, not standard ones: the number alone.
    case 444: case 499: case 599: return text;
    default: {
      if (status < 100 || status > 999) return text;
      auto known = http::obsolete_reason(static_cast<http::status>(status));
      reason = std::string_view(known.data(), known.size());
      if (reason == "<unknown-status>") return text;
    }
  }
  return text.append(" ").append(reason);
}

}  // namespace kestrion::store
