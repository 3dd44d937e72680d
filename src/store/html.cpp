// A thin wrapper over lexbor: HTML5 parsing (html, dom) and CSS selectors (css, selectors).
// This is the only file that knows lexbor; the parser can be swapped here.
#include "store/html.hpp"

#include <lexbor/css/css.h>
#include <lexbor/dom/dom.h>
#include <lexbor/html/html.h>
#include <lexbor/selectors/selectors.h>

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace kestrion::store::html {
namespace {

using Node = lxb_dom_node_t;

Node* as_node(void* p) { return static_cast<Node*>(p); }

const lxb_char_t* as_bytes(std::string_view text) { return reinterpret_cast<const lxb_char_t*>(text.data()); }

// Per-thread selector machinery: compiled selectors are kept for the thread's life, so each
// selector text is parsed once per thread. The compiled lists live in `memory_`.
class SelectorEngine {
 public:
  SelectorEngine() {
    parser_ = lxb_css_parser_create();
    memory_ = lxb_css_memory_create();
    css_selectors_ = lxb_css_selectors_create();
    selectors_ = lxb_selectors_create();
    if (!parser_ || lxb_css_parser_init(parser_, nullptr) != LXB_STATUS_OK || !memory_ ||
        lxb_css_memory_init(memory_, 128) != LXB_STATUS_OK || !css_selectors_ ||
        lxb_css_selectors_init(css_selectors_) != LXB_STATUS_OK || !selectors_ ||
        lxb_selectors_init(selectors_) != LXB_STATUS_OK) {
      release();
      throw std::runtime_error("cannot start the CSS selector engine");
    }
    lxb_css_parser_memory_set(parser_, memory_);
    lxb_css_parser_selectors_set(parser_, css_selectors_);
    // Each element is reported once even when several selectors of a list match it.
    lxb_selectors_opt_set(selectors_, LXB_SELECTORS_OPT_MATCH_FIRST);
  }
  ~SelectorEngine() { release(); }
  SelectorEngine(const SelectorEngine&) = delete;
  SelectorEngine& operator=(const SelectorEngine&) = delete;

  // Calls `on_match` for each descendant of `scope` matching `selector`, in document order, each
  // once; `on_match` returns false to stop. Template contents are a separate fragment in lexbor,
  // so they are never reached from the document, as in browsers.
  template <typename OnMatch>
  void find(Node* scope, std::string_view selector, OnMatch&& on_match) {
    auto callback = [](Node* node, lxb_css_selector_specificity_t, void* ctx) -> lxb_status_t {
      return (*static_cast<OnMatch*>(ctx))(node) ? LXB_STATUS_OK : LXB_STATUS_STOP;
    };
    lxb_selectors_find(selectors_, scope, compiled(selector), callback, &on_match);
  }

 private:
  const lxb_css_selector_list_t* compiled(std::string_view selector) {
    auto it = compiled_.find(std::string(selector));
    if (it != compiled_.end()) return it->second;
    lxb_css_selector_list_t* list = lxb_css_selectors_parse(parser_, as_bytes(selector), selector.size());
    if (!list || parser_->status != LXB_STATUS_OK) throw std::invalid_argument("bad CSS selector: " + std::string(selector));
    compiled_.emplace(std::string(selector), list);
    return list;
  }

  void release() {
    if (selectors_) selectors_ = lxb_selectors_destroy(selectors_, true);
    if (css_selectors_) css_selectors_ = lxb_css_selectors_destroy(css_selectors_, true);
    if (parser_) parser_ = lxb_css_parser_destroy(parser_, true);
    if (memory_) memory_ = lxb_css_memory_destroy(memory_, true);
  }

  lxb_css_parser_t* parser_ = nullptr;
  lxb_css_memory_t* memory_ = nullptr;
  lxb_css_selectors_t* css_selectors_ = nullptr;
  lxb_selectors_t* selectors_ = nullptr;
  std::unordered_map<std::string, const lxb_css_selector_list_t*> compiled_;
};

SelectorEngine& engine() {
  thread_local SelectorEngine instance;
  return instance;
}

std::vector<Node*> select(Node* scope, std::string_view selector, std::size_t limit) {
  std::vector<Node*> matches;
  engine().find(scope, selector, [&](Node* node) {
    matches.push_back(node);
    return matches.size() < limit;
  });
  return matches;
}

// The next node after `node` in document order within `scope`'s subtree.
Node* next_in_subtree(Node* node, Node* scope) {
  if (Node* child = lxb_dom_node_first_child(node)) return child;
  while (node != scope) {
    if (Node* next = lxb_dom_node_next(node)) return next;
    node = lxb_dom_node_parent(node);
  }
  return nullptr;
}

}  // namespace

struct Document::Impl {
  lxb_html_document_t* document = nullptr;
  ~Impl() {
    if (document) lxb_html_document_destroy(document);
  }
  Node* root() const { return lxb_dom_interface_node(document); }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Document Document::parse(std::string_view utf8) {
  auto impl = std::make_unique<Impl>();
  impl->document = lxb_html_document_create();
  if (!impl->document || lxb_html_document_parse(impl->document, as_bytes(utf8), utf8.size()) != LXB_STATUS_OK)
    throw std::runtime_error("cannot parse the HTML page");
  return Document(std::move(impl));
}

std::optional<Element> Document::select_first(std::string_view selector) const {
  auto matches = select(impl_->root(), selector, 1);
  if (matches.empty()) return std::nullopt;
  return Element(matches.front());
}

std::vector<Element> Document::select_all(std::string_view selector) const {
  std::vector<Element> elements;
  for (Node* node : select(impl_->root(), selector, SIZE_MAX)) elements.push_back(Element(node));
  return elements;
}

std::optional<Element> Element::select_first(std::string_view selector) const {
  auto matches = select(as_node(node_), selector, 1);
  if (matches.empty()) return std::nullopt;
  return Element(matches.front());
}

std::vector<Element> Element::select_all(std::string_view selector) const {
  std::vector<Element> elements;
  for (Node* node : select(as_node(node_), selector, SIZE_MAX)) elements.push_back(Element(node));
  return elements;
}

std::string Element::text() const {
  std::string text;
  bool first = true;
  Node* scope = as_node(node_);
  for (Node* node = lxb_dom_node_first_child(scope); node; node = next_in_subtree(node, scope)) {
    if (lxb_dom_node_type(node) != LXB_DOM_NODE_TYPE_TEXT) continue;
    const lexbor_str_t& data = lxb_dom_interface_character_data(node)->data;
    if (!first) text.push_back(' ');
    if (data.data) text.append(reinterpret_cast<const char*>(data.data), data.length);
    first = false;
  }
  return text;
}

std::optional<std::string> Element::attribute(std::string_view name) const {
  // lxb_dom_element_get_attribute gives null for an attribute written without a value, which
  // would make a present but empty attribute look absent.
  lxb_dom_attr_t* attr = lxb_dom_element_attr_by_name(lxb_dom_interface_element(as_node(node_)), as_bytes(name), name.size());
  if (!attr) return std::nullopt;
  std::size_t length = 0;
  const lxb_char_t* value = lxb_dom_attr_value(attr, &length);
  return value ? std::string(reinterpret_cast<const char*>(value), length) : std::string();
}

}  // namespace kestrion::store::html
