// Small text helpers for the simulator's pages: HTML escaping and money formatting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrion::store_sim {

// Escapes & < > " ' so that any text can stand in element content and quoted attributes.
std::string escape_html(std::string_view text);

// Formats an amount in cents the way the store shows prices: "$1,234.50", "-$3.00".
std::string format_money(std::int64_t cents);

}  // namespace kestrion::store_sim
