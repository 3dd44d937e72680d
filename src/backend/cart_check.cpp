// Settling additions against cart reads.
#include "backend/cart_check.hpp"

#include <algorithm>

namespace kestrion::backend {

void CartCheck::remember(const journal::CartMemory& memory) {
  // The kept cart is used only while no read of this run has been applied; afterwards it would
  // replace newer figures with older ones.
  if (memory.last_cart && !has_baseline_) {
    // Every line the kept cart did not hold had none of it.
    for (auto& [key, state] : lines_)
      if (!state.baseline) state.baseline = 0;
    for (const auto& count : memory.last_cart.value()) {
      auto& state = lines_[LineKey{count.product_code, count.unit}];
      // A baseline of 0 here is the one just filled in above, so the kept quantity replaces it.
      if (!state.baseline || *state.baseline == 0) state.baseline = count.quantity;
    }
    has_baseline_ = true;
  }
  for (const auto& kept : memory.additions) {
    // Also keeps a negative quantity from wrapping to a huge one in the unsigned cast below.
    if (kept.quantity <= 0) continue;
    auto& state = lines_[LineKey{kept.product_code, kept.unit}];
    if (!state.baseline && has_baseline_) state.baseline = 0;
    // Older than anything of this run: first in line.
    state.pending.insert(state.pending.begin(),
                         TrackedAddition{kept.ticket, kept.row_id, static_cast<std::uint32_t>(kept.quantity),
                                         kept.answered});
  }
}

void CartCheck::begin_addition(const LineKey& line) {
  auto& state = lines_[line];
  if (!state.baseline && has_baseline_) state.baseline = 0;
  ++state.in_flight;
  // Marks the newest read already started, which may still be running. If read 5 is under way,
  // `touched` becomes 5 and finish_read(5) skips the line; read 6 can settle it once the request
  // has ended.
  state.touched = reads_started_;
}

void CartCheck::end_addition(const LineKey& line, std::optional<TrackedAddition> counts) {
  auto& state = lines_[line];
  if (state.in_flight > 0) --state.in_flight;
  if (counts) state.pending.push_back(*counts);
}

std::uint64_t CartCheck::begin_read() {
  ++reads_started_;
  // The other half of the overlap rule: requests already in flight when a read starts bar that
  // read from settling their lines, even if they end before it does.
  for (auto& [key, state] : lines_)
    if (state.in_flight > 0) state.touched = reads_started_;
  return reads_started_;
}

namespace {

std::int64_t sum(const std::vector<TrackedAddition>& additions, bool answered_only) {
  std::int64_t total = 0;
  for (const auto& a : additions)
    if (a.answered || !answered_only) total += a.quantity;
  return total;
}

}  // namespace

std::vector<Settlement> CartCheck::finish_read(std::uint64_t ticket,
                                               const std::optional<std::vector<journal::CartCount>>& cart,
                                               std::chrono::steady_clock::time_point started) {
  std::vector<Settlement> out;
  // Reads can finish out of order: once read 4 is applied, a late read 3 would set the baselines
  // back.
  if (!cart || ticket < applied_) return out;
  applied_ = ticket;
  std::map<LineKey, std::int64_t> seen;
  // Rows of the cart with the same product code and unit are added up, as the check knows them as
  // one line.
  for (const auto& count : *cart) seen[LineKey{count.product_code, count.unit}] += count.quantity;
  // Gives lines not yet tracked an entry, so the loop below records their baseline; existing
  // entries are untouched.
  for (const auto& [key, quantity] : seen) lines_.try_emplace(key);

  for (auto& [key, state] : lines_) {
    // An addition overlapped the read: the figure may or may not hold it. The next read decides.
    if (state.in_flight > 0 || state.touched >= ticket) continue;
    const auto found = seen.find(key);
    const std::int64_t now = found == seen.end() ? 0 : found->second;
    if (!state.pending.empty()) {
      auto settle = [&](std::string_view to, std::int64_t expected, bool answered_only, bool unanswered_only) {
        Settlement s{key, expected, now, to, {}};
        for (const auto& a : state.pending)
          if ((!answered_only || a.answered) && (!unanswered_only || !a.answered)) s.additions.push_back(a);
        // A group without additions is dropped. With only unanswered additions and no growth, the
        // "confirmed" half of the split below is empty and just "not in cart" is reported.
        if (!s.additions.empty()) out.push_back(std::move(s));
      };
      const std::int64_t all = sum(state.pending, false);
      const std::int64_t answered = sum(state.pending, true);
      const bool maybe_still_at_store = std::any_of(state.pending.begin(), state.pending.end(), [&](const auto& a) {
        return !a.answered && a.settle_after > started;
      });
      // While the store may still be working, only the full growth settles the line. Otherwise
      // both baseline and pending additions stay, so the next read compares with the same starting
      // figure.
      if (maybe_still_at_store && now - state.baseline.value_or(0) != all) continue;
      // Without a figure from before (no read yet, none kept) the line is taken to have held
      // none: a cart that shows exactly the additions confirms them, any other figure is unclear.
      const std::int64_t before = state.baseline.value_or(0);
      // Example: 2 before, an answered addition of 3 and an unanswered one of 1. A cart with 6
      // confirms both; 5 confirms the 3 and reports the 1 as not in the cart; 2 reports both as
      // not in the cart; 4 fits no case and is unclear.
      const std::int64_t grew = now - before;
      if (grew == all) {
        settle(journal::state::confirmed, before + all, false, false);
      } else if (answered < all && grew == answered) {
        settle(journal::state::confirmed, before + answered, true, false);
        settle(journal::state::not_in_cart, before + all, false, true);
      } else if (grew == 0) {
        settle(journal::state::not_in_cart, before + all, false, false);
      } else {
        settle(journal::state::unclear, before + all, false, false);
      }
      // Cleared whatever the outcome, even unclear, so an addition is settled only once and later
      // reads measure growth from `now`.
      state.pending.clear();
    }
    state.baseline = now;
  }
  has_baseline_ = true;
  // Lines that hold nothing and wait for nothing need no memory.
  std::erase_if(lines_, [](const auto& entry) {
    // An unset baseline does not equal 0, so such a line is kept. A dropped line loses nothing:
    // begin_addition gives it a baseline of 0 again, as `has_baseline_` is set by now.
    const auto& s = entry.second;
    return s.in_flight == 0 && s.pending.empty() && s.baseline == 0;
  });
  return out;
}

// Answered additions do not ask for a read of their own; they are settled by whichever read comes
// next.
bool CartCheck::wants_read() const {
  return std::any_of(lines_.begin(), lines_.end(), [](const auto& entry) {
    const auto& pending = entry.second.pending;
    return std::any_of(pending.begin(), pending.end(), [](const TrackedAddition& a) { return !a.answered; });
  });
}

std::string settlement_detail(const Settlement& s) {
  const std::string figures =
      "expected " + std::to_string(s.expected) + ", the cart holds " + std::to_string(s.seen);
  if (s.state == journal::state::confirmed) return "In the cart: " + figures;
  if (s.state == journal::state::not_in_cart) return "Not in the cart: " + figures;
  return "Unclear: " + figures + "; the cart was changed elsewhere";
}

}  // namespace kestrion::backend
