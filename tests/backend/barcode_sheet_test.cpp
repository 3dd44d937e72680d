// Sheet generation on real files: directory, images, sheet bytes, TEMP_DIR, replies, console.
#include "backend/barcode_sheet.hpp"

#include "app/errors.hpp"
#include "app/latest_sheet_dir.hpp"
#include "backend/protocol.hpp"
#include "backend/sheet_html.hpp"
#include "decode_qr.hpp"
#include "support/child_process.hpp"
#include "support/output_capture.hpp"
#include "support/system_texts.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace kestrion::backend {
namespace {

namespace fs = std::filesystem;

// Runs the sheet generator on real directories and compares its reply, the files it leaves and its
// console lines. A successful reply is a relative path, directory then sheet file, and a failed
// one starts with "Error: "; the two helpers turn only the first kind into paths. Most tests let
// the generator make its own directory, while those that need a known path or time call
// write_barcode_sheet directly. The latest sheet directory is state shared by the whole process,
// so tests compare it with a value from their own run.
class BarcodeSheet : public ::testing::Test {
 protected:
  // The reply's directory and file inside the test's parent directory.
  fs::path dir_of(const std::string& reply) { return parent_.path() / reply.substr(0, reply.find('/')); }
  // The reply already holds directory and file name joined by a slash, so it is appended whole; an
  // error reply would give a meaningless path.
  fs::path sheet_of(const std::string& reply) { return parent_.path() / reply; }

  // GoogleTest builds a new fixture for each test, so no test sees sheets made by another.
  test::TempDir parent_;
};

TEST_F(BarcodeSheet, WritesOneImagePerCompleteLineAndTheSheet) {
  // Seven fields make two complete lines of three; the leftover C3 is dropped, which is why no
  // qrcode_2.png may exist.
  const auto reply = generate_barcode_sheet_in(parent_.path(), read_sheet_lines("A1,EA,5,B2,CS,3,C3"));
  // The match must cover the whole reply, and it stops the test on failure because the paths below
  // are cut out of this text.
  ASSERT_TRUE(std::regex_match(reply, std::regex("barcodes_[A-Za-z0-9]{6}/barcodes_[0-9]+\\.html"))) << reply;

  const auto dir = dir_of(reply);
  EXPECT_EQ(app::latest_sheet_dir(), dir.string());
  // The code carries quantity 1 whatever was ordered: the line A1,EA,5 is encoded as A1,EA,1.
  EXPECT_EQ(test::zbar_decode(dir / "qrcode_0.png"), "A1,EA,1");
  EXPECT_EQ(test::zbar_decode(dir / "qrcode_1.png"), "B2,CS,1");
  EXPECT_FALSE(fs::exists(dir / "qrcode_2.png"));

  const auto html = test::read_file(sheet_of(reply));
  // The expected page is built with the generator's own helpers, so this checks the order and
  // arguments of the blocks, not their markup.
  std::string expected(sheet_head());
  append_item_block(expected, {"A1", "EA", "5"}, 0);
  append_item_block(expected, {"B2", "CS", "3"}, 1);
  expected += sheet_close();
  EXPECT_EQ(html, expected);
  EXPECT_EQ(html.find("Quantity: 5"), std::string::npos);
  EXPECT_EQ(html.find("Quantity: 3"), std::string::npos);

  // The prefix must occur exactly twice, once in the directory name and once in the file name.
  std::size_t count = 0;
  for (auto at = reply.find("barcodes_"); at != std::string::npos; at = reply.find("barcodes_", at + 1)) ++count;
  EXPECT_EQ(count, 2u);
}

#ifndef _WIN32
// A sheet shows the buyer's order: on Linux its folder and files are the user's alone, whatever
// the umask (Windows keeps them in the user's own temporary folder, private by its ACL).
TEST_F(BarcodeSheet, SheetIsReadableByItsOwnerOnly) {
  const auto reply = generate_barcode_sheet_in(parent_.path(), read_sheet_lines("A1,EA,5,B2,CS,3"));
  const auto dir = dir_of(reply);
  // Equality, not a bit test: one extra permission for group or others fails it.
  EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_EQ(entry.status().permissions(), fs::perms::owner_read | fs::perms::owner_write) << entry.path();
  }
  EXPECT_EQ(files, 3u);  // two images and the sheet
}
#endif

