// The request grammar, the quantity rule, the reply texts and the received-line cut.
#include "backend/protocol.hpp"

#include "backend/line_fields.hpp"
#include "backend/link_rules.hpp"

#include "platform/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrion::backend {
namespace {

// Index of the variant alternative, named for readable failures.
std::string kind(const Request& r) {
  // index() picks the name, so the order here must follow the alternatives of Request. An
  // alternative added in the middle shifts the names after it, and an index above 13 would read
  // past the array.
  static const char* names[] = {"get_cart",       "add_item",     "create_credentials", "barcodes",
                                "invalid",        "unknown",      "get_status",         "change_account",
                                "scan",           "link_barcode", "unlink_barcode",     "get_links",
                                "import_links",   "read_scan"};
  return names[r.index()];
}

TEST(Protocol, CommandWordDecidesTheRequest) {
  // The word before the first comma must match exactly: a capital or a blank makes it another
  // word, hence unknown. A known word with missing fields is invalid instead, so the sender gets
  // the format reply for that command.
  const struct {
    const char* text;
    const char* kind;
  } cases[] = {
      {"get_cart", "get_cart"},
      {"get_cart,anything,at,all", "get_cart"},
      {"GET_CART", "unknown"},
      {" get_cart", "unknown"},
      {"get_cart ", "unknown"},
      {"", "unknown"},
      {",", "unknown"},
      {"get_carts", "unknown"},
      {"add_item,A1,EA,2", "add_item"},
      {"add_item", "invalid"},
      {"create_credentials", "invalid"},
      {"create_credentials,,", "create_credentials"},
      {"create_credentials,a,b", "create_credentials"},
      {"create_barcodes_from_cart", "barcodes"},
      {"create_barcodes_from_cart,", "barcodes"},
      {"create_barcodes_from_cart ,A,B,1", "unknown"},
      {"hello", "unknown"},
      {"get_status", "get_status"},
      {"get_status,anything", "get_status"},
      {"get_status ", "unknown"},
      {"GET_STATUS", "unknown"},
      {"change_account", "change_account"},
      {"change_account,x", "change_account"},
      {"change_accounts", "unknown"},
  };
  // The quotes around the text make leading and trailing blanks visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(kind(parse_request(c.text)), c.kind) << '"' << c.text << '"';
}

// The whole add_item grammar: field count first, then the quantity; code and unit as sent.
TEST(Protocol, AddItemGrammar) {
  // Five fields fail on the format even when the quantity is bad too, as in "A1,EA,x,". A quantity
  // takes one plus sign and leading zeros, so +02 is 2. The largest is 4294967295, the top of 32
  // bits; one more is refused and does not wrap round to 0.
  const struct {
    const char* text;
    const char* reply;  // empty: accepted as the line below
    store::CartLine line;
  } cases[] = {
      {"add_item,A1,EA", "Invalid add_item message format", {}},
      {"add_item,A1,EA,2,3", "Invalid add_item message format", {}},
      {"add_item,A1", "Invalid add_item message format", {}},
      {"add_item", "Invalid add_item message format", {}},
      {"add_item,A1,EA,x,", "Invalid add_item message format", {}},
      {"add_item,,,", "Invalid quantity", {}},
      {"add_item,A1,EA,-1", "Invalid quantity", {}},
      {"add_item,A1,EA, 2", "Invalid quantity", {}},
      {"add_item,A1,EA,2 ", "Invalid quantity", {}},
      {"add_item,A1,EA,4294967296", "Invalid quantity", {}},
      {"add_item,A1,EA,99999999999999999999", "Invalid quantity", {}},
      {"add_item,A1,EA,+", "Invalid quantity", {}},
      {"add_item,A1,EA,++1", "Invalid quantity", {}},
      {"add_item,A1,EA,0x10", "Invalid quantity", {}},
      {"add_item,A1,EA,1.5", "Invalid quantity", {}},
      {"add_item,A1,EA,1.0", "Invalid quantity", {}},
      // Zero would reach the store as a line of nothing and be answered as added.
      {"add_item,A1,EA,0", "Invalid quantity", {}},
      {"add_item,A1,EA,000", "Invalid quantity", {}},
      {"add_item,A1,EA,+0", "Invalid quantity", {}},
      {"add_item,,,0", "Invalid quantity", {}},
      {"add_item,84-1008EA,EA,2", "", {"84-1008EA", "EA", 2}},
      {"add_item,A1,EA,+3", "", {"A1", "EA", 3}},
      {"add_item,A1,EA,+02", "", {"A1", "EA", 2}},
      {"add_item,A1,EA,003", "", {"A1", "EA", 3}},
      {"add_item,A1,EA,4294967295", "", {"A1", "EA", 4294967295u}},
      {"add_item,,,7", "", {"", "", 7}},
      {"add_item, A 1 ,e a,5", "", {" A 1 ", "e a", 5}},
      {"add_item, A b ,Bo\xC3\xAEte de 10,1", "", {" A b ", "Bo\xC3\xAEte de 10", 1}},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.text);
    // A refusal row has a non-empty reply, so its first character is enough to choose the branch.
    // The line of such a row is never compared.
    if (*c.reply) {
      auto* invalid = std::get_if<request::Invalid>(&r);
      // The pointer is used on the next line, so a wrong alternative has to end the test here; the
      // rows after it are then not run.
      ASSERT_NE(invalid, nullptr) << c.text;
      EXPECT_EQ(invalid->reply, c.reply) << c.text;
    } else {
      auto* item = std::get_if<request::AddItem>(&r);
      ASSERT_NE(item, nullptr) << c.text;
      EXPECT_EQ(item->line.product_code, c.line.product_code) << c.text;
      EXPECT_EQ(item->line.unit, c.line.unit) << c.text;
      EXPECT_EQ(item->line.quantity, c.line.quantity) << c.text;
    }
  }
}

