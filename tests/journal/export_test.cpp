// The export's pure parts: days, local time texts, CSV fields and rows, the page's totals.
#include "journal/csv_export.hpp"
#include "journal/history_json.hpp"
#include "journal/local_time.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace kestrion::journal {
namespace {

// A day must be a real date written as four, two and two ASCII digits with dashes. 2024 is a leap
// year and 2026 is not, so only the first has a 29 February; a full-width digit, a trailing space
// and a date before 1970 are refused. Accepted text must come back unchanged from format_day.
TEST(Days, OnlyRealCalendarDatesInTheirOneForm) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (auto c : std::vector<Case>{{"2026-12-17", true},
                                  {"2024-02-29", true},
                                  {"2026-02-29", false},
                                  {"2026-13-01", false},
                                  {"2026-1-01", false},
                                  {"2026-12-17 ", false},
                                  {"20261217", false},
                                  {"", false},
                                  {"２026-12-17", false},
                                  {"1969-12-31", false}}) {
    EXPECT_EQ(parse_day(c.text).has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(format_day(*parse_day(c.text)), c.text);
    }
  }
  // Adding days carries over month and year ends, and stepping back from 1 March 2024 lands on the
  // leap day.
  EXPECT_EQ(format_day(add_days(*parse_day("2026-12-31"), 1)), "2027-01-01");
  EXPECT_EQ(format_day(add_days(*parse_day("2024-03-01"), -1)), "2024-02-29");
}

TEST(Days, ADayStartsAtLocalMidnightAndTimesCarryTheirOffset) {
  const Day day = *parse_day("2026-06-15");
  const auto start = local_day_start_ms(day);
  EXPECT_EQ(local_day_of(start), day);
  // The start belongs to its own day and the millisecond before it to the previous one, so
  // neighbouring days neither overlap nor leave a gap.
  EXPECT_EQ(local_day_of(start - 1), add_days(day, -1));
  // 3723000 ms is 3600000 + 120000 + 3000: one hour, two minutes and three seconds.
  const std::string text = local_iso_time(start + 3723000);  // 01:02:03 local
  // 19 characters of date and time plus 6 of offset, such as +02:00. The size is asserted first
  // because text[19] is read below, and it also rules out a bare "Z" for UTC.
  ASSERT_EQ(text.size(), 25u) << text;
  EXPECT_EQ(text.substr(0, 19), "2026-06-15T01:02:03");
  EXPECT_TRUE(text[19] == '+' || text[19] == '-') << text;
}