TEST_F(BarcodeSheet, NoCompleteLineStillMakesAnEmptySheet) {
  // None of these payloads reaches three fields, so each gives zero complete lines.
  for (const char* payload : {"", "create_barcodes_from_cart", "A1,EA"}) {
    const auto reply = generate_barcode_sheet_in(parent_.path(), read_sheet_lines(payload));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    ASSERT_EQ(reply.rfind("Error: ", 0), std::string::npos) << reply;
    // With no items the page is just head and close, so a change to either text changes this size.
    EXPECT_EQ(fs::file_size(sheet_of(reply)), 524u) << payload;
    // The single entry is the sheet itself; no image is written.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_of(reply)), fs::directory_iterator{}), 1) << payload;
  }
}

TEST_F(BarcodeSheet, ValuesKeepTheirSpacesAndMarkupIsEscaped) {
  const auto reply = generate_barcode_sheet_in(parent_.path(), read_sheet_lines(" A1, EA,1,<b>&,CS,2"));
  const auto dir = dir_of(reply);
  // The code holds the raw text, spaces and markup included; only the page is escaped.
  EXPECT_EQ(test::zbar_decode(dir / "qrcode_0.png"), " A1, EA,1");
  EXPECT_EQ(test::zbar_decode(dir / "qrcode_1.png"), "<b>&,CS,1");
  const auto html = test::read_file(sheet_of(reply));
  EXPECT_NE(html.find("<div class=\"barcode-header\"> A1</div>"), std::string::npos);
  EXPECT_NE(html.find("<div class=\"barcode-header\">&lt;b&gt;&amp;</div>"), std::string::npos);
}

TEST_F(BarcodeSheet, EveryRequestGetsItsOwnDirectory) {
  const auto first = generate_barcode_sheet_in(parent_.path(), read_sheet_lines("A1,EA,1"));
  const auto second = generate_barcode_sheet_in(parent_.path(), read_sheet_lines("B2,EA,1"));
  EXPECT_NE(dir_of(first), dir_of(second));
  EXPECT_TRUE(fs::exists(dir_of(first)));  // never removed
  EXPECT_EQ(app::latest_sheet_dir(), dir_of(second).string());
}

TEST_F(BarcodeSheet, ConsoleLinesInOrder) {
  kestrion::test::capture_stdout();
  const auto reply = generate_barcode_sheet_in(parent_.path(), read_sheet_lines("A1,EA,1"));
  const auto out = kestrion::test::captured_stdout();
  const auto dir = dir_of(reply).string();
  // The first two lines show the directory quoted, the later ones show plain paths, and the image
  // name comes last.
  const auto expected = "Temporary directory created: " + test::quoted_path(dir) + "\n" +
                        "Using temporary directory: " + test::quoted_path(dir) + "\n" +
                        "HTML file you want: " + sheet_of(reply).string() + "\n" + "OUTPUT DIR: " + dir + "\n" +
                        "FILE NAME : qrcode_0.png\n";
  EXPECT_EQ(out, expected);
}

TEST_F(BarcodeSheet, DirectoryThatCannotBeMadeIsReported) {
  // A regular file in the way: no directory can be made below it, whoever runs the test.
  test::write_file(parent_.path() / "blocker", "x");
  // The directory is passed in, so the reply and the error text can be compared in full.
  const auto dir = (parent_.path() / "blocker" / "barcodes_abcdef").string();
  kestrion::test::capture_stdout();
  const auto reply = write_barcode_sheet(dir, read_sheet_lines("A1,EA,1"), 1700000000);
  const auto out = kestrion::test::captured_stdout();
  EXPECT_EQ(reply, "Error: Failed to create directory " + dir);
  // The reply leaves out the system's reason and only the console gives it; building it from the
  // error code keeps the comparison independent of the platform's wording.
  const auto cause = app::describe(std::make_error_code(std::errc::not_a_directory));
  EXPECT_NE(out.find("Failed to create directory " + dir + ": " + cause), std::string::npos) << out;
}

