// The store's rules: sessions and their cookies, form login with session rotation, anti-forgery tokens,
// per-account carts, the knobs and the request log.
#include "store_sim/store.hpp"

#include "store_sim/content_encoding.hpp"
#include "store_sim/form_fields.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace kestrion::store_sim {
namespace {

namespace json = boost::json;

constexpr std::string_view kHtml = "text/html;charset=UTF-8";
constexpr std::string_view kJson = "application/json;charset=UTF-8";
// 4294967295, the limit for one posted quantity and for a whole cart line. It is held in 64 bits
// so that adding two such values in add_line cannot overflow.
constexpr std::uint64_t kMaxQuantity = std::numeric_limits<std::uint32_t>::max();
// Applies to the fixed delay and to the jitter separately, so a pause can reach 120 seconds in
// total.
constexpr std::int64_t kMaxDelayMs = 60'000;

using boost::beast::iequals;

// All values of the headers named `name`, joined as one list would be.
std::string header_values(const HeaderList& headers, std::string_view name, std::string_view separator) {
  std::string out;
  for (const auto& [n, v] : headers) {
    // Header names are compared without regard to case, as HTTP requires. Two Cookie headers "a=1"
    // and "b=2" with the separator "; " give "a=1; b=2"; a name that does not occur gives an empty
    // string.
    if (!iequals(n, name)) continue;
    if (!out.empty()) out += separator;
    out += v;
  }
  return out;
}

// Each byte becomes two digits, so 16 bytes give 32 characters. If the random source fails, it
// throws instead of returning a predictable id; the exception ends that one connection and is
// logged by on_end.
std::string random_hex(std::size_t bytes) {
  std::array<unsigned char, 64> buf{};
  // The size is checked first, so RAND_bytes is never asked to write past the 64-byte buffer.
  if (bytes > buf.size() || RAND_bytes(buf.data(), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("no random bytes");
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    // The high half of the byte comes first: 0x3F is written as "3F".
    out += kDigits[buf[i] >> 4];
    out += kDigits[buf[i] & 15];
  }
  return out;
}

std::string lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Quantities are plain decimal digits that fit 32 bits.
std::optional<std::uint64_t> parse_quantity(std::string_view text) {
  // Ten digits are enough for the largest allowed value. Longer text is refused even if it is only
  // padded with zeros.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse must use up the whole text, so "5.0", "+5" and " 5" are refused. "4294967296" has
  // ten digits but exceeds the limit by one. "0" is accepted and left for add_to_cart to deal
  // with.
  if (ec != std::errc{} || end != text.data() + text.size() || value > kMaxQuantity) return std::nullopt;
  return value;
}

// True when the catalogue sells the product `code` in `unit`.
bool sells(const Catalogue& catalogue, std::string_view code, std::string_view unit) {
  const Product* product = catalogue.find(code);
  // A known product is not enough; it must also have the requested unit.
  return product != nullptr && product->find_unit(unit) != nullptr;
}

HttpResponse json_response(unsigned status, const json::value& body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(kJson));
  r.headers.emplace_back("Cache-Control", "no-cache, no-store, must-revalidate");
  r.body = json::serialize(body);
  return r;
}

HttpResponse control_error(unsigned status, std::string message) {
  return json_response(status, json::object{{"error", std::move(message)}});
}

// Uses the same member names that apply_knobs accepts, so a knob added to one needs adding to the
// other.
json::object knobs_json(const Knobs& k) {
  return json::object{{"refuse_login", k.refuse_login},
                      {"omit_token", k.omit_token},
                      {"omit_token_value", k.omit_token_value},
                      {"encoding", k.encoding},
                      {"add_to_cart_status", k.add_to_cart_status},
                      {"omit_cookie", k.omit_cookie},
                      {"delay_ms", k.delay_ms},
                      {"delay_jitter_ms", k.delay_jitter_ms},
                      {"delay_path", k.delay_path},
                      {"close_path", k.close_path},
                      {"login_alert", k.login_alert}};
}

// Applies a knobs object to a copy; the store takes it only when every member was valid.
std::optional<std::string> apply_knobs(const json::object& changes, Knobs& k) {
  // Members are applied one by one and the first bad one ends the loop, so k may be half changed
  // when a message is returned. nullopt means success; knobs not named in the object keep their
  // values.
  for (const auto& [key, value] : changes) {
    if (key == "refuse_login" || key == "omit_token" || key == "omit_token_value") {
      if (!value.is_bool()) return "\"" + std::string(key) + "\" must be true or false";
      (key == "refuse_login" ? k.refuse_login : key == "omit_token" ? k.omit_token : k.omit_token_value) =
          value.as_bool();
    } else if (key == "encoding") {
      if (!value.is_string() || value.as_string().empty()) return "\"encoding\" must be a non-empty text";
      k.encoding = std::string(value.as_string());
    } else if (key == "add_to_cart_status") {
      const auto* n = value.if_int64();
      const auto* u = value.if_uint64();
      // Boost.JSON stores an integer as int64 and turns to uint64 only above that range, where the
      // cast yields a negative number. Text and fractions such as 200.5 become -1. The range check
      // below then refuses all of these.
      const std::int64_t status = n ? *n : u ? static_cast<std::int64_t>(*u) : -1;
      if (status != 0 && (status < 100 || status > 599)) return "\"add_to_cart_status\" must be 0 or an HTTP status";
      k.add_to_cart_status = static_cast<unsigned>(status);
    } else if (key == "omit_cookie") {
      if (!value.is_string()) return "\"omit_cookie\" must be \"JSESSIONID\", \"ROUTEID\" or \"\"";
      const std::string name(value.as_string());
      // These are the two cookie names the store sets. The empty text turns the knob off.
      if (name != "JSESSIONID" && name != "ROUTEID" && !name.empty()) {
        return "\"omit_cookie\" must be \"JSESSIONID\", \"ROUTEID\" or \"\"";
      }
      k.omit_cookie = name;
    } else if (key == "delay_ms" || key == "delay_jitter_ms") {
      const auto* n = value.if_int64();
      const auto* u = value.if_uint64();
      // The same conversion as for the status: -1 stands for a value that is not an integer and
      // fails the lower bound.
      const std::int64_t ms = n ? *n : u ? static_cast<std::int64_t>(*u) : -1;
      if (ms < 0 || ms > kMaxDelayMs) return "\"" + std::string(key) + "\" must be 0 to 60000 milliseconds";
      (key == "delay_ms" ? k.delay_ms : k.delay_jitter_ms) = static_cast<unsigned>(ms);
    } else if (key == "delay_path" || key == "close_path") {
      // A path as the request line carries it, without the query; "" means every path (delay) or none (close).
      if (!value.is_string() || (!value.as_string().empty() && !value.as_string().starts_with("/"))) {
        return "\"" + std::string(key) + "\" must be \"\" or a path beginning with /";
      }
      (key == "delay_path" ? k.delay_path : k.close_path) = std::string(value.as_string());
    } else if (key == "login_alert") {
      if (!value.is_string()) return "\"login_alert\" must be a text";
      k.login_alert = std::string(value.as_string());
    } else {
      // An unknown name is refused instead of skipped, so a misspelt knob does not pass unnoticed.
      return "unknown knob \"" + std::string(key) + "\"";
    }
  }
  return std::nullopt;
}

}  // namespace

