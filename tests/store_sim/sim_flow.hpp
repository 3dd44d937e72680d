// Steps of a browser's visit to the simulator, shared by the simulator's tests.
#pragma once

#include "store_sim/html_query.hpp"
#include "store_sim/sim_client.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace kestrion::test {

// The first CSRFToken input's value, or nullopt when there is none (or it has no value).
inline std::optional<std::string> page_token(const std::string& html) {
  HtmlDocument doc(html);
  auto inputs = doc.select("input[name='CSRFToken']");
  if (inputs.empty() || !HtmlDocument::has_attribute(inputs.front(), "value")) return std::nullopt;
  return HtmlDocument::attribute(inputs.front(), "value");
}

// "true", "false" or "" (no flag), read as the station reads it: the first match only.
inline std::string login_flag(const std::string& html) {
  static const std::regex flag(R"(ACC\.user\.isLoggedIn = (true|false);)");
  std::smatch m;
  return std::regex_search(html, m, flag) ? m[1].str() : "";
}

inline std::string login_form(const std::string& user, const std::string& password, const std::string& token) {
  return "j_username=" + SimClient::encode(user) + "&j_password=" + SimClient::encode(password) +
         "&CSRFToken=" + SimClient::encode(token);
}

inline std::string add_form(const std::string& code, const std::string& unit, const std::string& qty,
                            const std::string& token, const std::string& date = "2026-12-16T14:43:53.012500+00:00") {
  return "productList%5B0%5D.qty=" + SimClient::encode(qty) + "&productList%5B0%5D.productCode=" + SimClient::encode(code) +
         "&productList%5B0%5D.unit=" + SimClient::encode(unit) + "&productList%5B0%5D.addedDate=" + SimClient::encode(date) +
         "&CSRFToken=" + SimClient::encode(token);
}

// GET /login, POST the form, follow the redirect; returns the token of the token page afterwards.
inline std::string log_in(SimClient& client, const std::string& user = "demo", const std::string& password = "demo1234") {
  Reply page = client.get("/login");
  EXPECT_EQ(page.status, 200);
  auto token = page_token(page.body);
  EXPECT_TRUE(token.has_value());
  Reply posted = client.post("/j_spring_security_check", login_form(user, password, token.value_or("")));
  EXPECT_EQ(posted.status, 302);
  Reply landing = client.get(posted.header("Location").value_or("/"));
  EXPECT_EQ(login_flag(landing.body), "true");
  return page_token(client.get("/p/84-1008EA").body).value_or("");
}

}  // namespace kestrion::test
