// Links on a real SQLite file: kept across a restart, replaced and removed, all or none of a
// batch, refused while the journal is unavailable; and their CSV both ways.
#include "journal/journal.hpp"
#include "journal/links_csv.hpp"
#include "journal/local_time.hpp"
#include "journal_options.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <future>

namespace kestrion::journal {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::options_for;


// Makes the callback-style save_links synchronous. The promise lives on this stack frame and the
// callback holds it by reference, so get() must not return before the callback has run; a callback
// that never came would hang the test.
app::Result<void> save(Journal& j, std::vector<Link> links) {
  std::promise<app::Result<void>> done;
  j.save_links(std::move(links), [&](app::Result<void> r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

// The result has two layers: ok() says the journal could do the work, the bool whether there was a
// link under the key. Removing an absent key is therefore a success holding false.
app::Result<bool> remove(Journal& j, std::string key) {
  std::promise<app::Result<bool>> done;
  j.remove_link(std::move(key), [&](app::Result<bool> r) { done.set_value(std::move(r)); });
  return done.get_future().get();
}

TEST(Links, AreKeptAcrossARestartReplacedAndRemoved) {
  TempDir dir;
  const fs::path file = dir.path() / "kestrion.db";
  {
    // The inner scope destroys this journal before the next one opens the same file, which stands
    // in for a restart.
    Journal j(options_for(file));
    EXPECT_FALSE(j.find_link("09520123456788"));
    ASSERT_TRUE(save(j, {{"09520123456788", "84-1008EA", "EA", 1, 1000, R"({"lot":"A1"})"},
                         {"+A99912345670", "12-3456BX", "BX", 10, 1001, ""}})
                    .ok());
    // A change without the barcode's data keeps what the first link recorded.
    ASSERT_TRUE(save(j, {{"09520123456788", "84-1008CS", "CS", 2, 2000, ""}}).ok());
    auto removed = remove(j, "+A99912345670");
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(*removed);
    auto again = remove(j, "+A99912345670");
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
  }
  Journal j(options_for(file));
  // Links are answered from memory, which the writer fills after the constructor has returned;
  // without this wait links() could be asked too early.
  j.flush_and_wait();
  const auto links = j.links();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].key, "09520123456788");
  EXPECT_EQ(links[0].product_code, "84-1008CS");
  EXPECT_EQ(links[0].unit, "CS");
  EXPECT_EQ(links[0].quantity, 2);
  EXPECT_EQ(links[0].linked_ms, 2000);
  // The second save carried an empty barcode, so this value can only come from the first one,
  // while the code, unit, quantity and time are the second's.
  EXPECT_EQ(links[0].barcode, R"({"lot":"A1"})");
  ASSERT_TRUE(j.find_link("09520123456788"));
  EXPECT_EQ(j.find_link("09520123456788")->product_code, "84-1008CS");
}

TEST(Links, AreRefusedWhileTheJournalIsUnavailable) {
  TempDir dir;
  const fs::path file = dir.path() / "kestrion.db";
  std::ofstream(file, std::ios::binary) << std::string(4096, 'x');
  Journal j(options_for(file));
  // The file is opened in the background, so the status turns unavailable a little later. Reaching
  // the deadline fails nothing here; it would show in the checks below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (j.status().available && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto saved = save(j, {{"09520123456788", "84-1008EA", "EA", 1, 1000, ""}});
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().message.find("Scan journal unavailable: "), std::string::npos) << saved.error().message;
  EXPECT_FALSE(j.find_link("09520123456788"));
}

// The caller's own rule for parse_links_csv: a returned text becomes the row's refusal reason,
// nullopt accepts the link. The blank is tested first, so it wins when both are wrong.
std::optional<std::string> no_spaces(const Link& link) {
  if (link.product_code.find(' ') != std::string::npos) return "a product code holds no blank";
  if (link.quantity < 1) return "the quantity is at least 1";
  return std::nullopt;
}

TEST(LinksCsv, ExportReadsBackAsTheSameLinks) {
  // Awkward values on purpose: a leading + or =, a comma and quotes inside a field. Time and
  // barcode stay empty because the CSV has no column for them.
  const std::vector<Link> links = {{"+A99912345670", "12-3456BX", "BX", 10, 0, ""},
                                   {"09520123456788", "84-1008EA", "EA", 1, 0, ""},
                                   {"09520123456795", "A,\"B\"", "=EA", 3, 0, ""}};
  const std::string csv = links_csv(links);
  // The apostrophe before +A99912345670 keeps a spreadsheet from taking the key for a formula;
  // reading back has to strip it.
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBFkey,product_code,unit,quantity\r\n\"'+A99912345670\",12-3456BX,BX,10\r\n"))
      << csv;
  const auto read = parse_links_csv(csv, no_spaces);
  EXPECT_TRUE(read.refused.empty());
  ASSERT_EQ(read.links.size(), links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(read.links[i].key, links[i].key);
    EXPECT_EQ(read.links[i].product_code, links[i].product_code);
    EXPECT_EQ(read.links[i].unit, links[i].unit);
    EXPECT_EQ(read.links[i].quantity, links[i].quantity);
  }
}

TEST(LinksCsv, ImportListsEveryRefusedRowWithItsReason) {
  // No header, LF line ends, a blank row, a row without quantity (1), blanks around fields.
  const auto read = parse_links_csv(
      "09520123456788 , 84-1008EA, EA\n"
      "\n"
      "09520123456795,84-1008CS,CS,x2\n"
      "09520123456788,84-1008BX,BX,1\n"
      "+A99912345670,12 3456,BX,1\n"
      "only,two\n"
      "09520123456801,84-1008PK,PK,2,extra\n"
      "09520123456818,84-1008PK,PK,0\n",
      no_spaces);
  ASSERT_EQ(read.links.size(), 1u);
  EXPECT_EQ(read.links[0].key, "09520123456788");
  EXPECT_EQ(read.links[0].unit, "EA");
  EXPECT_EQ(read.links[0].quantity, 1);
  // Rows count from 1 and blank ones count too, so x2 is on row 3. Row 4 repeats row 1's key and
  // loses to it, which is why the unit above is EA. Rows 5 and 8 are refused by no_spaces, the
  // others by the parser itself.
  const std::vector<std::pair<std::size_t, std::string>> expected = {
      {3, "the quantity \"x2\" is not a whole number"},
      {4, "the key 09520123456788 is also on row 1"},
      {5, "a product code holds no blank"},
      {6, "a row is key,product_code,unit,quantity (2 fields found)"},
      {7, "a row is key,product_code,unit,quantity (5 fields found)"},
      {8, "the quantity is at least 1"},
  };
  ASSERT_EQ(read.refused.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(read.refused[i].row, expected[i].first);
    EXPECT_EQ(read.refused[i].reason, expected[i].second);
  }
}

}  // namespace
}  // namespace kestrion::journal