// A product code or unit with a control character, or longer than 64 characters, is no product:
// add_item and link_barcode are refused with the reason, before the quantity is looked at.
TEST(Protocol, ProductCodeAndUnitHoldNoControlCharactersAndAtMost64Characters) {
  // The two lengths sit on either side of the limit: 64 is accepted and 65 is refused.
  const std::string long64(64, 'A');
  const std::string long65(65, 'A');
  // 64 two-byte characters: 128 bytes, still 64 characters.
  std::string accented64;
  // A limit that counted bytes would already refuse this text at its 33rd character, which brings
  // it to 66 bytes.
  for (int i = 0; i < 64; ++i) accented64 += "\xC3\xA9";
  const struct {
    // The fields are strings, not C strings, because one code holds a zero byte; it is built with
    // its length of 3, or it would end after the A.
    std::string code, unit;
    std::string_view reply;  // empty: accepted
  } cases[] = {
      {"84-1008EA", "EA", {}},
      {long64, "EA", {}},
      {"A1", accented64, {}},
      {long65, "EA", kReplyCodeTooLong},
      {"A1", accented64 + "x", kReplyUnitTooLong},
      {std::string("A\0" "1", 3), "EA", kReplyCodeControl},
      {"A1\r", "EA", kReplyCodeControl},
      {"A1\n", "EA", kReplyCodeControl},
      {"A\x1d" "1", "EA", kReplyCodeControl},
      {"A\t1", "EA", kReplyCodeControl},
      {"A1\x7f", "EA", kReplyCodeControl},
      {"A1\xC2\x85", "EA", kReplyCodeControl},  // U+0085, next line
      {"A1", "E\nA", kReplyUnitControl},
      {"A1", "EA\x1b", kReplyUnitControl},
      {"A\n1", long65, kReplyCodeControl},  // the code is named first
  };
  for (const auto& c : cases) {
    // Both commands share the rule, so each row is sent through both. The quantity x is bad on
    // purpose: a faulty code or unit must be reported although the quantity is wrong as well,
    // which fixes the order of the checks.
    for (const std::string& text : {"add_item," + c.code + "," + c.unit + ",x",
                                    "link_barcode,09520123456788," + c.code + "," + c.unit + ",x"}) {
      // One row makes two requests, so the trace tells which of them failed.
      SCOPED_TRACE(platform::to_valid_utf8(text));
      auto r = parse_request(text);
      // Even the acceptable rows end as invalid because of the x, so this holds for the whole
      // table and only the reply tells the rows apart.
      ASSERT_EQ(kind(r), "invalid");
      // An acceptable line gets as far as its (bad) quantity.
      EXPECT_EQ(std::get<request::Invalid>(r).reply, c.reply.empty() ? kReplyInvalidQuantity : c.reply);
    }
  }
}

