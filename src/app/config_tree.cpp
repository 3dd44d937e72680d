// Settings tree: merge, environment source and the reading into Settings.
#include "app/config_tree.hpp"

#include "app/ascii.hpp"
#include "app/console.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

namespace kestrion::app {
namespace {

// Must stay in lower case: names are lower-cased before they are compared with it.
constexpr std::string_view kEnvironmentPrefix = "app_";

// Keeps empty parts, so "a..b" gives "a", "", "b" and an empty path gives one empty part. The
// result therefore has at least one element, which environment_source relies on when it calls
// back().
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = path.find('.', start);
    // At the last part dot is npos; the count is then larger than what remains, and substr stops
    // at the end of the path.
    parts.emplace_back(path.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

Error wrong_kind(const std::string& path, std::string_view expected, const ConfigValue& found) {
  std::string m = path + ": expected " + std::string(expected) + ", found " + std::string(kind_name(found.kind));
  if (!found.origin.empty()) m += " (from " + found.origin + ")";
  return Error{std::move(m)};
}

// The table under key, or nothing when the key is absent or null.
Result<const ConfigValue*> table_at(const ConfigValue& parent, const std::string& key) {
  auto it = parent.table.find(key);
  // An absent table is a success holding a null pointer, not an error. Callers test the Result
  // first and pass the pointer on to text_at or host_names_at, which accept null.
  if (it == parent.table.end() || it->second.kind == ConfigKind::Null) return static_cast<const ConfigValue*>(nullptr);
  if (!it->second.is_table()) return wrong_kind(key, "a table", it->second);
  return &it->second;
}

// The text of the scalar under key, or nothing when the key is absent or null.
Result<std::optional<std::string>> text_at(const ConfigValue* table, const std::string& table_path,
                                           const std::string& key) {
  // A missing section reads like a section without the key, so read_settings needs no branch of
  // its own for it.
  if (!table) return std::optional<std::string>();
  auto it = table->table.find(key);
  if (it == table->table.end() || it->second.kind == ConfigKind::Null) return std::optional<std::string>();
  if (!it->second.is_scalar()) return wrong_kind(table_path + "." + key, "text", it->second);
  // The kind is dropped here: the integer 30 of a TOML file and the text "30" of a variable give
  // the same result.
  return std::optional<std::string>(it->second.text);
}

// 1 to 86400 written in ASCII digits, nothing else.
std::optional<long> whole_seconds(std::string_view text) {
  // Five digits keep the sum at 99999 or less, so it cannot overflow. Leading zeros count towards
  // the length: "00060" is 60, but "000060" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 86400) return std::nullopt;
  return value;
}

// true or false, in any letter case: a boolean of the file formats, or the text of an INI file
// or an environment variable.
std::optional<bool> switch_value(std::string_view text) {
  // Only the two words count: "TRUE" is on, while "yes", "1" and " true" give nothing and become
  // an error in read_settings.
  const std::string word = ascii_lower(text);
  if (word == "true") return true;
  if (word == "false") return false;
  return std::nullopt;
}

// 0 to 36500 written in ASCII digits, nothing else.
std::optional<int> whole_days(std::string_view text) {
  // Same digit loop as whole_seconds, but "0" is accepted. No lower bound needs testing, since a
  // minus sign already fails as a non-digit.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 36500) return std::nullopt;
  return value;
}

// station.allowed_hosts: a list of names, or one text of names separated by commas (the form an
// environment variable or an INI file can hold). Blanks around a name are dropped.
Result<std::vector<std::string>> host_names_at(const ConfigValue* station) {
  std::vector<std::string> names;
  if (!station) return names;
  auto it = station->table.find("allowed_hosts");
  if (it == station->table.end() || it->second.kind == ConfigKind::Null) return names;
  // Appends the names of one text in order, skipping empty ones: "a, ,b" adds "a" and "b".
  // Duplicates are kept.
  auto add = [&](std::string_view text) {
    for (;;) {
      const auto comma = text.find(',');
      std::string_view name = text.substr(0, comma);
      while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
      if (!name.empty()) names.emplace_back(name);
      if (comma == std::string_view::npos) return;
      text.remove_prefix(comma + 1);
    }
  };
  const ConfigValue& value = it->second;
  if (value.kind == ConfigKind::Array) {
    // List items go through the same splitting, so the item "a,b" adds two names. One item of
    // another kind, even a null, fails the whole list, and the error carries that item's origin.
    for (const auto& item : value.items) {
      if (item.kind != ConfigKind::Text) return wrong_kind("station.allowed_hosts", "a list of names", item);
      add(item.text);
    }
  } else if (value.kind == ConfigKind::Text) {
    add(value.text);
  } else {
    return wrong_kind("station.allowed_hosts", "a list of names", value);
  }
  return names;
}

}  // namespace

std::string_view kind_name(ConfigKind kind) {
  // Without a default label, a compiler can warn when a new kind is not handled here. The return
  // after the switch serves values outside the enumeration.
  switch (kind) {
    case ConfigKind::Null: return "null";
    case ConfigKind::Text: return "text";
    case ConfigKind::Integer: return "an integer";
    case ConfigKind::Float: return "a floating-point number";
    case ConfigKind::Boolean: return "a boolean";
    case ConfigKind::DateTime: return "a date or time";
    case ConfigKind::Array: return "an array";
    case ConfigKind::Table: return "a table";
  }
  return "a value";
}

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[32];
  // The shortest form of a double needs at most 24 characters, so the buffer suffices and ec is
  // not checked.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, end);
  // 1000.0 comes out as "1000" and gains ".0" to remain recognisable as a float; 100000.0 comes
  // out as "1e+05" and stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Overwrites origins already present, so it belongs before merge_into: on a merged tree it would
// credit every value to one source.
void set_origin(ConfigValue& tree, const std::string& origin) {
  tree.origin = origin;
  for (auto& item : tree.items) set_origin(item, origin);
  for (auto& [key, child] : tree.table) set_origin(child, origin);
}

// Call it from the lowest source to the highest, since the overlay wins. Arrays are replaced
// whole, not joined: ["a"] under ["b"] leaves ["b"].
void merge_into(ConfigValue& base, ConfigValue overlay) {
  if (overlay.kind == ConfigKind::Null) return;
  if (!base.is_table() || !overlay.is_table()) {
    base = std::move(overlay);
    return;
  }
  // Only this table takes the newer origin; entries the overlay does not touch keep theirs, so
  // errors still name the source that set the value.
  base.origin = overlay.origin;
  for (auto& [key, child] : overlay.table) {
    auto it = base.table.find(key);
    if (it == base.table.end()) {
      // A null under a new key is stored as it is; table_at, text_at and host_names_at treat it as
      // absent.
      base.table.emplace(key, std::move(child));
    } else {
      merge_into(it->second, std::move(child));
    }
  }
}

ConfigValue environment_source(const std::vector<std::pair<std::string, std::string>>& variables) {
  // Sorted by name so that the outcome does not hang on the order of the environment block.
  std::vector<const std::pair<std::string, std::string>*> sorted;
  for (const auto& variable : variables) {
    const std::string& name = variable.first;
    // The strict size comparison leaves out a variable named by the prefix alone.
    if (name.size() > kEnvironmentPrefix.size() && ascii_lower(name.substr(0, kEnvironmentPrefix.size())) == kEnvironmentPrefix)
      sorted.push_back(&variable);
  }
  // Where two names lower-case to the same path, the later one in byte order wins: capitals sort
  // first, so "app_store.ca_file" overrides "APP_STORE.CA_FILE". The pointers refer into
  // variables, which outlives them.
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });

