// The cart check: the store's cart is the arbiter of every addition. The station keeps, for the
// run, the cart as the store last showed it and the additions made since; each cart read settles
// those additions by how much their line (product code and unit) grew. Pure: no store, no
// journal, no clock.
#pragma once

#include "journal/cart_memory.hpp"
#include "journal/entry.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrion::backend {

// A cart line's identity: what the store sums quantities by.
struct LineKey {
  std::string product_code;
  std::string unit;
  auto operator<=>(const LineKey&) const = default;
};

// One addition as the cart check follows it.
struct TrackedAddition {
  std::int64_t ticket = 0;              // the journal's name for its row
  std::optional<std::int64_t> row_id;   // the row's id, once the journal has written it
  std::uint32_t quantity = 0;
  bool answered = false;                // the store answered yes; otherwise the answer never came
  // A store that was too slow to answer may still be carrying the request out: until then a
  // cart without the line says nothing yet of this addition.
  std::chrono::steady_clock::time_point settle_after{};
};

// What one cart read showed of the additions of one line that end in the same state.
struct Settlement {
  LineKey line;
  std::int64_t expected = 0;  // what the line should hold had these additions all gone in
  std::int64_t seen = 0;      // what it holds
  std::string_view state;     // journal::state::confirmed, not_in_cart or unclear
  std::vector<TrackedAddition> additions;
};

class CartCheck {
 public:
  // The last cart and the additions since, as the journal kept them from before a stop. Lines
  // the check already knows from this run are left as they are.
  void remember(const journal::CartMemory& memory);

  // An addition's request is about to go to the store; its line is not settled by any cart read
  // that overlaps it.
  void begin_addition(const LineKey& line);
  // The request ended: `added` or `unchecked` additions wait for the next cart read; a failed
  // one (`counts` false) changed nothing.
  void end_addition(const LineKey& line, std::optional<TrackedAddition> counts);

  // A cart read starts: its ticket, to hand back with what it read.
  std::uint64_t begin_read();
  // What the read that started at `started` showed (nothing when it failed: nothing is settled
  // then). Lines touched by an addition during the read wait for the next one, and so do lines
  // that do not hold an unanswered addition still within its `settle_after`; a read older than
  // one already applied is ignored.
  std::vector<Settlement> finish_read(std::uint64_t ticket, const std::optional<std::vector<journal::CartCount>>& cart,
                                      std::chrono::steady_clock::time_point started = {});

  // An addition whose answer never came waits: the station reads the cart itself.
  bool wants_read() const;
  // Whether a cart read (or one kept from before a stop) gave the check its starting figures;
  // until then a line is taken to have held none.
  bool has_baseline() const { return has_baseline_; }

 private:
  struct LineState {
    std::optional<std::int64_t> baseline;
    std::vector<TrackedAddition> pending;
    int in_flight = 0;
    std::uint64_t touched = 0;  // the newest read an addition of this line overlapped
  };

  std::map<LineKey, LineState> lines_;
  std::uint64_t reads_started_ = 0;
  std::uint64_t applied_ = 0;
  bool has_baseline_ = false;
};

// What a settlement means, for the journal row and the console.
std::string settlement_detail(const Settlement& settlement);

}  // namespace kestrion::backend
