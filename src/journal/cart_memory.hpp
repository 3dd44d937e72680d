// What the journal keeps for the cart check across a stop: each cart read's lines, and the
// additions made since the last one.
#pragma once

#include "journal/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::journal {

// One line of a cart read: how much of a product code in a unit the cart held.
struct CartCount {
  std::string product_code;
  std::string unit;
  std::int64_t quantity = 0;
};

// An addition the last run made after its last cart read, still to be settled by a cart read.
struct RememberedAddition {
  std::int64_t ticket = 0;  // the ticket this run names its row by
  std::int64_t row_id = 0;
  std::string product_code;
  std::string unit;
  std::int64_t quantity = 0;
  bool answered = false;  // `added`: the store said yes; otherwise `unchecked`
};

struct CartMemory {
  std::optional<std::vector<CartCount>> last_cart;  // none when no cart read kept its lines
  std::vector<RememberedAddition> additions;
};

// The cart lines as the journal stores them: a JSON array of [code, unit, quantity].
std::string cart_lines_text(const std::vector<CartCount>& lines);
// Nothing when the text is not such an array.
std::optional<std::vector<CartCount>> parse_cart_lines(std::string_view text);

// Reads the last cart read that kept its lines, and the `added` and `unchecked` additions after
// it (all of them when there is none); their tickets are left for the caller to give.
CartMemory read_cart_memory(sql::Connection& db);

}  // namespace kestrion::journal
