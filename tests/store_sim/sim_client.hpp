// A plain HTTP client for driving the simulator in tests: libcurl, no redirects followed, cookies kept
// by hand so that tests see and choose exactly what travels.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kestrion::test {

// Sends one blocking request at a time through a single libcurl handle and returns what came back
// as a Reply. get and post both go through perform, which builds the Cookie header from the public
// jar, lets the two callbacks fill the Reply, and then writes received cookies back to the jar.
// Tests may edit the jar between requests. Redirects come back as ordinary replies, so a test
// follows them with another get.
struct Reply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      // HTTP header names are case-insensitive, so both sides are lowered; repeated headers stay
      // in order of arrival.
      if (lower(n) == lower(name)) out.push_back(v);
    }
    return out;
  }
  std::optional<std::string> header(const std::string& name) const {
    auto v = all(name);
    if (v.empty()) return std::nullopt;
    return v.front();
  }
  // The Set-Cookie line for `name`, if this reply sets it.
  std::optional<std::string> set_cookie(const std::string& name) const {
    for (const auto& line : all("Set-Cookie")) {
      // Matches only at the start of the line, and the "=" keeps a name from matching a longer one
      // that begins with it.
      if (line.rfind(name + "=", 0) == 0) return line;
    }
    return std::nullopt;
  }

  static std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
};

class SimClient {
 public:
  SimClient(std::string base_url, std::string ca_file = "") : base_(std::move(base_url)), ca_(std::move(ca_file)) {
    curl_ = curl_easy_init();
    if (!curl_) throw std::runtime_error("curl_easy_init failed");
  }
  ~SimClient() { curl_easy_cleanup(curl_); }
  SimClient(const SimClient&) = delete;
  SimClient& operator=(const SimClient&) = delete;

  // Cookies this client sends; updated from every Set-Cookie it receives.
  std::map<std::string, std::string> cookies;

  Reply get(const std::string& target, const std::vector<std::string>& headers = {}) {
    return perform("GET", target, headers, nullptr);
  }
  // The headers are taken by value so that the content type can be added without touching the
  // caller's list.
  Reply post(const std::string& target, const std::string& body, std::vector<std::string> headers = {}) {
    headers.push_back("Content-Type: application/x-www-form-urlencoded");
    return perform("POST", target, headers, &body);
  }
  CURLcode last_error() const { return last_error_; }
  // Connections opened by the last request (0 when a kept-alive one was reused).
  long last_new_connections() const {
    long n = -1;
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &n);
    return n;
  }

  static std::string encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes above 127 give a valid index into the hex digits; each byte of a
    // UTF-8 character is escaped separately.
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        // High half first: '&' is 0x26, so 2 and then 6 give "%26".
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    return out;
  }

 private:
  static size_t on_body(char* data, size_t size, size_t n, void* user) {
    static_cast<Reply*>(user)->body.append(data, size * n);
    // libcurl aborts the transfer when a callback returns any other count than it was given.
    return size * n;
  }
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    const auto colon = line.find(':');
    // Skips the status line and the blank line that ends the headers.
    if (colon != std::string::npos && line.rfind("HTTP/", 0) != 0) {
      std::string value = line.substr(colon + 1);
      // For an empty or all-space value the search gives npos, and the erase then clears the whole
      // string.
      value.erase(0, value.find_first_not_of(' '));
      static_cast<Reply*>(user)->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * n;
  }

  Reply perform(const char* method, const std::string& target, const std::vector<std::string>& headers,
                const std::string* body) {
    Reply reply;
    // Drops the options of the previous request but keeps open connections, so they can be reused;
    // every option must therefore be set again below.
    curl_easy_reset(curl_);
    const std::string url = base_ + target;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &SimClient::on_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &SimClient::on_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &reply);
    if (!ca_.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, ca_.c_str());
    curl_slist* list = nullptr;
    std::string cookie_header;
    for (const auto& [n, v] : cookies) cookie_header += (cookie_header.empty() ? "" : "; ") + n + "=" + v;
    if (!cookie_header.empty()) list = curl_slist_append(list, ("Cookie: " + cookie_header).c_str());
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    // libcurl does not copy the list, so it may be freed only after the transfer.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    if (body) {
      // This also makes the request a POST. The body is not copied, so it must outlive the
      // transfer; the explicit size lets it contain zero bytes.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    } else if (std::string(method) != "GET") {
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
    }
    last_error_ = curl_easy_perform(curl_);
    curl_slist_free_all(list);
    // A failed transfer gives status -1, which no HTTP reply has, and leaves the jar alone;
    // last_error tells the cause.
    if (last_error_ != CURLE_OK) {
      reply.status = -1;
      return reply;
    }
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
    for (const auto& line : reply.all("Set-Cookie")) {
      const auto eq = line.find('=');
      const auto semi = line.find(';');
      // Keeps name and value and drops the attributes: in "JSESSIONID=abc; Path=/" eq is 10 and
      // semi 14, so 14 - 10 - 1 = 3 characters are stored. Without a semicolon the value runs to
      // the end.
      if (eq != std::string::npos) cookies[line.substr(0, eq)] = line.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
    }
    return reply;
  }

  std::string base_;
  std::string ca_;
  CURL* curl_ = nullptr;
  CURLcode last_error_ = CURLE_OK;
};

}  // namespace kestrion::test
