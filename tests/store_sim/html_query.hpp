// Reading the simulator's pages back as the station's scraper would, through its HTML reader.
#pragma once

#include "store/html.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

class HtmlDocument {
 public:
  // An element of the document, or none (nullptr).
  class Node {
   public:
    Node(std::nullptr_t = nullptr) {}
    Node(store::html::Element element) : element_(element) {}
    explicit operator bool() const { return element_.has_value(); }
    const store::html::Element* operator->() const { return &*element_; }

   private:
    std::optional<store::html::Element> element_;
  };

  explicit HtmlDocument(const std::string& html) : document_(store::html::Document::parse(html)) {}

  // Every element under `scope` (the whole document by default) matching `selector`, in document order.
  std::vector<Node> select(const std::string& selector, Node scope = nullptr) const {
    auto found = scope ? scope->select_all(selector) : document_.select_all(selector);
    return std::vector<Node>(found.begin(), found.end());
  }

  // The element's text nodes at any depth, joined with one space (as the station's scraper reads them).
  static std::string text(Node node) { return node ? node->text() : std::string(); }

  static bool has_attribute(Node node, const std::string& name) { return node && node->attribute(name).has_value(); }

  static std::string attribute(Node node, const std::string& name) {
    return node ? node->attribute(name).value_or(std::string()) : std::string();
  }

 private:
  store::html::Document document_;
};

}  // namespace kestrion::test
