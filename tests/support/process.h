#pragma once
// Runs a program to its end and captures what it printed (tests only).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sk::test {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args`; `env` entries ("NAME=value") are added to the environment.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});

// A path of the build machine as the program under test sees it (under Wine: Z:\...).
std::string hostPath(const std::string& path);

}  // namespace sk::test

namespace sk::test {
// Sets (or with an empty value, clears) an environment variable of this process.
void setEnvironment(const std::string& name, const std::string& value);
}  // namespace sk::test

namespace sk::test {
// The ids of the threads of process `pid`.
std::vector<std::uint32_t> threadsOf(std::uint32_t pid);
// The threads of this process.
std::size_t threadCount();
// The files directly in `dir` whose names end in `suffix` that this process holds open.
std::size_t openFilesIn(const std::filesystem::path& dir, std::string_view suffix);
}  // namespace sk::test
