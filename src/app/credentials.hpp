// Credentials: the store account as the credentials file holds it.
#pragma once

#include <string>

namespace kestrion::app {

struct Credentials {
  std::string username;
  std::string password;
};

}  // namespace kestrion::app
