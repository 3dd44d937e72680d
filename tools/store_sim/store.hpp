// The store's working, apart from any socket: sessions, logins, tokens, carts, test knobs and the
// request log. The server turns each HTTP request into an HttpRequest and writes back the HttpResponse.
#pragma once

#include "store_sim/cart_page.hpp"
#include "store_sim/catalogue.hpp"
#include "store_sim/pages.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrion::store_sim {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;
  HeaderList headers;  // names and order exactly as received
  std::string body;
};

struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;  // in the order they are to be written; Content-Length is the server's
  std::string body;
};

struct StoreConfig {
  std::string user = "demo";
  std::string password = "demo1234";
  std::string token_page = "/p/84-1008EA";
  std::string referer_page = "/p/84-1008EA";
  Catalogue catalogue = Catalogue::builtin();
  bool tls = false;  // cookies carry Secure over TLS
  // Adds lines the catalogue does not sell (an unknown code, or a unit the product is not sold
  // in) instead of answering that the product was not found.
  bool add_unknown_codes = false;
};

// Test knobs, all off by default; set through POST /__sim/knobs.
struct Knobs {
  bool refuse_login = false;      // every login is refused
  bool omit_token = false;        // pages carry no CSRFToken input
  bool omit_token_value = false;  // the CSRFToken input has no value attribute
  std::string encoding = "auto";  // cart page: auto|identity|gzip|deflate, or any other label sent over raw bytes
  unsigned add_to_cart_status = 0;  // 0 = normal; else the add-to-cart endpoint answers this status
  std::string omit_cookie;          // "JSESSIONID" or "ROUTEID": never set that cookie
  // A slow store: each store request on `delay_path` ("" = every store path) waits `delay_ms` plus a
  // random 0..`delay_jitter_ms` before it is handled. Other connections are served meanwhile.
  unsigned delay_ms = 0;
  unsigned delay_jitter_ms = 0;
  std::string delay_path;
  // A store that drops connections: a request on `close_path` ("" = off) is recorded but not carried
  // out, and the connection is closed without an answer.
  std::string close_path;
  // The alert of the login page after a refused login ("" = "Your username or password was
  // incorrect."), e.g. a locked account's.
  std::string login_alert;
};

class Store {
 public:
  explicit Store(StoreConfig config);

  // Answers one request: a store page, the add-to-cart endpoint, or a control endpoint under "/__sim/".
  // Every request except the control ones is recorded first.
  HttpResponse handle(const HttpRequest& request) {
    record(request);
    return answer(request);
  }
  // The two halves of handle(), for a server that holds a request between its arrival and its answer.
  void record(const HttpRequest& request);
  HttpResponse answer(const HttpRequest& request);

  // How long the server waits before handling this request (the delay knobs); zero for control requests.
  std::chrono::milliseconds delay_for(const HttpRequest& request);
  // True when the close knob names this request's path: the server ends the connection instead of
  // answering.
  bool drops(const HttpRequest& request);

  const Knobs& knobs() const { return knobs_; }
  const std::vector<CartLine>& cart_of(const std::string& user) const;

 private:
  struct Session {
    std::optional<std::string> user;  // set while logged in
    std::string csrf_token;
  };
  struct Visitor {
    std::string session_id;  // empty when the request named no known session
    Session* session = nullptr;
    bool has_route = false;
  };

  HttpResponse handle_store(const HttpRequest& request);
  HttpResponse handle_control(const HttpRequest& request, std::string_view path, std::string_view query);

  HttpResponse login(const HttpRequest& request, Visitor& visitor);
  HttpResponse add_to_cart(const HttpRequest& request, Visitor& visitor);
  HttpResponse cart_page(const HttpRequest& request, Visitor& visitor);

  Visitor find_visitor(const HttpRequest& request);
  Session& new_session(Visitor& visitor);
  PageContext page_context(const Visitor& visitor) const;
  HttpResponse html(unsigned status, std::string body) const;
  HttpResponse redirect(std::string location) const;
  void set_cookie(HttpResponse& response, std::string_view name, std::string_view value) const;
  // Adds the session and route cookies a visitor without them is given.
  void add_visitor_cookies(HttpResponse& response, const Visitor& visitor, bool new_session) const;
  void add_line(const std::string& user, CartLine line);

  struct LoggedRequest {
    std::string method, target;
    HeaderList headers;
    std::string body;
  };

  StoreConfig config_;
  Knobs knobs_;
  std::map<std::string, Session> sessions_;
  std::map<std::string, std::vector<CartLine>> carts_;
  std::vector<LoggedRequest> log_;
  std::string route_id_ = ".1";
  std::mt19937 jitter_random_{std::random_device{}()};
};

// A fresh random identifier: 32 upper-case hex digits, like a servlet container's session id.
std::string new_session_id();
// A fresh random anti-forgery token in UUID form.
std::string new_csrf_token();

}  // namespace kestrion::store_sim