TEST(Protocol, ScanAndLinkRequests) {
  // A scan keeps everything after its word, commas and separators included.
  auto scan = parse_request("scan,]d20109520123456788\x1d" "10A,B");
  ASSERT_EQ(kind(scan), "scan");
  // The literal is split after \x1d because a hex escape takes in all hex digits that follow, and
  // 1, 0 and A would become part of it.
  EXPECT_EQ(std::get<request::Scan>(scan).text, "]d20109520123456788\x1d" "10A,B");
  auto link = parse_request("link_barcode,+A99912345670,84-1008EA,EA,+2");
  ASSERT_EQ(kind(link), "link_barcode");
  // The plus sign of the key is kept as part of its text, while the plus sign of the quantity is
  // only a sign: +2 is read as 2.
  EXPECT_EQ(std::get<request::LinkBarcode>(link).key, "+A99912345670");
  EXPECT_EQ(std::get<request::LinkBarcode>(link).line.quantity, 2u);
  // The field count is checked before the quantity, as for add_item: with the command word, four
  // or six fields get the format reply, and only five get as far as the x.
  const struct {
    const char* text;
    std::string_view reply;
  } invalid[] = {
      {"link_barcode,09520123456788,84-1008EA,EA", kReplyInvalidLinkBarcode},
      {"link_barcode,09520123456788,84-1008EA,EA,1,2", kReplyInvalidLinkBarcode},
      {"link_barcode,09520123456788,84-1008EA,EA,x", kReplyInvalidQuantity},
  };
  for (const auto& c : invalid) {
    auto r = parse_request(c.text);
    ASSERT_EQ(kind(r), "invalid") << c.text;
    EXPECT_EQ(std::get<request::Invalid>(r).reply, c.reply) << c.text;
  }
  EXPECT_EQ(kind(parse_request("get_links")), "get_links");
  // std::get throws when the request is of another kind, so these lines also check the kind. The
  // text after the command word is kept whole, with its comma.
  EXPECT_EQ(std::get<request::ReadScan>(parse_request("read_scan,84-1008EA,EA")).text, "84-1008EA,EA");
  EXPECT_EQ(std::get<request::UnlinkBarcode>(parse_request("unlink_barcode,+A99912345670")).key, "+A99912345670");
  // The table is handed on unsplit: commas and line breaks after the first comma belong to the CSV
  // text.
  EXPECT_EQ(std::get<request::ImportLinks>(parse_request("import_links,a,b\r\nc,d")).csv, "a,b\r\nc,d");
  // Thousands of rows stay out of the console.
  EXPECT_EQ(shown_message("import_links,key,product_code,unit\r\n..."), "import_links");
}

