// The pure parts of the front end: rest-of-path rule, content types, address splitting, header
// block, embedded files, and route selection without sockets.
#include "frontend/content_type.hpp"
#include "frontend/embedded_assets.hpp"
#include "frontend/listen_address.hpp"
#include "frontend/http_date.hpp"
#include "frontend/response_head.hpp"
#include "frontend/routes.hpp"
#include "frontend/safe_path.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kestrion::frontend {
namespace {

// Runs the socket-free functions of the front end, mostly over tables of inputs and expected
// results, printing the failing row's input. Most checks use EXPECT, so one bad row does not hide
// the rows after it; ASSERT appears where the next lines dereference an optional. Embedded files
// and route bodies are compared with the page files read from under SOURCE_DIR, so those tests
// need the source tree at run time. The tests share no mutable state and may run in any order.
std::string read_source_file(const std::string& relative) {
  // Binary mode prevents line-end translation on Windows, which would make the text differ from
  // the embedded bytes.
  std::ifstream in(std::filesystem::path(SOURCE_DIR) / relative, std::ios::binary);
  // A file that cannot be opened gives an empty string, not an error, so a wrong SOURCE_DIR shows
  // up as a content mismatch in the caller.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using Segments = std::vector<std::string>;

// An empty list and nothing are different outcomes: "" and ".." succeed with no segments, while
// ".hidden" is refused.
struct PathCase {
  std::string rest;
  std::optional<Segments> expected;  // nothing: the conversion fails (422)
};

// The rules apply to decoded segments: "%2e%2e" acts as ".." and "%2Ehidden" is refused like
// ".hidden". Only the exact segment ".." is exempt from the leading-dot ban, so "." and "..." both
// fail.
TEST(SafePath, TurnsTheRestOfThePathIntoARelativePath) {
  // Two rows traced: in "a/../../b", a is added, the first ".." removes it, the second finds
  // nothing to remove, and b is left. In "ok/../.bad" the climb is fine, but the later ".bad"
  // still fails the whole path.
  const std::vector<PathCase> cases{
      {"", Segments{}},
      {"index.html", Segments{"index.html"}},
      {"a/b/c.png", Segments{"a", "b", "c.png"}},
      {"a//b/", Segments{"a", "b"}},                         // empty segments are skipped
      {"..", Segments{}},                                    // nothing to remove
      {"../../etc/passwd", Segments{"etc", "passwd"}},       // cannot climb above the root
      {"a/b/../c", Segments{"a", "c"}},
      {"a/../../b", Segments{"b"}},
      {"%2e%2e/x", Segments{"x"}},                           // decoded before the rule applies
      {"my%20file.png", Segments{"my file.png"}},
      {"100%", Segments{"100%"}},                            // a stray percent stays
      {"caf%C3%A9", Segments{"caf\xC3\xA9"}},
      {".hidden", std::nullopt},
      {"a/.git/config", std::nullopt},
      {"%2Ehidden", std::nullopt},
      {".", std::nullopt},
      {"...", std::nullopt},
      {"*star", std::nullopt},
      {"drive:", std::nullopt},
      {"a<", std::nullopt},
      {"a>", std::nullopt},
      {"a:b", std::nullopt},
      {"a%2Fb", std::nullopt},                               // an encoded separator
      {"a%5Cb", std::nullopt},
      {"a\\b", std::nullopt},
      {"a%00.png", std::nullopt},                            // NUL would cut the name short
      {"%FF%FE", std::nullopt},                              // not UTF-8 once decoded
      {"ok/../.bad", std::nullopt},
  };
  for (const auto& c : cases) {
    // The optionals are compared whole, so a refusal cannot pass for an empty path.
    EXPECT_EQ(to_relative_path(c.rest), c.expected) << "rest of path: " << c.rest;
  }
}

// This lookup always yields a type, falling back to application/octet-stream. The extension comes
// from the last path component, so the dot in "dir.d/file" does not count.
TEST(ContentType, EmbeddedFilesUseTheExactTable) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"public/index.html", "text/html; charset=utf-8"},
      {"public/styles.css", "text/css; charset=utf-8"},
      {"public/scripts.js", "text/javascript"},
      {"admin/Kestrion-Icon.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.ico", "image/x-icon"},
      {"public/done.gif", "application/octet-stream"},
      {"a.HTML", "application/octet-stream"},  // letter case matters here
      {"a.json", "application/octet-stream"},
      {"public/README", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(static_content_type(path), type) << path;
}

TEST(ContentType, FilesOnDiskUseTheCommonTableIgnoringCase) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"/tmp/b/barcodes_x.html", "text/html; charset=utf-8"},
      {"/tmp/b/sheet.HTM", "text/html; charset=utf-8"},
      {"/tmp/b/qrcode_0.png", "image/png"},
      {"/tmp/b/QRCODE_0.PNG", "image/png"},
      {"/tmp/b/a.Gif", "image/gif"},
      {"/tmp/b/a.svg", "image/svg+xml"},
      {"/tmp/b/a.json", "application/json"},
      {"/tmp/b/a.pdf", "application/pdf"},
      {"/tmp/b/a.txt", "text/plain; charset=utf-8"},
      {"/tmp/b/a.unknownext", std::nullopt},
      {"/tmp/b/noext", std::nullopt},
      {"/tmp/b.d/noext", std::nullopt},
      {"/tmp/b/trailingdot.", std::nullopt},
  };
  for (const auto& [path, type] : cases) {
    auto got = file_content_type(path);
    // The value is converted to std::string inside an optional so that both sides have the same
    // type and a missing type still compares as nothing.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, type) << path;
  }
}

