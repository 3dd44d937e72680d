// HttpClient on libcurl: a shared, locked cookie jar, browser-like redirects, a pool of handles.
#include "store/http_client.hpp"

#include "app/ascii.hpp"
#include "app/runtime.hpp"
#include "store/cookies.hpp"

#include <curl/curl.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <array>
#include <chrono>
#include <mutex>

namespace kestrion::store {
namespace {

constexpr int kMaxRedirects = 10;
constexpr long kIdleConnectionSeconds = 90;
// TCP keep-alive probes find a connection that died silently (a dropped NAT entry) while it
// waits in the pool or between the bytes of a slow answer.
constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 10;

using app::ascii_iequals;

bool has_header(const HeaderList& headers, std::string_view name) {
  for (const auto& header : headers)
    if (ascii_iequals(header.first, name)) return true;
  return false;
}

void drop_header(HeaderList& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& header) { return ascii_iequals(header.first, name); });
}

std::string origin_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  return std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_host_and_port());
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// What one transfer (one hop) collects through libcurl's callbacks.
struct HopState {
  CURL* handle = nullptr;
  // When a byte last came from the store (or went to it), and the silence allowed.
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  std::chrono::seconds stall_limit{60};
  curl_off_t uploaded = 0;
  bool stalled = false;
  bool headers_complete = false;  // the header block of a final (non-1xx) response is in
  std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HopState*>(user);
  state->last_activity = std::chrono::steady_clock::now();
  state->body.append(data, size * count);
  return size * count;
}

// Header bytes show that the store is alive, and the blank line ends a response's header block;
// the fields themselves are read from libcurl once the transfer is over (response_headers).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<HopState*>(user);
  state->last_activity = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    // An interim 1xx answer may come before the final one.
    long status = 0;
    curl_easy_getinfo(state->handle, CURLINFO_RESPONSE_CODE, &status);
    state->headers_complete = status >= 200;
  }
  return size * count;
}

// The final response's fields in their order, as libcurl read them (folded lines joined, white
// space around a value trimmed; interim 1xx answers and trailers left out).
HeaderList response_headers(CURL* handle) {
  HeaderList headers;
  for (curl_header* field = nullptr; (field = curl_easy_nextheader(handle, CURLH_HEADER, -1, field));)
    headers.emplace_back(field->name, field->value);
  return headers;
}