TEST(LinkRules, KeysAndLines) {
  // The first two keys differ only in the last digit. By the GTIN rule the 13 digits before it,
  // weighted 3 and 1 in turn, add up to 102, so 8 completes the sum to 110 and 9 does not. The
  // same number with 13 digits, without its leading zero, is refused, as are small letters in a
  // key that starts with a plus sign.
  const struct {
    const char* key;
    bool ok;
  } keys[] = {
      {"09520123456788", true},  {"09520123456789", false}, {"9520123456788", false}, {"0952012345678a", false},
      {"+A99912345670", true},   {"+A9991", false},         {"+a99912345670", false}, {"+199912345670", false},
      {"+A9991234567X", false},  {"", false},               {"A99912345670", false},
  };
  // key_problem gives a reason when the key is bad and nothing when it is good, hence the
  // negation.
  for (const auto& c : keys) EXPECT_EQ(!key_problem(c.key), c.ok) << c.key;
  // These rules are stricter than the add_item grammar, which accepts blanks inside a code and
  // even an empty code and unit.
  EXPECT_FALSE(line_problem({"84-1008EA", "EA", 1}));
  EXPECT_EQ(line_problem({"84 1008EA", "EA", 1}), "a product code or unit holds no blanks");
  EXPECT_EQ(line_problem({"84-1008EA", "", 1}), "empty unit");
  EXPECT_EQ(line_problem({"84-1008EA", "EA", 0}), "the quantity is at least 1");
}

TEST(Protocol, CreateCredentialsHasExactlyThreeFields) {
  // Blanks, quotes and backslashes reach the credentials as typed, and empty values are accepted.
  // A password cannot hold a comma: "pa,ss" makes a fourth field, and the request is refused, not
  // stored with a shortened password.
  const struct {
    const char* text;
    bool ok;
    const char* username;
    const char* password;
  } cases[] = {
      {"create_credentials,ann,s3cr\"et\\", true, "ann", "s3cr\"et\\"},
      {"create_credentials,,", true, "", ""},
      {"create_credentials, a , b ", true, " a ", " b "},
      {"create_credentials,ann", false, "", ""},
      {"create_credentials,ann,pa,ss", false, "", ""},
      {"create_credentials", false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.text);
    if (!c.ok) {
      auto* invalid = std::get_if<request::Invalid>(&r);
      ASSERT_NE(invalid, nullptr) << c.text;
      EXPECT_EQ(invalid->reply, "Invalid create_credentials message format") << c.text;
      // A refused request carries no credentials, so the comparisons below apply to accepted rows
      // only.
      continue;
    }
    auto* create = std::get_if<request::CreateCredentials>(&r);
    ASSERT_NE(create, nullptr) << c.text;
    EXPECT_EQ(create->credentials.username, c.username) << c.text;
    EXPECT_EQ(create->credentials.password, c.password) << c.text;
  }
}

