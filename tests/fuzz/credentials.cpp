// The credentials file reader; what it accepts, the writer writes back the same.
#include "app/credentials_file.hpp"
#include "quiet.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using kestrion::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto credentials = kestrion::app::parse_credentials(text);
  if (!credentials) return 0;
  // Text is not compared with what is written: accepted input may be laid out differently, so the
  // round trip is judged on the fields.
  const std::string written = kestrion::app::format_credentials(*credentials);
  auto again = kestrion::app::parse_credentials(written);
  check(again.ok());
  check(again->username == credentials->username && again->password == credentials->password);
  // Writing the reread credentials must give the same bytes, so the writer's form is stable after
  // one pass.
  check(kestrion::app::format_credentials(*again) == written);
  return 0;
}