std::string new_session_id() { return random_hex(16); }

std::string new_csrf_token() {
  std::string h = lower(random_hex(16));
  // Shape it as a version 4 UUID, as the store's token generator does.
  h[12] = '4';
  // This digit may only be 8, 9, a or b, so its two lowest bits are kept and select one of the
  // four. For example 'e' is 14, 14 & 3 is 2, and the result is 'a'.
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
  // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12, which makes 36 characters with the
  // dashes.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

Store::Store(StoreConfig config) : config_(std::move(config)) {}

// Looks a cart up without creating one, so merely viewing a cart leaves carts_ unchanged. The
// static empty vector gives users without a cart something lasting to refer to.
const std::vector<CartLine>& Store::cart_of(const std::string& user) const {
  static const std::vector<CartLine> kEmpty;
  const auto it = carts_.find(user);
  return it == carts_.end() ? kEmpty : it->second;
}

std::chrono::milliseconds Store::delay_for(const HttpRequest& request) {
  const auto path = split_target(request.target).first;
  // Control requests are never delayed, so the knobs can still be changed quickly while the store
  // is slow. A non-empty delay_path must equal the whole path, with the query left out.
  if (path.starts_with("/__sim/") || (!knobs_.delay_path.empty() && path != knobs_.delay_path)) {
    return std::chrono::milliseconds{0};
  }
  unsigned ms = knobs_.delay_ms;
  if (knobs_.delay_jitter_ms > 0) {
    // Both ends are included: a delay of 100 with a jitter of 50 gives 100 to 150 milliseconds.
    // Each call draws a new number, so the server asks just once per request.
    ms += std::uniform_int_distribution<unsigned>{0, knobs_.delay_jitter_ms}(jitter_random_);
  }
  return std::chrono::milliseconds{ms};
}

// The path must match exactly: a close_path of "/cart" does not affect "/cart/addIndividualList".
bool Store::drops(const HttpRequest& request) {
  const auto path = split_target(request.target).first;
  return !knobs_.close_path.empty() && path == knobs_.close_path;
}

void Store::record(const HttpRequest& request) {
  // Leaving control requests out means that reading the log does not change it. Other requests are
  // kept in full, body included, until a reset.
  if (split_target(request.target).first.starts_with("/__sim/")) return;
  log_.push_back({request.method, request.target, request.headers, request.body});
}

// Expects the server to have called record, delay_for and drops already; none of that happens
// here. Control requests branch off before the visitor lookup, so they neither start a session nor
// set cookies.
HttpResponse Store::answer(const HttpRequest& request) {
  const auto [path, query] = split_target(request.target);
  if (path.starts_with("/__sim/")) return handle_control(request, path, query);
  return handle_store(request);
}

// The returned visitor holds a pointer into sessions_, valid only while that entry exists. An id
// the store does not know leaves the pointer null, just as if no cookie had been sent.
Store::Visitor Store::find_visitor(const HttpRequest& request) {
  Visitor v;
  // Every Cookie header counts; for a repeated name the first one wins, as servlet containers read it.
  const Fields cookies = parse_cookies(header_values(request.headers, "Cookie", "; "));
  if (const auto id = field(cookies, "JSESSIONID")) {
    if (const auto it = sessions_.find(*id); it != sessions_.end()) {
      v.session_id = *id;
      v.session = &it->second;
    }
  }
  // Only the presence of the cookie matters; its value is not compared with route_id_.
  v.has_route = field(cookies, "ROUTEID").has_value();
  return v;
}

Store::Session& Store::new_session(Visitor& visitor) {
  std::string id = new_session_id();
  // The id is copied as the key here before it is moved into the visitor below. The visitor then
  // points at the new entry, and a previous session, if there was one, is not removed by this
  // method.
  Session& s = sessions_[id];
  s.csrf_token = new_csrf_token();
  visitor.session_id = std::move(id);
  visitor.session = &s;
  return s;
}

// Works without a session too, giving a logged-out context with an empty token. Since it copies
// the session's state, it must be called after new_session for the page's forms to carry the right
// token.
PageContext Store::page_context(const Visitor& visitor) const {
  PageContext ctx;
  if (visitor.session) {
    ctx.logged_in = visitor.session->user.has_value();
    ctx.user_name = visitor.session->user.value_or("");
    ctx.csrf_token = visitor.session->csrf_token;
  }
  // omit_token takes precedence when both token knobs are set.
  ctx.token_markup = knobs_.omit_token         ? TokenMarkup::Omitted
                     : knobs_.omit_token_value ? TokenMarkup::WithoutValue
                                               : TokenMarkup::Normal;
  return ctx;
}

HttpResponse Store::html(unsigned status, std::string body) const {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::string(kHtml));
  r.headers.emplace_back("Content-Language", "en");
  // The pages contain the session's token and the user's name, so caches are told not to keep
  // them.
  r.headers.emplace_back("Cache-Control", "no-cache, no-store, max-age=0, must-revalidate");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("X-Frame-Options", "SAMEORIGIN");
  r.body = std::move(body);
  return r;
}

