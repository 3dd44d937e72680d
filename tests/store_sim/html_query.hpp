// A small HTML5 + CSS selector reader over modest, for checking the simulator's pages as a scraper would.
#pragma once

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <myhtml/myhtml.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kestrion::test {

class HtmlDocument {
 public:
  explicit HtmlDocument(const std::string& html) {
    myhtml_ = myhtml_create();
    myhtml_init(myhtml_, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
    tree_ = myhtml_tree_create();
    myhtml_tree_init(tree_, myhtml_);
    myhtml_parse(tree_, MyENCODING_UTF_8, html.data(), html.size());
    mycss_ = mycss_create();
    mycss_init(mycss_);
    entry_ = mycss_entry_create();
    mycss_entry_init(mycss_, entry_);
    finder_ = modest_finder_create_simple();
  }
  ~HtmlDocument() {
    modest_finder_destroy(finder_, true);
    mycss_entry_destroy(entry_, true);
    mycss_destroy(mycss_, true);
    myhtml_tree_destroy(tree_);
    myhtml_destroy(myhtml_);
  }
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  using Node = myhtml_tree_node_t*;

  // Every element under `scope` (the whole document by default) matching `selector`, in document order.
  std::vector<Node> select(const std::string& selector, Node scope = nullptr) {
    mystatus_t status = 0;
    mycss_selectors_list_t* list =
        mycss_selectors_parse(mycss_entry_selectors(entry_), MyENCODING_UTF_8, selector.data(), selector.size(), &status);
    if (!list) throw std::runtime_error("bad selector " + selector);
    myhtml_collection_t* found = nullptr;
    modest_finder_by_selectors_list(finder_, scope ? scope : myhtml_tree_get_document(tree_), list, &found);
    std::vector<Node> out;
    if (found) {
      for (size_t i = 0; i < found->length; ++i) {
        if (found->list[i] != scope) out.push_back(found->list[i]);
      }
      myhtml_collection_destroy(found);
    }
    mycss_selectors_list_destroy(mycss_entry_selectors(entry_), list, true);
    return out;
  }

  // The element's text nodes at any depth, joined with one space (as the station's scraper reads them).
  static std::string text(Node node) {
    std::vector<std::string> parts;
    collect_text(node, parts);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
    return out;
  }

  static bool has_attribute(Node node, const std::string& name) {
    return myhtml_attribute_by_key(node, name.c_str(), name.size()) != nullptr;
  }

  static std::string attribute(Node node, const std::string& name) {
    myhtml_tree_attr_t* attr = myhtml_attribute_by_key(node, name.c_str(), name.size());
    if (!attr) return {};
    size_t len = 0;
    const char* v = myhtml_attribute_value(attr, &len);
    return v ? std::string(v, len) : std::string();
  }

 private:
  static void collect_text(Node node, std::vector<std::string>& parts) {
    for (Node child = myhtml_node_child(node); child; child = myhtml_node_next(child)) {
      if (myhtml_node_tag_id(child) == MyHTML_TAG__TEXT) {
        size_t len = 0;
        const char* t = myhtml_node_text(child, &len);
        parts.emplace_back(t ? t : "", t ? len : 0);
      } else {
        collect_text(child, parts);
      }
    }
  }

  myhtml_t* myhtml_ = nullptr;
  myhtml_tree_t* tree_ = nullptr;
  mycss_t* mycss_ = nullptr;
  mycss_entry_t* entry_ = nullptr;
  modest_finder_t* finder_ = nullptr;
};

}  // namespace kestrion::test
