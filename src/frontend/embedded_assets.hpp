// The page files compiled into the program (admin/ and public/), looked up by relative path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace kestrion::frontend {

struct EmbeddedFile {
  std::string_view path;   // "public/index.html"
  std::string_view bytes;  // static storage: valid for the whole run, never copied
};

// Finds a file by its path below the embedded root, components separated by "/" or by the
// system's separator ("public/index.html" and, on Windows, "public\index.html" are the same).
std::optional<std::string_view> find_embedded(std::string_view path);

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> embedded_files();

namespace detail {
// The generated table (embedded_assets_data.cpp); the last entry is a null sentinel.
struct EmbeddedEntry {
  const char* path;
  const unsigned char* data;
  std::size_t size;
};
extern const EmbeddedEntry kEmbeddedEntries[];
extern const std::size_t kEmbeddedEntryCount;
}  // namespace detail

}  // namespace kestrion::frontend