TEST_F(BarcodeSheet, SheetFileThatCannotBeCreatedIsReported) {
  const auto dir = (parent_.path() / "barcodes_XYZ123").string();
  // This also creates the sheet directory itself, so the failure comes from opening the file,
  // whose name is taken from the time passed below.
  fs::create_directories(fs::path(dir) / "barcodes_1700000000.html");  // a directory in the way
  kestrion::test::capture_stdout();
  const auto reply = write_barcode_sheet(dir, read_sheet_lines("A1,EA,1"), 1700000000);
  const auto out = kestrion::test::captured_stdout();
  EXPECT_EQ(reply, "Error: Failed to create file " + dir + "/barcodes_1700000000.html");
#ifdef _WIN32
  // The C runtime's error for a directory in the way.
  const auto cause = app::describe(std::make_error_code(std::errc::permission_denied));
#else
  const auto cause = app::describe(std::make_error_code(std::errc::is_a_directory));
#endif
  EXPECT_NE(out.find("Failed to create file " + dir + "/barcodes_1700000000.html: " + cause), std::string::npos)
      << out;
  // The sheet file is opened before any image is written, so this failure leaves no image behind.
  EXPECT_FALSE(fs::exists(fs::path(dir) / "qrcode_0.png"));
}

TEST_F(BarcodeSheet, LeftOpenFailuresReplyWithErrorAndKeepGoing) {
  // A line too long for any QR code.
  auto reply = generate_barcode_sheet_in(parent_.path(), read_sheet_lines(std::string(2400, 'a') + ",EA,1"));
  EXPECT_EQ(reply.rfind("Error: ", 0), 0u) << reply;
  // An image path that is taken by a directory.
  const auto dir = (parent_.path() / "barcodes_img").string();
  // Only the image's path is blocked; the sheet's own name stays free, so the error has to name
  // the image.
  fs::create_directories(fs::path(dir) / "qrcode_0.png");
  reply = write_barcode_sheet(dir, read_sheet_lines("A1,EA,1"), 1700000001);
  EXPECT_EQ(reply, "Error: Failed to write file " + dir + "/qrcode_0.png");
  // The parent directory is missing: the temporary-directory facility fails.
  reply = generate_barcode_sheet_in(parent_.path() / "missing", read_sheet_lines("A1,EA,1"));
  EXPECT_EQ(reply, "Error: Failed to create temporary directory");
}

// The longest sheet is made; one line more is refused before any directory or file exists.
TEST_F(BarcodeSheet, LineCapIsCheckedBeforeAnythingIsWritten) {
  // The comma goes before every line but the first, so lines(2) is P0,EA,1,P1,EA,1 with no empty
  // field at the end.
  auto lines = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += (i ? ",P" : "P") + std::to_string(i) + ",EA,1";
    return text;
  };
  const auto full = generate_barcode_sheet_in(parent_.path(), read_sheet_lines(lines(kMaxSheetLines)));
  ASSERT_EQ(full.rfind("Error: ", 0), std::string::npos) << full;
  // Images are numbered from 0, so the last one is the cap minus one.
  EXPECT_TRUE(fs::exists(dir_of(full) / ("qrcode_" + std::to_string(kMaxSheetLines - 1) + ".png")));

  // A separate parent is needed because parent_ already holds the full sheet and could never be
  // empty.
  test::TempDir empty;
  const auto before = app::latest_sheet_dir();
  // Empty fields count too: x, y and an empty quantity make one line more than the cap, and 60000
  // commas give 60001 fields, or 20000 complete lines.
  for (const std::string& text : {lines(kMaxSheetLines + 1), lines(kMaxSheetLines) + ",x,y,", std::string(60000, ',')}) {
    kestrion::test::capture_stdout();
    const auto reply = generate_barcode_sheet_in(empty.path(), read_sheet_lines(text));
    const auto out = kestrion::test::captured_stdout();
    EXPECT_EQ(reply.rfind("Error: Too many lines for one sheet: ", 0), 0u) << reply;
    EXPECT_NE(reply.find("(at most 2000)"), std::string::npos) << reply;
    // Dropping the 7 characters of "Error: " leaves the console line; equality also shows that no
    // directory message was printed.
    EXPECT_EQ(out, reply.substr(7) + "\n");
    EXPECT_TRUE(fs::is_empty(empty.path()));
    EXPECT_EQ(app::latest_sheet_dir(), before);
  }
  // The station's own entry refuses in the same way.
  EXPECT_EQ(generate_barcode_sheet(read_sheet_lines(lines(kMaxSheetLines + 1))).rfind("Error: Too many lines", 0), 0u);
}

}  // namespace
}  // namespace kestrion::backend