TEST(Csv, FieldsAreQuotedAsRfc4180SaysAndFormulasDisarmed) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Quotes double inside a quoted field. A leading =, +, - or @ gets an apostrophe and quotes even
  // when nothing else needs them, so "-5" is changed as well, while an empty field stays empty
  // without quotes.
  for (auto c : std::vector<Case>{{"plain", "plain"},
                                  {"a,b", "\"a,b\""},
                                  {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                  {"two\r\nlines", "\"two\r\nlines\""},
                                  {"Größe", "Größe"},
                                  {"=SUM(A1)", "\"'=SUM(A1)\""},
                                  {"+1", "\"'+1\""},
                                  {"-5", "\"'-5\""},
                                  {"@cmd", "\"'@cmd\""},
                                  {"", ""}}) {
    std::string out;
    append_csv_field(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Csv, RowsFollowTheHeaderColumnByColumn) {
  Entry e;
  // Nine in the morning local time. The expected rows take their time text from local_iso_time, so
  // the test holds in any time zone.
  e.time_ms = local_day_start_ms(*parse_day("2026-12-17")) + 9 * 3600000;
  e.scan = "84-1008EA,EA,2";
  e.product_code = "84-1008EA";
  e.unit = "EA";
  e.quantity = 2;
  e.state = "added";
  e.detail = "Successfully added item: 84-1008EA, unit: EA, qty: 2";
  e.store_status = 200;
  e.duration_ms = 41;
  std::string out;
  append_csv_start(out);
  append_csv_row(out, e);
  const std::string time = local_iso_time(e.time_ms);
  // A barcode scan's lot, expiry and serial close the row.
  Entry box = e;
  // The literal is split after \x1d because a hex escape takes in all hex digits that follow;
  // joined, it would swallow the digits of "1725".
  box.scan = "]d20109520123456788\x1d" "1725023110A1";
  // The closing columns are read from this JSON, not from the scan text, which holds no serial at
  // all. The serial starts with '=', so it must be disarmed like other fields.
  box.barcode = R"({"key":"09520123456788","scheme":"gs1","lot":"A1","expiry":"2025-02-28","serial":"=1"})";
  append_csv_row(out, box);
  // The byte order mark and header come once, from append_csv_start. An entry without barcode data
  // still writes its three last columns empty, hence ",,," after 41, which keeps the column count
  // equal. The separator character in the second scan does not cause quoting.
  EXPECT_EQ(out, "\xEF\xBB\xBFtime,scan,product_code,unit,quantity,state,detail,store_status,duration_ms,lot,expiry,"
                 "serial\r\n" +
                     time +
                     ",\"84-1008EA,EA,2\",84-1008EA,EA,2,added,\"Successfully added item: 84-1008EA, unit: EA, "
                     "qty: 2\",200,41,,,\r\n" +
                     time +
                     ",]d20109520123456788\x1d" "1725023110A1,84-1008EA,EA,2,added,\"Successfully added item: 84-1008EA, "
                     "unit: EA, qty: 2\",200,41,A1,2025-02-28,\"'=1\"\r\n");
  EXPECT_EQ(csv_file_name("2026-12-01", "2026-12-17"), "kestrion-history-2026-12-01-2026-12-17.csv");
}

TEST(HistoryJson, TotalsCountAddedLinesTheirQuantityAndFailures) {
  std::vector<Entry> rows(5);
  // The comma operator joins two assignments for one row here.
  rows[0].state = "added", rows[0].quantity = 2;
  rows[1].state = "added", rows[1].quantity = 5;
  rows[2].state = "failed", rows[2].quantity = 9;
  rows[3].state = "not checked", rows[3].quantity = 1;
  rows[4].state = "refused";
  const auto t = day_totals(rows);
  EXPECT_EQ(t.added, 2);
  // Only the added rows give their quantity: 2 + 5 = 7. The 9 of the failed row and the 1 of the
  // unchecked one stay out.
  EXPECT_EQ(t.quantity, 7);
  EXPECT_EQ(t.failed, 1);
  EXPECT_EQ(t.not_checked, 1);
  EXPECT_EQ(t.refused, 1);
}

// The states an addition can end in since the cart is read back: each row keeps its state in the
// JSON and the CSV, and each state has its total (lines that went in count towards the quantity).
TEST(HistoryJson, EveryAdditionStateHasItsTotalAndShowsInJsonAndCsv) {
  struct Case {
    std::string_view state;
    std::int64_t quantity;
    const char* total;  // the member of "totals" that counts it
  };
  // Confirmed appears twice, so its total must be 2 and a mere flag per state would not pass. The
  // quantities all differ, so a wrong row shows up in the sum.
  const std::vector<Case> cases = {
      {state::added, 2, "added"},         {state::confirmed, 3, "confirmed"}, {state::confirmed, 4, "confirmed"},
      {state::unchecked, 5, "unchecked"}, {state::not_in_cart, 6, "not_in_cart"}, {state::unclear, 7, "unclear"},
      {state::failed, 8, "failed"},       {state::not_checked, 9, "not_checked"}, {state::refused, 1, "refused"},
  };
  const Day day = *parse_day("2026-12-17");
  std::vector<Entry> rows;
  for (const auto& c : cases) {
    Entry e;
    e.id = static_cast<std::int64_t>(rows.size()) + 1;
    // Ids start at 1 and each row is one second after the last, so the rows are already in time
    // order.
    e.time_ms = local_day_start_ms(day) + e.id * 1000;
    e.kind = c.state == state::refused ? kind::refused : kind::addition;
    e.scan = "84-1008EA,EA," + std::to_string(c.quantity);
    e.product_code = "84-1008EA";
    e.unit = "EA";
    e.quantity = c.quantity;
    e.state = c.state;
    rows.push_back(e);
  }
  const auto json = boost::json::parse(history_json(day, day, rows)).as_object();
  const auto& totals = json.at("totals").as_object();
  for (const auto& c : cases) {
    std::int64_t expected = 0;
    // Expected counts come from the table itself, so a new case needs no other number here. The
    // string_view makes == compare text; two const char* would compare addresses.
    for (const auto& other : cases) expected += other.total == std::string_view(c.total) ? 1 : 0;
    EXPECT_EQ(totals.at(c.total), expected) << c.total;
  }
  // One added line of 2 and two confirmed lines of 3 and 4 make 9; unchecked and unclear lines do
  // not count.
  EXPECT_EQ(totals.at("quantity"), 2 + 3 + 4) << "added and confirmed lines";
  // Eight states and the quantity make nine, so a total added to the JSON without a case here
  // fails the test.
  EXPECT_EQ(totals.size(), 9u) << "one member per state, and the quantity";
  const auto& entries = json.at("entries").as_array();
  // The loop indexes entries, rows and cases together, so a different size must stop the test
  // first.
  ASSERT_EQ(entries.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(std::string_view(entries[i].at("state").as_string()), cases[i].state);
    std::string csv;
    append_csv_row(csv, rows[i]);
    // The commas at both ends make quantity and state match as whole fields. The scan holds
    // similar text but is quoted, so the leading comma keeps it from matching there.
    EXPECT_NE(csv.find(",84-1008EA,EA," + std::to_string(cases[i].quantity) + "," + std::string(cases[i].state) + ","),
              std::string::npos)
        << csv;
  }
}

}  // namespace
}  // namespace kestrion::journal
