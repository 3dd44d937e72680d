// BarcodeData as JSON, for the page and the station's records.
#include "barcodes/barcode_data.hpp"

#include <boost/json.hpp>

namespace kestrion::barcodes {

std::string to_json(const BarcodeData& data) {
  boost::json::object o;
  o["key"] = data.key;
  o["scheme"] = data.scheme;
  auto text = [&o](const char* name, const std::optional<std::string>& value) {
    if (value) o[name] = *value;
  };
  text("gtin", data.gtin);
  text("lot", data.lot);
  text("serial", data.serial);
  text("expiry", data.expiry);
  if (data.quantity) o["quantity"] = *data.quantity;
  text("product", data.product);
  return boost::json::serialize(o);
}

}  // namespace kestrion::barcodes
