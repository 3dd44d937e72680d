// The GS1 engine's use: one context per thread (a context is not safe to share, and making one
// reads the embedded AI table, so it is kept), input in, the validated AI values out.
#include "barcodes/gs1.hpp"

#include "barcodes/calendar.hpp"

#include <gs1encoders.h>

#include <memory>
#include <string>

namespace kestrion::barcodes {
namespace {

struct EngineFree {
  void operator()(gs1_encoder* context) const { gs1_encoder_free(context); }
};

gs1_encoder* engine() {
  thread_local std::unique_ptr<gs1_encoder, EngineFree> context(gs1_encoder_init_ex(nullptr, nullptr));
  return context.get();
}

// The engine's error, as the reason of an unreadable scan.
Unreadable engine_error(gs1_encoder* context) {
  std::string message = gs1_encoder_getErrMsg(context);
  if (message.empty()) message = "not a valid GS1 barcode";
  return Unreadable{"GS1: " + message};
}

// AI 17 is YYMMDD; a day of 00 means the month's last day.
std::optional<std::string> expiry_date(std::string_view yymmdd, int this_year) {
  if (yymmdd.size() != 6) return std::nullopt;
  auto yy = digits_value(yymmdd.substr(0, 2)), mm = digits_value(yymmdd.substr(2, 2)),
       dd = digits_value(yymmdd.substr(4, 2));
  if (!yy || !mm || !dd || *mm < 1 || *mm > 12) return std::nullopt;
  const int year = full_year(*yy, this_year);
  auto date = make_date(year, *mm, *dd == 0 ? days_in_month(year, *mm) : *dd);
  if (!date) return std::nullopt;
  return iso_date(*date);
}

// The fields of the engine's current data, read from its human-readable lines "(AI) value".
BarcodeRead fields_of(gs1_encoder* context, std::string_view text, int this_year) {
  BarcodeData data;
  data.scheme = "gs1";
  data.text = std::string(text);
  std::optional<std::string> contained_gtin;
  std::optional<std::uint32_t> count, contained_count;
  char** lines = nullptr;
  const int n = gs1_encoder_getHRI(context, &lines);
  for (int i = 0; i < n; ++i) {
    const std::string_view line = lines[i];
    const auto close = line.find(") ");
    if (!line.starts_with('(') || close == std::string_view::npos) continue;  // "--" before a composite part
    const std::string_view ai = line.substr(1, close - 1), value = line.substr(close + 2);
    if (ai == "01") {
      data.gtin = std::string(value);
    } else if (ai == "02") {
      contained_gtin = std::string(value);
    } else if (ai == "10") {
      data.lot = std::string(value);
    } else if (ai == "21") {
      data.serial = std::string(value);
    } else if (ai == "17") {
      data.expiry = expiry_date(value, this_year);
      if (!data.expiry) return Unreadable{"GS1: AI (17): the expiry date " + std::string(value) + " does not exist"};
    } else if (ai == "30" || ai == "37") {
      // Up to eight digits, as the engine has checked.
      auto number = digits_value(value);
      if (!number) return Unreadable{"GS1: AI (" + std::string(ai) + "): the count is not a number"};
      (ai == "30" ? count : contained_count) = static_cast<std::uint32_t>(*number);
    }
  }
  if (!data.gtin) data.gtin = std::move(contained_gtin);
  if (!data.gtin) return Unreadable{"GS1: the barcode holds no GTIN (AI 01 or 02)"};
  data.quantity = count ? count : contained_count;
  data.key = *data.gtin;
  return data;
}

}  // namespace

BarcodeRead read_gs1(Gs1Form form, std::string_view data, std::string_view text, int this_year) {
  gs1_encoder* context = engine();
  if (context == nullptr) return Unreadable{"GS1: the GS1 engine could not start (out of memory)"};
  // The engine takes C strings: a NUL would cut the data short unseen.
  if (data.find('\0') != std::string_view::npos) return Unreadable{"GS1: the scan holds a NUL character"};
  std::string input;
  switch (form) {
    case Gs1Form::scan_data: input = std::string(data); break;
    // GS1 DataMatrix's identifier: the engine reads the rest as an element string with GS
    // separators, and its capacity never limits what a scan may hold.
    case Gs1Form::element_string: input = "]d2" + std::string(data); break;
    case Gs1Form::bracketed:
    case Gs1Form::digital_link: input = std::string(data); break;
  }
  bool ok = false;
  switch (form) {
    case Gs1Form::scan_data:
    case Gs1Form::element_string: ok = gs1_encoder_setScanData(context, input.c_str()); break;
    case Gs1Form::bracketed: ok = gs1_encoder_setAIdataStr(context, input.c_str()); break;
    case Gs1Form::digital_link: ok = gs1_encoder_setDataStr(context, input.c_str()); break;
  }
  if (!ok) return engine_error(context);
  // Scan data of a GS1 identifier can still hold plain text (]Q1 is also plain QR's); that is no
  // GS1 data.
  if (gs1_encoder_getAIdataStr(context) == nullptr) return Unreadable{"GS1: the barcode holds no GS1 data"};
  return fields_of(context, text, this_year);
}

std::optional<BarcodeData> read_gtin(std::string_view digits, std::string_view text) {
  const std::size_t n = digits.size();
  if (n != 8 && n != 12 && n != 13 && n != 14) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  gs1_encoder* context = engine();
  if (context == nullptr) return std::nullopt;
  const std::string gtin = std::string(14 - n, '0') + std::string(digits);
  if (!gs1_encoder_setAIdataStr(context, ("(01)" + gtin).c_str())) return std::nullopt;
  BarcodeData data;
  data.scheme = "gs1";
  data.key = gtin;
  data.gtin = gtin;
  data.text = std::string(text);
  return data;
}

}  // namespace kestrion::barcodes