HttpResponse Store::redirect(std::string location) const {
  HttpResponse r;
  r.status = 302;
  r.headers.emplace_back("Location", std::move(location));
  r.headers.emplace_back("Content-Language", "en");
  return r;
}

// With the omit_cookie knob naming this cookie, the answer goes out without it and nothing else
// changes. The knob's empty default matches neither cookie.
void Store::set_cookie(HttpResponse& response, std::string_view name, std::string_view value) const {
  if (knobs_.omit_cookie == name) return;
  std::string c = std::string(name) + "=" + std::string(value) + "; Path=/";
  // Clients do not return a Secure cookie over plain HTTP, so setting it without TLS would lose
  // the session on the next request.
  if (config_.tls) c += "; Secure";
  c += "; HttpOnly";
  response.headers.emplace_back("Set-Cookie", std::move(c));
}

// The session cookie goes out only when this request created the session, the route cookie only
// when the client sent none. A returning client with both gets no Set-Cookie.
void Store::add_visitor_cookies(HttpResponse& response, const Visitor& visitor, bool new_session) const {
  if (new_session) set_cookie(response, "JSESSIONID", visitor.session_id);
  if (!visitor.has_route) set_cookie(response, "ROUTEID", route_id_);
}

// The two form posts are answered first because they must be checked against the session the
// client brought. Everything else may create a session, then picks an answer by path, and gets its
// cookies at the end.
HttpResponse Store::handle_store(const HttpRequest& request) {
  const auto [path, query] = split_target(request.target);
  Visitor visitor = find_visitor(request);
  const bool is_get = request.method == "GET" || request.method == "HEAD";

  if (request.method == "POST" && path == "/j_spring_security_check") {
    HttpResponse r = login(request, visitor);
    // Only the route cookie is added here, since a successful login has already set its own
    // session cookie.
    if (!visitor.has_route) set_cookie(r, "ROUTEID", route_id_);
    return r;
  }
  if (request.method == "POST" && path == "/cart/addIndividualList") {
    HttpResponse r = add_to_cart(request, visitor);
    if (!visitor.has_route) set_cookie(r, "ROUTEID", route_id_);
    return r;
  }

  // Every page a browser loads starts a session when it has none.
  const bool created = visitor.session == nullptr;
  // From here on visitor.session is never null, which the logout branch and the token in the pages
  // rely on.
  if (created) new_session(visitor);

  HttpResponse r;
  // Checked before the paths, so a POST to an unknown path gets 405 and not 404.
  if (!is_get) {
    r = html(405, render_error_page(page_context(visitor), 405, "Request method '" + request.method + "' is not supported."));
    r.headers.emplace_back("Allow", "GET, HEAD");
  } else if (path == "/" ) {
    r = html(200, render_home_page(page_context(visitor), config_.catalogue));
  } else if (path == "/login") {
    const Fields q = parse_form(query);
    // Only the exact value "true" shows the alert, which is what the redirect of a refused login
    // carries.
    r = html(200, render_login_page(page_context(visitor), field(q, "error") == "true", knobs_.login_alert));
  } else if (path == "/logout") {
    // Only the user is removed. The session keeps its id and token, and the cart stays in carts_
    // under the user's name for the next login.
    visitor.session->user.reset();
    r = redirect("/");
  } else if (path == "/some_authenticated_page" || path == "/my-account") {
    r = html(200, render_account_page(page_context(visitor)));
  } else if (path == "/cart") {
    r = cart_page(request, visitor);
  } else if (path == config_.token_page || path == config_.referer_page || path.starts_with("/p/")) {
    // A configured page outside /p/ names no product and searches with an empty code. The prefix
    // is three characters long, so "/p/123" gives "123".
    const std::string_view code = path.starts_with("/p/") ? path.substr(3) : std::string_view{};
    const Product* product = config_.catalogue.find(code);
    // The check for an empty catalogue protects the call to front() below. Other /p/ paths with an
    // unknown code stay without a product and get the 404.
    if (!product && (path == config_.token_page || path == config_.referer_page) && !config_.catalogue.products().empty()) {
      // A configured product page always shows a product, even when its path names none.
      product = &config_.catalogue.products().front();
    }
    r = product ? html(200, render_product_page(page_context(visitor), product, path))
                : html(404, render_product_page(page_context(visitor), nullptr, path));
  } else {
    r = html(404, render_error_page(page_context(visitor), 404, "We are sorry, the page you requested cannot be found."));
  }
  // Done once for every branch above, so redirects and error answers also tell the client about a
  // newly created session.
  add_visitor_cookies(r, visitor, created);
  return r;
}

