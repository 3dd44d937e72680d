// The journal options the journal's tests open a file with: a short retry after a failed write.
#pragma once

#include "journal/journal.hpp"

#include <chrono>
#include <filesystem>

namespace kestrion::test {

inline journal::JournalOptions options_for(const std::filesystem::path& path) {
  journal::JournalOptions o;
  o.path = path;
  o.retry = std::chrono::milliseconds(100);
  return o;
}

}  // namespace kestrion::test
