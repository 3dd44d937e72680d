// Extension tables for the two kinds of served files.
#include "frontend/content_type.hpp"

#include "app/ascii.hpp"

#include <array>
#include <utility>

namespace kestrion::frontend {
namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Extensions are compared with these keys byte for byte, so a key must be written in the same
// letter case as the embedded file's extension.
constexpr std::array kStaticTypes{
    Entry{"html", "text/html; charset=utf-8"},
    Entry{"css", "text/css; charset=utf-8"},
    Entry{"js", "text/javascript"},
    Entry{"png", "image/png"},
    Entry{"jpg", "image/jpeg"},
    Entry{"jpeg", "image/jpeg"},
    Entry{"ico", "image/x-icon"},
};

// A separate table, not an extension of the one above: a type that both lookups should know has to
// be entered in both.
constexpr std::array kFileTypes{
    Entry{"html", "text/html; charset=utf-8"},
    Entry{"htm", "text/html; charset=utf-8"},
    Entry{"css", "text/css; charset=utf-8"},
    Entry{"js", "text/javascript"},
    Entry{"mjs", "text/javascript"},
    Entry{"json", "application/json"},
    Entry{"txt", "text/plain; charset=utf-8"},
    Entry{"csv", "text/csv; charset=utf-8"},
    Entry{"xml", "text/xml; charset=utf-8"},
    Entry{"png", "image/png"},
    Entry{"jpg", "image/jpeg"},
    Entry{"jpeg", "image/jpeg"},
    Entry{"gif", "image/gif"},
    Entry{"svg", "image/svg+xml"},
    Entry{"ico", "image/x-icon"},
    Entry{"bmp", "image/bmp"},
    Entry{"webp", "image/webp"},
    Entry{"avif", "image/avif"},
    Entry{"tif", "image/tiff"},
    Entry{"tiff", "image/tiff"},
    Entry{"pdf", "application/pdf"},
    Entry{"zip", "application/zip"},
    Entry{"gz", "application/gzip"},
    Entry{"wasm", "application/wasm"},
    Entry{"woff", "font/woff"},
    Entry{"woff2", "font/woff2"},
    Entry{"ttf", "font/ttf"},
    Entry{"otf", "font/otf"},
    Entry{"mp3", "audio/mpeg"},
    Entry{"wav", "audio/wav"},
    Entry{"mp4", "video/mp4"},
    Entry{"webm", "video/webm"},
};

}  // namespace

// The result is a view into path and is valid only as long as the text behind path.
std::string_view extension_of(std::string_view path) {
  // The directories are cut off before the dot is looked for; otherwise "v1.2/readme" would get
  // the extension "2/readme".
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // The last dot counts, so "a.tar.gz" gives "gz". A name that ends in its only dot, such as "a.",
  // passes this test and gets an empty extension from the substr below, which may start at the
  // very end.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::string_view static_content_type(std::string_view path) {
  auto ext = extension_of(path);
  for (const auto& [e, type] : kStaticTypes) {
    // "logo.PNG" does not match "png" here and falls through to the default type, whereas
    // file_content_type would find it.
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string_view> file_content_type(std::string_view path) {
  auto ext = extension_of(path);
  // No extension and an unknown one give the same answer, nothing, so a caller cannot tell them
  // apart.
  if (ext.empty()) return std::nullopt;
  for (const auto& [e, type] : kFileTypes) {
    if (app::ascii_iequals(e, ext)) return type;
  }
  return std::nullopt;
}

}  // namespace kestrion::frontend