TEST(Protocol, ReplyTexts) {
  // The reply makers print what they are given and check nothing: a quantity of 0 or an empty code
  // is still written out. Refusing such a quantity is up to parse_request.
  const struct {
    std::string made, expected;
  } cases[] = {
      {item_added_reply({"84-1008EA", "EA", 2}), "Successfully added item: 84-1008EA, unit: EA, qty: 2"},
      {item_added_reply({"84-1008EA", "Bo\xC3\xAEte de 10", 0}),
       "Successfully added item: 84-1008EA, unit: Bo\xC3\xAEte de 10, qty: 0"},
      {item_added_reply({"", "", 4294967295u}), "Successfully added item: , unit: , qty: 4294967295"},
      {refused_scan_reply("the quantity is 0"), "Refused scan: the quantity is 0"},
      {add_failed_reply("the store answered 403 Forbidden"), "Failed to submit form: the store answered 403 Forbidden"},
      {cart_unreadable_reply("timed out"), "Error scraping cart info: timed out"},
      {credentials_created_reply("ann", "/tmp/c.json"),
       "Successfully created credentials for user: ann. Credentials stored at: /tmp/c.json"},
      {std::string(credentials_failed_reply(app::CredentialsWriteStep::find_executable)),
       "Failed to get current executable path"},
      {std::string(credentials_failed_reply(app::CredentialsWriteStep::create)), "Failed to create credentials file"},
      {std::string(credentials_failed_reply(app::CredentialsWriteStep::write)), "Failed to write credentials to file"},
      {std::string(credentials_failed_reply(app::CredentialsWriteStep::resolve_path)),
       "Failed to get absolute path of credentials file"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.made, c.expected);
}

TEST(Protocol, StoreStateTexts) {
  using store::Readiness;
  using store::StoreState;
  // One clock reading serves both the table and status_json, so the remaining waits are exact.
  // 3200 ms is rounded up to 4 seconds, a time already 5 ms past gives 0 and not a negative
  // number, and no planned try gives null.
  const auto now = std::chrono::steady_clock::now();
  using std::chrono::milliseconds;
  const struct {
    StoreState state;
    const char* json;
    const char* unavailable;
  } cases[] = {
      {{Readiness::ready, "", std::nullopt},
       R"({"store":"ready","detail":"","next_try_seconds":null,"version":"1.0.0"})",
       "the store is not reachable: the station is logging in"},
      {{Readiness::connecting, "Failed to send request: Couldn't connect to server", now + milliseconds(3200)},
       R"({"store":"connecting","detail":"Failed to send request: Couldn't connect to server","next_try_seconds":4,"version":"1.0.0"})",
       "the store is not reachable: Failed to send request: Couldn't connect to server"},
      {{Readiness::connecting, "", now - milliseconds(5)},
       R"({"store":"connecting","detail":"","next_try_seconds":0,"version":"1.0.0"})",
       "the store is not reachable: the station is logging in"},
      {{Readiness::connecting, "CSRF token not found in the HTML.", std::nullopt},
       R"({"store":"connecting","detail":"CSRF token not found in the HTML.","next_try_seconds":null,"version":"1.0.0"})",
       "the store is not reachable: CSRF token not found in the HTML."},
      {{Readiness::refused, "Your \"account\" is locked.", std::nullopt},
       R"({"store":"refused","detail":"Your \"account\" is locked.","next_try_seconds":null,"version":"1.0.0"})",
       "the store refused the account: Your \"account\" is locked."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_json(c.state, "1.0.0", now), c.json);
    // The message is the same JSON after the word "status" and a comma, so a receiver must split
    // at the first comma only; the JSON has commas of its own.
    EXPECT_EQ(status_message(status_json(c.state, "1.0.0", now)), std::string("status,") + c.json);
    // A ready store has no reason to be called unavailable, so its row is left out of this
    // comparison.
    if (c.state.readiness != Readiness::ready) {
      // An empty detail is replaced by "the station is logging in", so the sentence never ends at
      // its colon.
      EXPECT_EQ(store_unavailable_error(c.state), c.unavailable);
    }
  }
  // A login failure must read the same as a store state with the same cause, since either can end
  // up in a reply.
  EXPECT_EQ(store_unavailable_error(store::LoginFailure{store::LoginFailure::Kind::refused, "No."}),
            "the store refused the account: No.");
  EXPECT_EQ(store_unavailable_error(store::LoginFailure{store::LoginFailure::Kind::unreachable, "timed out"}),
            "the store is not reachable: timed out");
  // Row 1 is the connecting state with a detail. Its whole sentence becomes the reason in the
  // add_item reply, which gives three parts joined by colons.
  EXPECT_EQ(add_failed_reply(store_unavailable_error(cases[1].state)),
            "Failed to submit form: the store is not reachable: Failed to send request: Couldn't connect to server");
  EXPECT_EQ(std::string(kReplyStateChangedToAdmin), "State changed to Admin");
}

