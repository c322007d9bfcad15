/*
 * Starts programs with posix_spawn and collects their output through two pipes, and reads /proc to
 * count threads and open files. runProgram prepares the descriptors, environment and arguments,
 * spawns, reads both pipes until they close, and only then waits for the exit status. The /proc
 * helpers return empty or zero results when the folder cannot be opened.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tests/support/process.h"

extern char** environ;

namespace sk::test {

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  RunResult result;
  int outPipe[2], errPipe[2];
  // Close-on-exec: only the copies on 1 and 2 reach the program, so a process it leaves
  // running (a launched game) does not hold the pipes open after it has ended.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not inherit close-on-exec, so 1 and 2 stay open in the program.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  // A program that reads its input gets end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& add : env) {
      // The '=' is part of the comparison, so "PATH=" replaces PATH but not PATHEXT.
      if (entry.substr(0, entry.find('=') + 1) == add.substr(0, add.find('=') + 1)) replaced = true;
    }
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must not change before the spawn.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // The path is used as given, without a PATH search. The error comes back as the return value,
  // not in errno.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent's write ends must also be closed, or the reads below would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.err = std::strerror(rc);
    return result;
  }
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  // Both pipes are served together: reading one to its end first could leave the program blocked
  // on the other once that is full.
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hangup is read too, since data may still be waiting; the read that returns 0 then closes
      // the pipe. poll skips entries whose fd is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal follows the shell's convention: signal 9 gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string hostPath(const std::string& path) { return path; }

}  // namespace sk::test

namespace sk::test {
void setEnvironment(const std::string& name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}
}  // namespace sk::test

namespace sk::test {

std::vector<std::uint32_t> threadsOf(std::uint32_t pid) {
  std::vector<std::uint32_t> out;
  std::error_code ec;
  const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
  // Each thread has a folder here named by its id. If the process is gone, ec takes the error and
  // the loop has nothing to visit.
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    if (task.is_directory()) {
      out.push_back(static_cast<std::uint32_t>(std::stoul(task.path().filename().string())));
    }
  }
  return out;
}

std::size_t threadCount() { return threadsOf(static_cast<std::uint32_t>(getpid())).size(); }

std::size_t openFilesIn(const std::filesystem::path& dir, std::string_view suffix) {
  std::error_code ec;
  // The links in /proc hold resolved paths, so `dir` must be resolved as well to compare equal.
  const auto where = std::filesystem::weakly_canonical(dir, ec);
  std::size_t n = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code ignored;
    const auto target = std::filesystem::read_symlink(fd.path(), ignored);
    // Counts descriptors, so a file opened twice counts twice. Pipes and sockets have targets such
    // as "pipe:[123]", with no parent folder to match.
    if (!ignored && target.parent_path() == where && target.native().ends_with(suffix)) ++n;
  }
  return n;
}

}  // namespace sk::test
