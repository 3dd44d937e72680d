// Plain records shared across the station: Credentials, Session, CartItem, CartInfo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrion::store {
class HttpClient;
}

namespace kestrion::backend {

// The store account, as stored in the credentials file.
struct Credentials {
  std::string username;
  std::string password;
};

// One connection to the supplier's web store. Copies share the client and its cookie jar.
struct Session {
  std::string csrf_token;
  std::string jsessionid;
  std::string routeid;
  std::shared_ptr<store::HttpClient> client;

  // A session that never logged in: placeholder texts and a client without a cookie jar.
  static Session new_limited();
};

struct CartItem {
  std::string product_code;
  std::string name;
  std::string manufacturer;
  std::string unit;
  std::uint32_t quantity = 0;
  float unit_price = 0;
  float total_price = 0;
};

struct CartInfo {
  std::vector<CartItem> items;
  std::uint32_t total_items = 0;
  float total_price = 0;
};

}  // namespace kestrion::backend