// The port must be all digits and lie in 0 to 65535. Leading zeros are allowed only within limits:
// "080" gives 80, while the six digits of "000080" are refused. An IPv6 host needs brackets, which
// are stripped from the result; without them "::1:80" would be ambiguous.
TEST(ListenAddress, SplitsHostAndPort) {
  const std::vector<std::pair<std::string, std::optional<std::pair<std::string, int>>>> cases{
      {"localhost:8000", std::pair<std::string, int>{"localhost", 8000}},
      {"127.0.0.1:0", std::pair<std::string, int>{"127.0.0.1", 0}},
      {"0.0.0.0:65535", std::pair<std::string, int>{"0.0.0.0", 65535}},
      {"[::1]:80", std::pair<std::string, int>{"::1", 80}},
      {"localhost", std::nullopt},
      {"localhost:", std::nullopt},
      {":8000", std::nullopt},
      {"localhost:65536", std::nullopt},
      {"localhost:-1", std::nullopt},
      {"localhost:80a", std::nullopt},
      {"localhost:http", std::nullopt},
      {"::1:80", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]x:80", std::nullopt},
      {"[]:80", std::nullopt},
      {"localhost:080", std::pair<std::string, int>{"localhost", 80}},
      {"localhost:000080", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto got = parse_listen_address(text);
    // ASSERT ends the test here because the lines below dereference expected, which is only valid
    // when both sides agree on having a value.
    ASSERT_EQ(got.has_value(), expected.has_value()) << text;
    if (got) {
      EXPECT_EQ(got->host, expected->first) << text;
      EXPECT_EQ(got->port, expected->second) << text;
    }
  }
}

// The page address handed to the system's URL handler holds nothing but a host and a port.
TEST(ListenAddress, PageUrlForTheBrowser) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"localhost", "http://localhost:8000"},
      {"127.0.0.1", "http://127.0.0.1:8000"},
      {"0.0.0.0", "http://localhost:8000"},
      {"::1", "http://[::1]:8000"},
      {"::", "http://localhost:8000"},
      {"station-1.example", "http://station-1.example:8000"},
      {"", std::nullopt},
      {"a b", std::nullopt},
      {"x\"&calc", std::nullopt},
      {"host/evil", std::nullopt},
      {"user@host", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(page_url(host, 8000), expected) << host;
}

