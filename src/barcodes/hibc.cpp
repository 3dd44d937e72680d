// The HIBC Supplier Labeling data structures.
#include "barcodes/hibc.hpp"

#include "app/ascii.hpp"
#include "barcodes/calendar.hpp"

#include <string>

namespace kestrion::barcodes {
namespace {

// Reads HIBC symbols into BarcodeData. read_hibc brings the scan to upper case and verifies its
// characters and check character before it looks at a field. The first character after "+" then
// decides: a letter starts primary data, "$" or a digit a secondary symbol alone. Secondary text
// is eaten from the front through one shrinking view, so the order of the calls is the order of
// the fields in the symbol. The first failure ends the reading with its reason. join_hibc later
// merges two readings. A character's position in this set is its check value, so the order must
// not change.
constexpr std::string_view kCheckSet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%";
// Lots, serials and product numbers are letters and digits; '-' and '.' also appear in lots.
constexpr std::size_t kMaxProduct = 18;
constexpr std::size_t kMaxLotOrSerial = 18;
// The old secondary form that starts with a Julian date leaves 13 characters for the lot.
constexpr std::size_t kMaxJulianLot = 13;

using app::is_ascii_digit;
// Capitals suffice, because read_hibc has raised the text to upper case before its fields are
// tested.
bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alnum(char c) { return is_ascii_digit(c) || is_letter(c); }

// A space between quotes is easily overlooked in a message, yet it is a possible check character,
// so it is spelled out.
std::string shown(char c) { return c == ' ' ? std::string("a space") : std::string{'"', c, '"'}; }

// The fields one reading collects; the secondary's parts fill them in.
struct Fields {
  std::optional<std::string> lot, serial, expiry;
  std::optional<std::uint32_t> quantity;
};

// Consumes a fixed number of digits from the front of rest.
std::optional<int> take_digits(std::string_view& rest, std::size_t count) {
  // On failure rest stays as it was; the prefix goes only once the digits have been read.
  if (rest.size() < count) return std::nullopt;
  auto value = digits_value(rest.substr(0, count));
  if (value) rest.remove_prefix(count);
  return value;
}

// A date in one of the secondary data's formats, from the front of rest; the format digit (or,
// for MMYY, the month's first digit) is still in front. A month-only date means the month's last
// day: the product keeps until the month ends.
std::optional<std::string> take_date(std::string_view& rest, int this_year, std::string& error) {
  // An empty rest gives '\0', which matches no format and ends in the last branch as an error.
  const char format = rest.empty() ? '\0' : rest.front();
  auto fail = [&](const char* what) -> std::optional<std::string> {
    error = std::string("HIBC secondary data: ") + what;
    return std::nullopt;
  };
  std::optional<Date> date;
  if (format == '0' || format == '1') {
    // The month is taken before the year because each call moves rest forward. "0626" gives 06 and
    // 26, hence 2026-06-30 when this_year is 2025.
    auto mm = take_digits(rest, 2), yy = take_digits(rest, 2);
    if (!mm || !yy) return fail("the expiry date MMYY is not four digits");
    if (*mm < 1 || *mm > 12) return fail("the expiry date's month does not exist");
    const int year = full_year(*yy, this_year);
    date = Date{year, *mm, days_in_month(year, *mm)};
  } else if (format >= '2' && format <= '6') {
    rest.remove_prefix(1);
    // Digits that follow formats '2' to '6', in that order; the format digit itself is already
    // removed.
    static constexpr std::size_t lengths[] = {6, 6, 8, 5, 7};
    const std::size_t length = lengths[format - '2'];
    if (rest.size() < length || !digits_value(rest.substr(0, length))) {
      return fail("the expiry date is too short or not all digits");
    }
    const std::string_view d = rest.substr(0, length);
    rest.remove_prefix(length);
    // Dereferencing relies on the check above that all of d is digits.
    auto two = [&](std::size_t at) { return *digits_value(d.substr(at, 2)); };
    switch (format) {
      case '2': date = make_date(full_year(two(4), this_year), two(0), two(2)); break;  // MMDDYY
      case '3': date = make_date(full_year(two(0), this_year), two(2), two(4)); break;  // YYMMDD
      case '4':                                                                        // YYMMDDHH
        // The hour is checked but not kept, since the result is a date alone.
        if (two(6) > 23) return fail("the expiry hour does not exist");
        date = make_date(full_year(two(0), this_year), two(2), two(4));
        break;
      default:  // '5' YYJJJ, '6' YYJJJHH
        if (format == '6' && two(5) > 23) return fail("the expiry hour does not exist");
        // Format '5' with "26181" is day 181 of 2026, which is 2026-06-30. Format '6' has the same
        // first five digits, then the hour.
        date = date_of_day_of_year(full_year(two(0), this_year), *digits_value(d.substr(2, 3)));
        break;
    }
    if (!date) return fail("the expiry date does not exist");
  } else if (format == '7') {
    // Format '7' stands for no date. The empty string tells callers to leave the expiry unset,
    // while nullopt means an error, so the two must stay distinct.
    rest.remove_prefix(1);
    return std::string();
  } else {
    return fail("the date format digit is missing or unknown");
  }
  return iso_date(*date);
}

// A lot or serial number: letters, digits, '-' and '.', up to max characters.
bool valid_lot(std::string_view text, std::size_t max) {
  // Empty text passes: a lot may be absent, and callers that need one test for that themselves.
  if (text.size() > max) return false;
  for (char c : text) {
    if (!is_alnum(c) && c != '-' && c != '.') return false;
  }
  return true;
}

// The secondary data without its flag, link and check characters: a quantity/date part, the lot
// or serial, then supplemental fields after '/': "S" serial, "14D" expiry YYYYMMDD, "16D" date of
// manufacture YYYYMMDD.
bool read_secondary(std::string_view data, int this_year, Fields& out, std::string& error) {
  // A false return always comes with error set, here or by take_date. Fields in out may be partly
  // filled by then; read_hibc drops them.
  auto fail = [&](std::string what) {
    error = "HIBC secondary data: " + what;
    return false;
  };
  const auto slash = data.find('/');
  std::string_view main = data.substr(0, slash);
  std::string_view rest = main;
  bool serial = false;
  std::size_t max_lot = kMaxLotOrSerial;
  // "$$" must be tested before "$", which it also starts with. For "$$8103260630LOT1" the steps
  // below take quantity 10, expiry 2026-06-30 (format '3') and lot LOT1.
  if (rest.starts_with("$$")) {
    rest.remove_prefix(2);
    if (rest.starts_with('+')) {
      serial = true;
      rest.remove_prefix(1);
    }
    const char format = rest.empty() ? '\0' : rest.front();
    if (format == '8' || format == '9') {
      rest.remove_prefix(1);
      auto quantity = take_digits(rest, format == '8' ? 2 : 5);
      if (!quantity) return fail(format == '8' ? "the quantity after $$8 is not two digits"
                                               : "the quantity after $$9 is not five digits");
      out.quantity = static_cast<std::uint32_t>(*quantity);
      // A date is optional after the quantity; a letter (or nothing) starts the lot at once.
      if (!rest.empty() && is_ascii_digit(rest.front())) {
        // A digit here is always read as a date format, so a lot that starts with a digit needs a
        // '7' before it: "$$8107123" is quantity 10, no date, lot 123.
        if (rest.front() == '8' || rest.front() == '9') return fail("the date format digit is unknown");
        auto date = take_date(rest, this_year, error);
        if (!date) return false;
        if (!date->empty()) out.expiry = *date;
      }
    } else {
      auto date = take_date(rest, this_year, error);
      if (!date) return false;
      if (!date->empty()) out.expiry = *date;
    }
  } else if (rest.starts_with('$')) {
    // A single "$" carries no date: the rest is the lot, or the serial after "$+".
    rest.remove_prefix(1);
    if (rest.starts_with('+')) {
      serial = true;
      rest.remove_prefix(1);
    }
  } else if (!rest.empty() && is_ascii_digit(rest.front())) {
    // The old form: a Julian expiry date YYJJJ, then the lot.
    auto yy = take_digits(rest, 2), jjj = take_digits(rest, 3);
    if (!yy || !jjj) return fail("the Julian date YYJJJ is not five digits");
    auto date = date_of_day_of_year(full_year(*yy, this_year), *jjj);
    if (!date) return fail("the expiry date does not exist");
    out.expiry = iso_date(*date);
    max_lot = kMaxJulianLot;
  } else {
    return fail("it starts with neither \"$\" nor a Julian date");
  }
  // What is left after quantity and date must be the lot or serial as a whole, so stray characters
  // fail here instead of being dropped.
  if (!valid_lot(rest, max_lot)) {
    return fail(std::string(serial ? "the serial number" : "the lot number") + " \"" + std::string(rest) +
                "\" is not up to " + std::to_string(max_lot) + " letters and digits");
  }
  if (!rest.empty()) (serial ? out.serial : out.lot) = std::string(rest);

  if (slash == std::string_view::npos) return true;
  std::string_view supplemental = data.substr(slash + 1);
  for (;;) {
    const auto next = supplemental.find('/');
    const std::string_view field = supplemental.substr(0, next);
    if (field.starts_with("14D") || field.starts_with("16D")) {
      // Both date fields must hold a real date, but only "14D" is stored; the manufacture date is
      // checked and then left out.
      const bool expiry = field[1] == '4';
      const std::string_view d = field.substr(3);
      std::optional<Date> date;
      // Eight digits in all make the three dereferenced parts below valid.
      if (d.size() == 8 && digits_value(d)) {
        date = make_date(*digits_value(d.substr(0, 4)), *digits_value(d.substr(4, 2)), *digits_value(d.substr(6, 2)));
      }
      if (!date) return fail("the date in \"/" + std::string(field) + "\" is not a real YYYYMMDD date");
      if (expiry) {
        // An expiry already read from the main part may be repeated here, but not contradicted.
        // The serial number below follows the same rule.
        if (out.expiry && *out.expiry != iso_date(*date)) return fail("two different expiry dates");
        out.expiry = iso_date(*date);
      }
    } else if (field.starts_with('S')) {
      const std::string_view number = field.substr(1);
      if (number.empty() || !valid_lot(number, kMaxLotOrSerial)) {
        return fail("the serial number in \"/" + std::string(field) + "\" is not up to 18 letters and digits");
      }
      if (out.serial && *out.serial != number) return fail("two different serial numbers");
      out.serial = std::string(number);
    } else {
      // An empty field, from "//" or a trailing "/", also ends up here.
      return fail("unknown supplemental field \"/" + std::string(field) + "\"");
    }
    // Leaving here matters: npos + 1 wraps to 0, so the same field would be read forever.
    if (next == std::string_view::npos) break;
    supplemental.remove_prefix(next + 1);
  }
  return true;
}

}  // namespace

char hibc_check_character(std::string_view text) {
  // For "+A99912345670" the values are 41, 10, three 9s, 1 to 7 and 0, in total 106; 106 % 43 is
  // 20, which is 'K'.
  unsigned sum = 0;
  for (char c : text) {
    const auto at = kCheckSet.find(c);
    if (at == std::string_view::npos) return '\0';
    sum += static_cast<unsigned>(at);
  }
  return kCheckSet[sum % 43];
}

BarcodeRead read_hibc(std::string_view raw, int this_year) {
  std::string text(raw);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Three characters are the "+", at least one of data and the check character, so the lengths
  // computed below cannot go under zero.
  if (text.size() < 3 || text.front() != '+') return Unreadable{"HIBC: too short to be a barcode"};
  for (char c : text) {
    // Done before the check character is computed, so that hibc_check_character cannot return '\0'
    // and the message can name the character.
    if (kCheckSet.find(c) == std::string_view::npos) {
      return Unreadable{"HIBC: the character " + shown(c) + " cannot be in an HIBC barcode"};
    }
  }
  const std::string_view all = text;
  const char check = all.back();
  const char expected = hibc_check_character(all.substr(0, all.size() - 1));
  if (check != expected) {
    return Unreadable{"HIBC: wrong check character " + shown(check) + " (the data gives " + shown(expected) + ")"};
  }
  // Drops the "+" and the check character. This is a view into the local text, so what is kept
  // must be copied into data.
  std::string_view body = all.substr(1, all.size() - 2);

  BarcodeData data;
  data.scheme = "hibc";
  data.text = std::string(raw);
  Fields fields;
  std::string error;
  if (!body.empty() && is_letter(body.front())) {
    const auto slash = body.find('/');
    const std::string_view primary = body.substr(0, slash);
    // Labeler code (a letter and three letters or digits), product number, unit of measure digit.
    if (primary.size() < 6) return Unreadable{"HIBC: the primary data is too short"};
    // The size test above leaves at least one character for the product. "A99912345670" splits
    // into A999, 1234567 and unit 0.
    const std::string_view labeler = primary.substr(0, 4), product = primary.substr(4, primary.size() - 5);
    const char unit = primary.back();
    for (char c : labeler) {
      if (!is_alnum(c)) return Unreadable{"HIBC: the labeler code \"" + std::string(labeler) + "\" is not letters and digits"};
    }
    if (product.size() > kMaxProduct) return Unreadable{"HIBC: the product number is longer than 18 characters"};
    for (char c : product) {
      if (!is_alnum(c)) return Unreadable{"HIBC: the product number \"" + std::string(product) + "\" is not letters and digits"};
    }
    if (!is_ascii_digit(unit)) return Unreadable{"HIBC: the unit of measure is not a digit"};
    data.key = "+" + std::string(primary);
    data.product = std::string(labeler) + " " + std::string(product) + " " + unit;
    // Without a "/" this may be the first of two symbols, so its check character is kept for
    // join_hibc. With one, the secondary is already here and link stays empty, which makes
    // join_hibc refuse it.
    if (slash == std::string_view::npos) {
      data.link = check;
    } else if (!read_secondary(body.substr(slash + 1), this_year, fields, error)) {
      return Unreadable{error};
    }
  } else if (!body.empty() && (body.front() == '$' || is_ascii_digit(body.front()))) {
    // A secondary symbol alone ends with the link character before its check character.
    if (body.size() < 2) return Unreadable{"HIBC: the secondary data is too short"};
    // The link character must come off before read_secondary, which would otherwise take it as the
    // end of the lot: "$$3260630LOT1K" is link K and lot LOT1.
    data.link = body.back();
    if (!read_secondary(body.substr(0, body.size() - 1), this_year, fields, error)) return Unreadable{error};
  } else if (body.starts_with('/')) {
    return Unreadable{"HIBC: a provider barcode (\"+/\"), not a supplier's product barcode"};
  } else {
    return Unreadable{"HIBC: neither a labeler code nor secondary data follows the \"+\""};
  }
  data.lot = std::move(fields.lot);
  data.serial = std::move(fields.serial);
  data.expiry = std::move(fields.expiry);
  data.quantity = fields.quantity;
  return data;
}

app::Result<BarcodeData> join_hibc(const BarcodeData& primary, const BarcodeData& secondary) {
  // The argument order matters: a primary has a key and a secondary has none. A one-symbol reading
  // has no link and fails either test.
  if (primary.scheme != "hibc" || primary.key.empty() || !primary.link) {
    return app::Error{"HIBC: the first scan is not an HIBC primary symbol on its own"};
  }
  if (secondary.scheme != "hibc" || !secondary.key.empty() || !secondary.link) {
    return app::Error{"HIBC: the second scan is not a separate HIBC secondary symbol"};
  }
  if (*primary.link != *secondary.link) {
    return app::Error{"HIBC: the secondary's link character " + shown(*secondary.link) +
                      " is not the primary's check character " + shown(*primary.link)};
  }
  // Starting from the secondary keeps its lot, serial, expiry and quantity; the product's identity
  // comes from the primary. Clearing link stops the result from being joined again.
  BarcodeData joined = secondary;
  joined.key = primary.key;
  joined.product = primary.product;
  joined.link.reset();
  joined.text = primary.text + "\n" + secondary.text;
  return joined;
}

}  // namespace kestrion::barcodes
