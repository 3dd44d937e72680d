// A thin wrapper over the HTML5 parser and its CSS selector engine.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::store::html {

class Document;

// An element of a parsed Document; valid while the Document lives.
class Element {
 public:
  // The first descendant (not the element itself) matching the CSS selector, in document order.
  std::optional<Element> select_first(std::string_view selector) const;
  // Every matching descendant, in document order, each once.
  std::vector<Element> select_all(std::string_view selector) const;

  // Every text node inside the element, at any depth, in document order, joined by one space.
  std::string text() const;
  // The attribute's value (entities decoded); nothing when the attribute is absent.
  std::optional<std::string> attribute(std::string_view name) const;

 private:
  friend class Document;
  explicit Element(void* node) : node_(node) {}
  void* node_;
};

// A parsed HTML document (malformed markup repaired as browsers do). Like browsers, queries
// never match inside <template> contents. Use a Document on one thread at a time.
class Document {
 public:
  // `utf8` must be UTF-8 text.
  static Document parse(std::string_view utf8);
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  std::optional<Element> select_first(std::string_view selector) const;
  std::vector<Element> select_all(std::string_view selector) const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrion::store::html
