// Content types by file extension: the fixed table of the embedded pages and the common table
// used for barcode sheet files.
#pragma once

#include <optional>
#include <string_view>

namespace kestrion::frontend {

// The extension of the last path component, without the dot; empty when it has none. A name
// that only begins with a dot (".profile") has no extension. Both "/" and "\" end a component.
std::string_view extension_of(std::string_view path);

// For embedded files: html, css, js, png, jpg/jpeg and ico, compared exactly (letter case
// matters); everything else, and no extension, is "application/octet-stream".
std::string_view static_content_type(std::string_view path);

// For files on disk: a wider table of common types compared without regard to case; nothing
// when the extension is unknown (the answer then carries no content type).
std::optional<std::string_view> file_content_type(std::string_view path);

}  // namespace kestrion::frontend
