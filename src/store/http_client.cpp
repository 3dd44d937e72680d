// HttpClient helpers: header look-up, the blocking-pool bridge, status texts.
#include "store/http_client.hpp"

#include "app/runtime.hpp"

#include <algorithm>

namespace kestrion::store {

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
          return lower(a) == lower(b);
        }))
      return std::string_view(value);
  }
  return std::nullopt;
}

namespace {

struct Transfer {
  std::shared_ptr<HttpClient> client;
  HttpRequest request;
};

boost::asio::awaitable<TransferResult> perform_transfer(std::shared_ptr<Transfer> transfer) {
  co_return transfer->client->perform(transfer->request);
}

}  // namespace

// The transfer travels in a shared_ptr rather than in a closure: g++ 12 destroys the captures
// of a closure passed by value into a coroutine twice, so app::run_blocking cannot carry it.
boost::asio::awaitable<TransferResult> send(std::shared_ptr<HttpClient> client, HttpRequest request) {
  auto transfer = std::make_shared<Transfer>(Transfer{std::move(client), std::move(request)});
  co_return co_await boost::asio::co_spawn(app::Runtime::current().blocking(), perform_transfer(std::move(transfer)),
                                           boost::asio::use_awaitable);
}

std::string status_text(int status) {
  static constexpr std::pair<int, const char*> reasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"}};
  for (const auto& [code, reason] : reasons)
    if (code == status) return std::to_string(status) + " " + reason;
  return std::to_string(status);
}

}  // namespace kestrion::store
