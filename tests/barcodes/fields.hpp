// The fields a test expects of a barcode reading, and the comparison that names the scan.
#pragma once

#include "barcodes/scan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kestrion::barcodes::testing {

// The year the tests read scans in (a two-digit year is placed in the century around it).
inline constexpr int kYear = 2026;

struct Fields {
  std::string key;
  std::optional<std::string> gtin, lot, serial, expiry;
  std::optional<std::uint32_t> quantity;
};

inline void expect_fields(const Scan& scan, const Fields& want, const std::string& scheme, const std::string& label) {
  const auto* data = std::get_if<BarcodeData>(&scan);
  ASSERT_NE(data, nullptr) << label << ": not read as a barcode"
                           << (std::holds_alternative<Unreadable>(scan) ? ": " + std::get<Unreadable>(scan).reason : "");
  EXPECT_EQ(data->scheme, scheme) << label;
  EXPECT_EQ(data->key, want.key) << label;
  if (scheme == "gs1") {
    EXPECT_EQ(data->gtin, want.gtin ? want.gtin : std::optional<std::string>(want.key)) << label;
  }
  EXPECT_EQ(data->lot, want.lot) << label;
  EXPECT_EQ(data->serial, want.serial) << label;
  EXPECT_EQ(data->expiry, want.expiry) << label;
  EXPECT_EQ(data->quantity, want.quantity) << label;
}

// The reason of an unreadable scan; a failure if the scan was read otherwise.
inline std::string unreadable_reason(const Scan& scan) {
  if (const auto* u = std::get_if<Unreadable>(&scan)) return u->reason;
  ADD_FAILURE() << "not unreadable (variant index " << scan.index() << ")";
  return {};
}

// A printable form of a scan with GS in it.
inline std::string printable(std::string text) {
  for (std::size_t at; (at = text.find('\x1d')) != std::string::npos;) text.replace(at, 1, "<GS>");
  return text;
}

}  // namespace kestrion::barcodes::testing
