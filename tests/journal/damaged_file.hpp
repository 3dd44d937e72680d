// A real journal file with one page in the middle overwritten by random bytes: a damaged file that
// still opens, whose damage only a read of every page finds.
#pragma once

#include "journal/journal.hpp"
#include "journal/local_time.hpp"
#include "journal_options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace kestrion::test {

inline void make_damaged_journal(const std::filesystem::path& file) {
  {
    // A few hundred pages, closed (its WAL moved into the file).
    journal::Journal j(options_for(file));
    const std::string detail(300, 'd');
    for (int i = 0; i < 3000; ++i) {
      j.record({journal::now_ms(), std::string(journal::kind::refused), "X" + std::to_string(i),
                std::string(journal::state::refused), detail, {}, {}});
    }
  }
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The page size is the header's big-endian 16-bit value at offset 16.
  ASSERT_GT(bytes.size(), 18u);
  const std::size_t page = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
  ASSERT_GT(bytes.size() / page, 100u) << "enough pages to damage one in the middle";
  std::mt19937 random(23);
  const std::size_t at = (bytes.size() / page / 2) * page;
  for (std::size_t i = 0; i < page; ++i) bytes[at + i] = static_cast<char>(random());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace kestrion::test