// A sheet request's lines are the consecutive triples of the values after the prefix; a final
// group of one or two is dropped, and a sheet too long to make is counted but not split.
TEST(Protocol, SheetLinesAreTheTriplesAfterThePrefix) {
  // Empty values count. After the prefix and its comma, ",,," leaves two commas, which separate
  // three empty values and so make one line; six commas leave five, six values and two lines. A
  // lone comma leaves a single empty value, which is too few for a line.
  const struct {
    const char* text;
    std::size_t lines;
  } cases[] = {
      {"create_barcodes_from_cart,A1,EA,5", 1}, {"create_barcodes_from_cart,", 0},
      {"create_barcodes_from_cart", 0},         {"create_barcodes_from_cart,,,", 1},
      {"create_barcodes_from_cart,A1", 0},      {"create_barcodes_from_cart,A1,EA", 0},
      {"create_barcodes_from_cart,A1,EA,5,B2", 1}, {"create_barcodes_from_cart,A1,EA,5,B2,CS", 1},
      {"create_barcodes_from_cart,A1,EA,5,B2,CS,3", 2}, {"create_barcodes_from_cart,,,,,,", 2},
  };
  for (const auto& c : cases) {
    auto r = parse_request(c.text);
    auto* sheet = std::get_if<request::CreateBarcodes>(&r);
    ASSERT_NE(sheet, nullptr) << c.text;
    EXPECT_EQ(sheet->lines.size(), c.lines) << c.text;
    // Within the limit both numbers agree; they differ only for a sheet that is too long, as
    // tested below.
    EXPECT_EQ(sheet->count, c.lines) << c.text;
  }
  // Six values make two lines, the second with an empty unit and quantity. Blanks are kept, and
  // the quantity stays text that is not checked as the one of add_item is.
  const auto sheet = read_sheet_lines(" A1, EA,9,B2,,");
  ASSERT_EQ(sheet.lines.size(), 2u);
  EXPECT_EQ(sheet.lines[0].product_code, " A1");
  EXPECT_EQ(sheet.lines[0].unit, " EA");
  EXPECT_EQ(sheet.lines[0].quantity, "9");
  EXPECT_EQ(sheet.lines[1].product_code, "B2");
  EXPECT_TRUE(sheet.lines[1].unit.empty() && sheet.lines[1].quantity.empty());

  std::string long_sheet;
  // The loop includes kMaxSheetLines itself and so makes one line more than allowed. The first
  // line gets no comma in front, which would add an empty value and shift all the triples by one.
  for (std::size_t i = 0; i <= kMaxSheetLines; ++i) long_sheet += (i ? ",P" : "P") + std::to_string(i) + ",EA,1";
  const auto refused = read_sheet_lines(long_sheet);
  EXPECT_TRUE(refused.too_many());
  EXPECT_EQ(refused.count, kMaxSheetLines + 1);
  // Nothing is split once the limit is passed, so a caller has to ask too_many() first; an empty
  // list alone could also mean an empty sheet.
  EXPECT_TRUE(refused.lines.empty());
}

TEST(Protocol, ReceivedLineNeverShowsThePassword) {
  // The text is cut at the second comma, before the password. A password with commas, such as
  // "se,cr,et", is therefore hidden whole, although the request itself is invalid. The command
  // word must match in full, so create_credentialsX is shown unchanged.
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"create_credentials,demo,secret", "create_credentials,demo"},
      {"create_credentials,demo,se,cr,et", "create_credentials,demo"},
      {"create_credentials,,", "create_credentials,"},
      {"create_credentials,demo", "create_credentials,demo"},
      {"create_credentials", "create_credentials"},
      {"add_item,A1,EA,2", "add_item,A1,EA,2"},
      {"get_cart,x,y", "get_cart,x,y"},
      {"create_credentialsX,a,b", "create_credentialsX,a,b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_message(c.text), c.shown) << c.text;
}

TEST(Protocol, RepliesAreMadeValidUtf8) {
  // Valid text passes unchanged. Here each byte that cannot be decoded becomes its own U+FFFD: a
  // lone first byte gives one, and the three bytes of a surrogate give three.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"/tmp/station-\xff/credentials.json", "/tmp/station-\xef\xbf\xbd/credentials.json"},
      {"\xc3", "\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate is not text
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kestrion::platform::to_valid_utf8(c.in), c.out) << c.in;
}

TEST(Protocol, ComposeLineReusesTheBuffer) {
  // The old contents are longer than the new line, so a missing clear or a leftover tail would
  // show in the comparison.
  std::string line = "old contents that are long";
  compose_line(line, "Unknown message type received: ", "");
  EXPECT_EQ(line, "Unknown message type received: ");
  // The second call on the same buffer must start afresh and not add to the first line.
  compose_line(line, "Received WebSocket message: ", "x");
  EXPECT_EQ(line, "Received WebSocket message: x");
}

}  // namespace
}  // namespace kestrion::backend
