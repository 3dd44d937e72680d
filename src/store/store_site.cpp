// The store's address: URLs and host built from the store settings.
#include "store/store_site.hpp"

#include "app/settings.hpp"

#include <boost/url/parse.hpp>

namespace kestrion::store {

std::string store_url(std::string_view path) {
  std::string url = app::store_settings().base_url;
  url.append(path);
  return url;
}

std::string host_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  return std::string(parsed->encoded_host_and_port());
}

}  // namespace kestrion::store
