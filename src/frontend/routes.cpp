// Route selection and the answers of the four routes.
#include "frontend/routes.hpp"

#include "app/console.hpp"
#include "app/latest_sheet_dir.hpp"
#include "frontend/content_type.hpp"
#include "frontend/embedded_assets.hpp"
#include "frontend/history_routes.hpp"
#include "frontend/safe_path.hpp"
#include "platform/platform.hpp"

#include <boost/beast/http/status.hpp>

#include <filesystem>
#include <vector>

namespace kestrion::frontend {
namespace {

// Turns a request's method and target into a Response without opening a file on disk. route tries
// the fixed paths first, then the history and tools routes, then barcode files, and embedded files
// last; a route that yields nothing passes the request on. Embedded pages travel as views of
// static storage, barcode files only as a path that the connection opens later. Both look-up
// failures and refused methods end in not_found, which needs the target as sent, query included.
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kTextHtml = "text/html; charset=utf-8";
constexpr std::string_view kSheetFilesPrefix = "/barcodes";
constexpr char kSystemSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

Response index_page(std::string_view target, std::string_view mode_text) {
  std::string key;
  // The 11 is the length of "/index.html", so a key such as "admin/index.html" is built with one
  // reservation.
  key.reserve(mode_text.size() + 11);
  key.append(mode_text).append("/index.html");
  auto bytes = find_embedded(key);
  if (!bytes) return not_found(target);
  return Response{200, kTextHtml, *bytes, std::nullopt};
}

Response healthcheck() { return Response{200, kTextPlain, std::string_view("OK"), std::nullopt}; }

Response static_file(const std::vector<std::string>& segments, std::string_view target,
                     std::string_view mode_text, const NoticeSink& say) {
  // The joined path in the system's form is what the console shows; the table is keyed by "/".
  std::string key(mode_text);
  std::string shown = "Serving static file: ";
  shown.append(mode_text);
  for (const auto& s : segments) {
    key.append(1, '/').append(s);
    shown.append(1, kSystemSeparator).append(s);
  }
  say(shown);
  auto bytes = find_embedded(key);
  if (!bytes) return not_found(target);
  return Response{200, static_content_type(key), *bytes, std::nullopt};
}

Response barcode_file(const std::vector<std::string>& segments, std::string_view target, const NoticeSink& say) {
  say("dynamic_barcodes handler triggered");
  say("TEMP_DIR lock acquired");
  auto dir = app::latest_sheet_dir();
  if (!dir) {
    say("TEMP_DIR is not set");
    return not_found(target);
  }
  // The first segment names the sheet directory as the generator's reply gave it; only the
  // latest directory is ever served, whatever that name is.
  std::filesystem::path path = platform::path_from_utf8(*dir);
  // Starts at 1 to skip the sheet directory's name: "/barcodes/x/a.png" becomes a.png inside the
  // latest directory. With no segment after the name the path stays the directory itself, which
  // open_for_reading refuses, so the client gets a 404.
  for (std::size_t i = 1; i < segments.size(); ++i) path /= platform::path_from_utf8(segments[i]);
  std::string text = platform::path_display(path);
  say("Trying to open file: " + app::quoted(text));
  Response r;
  // Must come before the move below, which leaves `text` unspecified. The status stays at its
  // default of 200 and holds only if the file opens.
  r.content_type = file_content_type(text);
  r.file = std::move(text);
  return r;
}

}  // namespace

Method method_from(std::string_view name) {
  if (name == "GET") return Method::get;
  if (name == "HEAD") return Method::head;
  return Method::other;
}

Response route(Method method, std::string_view target, std::string_view mode_text, const NoticeSink& say) {
  if (method == Method::other) return not_found(target);
  // Routes match without the query: "/?a=1" is the index page. Without a '?' find returns npos and
  // substr keeps the whole target.
  std::string_view path = target.substr(0, target.find('?'));
  if (path.empty() || path.front() != '/') return not_found(target);

  if (path == "/") return index_page(target, mode_text);
  if (path == "/healthcheck") return healthcheck();
  if (auto history = history_route(path, target, mode_text)) return std::move(*history);
  if (auto tool = tools_route(path, target, mode_text)) return std::move(*tool);

  // A rest of path that cannot be made relative passes the request on to the next route.
  if (path.starts_with(kSheetFilesPrefix) &&
      (path.size() == kSheetFilesPrefix.size() || path[kSheetFilesPrefix.size()] == '/')) {
    // The character after the prefix is checked above so that "/barcodes2/a" goes on to the static
    // files instead.
    if (auto rel = to_relative_path(path.substr(kSheetFilesPrefix.size()))) return barcode_file(*rel, target, say);
  }
  if (auto rel = to_relative_path(path.substr(1))) return static_file(*rel, target, mode_text, say);
  // Reached only when the path cannot be made relative; a well-formed path with no embedded file
  // gets its 404 from static_file.
  return error_page(422);
}

Response not_found(std::string_view target) {
  std::string body;
  body.reserve(target.size() + 32);
  body.append("Resource '").append(target).append("' was not found.");
  // The target is repeated unescaped, so the type must stay plain text: as HTML, markup in it
  // would be rendered.
  return Response{404, kTextPlain, std::move(body), std::nullopt};
}

Response error_page(unsigned status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  // The status alone makes the title, for example "400 Bad Request", so nothing the client sent
  // reaches this HTML.
  std::string title = std::to_string(status) + " " + std::string(reason.data(), reason.size());
  std::string body = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>" + title +
                     "</title></head>\n<body><h1>" + title + "</h1><p>Kestrion could not serve this request.</p>" +
                     "</body>\n</html>\n";
  return Response{status, kTextHtml, std::move(body), std::nullopt};
}

}  // namespace kestrion::frontend
