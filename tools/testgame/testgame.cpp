// A stand-in for the game, for tests and the demo: it records the arguments it was started
// with and its working directory in "launch-record.txt" there, and prints them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string record = "cwd=" + std::filesystem::current_path().string() + "\n";
  for (int i = 1; i < argc; ++i) record += std::string("arg=") + argv[i] + "\n";
  {
    std::ofstream out("launch-record.txt.tmp", std::ios::binary);
    out << record;
  }
  std::error_code ec;
  std::filesystem::rename("launch-record.txt.tmp", "launch-record.txt", ec);
  std::fputs("Skerriwind (test game) started with:\n", stdout);
  std::fputs(record.c_str(), stdout);
  return 0;
}
