// The cart check's settlement, without a store: a table of cart reads and the additions between.
#include "backend/cart_check.hpp"

#include <gtest/gtest.h>

namespace kestrion::backend {
namespace {

using journal::CartCount;
namespace state = journal::state;

const LineKey kGloves{"84-1008EA", "EA"};

// One addition that ended: its ticket, quantity and whether the store answered it.
struct Ended {
  std::int64_t ticket;
  std::uint32_t quantity;
  bool answered;
};

// What a settlement says, in one line for the table.
struct Seen {
  std::string_view state;
  std::int64_t expected;
  std::int64_t seen;
  std::vector<std::int64_t> tickets;
  bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen_of(const std::vector<Settlement>& settled) {
  std::vector<Seen> out;
  for (const auto& s : settled) {
    Seen one{s.state, s.expected, s.seen, {}};
    for (const auto& a : s.additions) one.tickets.push_back(a.ticket);
    out.push_back(one);
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  os << s.state << " expected " << s.expected << " seen " << s.seen << " tickets";
  for (auto t : s.tickets) os << ' ' << t;
  return os;
}

void add(CartCheck& check, const LineKey& line, const Ended& ended) {
  check.begin_addition(line);
  check.end_addition(line, TrackedAddition{ended.ticket, ended.ticket, ended.quantity, ended.answered});
}

std::optional<std::vector<CartCount>> cart_of(std::int64_t gloves) {
  std::vector<CartCount> lines{{"11-2233BX", "BX", 4}};
  if (gloves > 0) lines.push_back({kGloves.product_code, kGloves.unit, gloves});
  return lines;
}

TEST(CartCheck, SettlesTheAdditionsSinceTheLastReadByHowMuchTheirLineGrew) {
  struct Case {
    const char* name;
    std::int64_t before;  // the line in the first read (0: not in the cart)
    std::vector<Ended> additions;
    std::int64_t after;  // the line in the second read
    std::vector<Seen> expected;
  };
  const std::vector<Case> cases{
      {"grows as expected", 2, {{1, 3, true}}, 5, {{state::confirmed, 5, 5, {1}}}},
      {"an unchecked addition that went in", 2, {{1, 3, false}}, 5, {{state::confirmed, 5, 5, {1}}}},
      {"does not grow: the store said yes and added nothing", 2, {{1, 3, true}}, 2,
       {{state::not_in_cart, 5, 2, {1}}}},
      {"does not grow after an unanswered request", 2, {{1, 3, false}}, 2, {{state::not_in_cart, 5, 2, {1}}}},
      {"grows by another amount: changed elsewhere", 2, {{1, 3, true}}, 9, {{state::unclear, 5, 9, {1}}}},
      {"two additions of one line, one unchecked that went in", 0, {{1, 2, true}, {2, 1, false}}, 3,
       {{state::confirmed, 3, 3, {1, 2}}}},
      {"two additions of one line, one unchecked that did not", 0, {{1, 2, true}, {2, 1, false}}, 2,
       {{state::confirmed, 2, 2, {1}}, {state::not_in_cart, 3, 2, {2}}}},
      {"a line that was not in the cart before", 0, {{1, 1, true}}, 1, {{state::confirmed, 1, 1, {1}}}},
      {"a line that left the cart", 4, {{1, 1, true}}, 0, {{state::unclear, 5, 0, {1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CartCheck check;
    EXPECT_TRUE(check.finish_read(check.begin_read(), cart_of(c.before)).empty());
    for (const auto& ended : c.additions) add(check, kGloves, ended);
    const bool unanswered = std::any_of(c.additions.begin(), c.additions.end(), [](auto& e) { return !e.answered; });
    EXPECT_EQ(check.wants_read(), unanswered) << "an unanswered addition asks for a read of its own";
    EXPECT_EQ(seen_of(check.finish_read(check.begin_read(), cart_of(c.after))), c.expected);
    EXPECT_FALSE(check.wants_read());
    // Settled once: the next read finds nothing to settle.
    EXPECT_TRUE(check.finish_read(check.begin_read(), cart_of(c.after)).empty());
  }
}

TEST(CartCheck, AFailedReadSettlesNothingAndTheNextOneDoes) {
  CartCheck check;
  check.finish_read(check.begin_read(), cart_of(1));
  add(check, kGloves, {7, 2, false});
  EXPECT_TRUE(check.finish_read(check.begin_read(), std::nullopt).empty());
  EXPECT_TRUE(check.wants_read());
  EXPECT_EQ(seen_of(check.finish_read(check.begin_read(), cart_of(3))),
            (std::vector<Seen>{{state::confirmed, 3, 3, {7}}}));
}

TEST(CartCheck, ALineTouchedDuringTheReadWaitsForTheNextRead) {
  CartCheck check;
  check.finish_read(check.begin_read(), cart_of(0));
  add(check, kGloves, {1, 1, true});
  // A second addition of the line is under way while the cart is read: the figure may or may
  // not hold it.
  check.begin_addition(kGloves);
  const auto overlapping = check.begin_read();
  EXPECT_TRUE(check.finish_read(overlapping, cart_of(2)).empty());
  check.end_addition(kGloves, TrackedAddition{2, 2, 1, true});
  // An addition that begins while a read is out also makes that read's figure unsure.
  const auto read = check.begin_read();
  add(check, kGloves, {3, 1, true});
  EXPECT_TRUE(check.finish_read(read, cart_of(2)).empty());
  EXPECT_EQ(seen_of(check.finish_read(check.begin_read(), cart_of(3))),
            (std::vector<Seen>{{state::confirmed, 3, 3, {1, 2, 3}}}));
}

TEST(CartCheck, AReadOlderThanOneAlreadyAppliedIsIgnored) {
  CartCheck check;
  check.finish_read(check.begin_read(), cart_of(0));
  add(check, kGloves, {1, 1, true});
  const auto older = check.begin_read();
  const auto newer = check.begin_read();
  EXPECT_EQ(check.finish_read(newer, cart_of(1)).size(), 1u);
  EXPECT_TRUE(check.finish_read(older, cart_of(0)).empty());
  add(check, kGloves, {2, 1, true});
  EXPECT_EQ(seen_of(check.finish_read(check.begin_read(), cart_of(2))),
            (std::vector<Seen>{{state::confirmed, 2, 2, {2}}}));
}

// A store too slow to answer may carry the request out later: until the addition's settle_after,
// a cart without the line settles nothing, while one that grew by it confirms it at once.
TEST(CartCheck, AnUnansweredAdditionIsNotCalledMissingBeforeTheStoreHadTimeToCarryItOut) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto later = t0 + std::chrono::seconds(5);
  CartCheck check;
  check.finish_read(check.begin_read(), cart_of(1), t0);
  check.begin_addition(kGloves);
  check.end_addition(kGloves, TrackedAddition{1, 1, 2, false, later});
  EXPECT_TRUE(check.finish_read(check.begin_read(), cart_of(1), t0).empty());
  EXPECT_TRUE(check.wants_read());
  EXPECT_EQ(seen_of(check.finish_read(check.begin_read(), cart_of(1), later)),
            (std::vector<Seen>{{state::not_in_cart, 3, 1, {1}}}));

  check.begin_addition(kGloves);
  check.end_addition(kGloves, TrackedAddition{2, 2, 2, false, later});
  EXPECT_EQ(seen_of(check.finish_read(check.begin_read(), cart_of(3), t0)),
            (std::vector<Seen>{{state::confirmed, 3, 3, {2}}}));
}

// After a stop: the journal's last cart and the additions since it, settled by the first read.
TEST(CartCheck, RememberedAdditionsAreSettledAgainstTheCartKeptFromBeforeTheStop) {
  journal::CartMemory memory;
  memory.last_cart = std::vector<CartCount>{{kGloves.product_code, kGloves.unit, 2}};
  memory.additions = {{11, 101, kGloves.product_code, kGloves.unit, 1, true},
                      {12, 102, kGloves.product_code, kGloves.unit, 3, false},
                      {13, 103, "22-4410BX", "BX", 1, false}};
  CartCheck check;
  check.remember(memory);
  EXPECT_TRUE(check.wants_read());
  const auto settled = seen_of(check.finish_read(check.begin_read(), cart_of(3)));
  // Lines in order of product code.
  EXPECT_EQ(settled, (std::vector<Seen>{{state::not_in_cart, 1, 0, {13}},
                                        {state::confirmed, 3, 3, {11}},
                                        {state::not_in_cart, 6, 3, {12}}}));
}

// No read yet and none kept (a new journal): each line is taken to have held none.
TEST(CartCheck, WithoutAnyFigureToCompareEachLineIsTakenToHaveHeldNone) {
  CartCheck check;
  add(check, kGloves, {1, 2, false});
  add(check, LineKey{"11-2233BX", "BX"}, {2, 1, true});
  add(check, LineKey{"22-4410BX", "BX"}, {3, 3, true});
  const auto settled = seen_of(check.finish_read(
      check.begin_read(), std::vector<CartCount>{{"11-2233BX", "BX", 4}, {"22-4410BX", "BX", 3}}));
  EXPECT_EQ(settled, (std::vector<Seen>{{state::unclear, 1, 4, {2}},
                                        {state::confirmed, 3, 3, {3}},
                                        {state::not_in_cart, 2, 0, {1}}}));
}

}  // namespace
}  // namespace kestrion::backend
