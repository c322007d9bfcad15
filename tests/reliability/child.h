#pragma once
// A program started without waiting for it, that a test can kill at any moment (tests only).
// Its standard output and error go to files; standard input is the null device.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sk::test {

class Child {
 public:
  // Starts `program` with `args`; nullopt when it could not be started.
  static std::optional<Child> start(const std::string& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& outFile,
                                    const std::filesystem::path& errFile);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();  // kills the program if it still runs

  // Waits up to `timeout`: the exit code, or nullopt while the program still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // Ends the program at once, as a crash or a power cut would (SIGKILL, TerminateProcess),
  // and waits until it has gone.
  void kill();

  struct Handle;

 private:
  explicit Child(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace sk::test
