// Random name suffixes from one generator per thread, seeded once from the system.
#include "app/random_name.hpp"

#include <random>

namespace kestrion::app {

std::string random_name_suffix(std::size_t length) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kChars) - 2);
  std::string s;
  for (std::size_t i = 0; i < length; ++i) s.push_back(kChars[pick(rng)]);
  return s;
}

}  // namespace kestrion::app
