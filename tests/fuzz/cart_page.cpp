// The store's cart page, read into a CartInfo and written as JSON.
#include "quiet.hpp"
#include "store/cart_json.hpp"
#include "store/cart_page.hpp"
#include "store/text_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kestrion::fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The station decodes the body to UTF-8 text before reading it.
  const std::string text = kestrion::store::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  auto cart = kestrion::store::parse_cart_page(text);
  if (cart) {
    auto json = kestrion::store::cart_to_json(*cart);
    (void)json;
  }
  return 0;
}
