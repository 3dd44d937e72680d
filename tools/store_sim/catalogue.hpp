// The store's product catalogue: codes, names, manufacturers and a price per unit of sale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::store_sim {

struct UnitPrice {
  std::string unit;         // unit of sale as the store writes it: "EA", "BX", "CS"
  std::string description;  // what one unit holds, e.g. "Box of 100"
  std::int64_t cents = 0;
};

struct Product {
  std::string code;  // e.g. "84-1008EA"
  std::string name;
  std::string manufacturer;
  std::vector<UnitPrice> units;  // the first one is the default unit of sale

  const UnitPrice* find_unit(std::string_view unit) const;
};

class Catalogue {
 public:
  Catalogue() = default;
  explicit Catalogue(std::vector<Product> products) : products_(std::move(products)) {}

  // A dozen or so realistic medical-supply products; the simulator's default.
  static const Catalogue& builtin();

  // Reads a catalogue from JSON text: an array of
  // {"code","name","manufacturer","units":[{"unit","description","price"}]} with prices in dollars.
  // Returns nullopt and sets `error` when the text does not have that shape.
  static std::optional<Catalogue> from_json(std::string_view text, std::string& error);

  const Product* find(std::string_view code) const;
  const std::vector<Product>& products() const { return products_; }

 private:
  std::vector<Product> products_;
};

}  // namespace kestrion::store_sim