// Checks the token first and the credentials second. Neither refusal touches the session, so after
// a wrong password the same session and token can be used for another try.
HttpResponse Store::login(const HttpRequest& request, Visitor& visitor) {
  const Fields form = parse_form(request.body);
  const auto token = field(form, "CSRFToken");
  // The anti-forgery check runs before authentication: a stale or missing token is refused outright.
  if (!visitor.session || !token || *token != visitor.session->csrf_token) {
    // The session may be null here. The error page then shows a logged-out visitor, and no session
    // is started for it.
    PageContext ctx = page_context(visitor);
    return html(403, render_error_page(ctx, 403, "Invalid CSRF token: your session may have expired. Please reload the page."));
  }
  const auto user = field(form, "j_username");
  const auto password = field(form, "j_password");
  // A missing field is an empty optional, which equals no text, not even an empty one. With
  // refuse_login set, correct credentials get the same redirect as wrong ones.
  const bool accepted = !knobs_.refuse_login && user == config_.user && password == config_.password;
  if (!accepted) return redirect("/login?error=true");

  // A login starts a new session (a new id and a new token), so an id known before the login is worthless after it.
  sessions_.erase(visitor.session_id);
  // The erase above has left visitor.session pointing at a destroyed entry. new_session replaces
  // the pointer and the id, so nothing may use the visitor's session between these two lines.
  Session& s = new_session(visitor);
  s.user = *user;
  HttpResponse r = redirect("/");
  set_cookie(r, "JSESSIONID", visitor.session_id);
  return r;
}

