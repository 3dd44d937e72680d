// Stands in for the system's browser opener in tests (KESTRION_BROWSER_OPENER): appends each
// argument as one line to "opened.txt" in its working directory, which it shares with the
// station that started it.
#include <fstream>

int main(int argc, char** argv) {
  std::ofstream out("opened.txt", std::ios::app | std::ios::binary);
  for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
  return out.good() ? 0 : 1;
}
