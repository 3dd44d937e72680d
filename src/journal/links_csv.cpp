// The links' CSV: writing it, and reading an import row by row with RFC 4180 quoting.
#include "journal/links_csv.hpp"

#include "app/ascii.hpp"
#include "app/decimal.hpp"
#include "journal/csv_export.hpp"

#include <unordered_map>

namespace kestrion::journal {
namespace {

// One record of RFC 4180 text from `pos`: its fields, or nothing at the end of the text. A quote
// left open runs to the end of the text, as spreadsheets read it.
std::optional<std::vector<std::string>> next_record(std::string_view text, std::size_t& pos) {
  // A line break at the very end of the text gives no extra empty record: `pos` is then at the end
  // already.
  if (pos >= text.size()) return std::nullopt;
  // Starts with one empty field, so even an empty line gives a record and the caller can read
  // field 0.
  std::vector<std::string> fields(1);
  bool quoted = false;
  while (pos < text.size()) {
    const char c = text[pos++];
    if (quoted) {
      if (c != '"') {
        fields.back().push_back(c);
      } else if (pos < text.size() && text[pos] == '"') {
        // Inside quotes a doubled quote is one literal quote: "a""b" reads as a"b.
        fields.back().push_back('"');
        ++pos;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      // A quote opens a quoted stretch in mid-field too: ab"c,d" reads as the one field abc,d.
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      break;
    } else if (c == '\r') {
      if (pos < text.size() && text[pos] == '\n') ++pos;
      break;
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

// Takes off one apostrophe, and only before a formula sign: '+A1 becomes +A1, while 'abc stays as
// it is.
std::string unprotected(std::string field) {
  if (field.size() > 1 && field[0] == '\'' &&
      (field[1] == '=' || field[1] == '+' || field[1] == '-' || field[1] == '@')) {
    field.erase(0, 1);
  }
  return field;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// A row of nothing but separators, such as ",,,", counts as blank too.
bool blank(const std::vector<std::string>& fields) {
  for (const auto& f : fields) {
    if (f.find_first_not_of(" \t") != std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::string links_csv(const std::vector<Link>& links) {
  std::string out = "\xEF\xBB\xBF";
  out.append(kLinksCsvHeader).append("\r\n");
  for (const auto& link : links) {
    append_csv_field(out, link.key);
    out.push_back(',');
    append_csv_field(out, link.product_code);
    out.push_back(',');
    append_csv_field(out, link.unit);
    out.push_back(',');
    out.append(std::to_string(link.quantity)).append("\r\n");
  }
  return out;
}

LinksImport parse_links_csv(std::string_view text, const LinkCheck& check) {
  // Left in place, the mark would become part of the first field, and the header would not be
  // recognised.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  LinksImport result;
  std::unordered_map<std::string, std::size_t> first_row;
  std::size_t pos = 0;
  std::size_t row = 0;
  while (auto fields = next_record(text, pos)) {
    // Counted before blank rows are skipped, so that reported numbers match the spreadsheet's
    // rows; a quoted field with line breaks in it still makes one row.
    ++row;
    if (blank(*fields)) continue;
    // Trimmed first, because the apostrophe is looked for only at the very start of the field.
    for (auto& f : *fields) f = unprotected(trimmed(f));
    if (row == 1 && app::ascii_iequals((*fields)[0], "key")) continue;
    auto refuse = [&](std::string reason) { result.refused.push_back({row, std::move(reason)}); };
    if (fields->size() < 3 || fields->size() > 4) {
      refuse("a row is key,product_code,unit,quantity (" + std::to_string(fields->size()) + " fields found)");
      continue;
    }
    Link link{(*fields)[0], (*fields)[1], (*fields)[2], 1, 0, {}};
    if (fields->size() == 4 && !(*fields)[3].empty()) {
      // The quantity rule of the link request.
      const std::string& q = (*fields)[3];
      const auto quantity = app::parse_u32(q);
      if (!quantity) {
        refuse("the quantity \"" + q + "\" is not a whole number");
        continue;
      }
      link.quantity = *quantity;
    }
    // The key is claimed before `check` runs, so a repeat is refused even when `check` turned the
    // earlier row down. A row refused for its field count or quantity claims nothing. With the
    // same key on rows 2, 5 and 7, both later ones name row 2, as emplace keeps the first entry.
    if (auto [it, fresh] = first_row.emplace(link.key, row); !fresh) {
      refuse("the key " + link.key + " is also on row " + std::to_string(it->second));
      continue;
    }
    if (auto reason = check(link)) {
      refuse(*reason);
      continue;
    }
    result.links.push_back(std::move(link));
  }
  return result;
}

}  // namespace kestrion::journal
