// Barcode and link texts: JSON through Boost.JSON, no I/O.
#include "backend/barcode_replies.hpp"

#include "journal/local_time.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace kestrion::backend {
namespace {

// The stored barcode data as an object, or null when there is none (or it is not an object).
boost::json::value barcode_value(std::string_view text) {
  // Parsing goes through the error-code form, so malformed text ends as null rather than as an
  // exception; an array or a bare number ends as null too.
  if (text.empty()) return nullptr;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return nullptr;
  return v;
}

}  // namespace

// Missing or unreadable barcode data still gives a valid object: empty text yields
// {"expired":false}.
std::string with_expired(std::string_view barcode_json, std::string_view today) {
  boost::json::value v = barcode_value(barcode_json);
  if (!v.is_object()) v = boost::json::object{};
  auto& o = v.as_object();
  bool expired = false;
  // The comparison is strict, so a barcode is still good on its expiry day: "2025-03-31" against
  // the same `today` gives false, against "2025-04-01" true. A missing or non-text expiry leaves
  // the default false.
  if (const auto* expiry = o.if_contains("expiry"); expiry && expiry->is_string()) {
    // ISO dates compare as texts.
    expired = std::string_view(expiry->as_string()) < today;
  }
  // `o` refers into `v`, so this is part of what gets serialized; an "expired" already in the
  // stored data is overwritten.
  o["expired"] = expired;
  return boost::json::serialize(v);
}

std::string links_json(const std::vector<journal::Link>& links) {
  boost::json::array out;
  out.reserve(links.size());
  for (const auto& link : links) {
    out.push_back(boost::json::object{{"key", link.key},
                                      {"product_code", link.product_code},
                                      {"unit", link.unit},
                                      {"quantity", link.quantity},
                                      {"linked", journal::local_iso_time(link.linked_ms)},
                                      {"barcode", barcode_value(link.barcode)}});
  }
  return boost::json::serialize(out);
}

std::string scan_reading_json(const barcodes::Scan& scan, const std::optional<journal::Link>& link,
                              char gs_substitute) {
  boost::json::object o;
  // A scan kind without a branch of its own falls to the last else and is reported as "empty", so
  // a new one needs a branch here.
  if (const auto* line = std::get_if<barcodes::LineScan>(&scan)) {
    o["reading"] = "line";
    o["line"] = boost::json::object{{"code", line->code}, {"unit", line->unit}, {"quantity", line->quantity}};
  } else if (const auto* barcode = std::get_if<barcodes::BarcodeData>(&scan)) {
    o["reading"] = "barcode";
    // The text is parsed again so that it nests as an object instead of an escaped string.
    o["barcode"] = barcode_value(barcodes::to_json(*barcode));
  } else if (const auto* unreadable = std::get_if<barcodes::Unreadable>(&scan)) {
    o["reading"] = "unreadable";
    o["reason"] = unreadable->reason;
  } else if (const auto* refused = std::get_if<barcodes::Refused>(&scan)) {
    o["reading"] = "refused";
    o["reason"] = refused->reason;
  } else {
    o["reading"] = "empty";
  }
  if (link) {
    o["link"] = boost::json::object{{"product_code", link->product_code}, {"unit", link->unit},
                                    {"quantity", link->quantity}};
  } else {
    o["link"] = nullptr;
  }
  // A zero character means no substitute. Both this key and "link" are written even without a
  // value, as null.
  if (gs_substitute) {
    o["gs_substitute"] = std::string(1, gs_substitute);
  } else {
    o["gs_substitute"] = nullptr;
  }
  return boost::json::serialize(o);
}

std::string refused_rows_text(const std::vector<journal::RefusedRow>& refused, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < refused.size() && i < shown; ++i) {
    if (i) text += "; ";
    text += "row " + std::to_string(refused[i].row) + ": " + refused[i].reason;
  }
  // With 23 refused rows and `shown` at 20 this adds "; and 3 more". The test comes first because
  // the subtraction is unsigned and would wrap.
  if (refused.size() > shown) text += "; and " + std::to_string(refused.size() - shown) + " more";
  return text;
}

}  // namespace kestrion::backend
