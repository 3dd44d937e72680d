// A thin wrapper over modest: HTML5 parsing (myhtml) and CSS selectors (mycss + finder).
// This is the only file that knows modest; the parser can be swapped here.
#include "store/html.hpp"

#include <modest/finder/finder.h>
#include <mycss/mycss.h>
#include <mycss/selectors/init.h>
#include <mycss/selectors/list.h>
#include <myhtml/myhtml.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace kestrion::store::html {
namespace {

using Node = myhtml_tree_node_t;

Node* as_node(void* p) { return static_cast<Node*>(p); }

bool is_template(Node* node) { return myhtml_node_tag_id(node) == MyHTML_TAG_TEMPLATE; }

// Per-thread selector machinery: compiled selectors are kept for the thread's life, so each
// selector text is parsed once per thread.
class SelectorEngine {
 public:
  SelectorEngine() {
    css_ = mycss_create();
    mycss_init(css_);
    finder_ = modest_finder_create_simple();
    mystatus_t status;
    found_ = myhtml_collection_create(64, &status);
  }
  ~SelectorEngine() {
    for (auto& [text, selector] : compiled_) {
      mycss_selectors_list_destroy(mycss_entry_selectors(selector.entry), selector.list, true);
      mycss_entry_destroy(selector.entry, true);
    }
    myhtml_collection_destroy(found_);
    modest_finder_destroy(finder_, true);
    mycss_destroy(css_, true);
  }
  SelectorEngine(const SelectorEngine&) = delete;
  SelectorEngine& operator=(const SelectorEngine&) = delete;

  // The matches of `selector` in the subtree of `scope` (the scope itself included), as modest
  // finds them: possibly repeated and not in document order.
  const myhtml_collection_t& find(Node* scope, std::string_view selector) {
    // The finder appends to a collection it is given, so start each search empty.
    myhtml_collection_clean(found_);
    modest_finder_by_selectors_list(finder_, scope, compiled(selector), &found_);
    return *found_;
  }

 private:
  // A parsed selector list lives in memory of the entry that parsed it, and the entry's next
  // parse reuses that memory; so each selector keeps an entry of its own.
  struct Compiled {
    mycss_entry_t* entry = nullptr;
    mycss_selectors_list_t* list = nullptr;
  };

  mycss_selectors_list_t* compiled(std::string_view selector) {
    auto it = compiled_.find(std::string(selector));
    if (it != compiled_.end()) return it->second.list;
    Compiled fresh;
    fresh.entry = mycss_entry_create();
    mycss_entry_init(css_, fresh.entry);
    mystatus_t status = 0;
    fresh.list = mycss_selectors_parse(mycss_entry_selectors(fresh.entry), MyENCODING_UTF_8, selector.data(),
                                       selector.size(), &status);
    if (!fresh.list || (fresh.list->flags & MyCSS_SELECTORS_FLAGS_SELECTOR_BAD)) {
      mycss_entry_destroy(fresh.entry, true);
      throw std::invalid_argument("bad CSS selector: " + std::string(selector));
    }
    compiled_.emplace(std::string(selector), fresh);
    return fresh.list;
  }

