// Look-up over the generated table of embedded page files.
#include "frontend/embedded_assets.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrion::frontend {
namespace {

const std::vector<EmbeddedFile>& table() {
  // Built on the first call; the language lets one thread do it while others wait. The vector is
  // not changed afterwards, which keeps the span from embedded_files valid and lets lookups run
  // without a lock.
  static const std::vector<EmbeddedFile> files = [] {
    std::vector<EmbeddedFile> out;
    out.reserve(detail::kEmbeddedEntryCount);
    for (std::size_t i = 0; i < detail::kEmbeddedEntryCount; ++i) {
      const auto& e = detail::kEmbeddedEntries[i];
      out.push_back({e.path, std::string_view(reinterpret_cast<const char*>(e.data), e.size)});
    }
    // find_embedded searches by halves with this same comparison of paths; with another order it
    // would miss files that are there.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return out;
  }();
  return files;
}

constexpr char kSystemSeparator = static_cast<char>(std::filesystem::path::preferred_separator);

}  // namespace

std::optional<std::string_view> find_embedded(std::string_view path) {
  const auto& files = table();
  // Declared outside the block because path may be pointed at it and is still read by the search
  // below.
  std::string normalised;
  if constexpr (kSystemSeparator != '/') {
    if (path.find(kSystemSeparator) != std::string_view::npos) {
      normalised.assign(path);
      std::replace(normalised.begin(), normalised.end(), kSystemSeparator, '/');
      path = normalised;
    }
  }
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound gives the first path not less than the one sought, which may be another file or
  // the end, so equality has to be checked.
  if (it == files.end() || it->path != path) return std::nullopt;
  return it->bytes;
}

std::span<const EmbeddedFile> embedded_files() { return table(); }

}  // namespace kestrion::frontend
