// store_sim: a local stand-in for the supplier's web store, for demonstrations and tests.
#include "store_sim/catalogue.hpp"
#include "store_sim/options.hpp"
#include "store_sim/server.hpp"
#include "store_sim/store.hpp"
#include "store_sim/tls_files.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace kestrion::store_sim;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // getenv returns null for an unset variable, which must become nullopt before a string is built
  // from it. A variable set to nothing is passed on as an empty string.
  auto parsed = parse_options(args, [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  });
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << "store_sim: " << *error << "\n\n" << usage_text();
    // Exit status 2 marks a command-line error; the failures further down return 1.
    return 2;
  }
  // A reference into `parsed`, which therefore has to stay alive and unchanged until run_server
  // returns.
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::cout << usage_text();
    return 0;
  }

  StoreConfig config;
  config.user = options.user;
  config.password = options.password;
  config.token_page = options.token_page;
  config.referer_page = options.referer_page;
  config.tls = options.tls_dir.has_value();
  config.add_unknown_codes = options.add_unknown_codes;
  if (options.catalogue_file) {
    std::ifstream in(*options.catalogue_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Catches a file that could not be opened. An empty file gets past this check and is then
    // reported by from_json as not being JSON.
    if (!in) {
      std::cerr << "store_sim: cannot read catalogue " << *options.catalogue_file << std::endl;
      return 1;
    }
    std::string error;
    auto catalogue = Catalogue::from_json(text.str(), error);
    if (!catalogue) {
      std::cerr << "store_sim: catalogue " << *options.catalogue_file << ": " << error << std::endl;
      return 1;
    }
    config.catalogue = std::move(*catalogue);
  }

  if (options.tls_dir) {
    // Runs before the store is built, so a problem with the certificate files ends the program
    // before the server starts.
    if (auto problem = ensure_tls_files(*options.tls_dir)) {
      std::cerr << "store_sim: " << *problem << std::endl;
      return 1;
    }
  }

  // Covers both building the store and running the server, so an exception from either ends in a
  // message and status 1. The config is moved into the store and must not be read afterwards.
  try {
    Store store(std::move(config));
    return run_server(options, store);
  } catch (const std::exception& e) {
    std::cerr << "store_sim: " << e.what() << std::endl;
    return 1;
  }
}
