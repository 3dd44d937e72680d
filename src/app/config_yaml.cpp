// YAML settings files, read with yaml-cpp. Scalars keep the text as written ("8080", "yes", "0o17").
//
// The tree is built from the parser's events rather than from YAML::Load: a loaded document shares
// anchored nodes between their aliases, so a walk over it must itself guard against an alias inside
// the node it names (`a: &a [*a]`, an endless walk) and against nested aliases whose copies grow
// exponentially (ten aliases of ten aliases of ... ). Here every alias is copied as it is met, with
// both checks at hand, and the nesting depth is bounded before the parser's own recursion runs deep.
#include "app/config_formats.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cstddef>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kestrion::app {
namespace {

// A settings file holds a handful of settings; these bounds are far above any real one and far
// below what would cost noticeable memory or stack.
constexpr std::size_t kMaxNodes = 5000;
constexpr std::size_t kMaxDepth = 64;

std::string at_mark(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return " at line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// Thrown from the event handler to stop the parser; caught in parse_yaml_config.
struct Refused {
  std::string message;
};

class TreeBuilder : public YAML::EventHandler {
 public:
  // The document's top node, once it has ended; absent for an empty document.
  std::optional<ConfigValue> root;

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnAnchor(const YAML::Mark&, const std::string& name) override { pending_anchor_name_ = name; }

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    name_anchor(anchor);
    add(mark, ConfigValue::null(), 1, anchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
    name_anchor(anchor);
    add(mark, ConfigValue::scalar(ConfigKind::Text, value), 1, anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto done = anchored_.find(anchor);
    if (done == anchored_.end()) {
      // The parser knows the anchor, so it has begun and not ended: the alias lies inside it.
      throw Refused{"YAML error" + at_mark(mark) + ": the alias *" + anchor_name(anchor) +
                    " refers to the node that contains it"};
    }
    add(mark, done->second.value, done->second.nodes, 0);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    name_anchor(anchor);
    open(mark, ConfigValue::array(), anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    name_anchor(anchor);
    open(mark, ConfigValue{}, anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    ConfigValue value;
    YAML::Mark mark;
    YAML::anchor_t anchor = 0;
    std::size_t nodes = 1;                  // this node and everything below it so far
    std::optional<std::string> pending_key;  // a mapping between a key and its value
  };
  struct Anchored {
    ConfigValue value;
    std::size_t nodes = 0;
  };

  void name_anchor(YAML::anchor_t anchor) {
    if (anchor != 0 && pending_anchor_name_) anchor_names_[anchor] = std::move(*pending_anchor_name_);
    pending_anchor_name_.reset();
  }

  std::string anchor_name(YAML::anchor_t anchor) const {
    auto it = anchor_names_.find(anchor);
    return it == anchor_names_.end() ? std::to_string(anchor) : it->second;
  }

  void count(const YAML::Mark& mark, std::size_t nodes) {
    total_nodes_ += nodes;
    if (total_nodes_ > kMaxNodes) {
      throw Refused{"YAML error" + at_mark(mark) + ": the settings expand to more than " + std::to_string(kMaxNodes) +
                    " values (through aliases); refused"};
    }
  }

  void open(const YAML::Mark& mark, ConfigValue value, YAML::anchor_t anchor) {
    if (!open_.empty() && is_key_position()) {
      throw Refused{"YAML error" + at_mark(mark) + ": a key must be plain text"};
    }
    if (open_.size() >= kMaxDepth) {
      throw Refused{"YAML error" + at_mark(mark) + ": nested more than " + std::to_string(kMaxDepth) + " levels deep"};
    }
    count(mark, 1);
    open_.push_back(Open{std::move(value), mark, anchor, 1, std::nullopt});
  }

  void close() {
    Open done = std::move(open_.back());
    open_.pop_back();
    deliver(std::move(done.value), done.nodes, done.anchor);
  }

  // A complete node (scalar, null or alias copy) of `nodes` values.
  void add(const YAML::Mark& mark, ConfigValue value, std::size_t nodes, YAML::anchor_t anchor) {
    count(mark, nodes);
    if (!open_.empty() && is_key_position()) {
      if (!value.is_scalar()) throw Refused{"YAML error" + at_mark(mark) + ": a key must be plain text"};
      open_.back().pending_key = std::move(value.text);
      if (anchor != 0) anchored_[anchor] = Anchored{ConfigValue::scalar(ConfigKind::Text, *open_.back().pending_key), 1};
      return;
    }
    deliver(std::move(value), nodes, anchor);
  }

  bool is_key_position() const { return open_.back().value.is_table() && !open_.back().pending_key; }

  // Places a finished node in its parent (or as the root) and remembers it when anchored.
  void deliver(ConfigValue value, std::size_t nodes, YAML::anchor_t anchor) {
    if (anchor != 0) anchored_[anchor] = Anchored{value, nodes};
    if (open_.empty()) {
      root = std::move(value);
      return;
    }
    Open& parent = open_.back();
    parent.nodes += nodes;
    if (parent.value.is_table()) {
      parent.value.table.insert_or_assign(std::move(*parent.pending_key), std::move(value));
      parent.pending_key.reset();
    } else {
      parent.value.items.push_back(std::move(value));
    }
  }

  std::vector<Open> open_;
  std::map<YAML::anchor_t, Anchored> anchored_;
  std::map<YAML::anchor_t, std::string> anchor_names_;
  std::optional<std::string> pending_anchor_name_;
  std::size_t total_nodes_ = 0;
};

}  // namespace

Result<ConfigValue> parse_yaml_config(std::string_view text) {
  try {
    std::istringstream in{std::string(text)};
    YAML::Parser parser(in);
    TreeBuilder builder;
    parser.HandleNextDocument(builder);  // only the first document counts, as with YAML::Load
    if (!builder.root || builder.root->kind == ConfigKind::Null) return ConfigValue{};  // an empty document sets nothing
    if (!builder.root->is_table()) return Error{"YAML settings must be a mapping at the top level"};
    return std::move(*builder.root);
  } catch (const Refused& refused) {
    return Error{refused.message};
  } catch (const YAML::Exception& e) {
    return Error{"YAML parse error" + at_mark(e.mark) + ": " + e.msg};
  }
}

}  // namespace kestrion::app
