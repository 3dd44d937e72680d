// Console lines written from many threads at once: each line whole, each thread's lines in the
// order it wrote them, and a waiting write returns only after every line before it is out.
// Queued lines keep their place among the others.
#include "app/console.hpp"
#include "support/output_capture.hpp"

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
  kestrion::test::capture_stdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Long lines make a write in progress likely while others arrive.
      const std::string padding(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        auto line = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " + padding;
        switch (i % 3) {
          case 0: print_out(line); break;
          case 1: post_out(line); break;
          default:
            if (queue_out(line)) flush_out();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  print_out("last");
  std::string out = kestrion::test::captured_stdout();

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

// Queued lines wait for the flush their queuer arranges, or for the next line written, and go
// out in the order they came, before that line.
TEST(Console, QueuedLinesGoOutWithTheNextWriteInOrder) {
  kestrion::test::capture_stdout();
  EXPECT_TRUE(queue_out("first"));
  EXPECT_FALSE(queue_out("second"));  // the flush already arranged takes it along
  flush_out();
  flush_out();  // nothing left: writes nothing
  EXPECT_TRUE(queue_out("third"));
  print_out("fourth");
  flush_out();  // the arranged flush, after the print took the queued line along
  EXPECT_TRUE(queue_out("fifth"));
  post_out("sixth");
  std::string out = kestrion::test::captured_stdout();
  EXPECT_EQ(out, "first\nsecond\nthird\nfourth\nfifth\nsixth\n");
}

}  // namespace
}  // namespace kestrion::app