// The inputs are seconds since the Unix epoch. The last one falls on 29 February 2000, which
// exists because a century year divisible by 400 is a leap year.
TEST(HttpDate, IsImfFixdate) {
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

// Answer heads are written without Beast's serializer, byte for byte as it would write them
// (file answers still go through Beast with the same header list).
TEST(ResponseHead, IsWhatBeastWritesForTheSameHeaders) {
  namespace http = boost::beast::http;
  struct HeadCase {
    unsigned status;
    std::optional<std::string_view> content_type;
    std::uint64_t length;
    Framing framing;
  };
  // The last row uses the largest 64-bit value, so all twenty digits of the length must be
  // written.
  const std::vector<HeadCase> cases{
      {200, "text/html; charset=utf-8", 5321, Framing{}},
      {404, "text/plain; charset=utf-8", 39, Framing{}},
      {404, "text/plain; charset=utf-8", 39, Framing{true, false, true}},  // HEAD: length of the full body
      {200, std::nullopt, 0, Framing{}},                                   // no content type
      {422, "text/html; charset=utf-8", 180, Framing{true, true, false}},  // HTTP/1.0 kept alive
      {400, "text/html; charset=utf-8", 160, Framing{false, false, false}},
      {431, "text/html; charset=utf-8", 200, Framing{false, true, false}},
      {200, "image/png", 18446744073709551615ull, Framing{}},
  };
  // A fixed date gives both writers the same Date line and lets the literal at the end of the test
  // be exact.
  const std::string date = http_date(784111777);
  // The same string is reused for all rows, so write_response_head must replace its content;
  // appending would fail from the second row on.
  std::string head;
  for (const auto& c : cases) {
    // Version 11 means HTTP/1.1 in Beast and is used for every row, so even the answer to an
    // HTTP/1.0 client is expected to carry an HTTP/1.1 status line.
    http::response<http::empty_body> res{static_cast<http::status>(c.status), 11};
    // Beast writes fields in the order they were set, so the comparison covers header order as
    // well as names and values.
    answer_headers(c.content_type, c.length, c.framing, date,
                   [&](std::string_view name, std::string_view value) { res.set(name, value); });
    std::ostringstream beast;
    // The body type is empty, so only the head and its closing blank line are written, whatever
    // Content-Length says.
    beast << res;
    write_response_head(head, c.status, c.content_type, c.length, c.framing, date);
    EXPECT_EQ(head, beast.str()) << c.status;
  }
  // The loop only proves that the two writers agree. This literal fixes the actual headers and
  // their order, and shows that a default Framing adds no Connection line.
  write_response_head(head, 404, "text/plain; charset=utf-8", 39, Framing{}, date);
  EXPECT_EQ(head,
            "HTTP/1.1 404 Not Found\r\nServer: Kestrion\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "X-Content-Type-Options: nosniff\r\nX-Frame-Options: SAMEORIGIN\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 39\r\n\r\n");
}

// The list is compared in order, sorted by byte value, which puts the capital K of the icon before
// "admin-scripts.js". A page file added to or removed from the embedded set must be changed here
// too, in its sorted place.
TEST(EmbeddedAssets, HoldExactlyThePageFilesWithTheirBytes) {
  const std::vector<std::string> expected{
      "admin/Kestrion-Icon.png", "admin/admin-scripts.js", "admin/index.html", "admin/styles.css",
      "public/Kestrion-Icon.png", "public/done.gif", "public/history.css", "public/history.html",
      "public/history.js", "public/index.html", "public/links.html", "public/links.js", "public/scanner.html",
      "public/scanner.js", "public/scripts.js", "public/station-socket.js", "public/styles.css", "public/tools.css"};
  std::vector<std::string> names;
  for (const auto& f : embedded_files()) names.emplace_back(f.path);
  EXPECT_EQ(names, expected);
  for (const auto& name : expected) {
    auto bytes = find_embedded(name);
    ASSERT_TRUE(bytes) << name;
    // Comparing with the source tree also catches an embedded copy that is older than the page
    // file.
    EXPECT_EQ(*bytes, read_source_file(name)) << name;
  }
  // Lookup needs the full name in the exact letter case; folders and partial names find nothing.
  EXPECT_FALSE(find_embedded("public"));
  EXPECT_FALSE(find_embedded("public/"));
  EXPECT_FALSE(find_embedded("public/index.htm"));
  EXPECT_FALSE(find_embedded("PUBLIC/index.html"));
  // On Windows this builds "public\index.html", which must find the same file; elsewhere both
  // names are identical. The cast is needed because the separator is a wide character on Windows.
  std::string native = std::string("public") + static_cast<char>(std::filesystem::path::preferred_separator) +
                       "index.html";
  EXPECT_EQ(find_embedded(native), find_embedded("public/index.html"));
}

// Route selection without a socket; the barcode route is covered over sockets.
struct RouteCase {
  // Also the folder, "admin" or "public", in which embedded files are looked up.
  std::string mode;
  Method method;
  // The raw request target, with its query if there is one.
  std::string target;
  unsigned status;
  std::string content_type;       // "" when none
  // Left empty in the 422 rows, where the loop only looks for the status number in the page.
  std::string body;               // for embedded answers: the source file; otherwise the text
  // The expected log lines in order; an empty list means that none may be issued.
  std::vector<std::string> notices;
};

// Named routes such as "/" and "/healthcheck" match with the query cut off and give no notice.
// Other GET paths are cleaned and looked up under the mode's folder, with a notice even when the
// result is 404. A refused path gives 422 without a notice. The 404 text quotes the target as
// received, query included.
TEST(Routes, ChooseTheAnswerForEachRequest) {
  const char sep = static_cast<char>(std::filesystem::path::preferred_separator);
  // Callers pass the cleaned path, not the target: "/x/../index.html" is announced as
  // "index.html". The argument is taken by value so it can be edited in place.
  auto shown = [&](std::string mode, std::string rest) {
    std::replace(rest.begin(), rest.end(), '/', sep);
    return "Serving static file: " + mode + sep + rest;
  };
  const std::string html = "text/html; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  // In "/../../public/index.html" both climbs are dropped, leaving "public/index.html" inside the
  // public folder. No embedded file is named "public/public/index.html", hence 404. The HEAD row
  // expects the same body as GET.
  const std::vector<RouteCase> cases{
      {"admin", Method::get, "/", 200, html, "file:admin/index.html", {}},
      {"public", Method::get, "/", 200, html, "file:public/index.html", {}},
      {"public", Method::get, "/?from=scanner", 200, html, "file:public/index.html", {}},
      {"public", Method::head, "/", 200, html, "file:public/index.html", {}},
      {"admin", Method::get, "/healthcheck", 200, text, "OK", {}},
      {"public", Method::get, "/healthcheck?x", 200, text, "OK", {}},
      {"public", Method::get, "/index.html", 200, html, "file:public/index.html", {shown("public", "index.html")}},
      {"public", Method::get, "/done.gif", 200, "application/octet-stream", "file:public/done.gif",
       {shown("public", "done.gif")}},
      {"public", Method::get, "/scripts.js", 200, "text/javascript", "file:public/scripts.js",
       {shown("public", "scripts.js")}},
      {"admin", Method::get, "/styles.css", 200, "text/css; charset=utf-8", "file:admin/styles.css",
       {shown("admin", "styles.css")}},
      {"admin", Method::get, "/Kestrion-Icon.png", 200, "image/png", "file:admin/Kestrion-Icon.png",
       {shown("admin", "Kestrion-Icon.png")}},
      {"admin", Method::get, "/scripts.js", 404, text, "Resource '/scripts.js' was not found.",
       {shown("admin", "scripts.js")}},
      {"public", Method::get, "/admin-scripts.js", 404, text, "Resource '/admin-scripts.js' was not found.",
       {shown("public", "admin-scripts.js")}},
      {"public", Method::get, "/nope.txt?a=1&b=2", 404, text, "Resource '/nope.txt?a=1&b=2' was not found.",
       {shown("public", "nope.txt")}},
      {"public", Method::get, "/x/../index.html", 200, html, "file:public/index.html", {shown("public", "index.html")}},
      {"public", Method::get, "/../../public/index.html", 404, text,
       "Resource '/../../public/index.html' was not found.", {shown("public", "public/index.html")}},
      {"public", Method::get, "/healthcheck/", 404, text, "Resource '/healthcheck/' was not found.",
       {shown("public", "healthcheck")}},
      {"public", Method::other, "/", 404, text, "Resource '/' was not found.", {}},
      {"public", Method::other, "/healthcheck", 404, text, "Resource '/healthcheck' was not found.", {}},
      {"public", Method::get, "*", 404, text, "Resource '*' was not found.", {}},
      {"public", Method::get, "/.env", 422, html, "", {}},
      {"public", Method::get, "/a/.hidden/b", 422, html, "", {}},
      {"public", Method::get, "/barcodes/.x/y.png", 422, html, "", {}},
      {"public", Method::get, "/con:", 422, html, "", {}},
      // The tool pages, in public mode only.
      {"public", Method::get, "/links", 200, html, "file:public/links.html", {}},
      {"public", Method::get, "/scanner?x=1", 200, html, "file:public/scanner.html", {}},
      {"admin", Method::get, "/links", 404, text, "Resource '/links' was not found.", {}},
      {"admin", Method::get, "/scanner", 404, text, "Resource '/scanner' was not found.", {}},
      {"admin", Method::get, "/links.csv", 404, text, "Resource '/links.csv' was not found.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.target);
    std::vector<std::string> notices;
    // Each notice is copied into a string, since the view need not outlive the call.
    auto answer = route(c.method, c.target, c.mode, [&](std::string_view l) { notices.emplace_back(l); });
    EXPECT_EQ(answer.status, c.status);
    // A missing content type and an empty one look the same in this check.
    EXPECT_EQ(answer.content_type.value_or(""), c.content_type);
    // None of these rows may be answered from a file on disk, including the /barcodes/ row, which
    // is refused for its hidden segment.
    EXPECT_FALSE(answer.file);
    if (c.body.starts_with("file:")) {
      // Five is the length of the "file:" prefix; the rest is a path relative to SOURCE_DIR.
      EXPECT_EQ(answer.body_view(), read_source_file(c.body.substr(5)));
    } else if (c.status != 422) {
      EXPECT_EQ(answer.body_view(), c.body);
    } else {
      // Only the number is required, so the wording of the error page can change freely.
      EXPECT_NE(answer.body_view().find("422"), std::string_view::npos);
    }
    EXPECT_EQ(notices, c.notices);
  }
}

// HTTP method names are case-sensitive, so "get" is not GET. Everything but the two exact names
// becomes Method::other, which the route table above answers with 404 even for "/".
TEST(Routes, MethodNamesAreExact) {
  EXPECT_EQ(method_from("GET"), Method::get);
  EXPECT_EQ(method_from("HEAD"), Method::head);
  EXPECT_EQ(method_from("get"), Method::other);
  EXPECT_EQ(method_from("POST"), Method::other);
  EXPECT_EQ(method_from("OPTIONS"), Method::other);
}

}  // namespace
}  // namespace kestrion::frontend
