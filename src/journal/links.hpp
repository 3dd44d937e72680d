// Manufacturers' barcodes linked to store lines: the rows of the `links` table and their SQL.
#pragma once

#include "journal/sqlite.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::journal {

// A barcode key (a GTIN as 14 digits, or an HIBC "+labeler product unit") and the store line a
// scan of it adds.
struct Link {
  std::string key;
  std::string product_code;
  std::string unit;
  std::int64_t quantity = 1;
  std::int64_t linked_ms = 0;  // when it was linked or last changed, ms since 1970 (UTC)
  std::string barcode;         // what the barcode said when it was linked (JSON), or empty
};

// The statements the journal's writer uses for links, prepared once on its connection.
class LinkWriter {
 public:
  explicit LinkWriter(sql::Connection& db);
  // Adds the link, or replaces the one with the same key.
  void save(const Link& link);
  // Whether there was one.
  bool remove(std::string_view key);

 private:
  sql::Connection& db_;
  sql::Statement save_;
  sql::Statement remove_;
};

// Every link, by key.
std::vector<Link> read_links(sql::Connection& db);

}  // namespace kestrion::journal