  ConfigValue root;
  root.origin = "the environment";
  for (const auto* variable : sorted) {
    std::vector<std::string> parts = split_path(ascii_lower(std::string_view(variable->first).substr(kEnvironmentPrefix.size())));
    if (std::any_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); })) continue;
    std::string origin = "environment variable " + app::quoted(variable->first);
    ConfigValue* node = &root;
    // Walks to the parent of the last part, creating tables on the way. "APP_STORE.STALL_SECONDS"
    // enters "store" here, and "stall_seconds" is set after the loop.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      ConfigValue& child = node->table[parts[i]];
      // A deeper path displaces a plain value: after APP_STORE=x, APP_STORE.CA_FILE=y drops "x"
      // and makes "store" a table.
      if (!child.is_table()) child = ConfigValue{};
      child.origin = origin;
      node = &child;
    }
    ConfigValue leaf = ConfigValue::scalar(ConfigKind::Text, variable->second);
    leaf.origin = std::move(origin);
    // Assignment replaces whatever is there, including a table built from variables that sorted
    // earlier.
    node->table[parts.back()] = std::move(leaf);
  }
  return root;
}

// Expects the tree with all sources merged. The first error ends the reading, so one problem is
// reported at a time, in the order of the sections below.
Result<Settings> read_settings(const ConfigValue& root) {
  Settings settings;
  if (!root.is_table()) return wrong_kind("the settings", "a table", root);

  auto server = table_at(root, "server");
  if (!server) return server.error();
  // Two layers to test: the Result is false on an error, and the optional inside is empty when the
  // key is absent, which keeps the default.
  auto http_domain = text_at(*server, "server", "http_domain");
  if (!http_domain) return http_domain.error();
  if (*http_domain) settings.server.http_domain = std::move(**http_domain);

  auto store = table_at(root, "store");
  if (!store) return store.error();
  struct Field {
    const char* key;
    std::string* target;
  };
  // These fields take any text, including an empty one, which replaces the default.
  for (Field field : {Field{"base_url", &settings.store.base_url}, Field{"token_page_path", &settings.store.token_page_path},
                      Field{"referer_page_path", &settings.store.referer_page_path}}) {
    auto value = text_at(*store, "store", field.key);
    if (!value) return value.error();
    if (*value) *field.target = std::move(**value);
  }
  auto ca_file = text_at(*store, "store", "ca_file");
  if (!ca_file) return ca_file.error();
  // An empty path names no file: it clears a ca_file set by a lower source.
  if (*ca_file) settings.store.ca_file = (*ca_file)->empty() ? std::nullopt : std::move(*ca_file);
  auto stall = text_at(*store, "store", "stall_seconds");
  if (!stall) return stall.error();
  if (*stall) {
    // The error quotes the text as read, so a TOML 30.0 is reported as "30.0".
    auto seconds = whole_seconds(**stall);
    if (!seconds) return Error{"store.stall_seconds: expected a whole number of seconds from 1 to 86400, found \"" + **stall + "\""};
    settings.store.stall_seconds = *seconds;
  }

  auto station = table_at(root, "station");
  if (!station) return station.error();
  auto open_browser = text_at(*station, "station", "open_browser");
  if (!open_browser) return open_browser.error();
  if (*open_browser) {
    auto on = switch_value(**open_browser);
    if (!on) return Error{"station.open_browser: expected true or false, found \"" + **open_browser + "\""};
    settings.station.open_browser = *on;
  }
  auto same_user = text_at(*station, "station", "same_user_only");
  if (!same_user) return same_user.error();
  if (*same_user) {
    auto on = switch_value(**same_user);
    if (!on) return Error{"station.same_user_only: expected true or false, found \"" + **same_user + "\""};
    settings.station.same_user_only = *on;
  }
  auto hosts = host_names_at(*station);
  if (!hosts) return hosts.error();
  // Assigned even when the key is absent: the list is then empty, whatever Settings started with.
  settings.station.allowed_hosts = std::move(*hosts);

  auto journal = table_at(root, "journal");
  if (!journal) return journal.error();
  auto journal_path = text_at(*journal, "journal", "path");
  if (!journal_path) return journal_path.error();
  // As with ca_file, an empty text clears the path, while an absent key leaves the default.
  if (*journal_path) settings.journal.path = (*journal_path)->empty() ? std::nullopt : std::move(*journal_path);
  auto keep_days = text_at(*journal, "journal", "keep_days");
  if (!keep_days) return keep_days.error();
  if (*keep_days) {
    auto days = whole_days(**keep_days);
    if (!days) {
      return Error{"journal.keep_days: expected a whole number of days from 0 to 36500, found \"" + **keep_days +
                   "\""};
    }
    settings.journal.keep_days = *days;
  }

  auto scanner = table_at(root, "scanner");
  if (!scanner) return scanner.error();
  auto substitute = text_at(*scanner, "scanner", "gs_substitute");
  if (!substitute) return substitute.error();
  // An empty text is passed over and keeps the default, unlike the paths above, where it clears
  // the value.
  if (*substitute && !(*substitute)->empty()) {
    const std::string& c = **substitute;
    // One printable ASCII character that cannot be confused with the scan's own structure: not a
    // blank (blanks are dropped from scans), not a comma (it separates a line's fields), not a
    // letter or digit (they are barcode data).
    const bool usable = c.size() == 1 && c[0] > ' ' && c[0] < 0x7f && c[0] != ',' &&
                        !std::isalnum(static_cast<unsigned char>(c[0]));
    // "~" passes; "a", "," and "~~" do not. A character outside ASCII fails as well, since it
    // takes more than one byte in UTF-8.
    if (!usable) {
      return Error{"scanner.gs_substitute: expected one punctuation character such as ~ or ^, found \"" + c + "\""};
    }
    settings.scanner.gs_substitute = c[0];
  }
  return settings;
}

}  // namespace kestrion::app