HttpResponse Store::add_to_cart(const HttpRequest& request, Visitor& visitor) {
  // Comes before all other checks, so the chosen status is sent even without a token or login, and
  // nothing is added to a cart.
  if (knobs_.add_to_cart_status != 0) {
    return json_response(knobs_.add_to_cart_status,
                         json::object{{"status", knobs_.add_to_cart_status}, {"error", "answer set by the test knob"}});
  }
  const Fields form = parse_form(request.body);
  const auto token = field(form, "CSRFToken");
  // The checks run in the order 403 for the token, 401 for the login, 400 for the fields. After
  // /__sim/expire the session and its token still exist, so a client sees the 401 and not the 403.
  if (!visitor.session || !token || *token != visitor.session->csrf_token) {
    return json_response(403, json::object{{"status", 403}, {"error", "Forbidden"}, {"message", "Invalid CSRF token"}});
  }
  if (!visitor.session->user) {
    return json_response(401, json::object{{"status", 401}, {"error", "Unauthorized"}, {"message", "Login required"}});
  }
  const auto code = field(form, "productList[0].productCode");
  const auto unit = field(form, "productList[0].unit");
  const auto qty_text = field(form, "productList[0].qty");
  // A missing quantity and a malformed one both end up as nullopt and get the same 400.
  const auto qty = qty_text ? parse_quantity(*qty_text) : std::nullopt;
  if (!code || code->empty() || !unit || !qty) {
    return json_response(400, json::object{{"status", 400}, {"error", "Bad Request"},
                                           {"message", "productList[0] needs productCode, unit and a quantity"}});
  }
  const std::uint64_t quantity = qty.value_or(0);  // (value_or: GCC 12 misreads *qty as unset here)
  if (!config_.add_unknown_codes && !sells(config_.catalogue, *code, *unit)) {
    // The store's own answer to a line it cannot sell: an ordinary 200 whose content says so, and
    // nothing added. Only the cart tells a client that nothing arrived.
    const CartTotals totals = cart_totals(cart_of(*visitor.session->user), config_.catalogue);
    return json_response(200, json::object{{"cartCode", "00012345"},
                                           {"productCode", *code},
                                           {"unit", *unit},
                                           {"quantityAdded", 0},
                                           {"cartTotalItems", totals.item_count},
                                           {"statusCode", "productNotFound"},
                                           {"errorMessage", "Product not found"}});
  }
  // A quantity of 0 is a valid request: it gets a 200 with quantityAdded 0, but no line is
  // created.
  if (quantity > 0) {
    add_line(*visitor.session->user, CartLine{*code, *unit, quantity, field(form, "productList[0].addedDate").value_or("")});
  }
  // Computed after add_line so that the count includes the new line.
  const CartTotals totals = cart_totals(cart_of(*visitor.session->user), config_.catalogue);
  return json_response(200, json::object{{"cartCode", "00012345"},
                                         {"productCode", *code},
                                         {"unit", *unit},
                                         {"quantityAdded", quantity},
                                         {"cartTotalItems", totals.item_count}});
}

