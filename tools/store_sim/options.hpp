// The simulator's command line: port, host, TLS directory, account, product pages, catalogue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrion::store_sim {

struct Options {
  std::string host = "127.0.0.1";
  std::optional<std::uint16_t> port;  // default: 9443 with TLS, 9080 without; 0 picks a free port
  std::optional<std::string> tls_dir;
  std::string user = "demo";
  std::string password = "demo1234";
  std::string token_page = "/p/84-1008EA";
  std::string referer_page = "/p/84-1008EA";
  std::optional<std::string> catalogue_file;
  // A code the catalogue does not know, or a unit its product is not sold in: by default the
  // add-to-cart post adds nothing and answers "product not found", as the store does; true adds
  // it anyway (at $0.00, an unknown code as "Unknown product ..."), for whoever needs any code in
  // the cart.
  bool add_unknown_codes = false;
  bool verbose = false;  // one line per request on standard error
  bool help = false;

  std::uint16_t effective_port() const { return port ? *port : tls_dir ? 9443 : 9080; }
};

// Reads the arguments (without the program name). `getenv` supplies STORE_SIM_USER and
// STORE_SIM_PASSWORD, which the command line overrides. Returns the options or an error text.
std::variant<Options, std::string> parse_options(const std::vector<std::string>& args,
                                                 const std::function<std::optional<std::string>(const char*)>& getenv);

// The --help text.
std::string usage_text();

}  // namespace kestrion::store_sim
