// Console lines written from many threads at once: each line whole, each thread's lines in the
// order it wrote them, and a waiting write returns only after every line before it is out.
#include "app/console.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrion::app {
namespace {

TEST(Console, LinesFromManyThreadsStayWholeAndInOrder) {
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long lines make a write in progress likely while others arrive.
      const std::string padding(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        auto line = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding;
        if (i % 2) post_out(line); else print_out(line);
      }
    });
  }
  for (auto& th : threads) th.join();
  print_out("last");
  std::string out = testing::internal::GetCapturedStdout();

  std::istringstream in(out);
  std::string line;
  std::map<int, int> next;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "last");
  lines.pop_back();
  for (const auto& l : lines) {
    int t = -1, i = -1;
    char rest[256] = {};
    ASSERT_EQ(std::sscanf(l.c_str(), "thread %d line %d %255s", &t, &i, rest), 3) << l;
    EXPECT_EQ(std::string(rest), std::string(200, static_cast<char>('a' + t))) << l;
    EXPECT_EQ(i, next[t]) << l;
    next[t] = i + 1;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << "thread " << t;
}

}  // namespace
}  // namespace kestrion::app