// Creates the user's cart on first use. A line is identified by code and unit together, so the
// same product in another unit becomes a line of its own, while a repeat is merged into the
// existing one.
void Store::add_line(const std::string& user, CartLine line) {
  auto& lines = carts_[user];
  for (auto& existing : lines) {
    if (existing.code == line.code && existing.unit == line.unit) {
      // A sum above the limit is capped: 4294967295 plus 5 stays 4294967295. The later date
      // replaces the earlier one, even when it is empty.
      existing.qty = std::min(existing.qty + line.qty, kMaxQuantity);
      existing.added_date = std::move(line.added_date);
      return;
    }
  }
  lines.push_back(std::move(line));
}

// Without a login the answer is a redirect, and the encoding knob has no effect on it.
HttpResponse Store::cart_page(const HttpRequest& request, Visitor& visitor) {
  if (!visitor.session || !visitor.session->user) return redirect("/login");
  HttpResponse r = html(200, render_cart_page(cart_of(*visitor.session->user), config_.catalogue, page_context(visitor)));
  // Added to every cart page, compressed or not, because the body can depend on what the client
  // accepts and a cache must keep the variants apart.
  r.headers.emplace_back("Vary", "Accept-Encoding");

  const std::string accept = header_values(request.headers, "Accept-Encoding", ", ");
  // A copy, because the suffix is cut off below and the knob must keep its full text for the next
  // request.
  std::string coding = knobs_.encoding;
  // "<coding>-corrupt" sends the coding's body cut in half, as a connection dropped mid-body would.
  const bool corrupt = coding.ends_with("-corrupt");
  // Removes the eight characters of the suffix: "gzip-corrupt" becomes "gzip".
  if (corrupt) coding.resize(coding.size() - std::string_view("-corrupt").size());
  if (coding == "auto") {
    // Prefers gzip, then deflate, then the plain page. Brotli is used only when the knob names it.
    coding = accepts_encoding(accept, "gzip") ? "gzip" : accepts_encoding(accept, "deflate") ? "deflate" : "identity";
  }
  // "deflate-raw" is raw DEFLATE under the label "deflate", as many servers send it.
  const std::string label = coding == "deflate-raw" ? "deflate" : coding;
  if (coding == "gzip" || coding == "deflate" || coding == "deflate-raw" || coding == "br") {
    // A client that does not accept the chosen coding gets the plain page with no
    // Content-Encoding, whatever the knob says.
    if (!accepts_encoding(accept, label)) return r;
    // The HTTP coding "deflate" means the zlib format, hence zlib_compress for it, while raw
    // DEFLATE comes from deflate_compress in the last branch.
    r.body = coding == "gzip"      ? gzip_compress(r.body)
             : coding == "deflate" ? zlib_compress(r.body)
             : coding == "br"      ? brotli_compress(r.body)
                                   : deflate_compress(r.body);
    // The cut happens before to_beast_response computes Content-Length, so the HTTP message itself
    // is complete and only decoding its body fails.
    if (corrupt) r.body.resize(r.body.size() / 2);
    r.headers.emplace_back("Content-Encoding", label);
  } else if (coding != "identity") {
    // Any other label travels over the plain bytes, to show how a client copes with an encoding it cannot read.
    r.headers.emplace_back("Content-Encoding", coding);
  }
  return r;
}