  mycss_t* css_ = nullptr;
  modest_finder_t* finder_ = nullptr;
  myhtml_collection_t* found_ = nullptr;
  std::unordered_map<std::string, Compiled> compiled_;
};

SelectorEngine& engine() {
  thread_local SelectorEngine instance;
  return instance;
}

// The next node after `node` in document order within `scope`'s subtree, not entering the
// children of `node` when `skip_children` is set.
Node* next_in_subtree(Node* node, Node* scope, bool skip_children) {
  if (!skip_children) {
    if (Node* child = myhtml_node_child(node)) return child;
  }
  while (node != scope) {
    if (Node* next = myhtml_node_next(node)) return next;
    node = myhtml_node_parent(node);
  }
  return nullptr;
}

bool inside_template(Node* node, Node* scope) {
  for (Node* p = myhtml_node_parent(node); p && p != scope; p = myhtml_node_parent(p))
    if (is_template(p)) return true;
  return false;
}

// Matches below `scope` in document order, each once, none inside <template> contents.
// `limit` stops early (1 for select_first).
std::vector<Node*> select(Node* scope, std::string_view selector, bool include_scope, std::size_t limit) {
  const myhtml_collection_t& found = engine().find(scope, selector);
  std::vector<Node*> matches(found.list, found.list + found.length);
  if (!include_scope) std::erase(matches, scope);
  if (matches.size() <= 1) {
    if (matches.size() == 1 && inside_template(matches[0], scope)) matches.clear();
    return matches;
  }
  // Put them in document order with one walk over the scope, skipping template contents.
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  std::vector<Node*> ordered;
  ordered.reserve(std::min(limit, matches.size()));
  for (Node* node = include_scope ? scope : myhtml_node_child(scope); node;) {
    if (std::binary_search(matches.begin(), matches.end(), node)) {
      ordered.push_back(node);
      if (ordered.size() == limit || ordered.size() == matches.size()) break;
    }
    node = next_in_subtree(node, scope, is_template(node));
  }
  return ordered;
}

}  // namespace

struct Document::Impl {
  myhtml_t* parser = nullptr;
  myhtml_tree_t* tree = nullptr;
  ~Impl() {
    if (tree) myhtml_tree_destroy(tree);
    if (parser) myhtml_destroy(parser);
  }
  Node* root() const { return myhtml_tree_get_node_html(tree); }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Document Document::parse(std::string_view utf8) {
  auto impl = std::make_unique<Impl>();
  impl->parser = myhtml_create();
  // Single mode: the default mode starts two extra threads per parser.
  if (!impl->parser || myhtml_init(impl->parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0) != MyHTML_STATUS_OK)
    throw std::runtime_error("cannot start the HTML parser");
  impl->tree = myhtml_tree_create();
  if (!impl->tree || myhtml_tree_init(impl->tree, impl->parser) != MyHTML_STATUS_OK)
    throw std::runtime_error("cannot start the HTML parser");
  myhtml_parse(impl->tree, MyENCODING_UTF_8, utf8.data(), utf8.size());
  return Document(std::move(impl));
}

std::optional<Element> Document::select_first(std::string_view selector) const {
  Node* root = impl_->root();
  if (!root) return std::nullopt;
  auto matches = select(root, selector, true, 1);
  if (matches.empty()) return std::nullopt;
  return Element(matches.front());
}

std::vector<Element> Document::select_all(std::string_view selector) const {
  std::vector<Element> elements;
  Node* root = impl_->root();
  if (!root) return elements;
  for (Node* node : select(root, selector, true, SIZE_MAX)) elements.push_back(Element(node));
  return elements;
}

std::optional<Element> Element::select_first(std::string_view selector) const {
  auto matches = select(as_node(node_), selector, false, 1);
  if (matches.empty()) return std::nullopt;
  return Element(matches.front());
}

std::vector<Element> Element::select_all(std::string_view selector) const {
  std::vector<Element> elements;
  for (Node* node : select(as_node(node_), selector, false, SIZE_MAX)) elements.push_back(Element(node));
  return elements;
}

std::string Element::text() const {
  std::string text;
  bool first = true;
  Node* scope = as_node(node_);
  for (Node* node = myhtml_node_child(scope); node;) {
    if (myhtml_node_tag_id(node) == MyHTML_TAG__TEXT) {
      std::size_t length = 0;
      const char* data = myhtml_node_text(node, &length);
      if (!first) text.push_back(' ');
      if (data) text.append(data, length);
      first = false;
    }
    node = next_in_subtree(node, scope, is_template(node));
  }
  return text;
}

std::optional<std::string> Element::attribute(std::string_view name) const {
  myhtml_tree_attr_t* attr = myhtml_attribute_by_key(as_node(node_), name.data(), name.size());
  if (!attr) return std::nullopt;
  std::size_t length = 0;
  const char* value = myhtml_attribute_value(attr, &length);
  return value ? std::string(value, length) : std::string();
}

}  // namespace kestrion::store::html
