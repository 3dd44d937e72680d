// Shared set-up of the store client's tests against the simulator: one simulator per suite,
// reset before each test, the station's store settings pointed at it, and the request log.
#pragma once

#include "app/settings.hpp"
#include "store/add_to_cart.hpp"
#include "support/run_coroutine.hpp"
#include "support/store_sim_process.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace kestrion::test {

constexpr const char* kProductPage = "/p/84-1008EA";

struct LoggedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (exact spelling).
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return "<absent>";
  }
  bool has_header_ignoring_case(std::string name) const {
    auto lower = [](std::string s) {
      for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    for (const auto& h : headers)
      if (lower(h.first) == lower(name)) return true;
    return false;
  }
};

inline std::vector<LoggedRequest> request_log(StoreSimProcess& sim) {
  std::vector<LoggedRequest> log;
  const boost::json::value parsed = boost::json::parse(sim.get("/__sim/requests"));
  for (const auto& entry : parsed.as_array()) {
    const auto& object = entry.as_object();
    LoggedRequest request{std::string(object.at("method").as_string()), std::string(object.at("target").as_string()),
                          {}, std::string(object.at("body").as_string())};
    for (const auto& pair : object.at("headers").as_array()) {
      const auto& p = pair.as_array();
      request.headers.emplace_back(std::string(p.at(0).as_string()), std::string(p.at(1).as_string()));
    }
    log.push_back(std::move(request));
  }
  return log;
}

inline std::vector<std::string> request_lines(const std::vector<LoggedRequest>& log) {
  std::vector<std::string> lines;
  for (const auto& r : log) lines.push_back(r.method + " " + r.target);
  return lines;
}

// Points the station's store settings at `sim`.
inline void use_store(const StoreSimProcess& sim) {
  app::StoreConfig config;
  config.base_url = sim.base_url();
  config.token_page_path = kProductPage;
  config.referer_page_path = kProductPage;
  if (!sim.ca_file().empty()) config.ca_file = sim.ca_file();
  app::init_store_settings(config);
}

// A credentials file in a fresh temporary directory.
class CredentialsFile {
 public:
  CredentialsFile(const std::string& user = "demo", const std::string& password = "demo1234") {
    std::string pattern = (std::filesystem::temp_directory_path() / "store_creds_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::ofstream(path()) << "{\"password\":\"" << password << "\",\"username\":\"" << user << "\"}\n";
  }
  ~CredentialsFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path() const { return (dir_ / "credentials.json").string(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// One plain-HTTP simulator for the whole suite; every test starts from a reset store.
class StoreSimTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = std::make_unique<StoreSimProcess>(); }
  static void TearDownTestSuite() { sim_.reset(); }
  void SetUp() override {
    sim().post("/__sim/reset");
    use_store(sim());
  }
  static StoreSimProcess& sim() { return *sim_; }

  static inline std::unique_ptr<StoreSimProcess> sim_;
};

// Submits one cart line: "added", or the reason the store client gives for not adding it.
inline std::string add_line(store::Session session, store::CartLine line, std::optional<app::Credentials> credentials) {
  auto added = run_coroutine(store::handle_add_item(std::move(line), std::move(session), std::move(credentials)));
  if (added.kind == store::AddOutcome::Kind::unchecked) return "unchecked: " + added.reason;
  return added.added() ? std::string("added") : added.reason;
}

}  // namespace kestrion::test