// Each endpoint is matched by path and method together. Since HEAD does not count as GET here, a
// HEAD request to a known endpoint ends in the 405 below.
HttpResponse Store::handle_control(const HttpRequest& request, std::string_view path, std::string_view query) {
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  if (path == "/__sim/requests" && get) {
    json::array out;
    for (const auto& r : log_) {
      json::array headers;
      // Headers are written as name and value pairs in an array, because a JSON object would lose
      // repeated names.
      for (const auto& [n, v] : r.headers) headers.push_back(json::array{json::string(n), json::string(v)});
      out.push_back(json::object{{"method", r.method}, {"target", r.target}, {"headers", std::move(headers)}, {"body", r.body}});
    }
    return json_response(200, out);
  }
  // Clears the log, carts, sessions and knobs but leaves the configuration alone. A client that
  // still sends an old session cookie is treated as new and gets another session with its next
  // page.
  if (path == "/__sim/reset" && post) {
    log_.clear();
    carts_.clear();
    sessions_.clear();
    knobs_ = Knobs{};
    return json_response(200, json::object{{"reset", true}});
  }
  if (path == "/__sim/knobs" && (get || post)) {
    if (post) {
      boost::system::error_code ec;
      // An empty body counts as an empty object, so such a POST changes nothing and returns the
      // current knobs. With ec passed in, a syntax error is reported through it and not thrown.
      json::value body = json::parse(request.body.empty() ? std::string_view("{}") : std::string_view(request.body), ec);
      if (ec || !body.is_object()) return control_error(400, "the knobs must be a JSON object");
      // The changes go into a copy that replaces knobs_ only after all of them were accepted, so a
      // refused request leaves the knobs as they were.
      Knobs next = knobs_;
      if (auto problem = apply_knobs(body.as_object(), next)) return control_error(400, *problem);
      knobs_ = std::move(next);
    }
    return json_response(200, knobs_json(knobs_));
  }
  if (path == "/__sim/expire" && post) {
    // Counts only sessions that had a user. The sessions, their tokens and the carts remain, so a
    // client keeps a valid cookie but has to log in again.
    std::size_t ended = 0;
    for (auto& [id, s] : sessions_) {
      if (s.user) ++ended;
      s.user.reset();
    }
    return json_response(200, json::object{{"expired", ended}});
  }
  if (path == "/__sim/cart" && get) {
    const Fields q = parse_form(query);
    // Without a user in the query the configured account is shown. A user with no cart gives an
    // empty list, not an error.
    const std::string user = field(q, "user").value_or(config_.user);
    json::array lines;
    for (const auto& l : cart_of(user)) {
      lines.push_back(json::object{{"code", l.code}, {"unit", l.unit}, {"qty", l.qty}, {"addedDate", l.added_date}});
    }
    return json_response(200, json::object{{"lines", std::move(lines)}});
  }
  // Reached by a known endpoint only when its method did not fit. The list must name the same
  // paths as the branches above, or a wrong method would be answered with 404.
  if (path == "/__sim/requests" || path == "/__sim/reset" || path == "/__sim/knobs" || path == "/__sim/expire" ||
      path == "/__sim/cart") {
    return control_error(405, "method not allowed");
  }
  return control_error(404, "no such control endpoint");
}

}  // namespace kestrion::store_sim
