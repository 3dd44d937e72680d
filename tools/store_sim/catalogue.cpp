// The built-in catalogue (invented makers and product names, so a demo never passes for a real
// supplier's data) and the JSON catalogue reader.
#include "store_sim/catalogue.hpp"

#include <boost/json.hpp>

#include <cmath>

namespace kestrion::store_sim {

// The match is exact and case-sensitive, so "ea" does not find "EA". The result points into this
// product's units vector, so it lasts only as long as the product does and the vector is not
// changed; null means the product is not sold in that unit.
const UnitPrice* Product::find_unit(std::string_view unit) const {
  for (const auto& u : units) {
    if (u.unit == unit) return &u;
  }
  return nullptr;
}

// Scans in list order, so when two products share a code the earlier one is returned; from_json
// does not reject such duplicates. The pointer refers into products_ and must not be used after
// the catalogue is gone.
const Product* Catalogue::find(std::string_view code) const {
  for (const auto& p : products_) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

const Catalogue& Catalogue::builtin() {
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // reference. Prices are whole cents (11800 is $118.00), and the first unit listed for a product
  // is its default unit of sale.
  static const Catalogue catalogue{std::vector<Product>{
      {"84-1008EA", "Nitrile Exam Gloves, Powder-Free, Medium", "Harrowgate Medical",
       {{"EA", "Box of 100", 1250}, {"CS", "Case of 10 boxes", 11800}}},
      {"84-1009EA", "Nitrile Exam Gloves, Powder-Free, Large", "Harrowgate Medical",
       {{"EA", "Box of 100", 1250}, {"CS", "Case of 10 boxes", 11800}}},
      {"22-4410BX", "Gauze Sponges, 4 x 4 in, 12-Ply, Sterile", "Quillby Healthcare",
       {{"BX", "Box of 50 trays", 895}, {"CS", "Case of 12 boxes", 8640}}},
      {"30-5012BX", "Lock-Tip Syringe, 10 mL, Sterile", "Ostrel Surgical",
       {{"BX", "Box of 100", 2430}, {"CS", "Case of 8 boxes", 21870}}},
      {"30-5105BX", "Thin-Wall Hypodermic Needle, 25G x 5/8 in", "Ostrel Surgical",
       {{"BX", "Box of 100", 1180}, {"CS", "Case of 10 boxes", 10400}}},
      {"41-2201BX", "Alcohol Prep Pads, 70% Isopropyl, Medium", "Quillby Healthcare",
       {{"BX", "Box of 200", 325}, {"CS", "Case of 10 boxes", 2990}}},
      {"55-7300BX", "Fabric Adhesive Bandages, 1 x 3 in", "Harrowgate Medical",
       {{"BX", "Box of 100", 640}, {"CS", "Case of 24 boxes", 14400}}},
      {"62-1150BX", "Procedure Masks, Ear-Loop, ASTM Level 2", "Brackenvale Protective",
       {{"BX", "Box of 50", 975}, {"CS", "Case of 10 boxes", 9200}}},
      {"70-3344EA", "Digital Oral Thermometer, 10-Second", "Tamsworth Instruments",
       {{"EA", "Each", 1499}, {"CS", "Case of 24", 33600}}},
      {"73-0900CS", "Disposable Underpads, 23 x 36 in, Heavy Absorbency", "Corriden Care Supply",
       {{"CS", "Case of 150", 4120}}},
      {"80-6120BX", "Clearshield Transparent Film Dressing, 2-3/8 x 2-3/4 in", "Velloran Wound Care",
       {{"BX", "Box of 100", 3260}, {"CS", "Case of 4 boxes", 12480}}},
      {"91-4400EA", "Sharps Container, 1 Quart, Red", "Ostrel Surgical",
       {{"EA", "Each", 415}, {"CS", "Case of 25", 9600}}},
      {"18-2250BX", "Elastic Bandage, 4 in x 5 yd, Clip Closure", "Quillby Healthcare",
       {{"BX", "Box of 10", 1590}, {"CS", "Case of 5 boxes", 7550}}},
      {"66-0101EA", "Blood Pressure Cuff, Adult, Reusable", "Tamsworth Instruments",
       {{"EA", "Each", 2745}}},
  }};
  return catalogue;
}

std::optional<Catalogue> Catalogue::from_json(std::string_view text, std::string& error) {
  namespace json = boost::json;
  // With an error code passed in, malformed text comes back as a message for the caller instead of
  // an exception.
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec) {
    error = "not JSON: " + ec.message();
    return std::nullopt;
  }
  if (!doc.is_array()) {
    error = "expected an array of products";
    return std::nullopt;
  }
  // Products gather in a local list, and the first bad entry abandons the whole read, so a caller
  // never receives a partly filled catalogue. An empty array is accepted and gives a catalogue
  // without products.
  std::vector<Product> products;
  for (const auto& item : doc.as_array()) {
    const auto* obj = item.if_object();
    if (!obj) {
      error = "each product must be an object";
      return std::nullopt;
    }
    Product p;
    // Copies one required text member into `out`, or sets the error and returns false. The ||
    // chain below stops at the first failure, so the message names the first missing key. An empty
    // string still counts as present.
    auto text_of = [&](const char* key, std::string& out) {
      const auto* v = obj->if_contains(key);
      if (!v || !v->is_string()) {
        error = std::string("product without text \"") + key + "\"";
        return false;
      }
      out = std::string(v->as_string());
      return true;
    };
    if (!text_of("code", p.code) || !text_of("name", p.name) || !text_of("manufacturer", p.manufacturer)) {
      return std::nullopt;
    }
    const auto* units = obj->if_contains("units");
    // An empty list is refused as well as a missing one, because the first unit serves as the
    // product's default.
    if (!units || !units->is_array() || units->as_array().empty()) {
      error = "product " + p.code + " has no \"units\"";
      return std::nullopt;
    }
    for (const auto& u : units->as_array()) {
      const auto* uo = u.if_object();
      // An entry that is not an object leaves both pointers null, so the single check below covers
      // a wrong entry type, a missing key and a wrong value type.
      const json::value* unit = uo ? uo->if_contains("unit") : nullptr;
      const json::value* price = uo ? uo->if_contains("price") : nullptr;
      if (!unit || !unit->is_string() || !price || !price->is_number()) {
        error = "product " + p.code + ": each unit needs \"unit\" (text) and \"price\" (number)";
        return std::nullopt;
      }
      UnitPrice up;
      up.unit = std::string(unit->as_string());
      // The description is the one optional member: when it is absent or not text, it stays empty.
      if (const auto* d = uo->if_contains("description"); d && d->is_string()) {
        up.description = std::string(d->as_string());
      }
      // JSON numbers may be held as integers or as doubles; the conversion takes both, so 12 and
      // 12.5 are equally valid prices.
      const double dollars = price->to_number<double>();
      // Checked before the conversion to cents: the upper limit of 1e9 dollars becomes 1e11 cents,
      // which fits easily in 64 bits.
      if (!std::isfinite(dollars) || dollars < 0 || dollars > 1e9) {
        error = "product " + p.code + ": price out of range";
        return std::nullopt;
      }
      // Rounds rather than truncates, because a decimal price is seldom exact in binary: 19.99 *
      // 100 comes out just below 1999, and a plain cast would store 1998.
      up.cents = static_cast<std::int64_t>(std::llround(dollars * 100));
      p.units.push_back(std::move(up));
    }
    products.push_back(std::move(p));
  }
  return Catalogue{std::move(products)};
}

}  // namespace kestrion::store_sim
