/*
 * Starts a program with posix_spawn and tracks it by pid until its exit status has been collected.
 * After start, wait polls for the end and kill forces it; both store the result in the shared
 * handle. That stored result keeps later calls away from a pid the system may already have reused.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/reliability/child.h"

extern char** environ;

namespace sk::test {

struct Child::Handle {
  pid_t pid = -1;
  std::optional<int> exit;
};

Child::Child(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() {
  // A moved-from Child has a null handle_ and so nothing to end.
  if (handle_) kill();
}

std::optional<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& outFile,
                                  const std::filesystem::path& errFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Owns the strings that argv points into, so it must not grow once the pointers are taken; the
  // program itself becomes argv[0].
  std::vector<std::string> store{program};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  auto h = std::make_unique<Handle>();
  h->pid = pid;
  return Child(std::move(h));
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (handle_->exit) return handle_->exit;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(handle_->pid, &status, WNOHANG);
    if (done == handle_->pid) {
      // A normal exit with 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
      handle_->exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return handle_->exit;
    }
    // Tested after waitpid, so a zero timeout still polls once.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Child::kill() {
  if (!handle_ || handle_->exit) return;
  ::kill(handle_->pid, SIGKILL);
  // Blocks until the killed child is reaped, so no zombie remains.
  int status = 0;
  ::waitpid(handle_->pid, &status, 0);
  handle_->exit = 128 + SIGKILL;
}

}  // namespace sk::test
