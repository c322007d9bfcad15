// A stand-in for the game, for tests and the demo: it records the arguments it was started
// with and its working directory in "launch-record.txt" there, and prints them.
// With SK_TESTGAME_WAIT_FOR set to a path, it then keeps running, with the record open, until
// that path exists (two minutes at most), and writes "<path>.done" as it ends: a game session a
// test can end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

  if (const char* waitFor = std::getenv("SK_TESTGAME_WAIT_FOR"); waitFor && *waitFor) {
    const std::filesystem::path stop = waitFor;
    {
      std::ifstream held("launch-record.txt", std::ios::binary);
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!std::filesystem::exists(stop, ec) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    std::ofstream(stop.string() + ".done") << "ended\n";
  }
  return 0;
}