// Called about once a second while a transfer runs. A transfer gives up when the program shuts
// down, and when nothing has come from the store for the allowed silence: header bytes count
// too, which libcurl's own low-speed limit leaves out, so a store that is slow to start its
// answer yet keeps sending is never cut off.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  if (app::shutting_down()) return 1;
  auto* state = static_cast<HopState*>(user);
  auto now = std::chrono::steady_clock::now();
  if (uploaded != state->uploaded) {
    state->uploaded = uploaded;
    state->last_activity = now;
  }
  if (now - state->last_activity >= state->stall_limit) {
    state->stalled = true;
    return 1;
  }
  return 0;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(ClientOptions options) : options_(std::move(options)) {}

  app::Result<void> init() {
    if (!options_.cookie_jar) return {};
    share_ = curl_share_init();
    if (!share_) return app::Error{"cannot create the cookie jar"};
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlHttpClient::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlHttpClient::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (auto data : {CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      if (CURLSHcode rc = curl_share_setopt(share_, CURLSHOPT_SHARE, data); rc != CURLSHE_OK)
        return app::Error{curl_share_strerror(rc)};
    }
    return {};
  }

  ~CurlHttpClient() override {
    for (CURL* handle : jar_handles_) curl_easy_cleanup(handle);
    for (CURL* handle : plain_handles_) curl_easy_cleanup(handle);
    if (share_) curl_share_cleanup(share_);
  }

  bool has_cookie_jar() const override { return share_ != nullptr; }

  std::string cookies_for(std::string_view url) override {
    if (!share_) return {};
    HandleLease lease(*this, true);
    if (!lease) return {};
    curl_slist* raw = nullptr;
    curl_easy_getinfo(lease.get(), CURLINFO_COOKIELIST, &raw);
    Slist lines(raw);
    std::vector<StoredCookie> jar;
    for (curl_slist* line = raw; line; line = line->next) {
      if (auto cookie = parse_cookie_line(line->data)) jar.push_back(std::move(*cookie));
    }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return cookie_header_for(jar, url, now.count());
  }

  TransferResult perform(const HttpRequest& request) override {
    // A request with its own Cookie header must carry that header only, yet the cookies the
    // store sets in answer still belong in the jar. libcurl would add the jar's cookies as a
    // second Cookie header, so such requests go through a handle with a private, emptied jar
    // whose catch is copied into the shared jar after each hop.
    bool own_cookie = has_header(request.headers, "Cookie");
    HandleLease lease(*this, share_ && !own_cookie);
    if (!lease) return failure("cannot create a transfer handle");
    bool capture = share_ && own_cookie;

    std::string method = request.method;
    std::string url = request.url;
    HeaderList headers = request.headers;
    std::optional<std::string> body = request.body;

    for (int hop = 0;; ++hop) {
      HopState state;
      CURL* handle = lease.get();
      state.handle = handle;
      state.stall_limit = std::chrono::seconds(options_.stall_seconds);
      std::array<char, CURL_ERROR_SIZE> error_text{};
      // The handle keeps its fixed options from its first use (see configure_handle); only
      // what belongs to this hop is set here.
      if (capture) curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
      Slist header_list = build_header_list(headers);
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
      if (method == "POST") {
        const std::string& data = body ? *body : empty_;
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, data.c_str());
      } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
      }
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text.data());
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &state);
      curl_easy_setopt(handle, CURLOPT_HEADERDATA, &state);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &state);
      curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, request.at_most_once ? 1L : 0L);

      CURLcode rc = curl_easy_perform(handle);
      // Nothing of this hop may outlive it inside the pooled handle.
      curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
      curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
      if (capture) copy_cookies_into_jar(handle);
      if (rc != CURLE_OK) {
        std::string description =
            state.stalled                      ? stalled_description(nullptr)
            : rc == CURLE_ABORTED_BY_CALLBACK  ? std::string("the program is shutting down")
            : rc == CURLE_OPERATION_TIMEDOUT   ? stalled_description(error_text.data())
            : error_text[0]                    ? std::string(error_text.data())
                                               : std::string(curl_easy_strerror(rc));
        // libcurl counts the request bytes it has written, also of a request that failed later.
        long request_bytes = 0;
        curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &request_bytes);
        return TransferResult{std::nullopt, TransportError{description, state.headers_complete,
                                                           hop > 0 || request_bytes > 0 || state.uploaded > 0}};
      }
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      char* location = nullptr;
      curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
      bool redirect = location && (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
      if (!redirect) {
        HttpResponse response;
        response.status = static_cast<int>(status);
        response.headers = response_headers(handle);
        response.body = std::move(state.body);
        response.url = std::move(url);
        return TransferResult{std::move(response), {}};
      }
      if (hop == kMaxRedirects) {
        // The first hop was answered: the store had the request.
        auto failed = failure("too many redirects (more than 10)");
        failed.error.request_sent = true;
        return failed;
      }
      std::string next(location);
      // As a browser does: 301/302 turn a POST into a GET, 303 turns anything into a GET;
      // the body and its type go with the method.
      if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        method = "GET";
        body.reset();
        drop_header(headers, "Content-Type");
        drop_header(headers, "Content-Length");
      }
      if (origin_of(next) != origin_of(url)) {
        // Another site: the store's host and session cookies stay behind.
        drop_header(headers, "Host");
        drop_header(headers, "Cookie");
      }
      url = std::move(next);
    }
  }

 private:
  // Borrows an idle handle of the wanted kind (or makes one) and gives it back afterwards.
  // The pool's mutex is held only to take or return a handle, never during a transfer.
  class HandleLease {
   public:
    HandleLease(CurlHttpClient& owner, bool shared) : owner_(owner), shared_(shared) {
      {
        std::lock_guard lock(owner_.pool_mutex_);
        auto& pool = shared_ ? owner_.jar_handles_ : owner_.plain_handles_;
        if (!pool.empty()) {
          handle_ = pool.back();
          pool.pop_back();
        }
      }
      if (!handle_) {
        handle_ = curl_easy_init();
        if (handle_) owner_.configure_handle(handle_, shared_);
      }
    }
    ~HandleLease() {
      if (!handle_) return;
      std::lock_guard lock(owner_.pool_mutex_);
      (shared_ ? owner_.jar_handles_ : owner_.plain_handles_).push_back(handle_);
    }
    HandleLease(const HandleLease&) = delete;
    HandleLease& operator=(const HandleLease&) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    CURL* get() const { return handle_; }

   private:
    CurlHttpClient& owner_;
    bool shared_;
    CURL* handle_ = nullptr;
  };

  // The options a handle keeps for its whole life. The cookie engine is switched on here, once:
  // libcurl 7.88 leaks a little each time CURLOPT_COOKIEFILE is set again after
  // curl_easy_reset(), so handles are never reset.
  void configure_handle(CURL* handle, bool shared) {
    if (share_) {
      if (shared) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
      // A handle with its own Cookie header keeps a private jar (emptied before each hop).
      curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    }
    // Redirects are followed hop by hop in perform(), not by libcurl: a private jar's catch goes
    // into the shared jar after every hop, and a request's own Host and Cookie stay behind.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // No time limit on a whole request: a slow store that keeps sending is waited for. A
    // connection that is not made in stall_seconds has failed; a transfer that then receives
    // nothing for that long has died (see on_progress).
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options_.stall_seconds);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, kIdleConnectionSeconds);
    if (options_.ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, options_.ca_file->c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  }

  std::string stalled_description(const char* curl_text) const {
    std::string text = "timed out: the store was silent for " + std::to_string(options_.stall_seconds) + " seconds";
    if (curl_text && *curl_text) text += " (" + std::string(curl_text) + ")";
    return text;
  }

  static TransferResult failure(std::string description) {
    return TransferResult{std::nullopt, TransportError{std::move(description), false}};
  }

  static Slist build_header_list(const HeaderList& headers) {
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
      std::string line = name + (value.empty() ? ";" : ": " + value);
      list = curl_slist_append(list, line.c_str());
    }
    // No "Expect: 100-continue" round trip before a body.
    list = curl_slist_append(list, "Expect:");
    return Slist(list);
  }

  // Moves what the private jar of `from` caught into the shared jar.
  void copy_cookies_into_jar(CURL* from) {
    curl_slist* raw = nullptr;
    curl_easy_getinfo(from, CURLINFO_COOKIELIST, &raw);
    Slist lines(raw);
    if (!raw) return;
    HandleLease jar(*this, true);
    if (!jar) return;
    for (curl_slist* line = raw; line; line = line->next) curl_easy_setopt(jar.get(), CURLOPT_COOKIELIST, line->data);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<CurlHttpClient*>(user)->locks_[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<CurlHttpClient*>(user)->locks_[static_cast<std::size_t>(data)].unlock();
  }

  ClientOptions options_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  std::mutex pool_mutex_;
  std::vector<CURL*> jar_handles_;
  std::vector<CURL*> plain_handles_;
  const std::string empty_;
};

}  // namespace

app::Result<std::shared_ptr<HttpClient>> make_http_client(const ClientOptions& options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return app::Error{curl_easy_strerror(global)};
  auto client = std::make_shared<CurlHttpClient>(options);
  if (auto ready = client->init(); !ready) return ready.error();
  return std::shared_ptr<HttpClient>(std::move(client));
}

}  // namespace kestrion::store
