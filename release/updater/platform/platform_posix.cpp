/*
 * Implements the platform layer on POSIX and Linux calls: environment and cache folder, own path,
 * directories, whole-file reads, free space and detached process start. Failures become System
 * errors through posixError, mostly as "operation path: text", and isNotFound later recognises
 * them by their code. Texts arriving as string_view are copied into strings first, since the
 * system calls need a closing NUL.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "release/updater/platform/file.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/platform_internal.h"
#include "release/updater/platform/system_error.h"

extern char** environ;

namespace sk::platform {

// The generic category makes errno values comparable with std::errc, which isNotFound depends on:
// ENOENT matches no_such_file_or_directory.
Error posixError(int code) {
  return Error::system(std::error_code(code, std::generic_category()), std::strerror(code));
}

Error posixError(int code, std::string_view op, std::string_view path) {
  return Error::system(std::error_code(code, std::generic_category()),
                       std::string(op) + " " + std::string(path) + ": " + std::strerror(code));
}

std::string getEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

std::string userCacheDir() {
  std::string dir = getEnv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, as it would depend on the current directory: "/data/c"
  // is returned as it is, while "c" falls back to HOME.
  if (!dir.empty() && dir.front() == '/') return dir;
  const std::string home = getEnv("HOME");
  if (home.empty()) return "";
  return home + "/.cache";
}

Result<std::string> selfPath() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return fail(posixError(errno, "readlink", "/proc/self/exe"));
  // readlink adds no closing NUL and returns the length, so the buffer is cut to that.
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

Result<void> createDirectories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(Error::system(ec, "mkdir " + fromPath(path) + ": " + ec.message()));
  return {};
}

Result<bool> createDirectory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  // Any entry of that name counts as taken, a plain file as well as a directory.
  if (errno == EEXIST) return false;
  return fail(posixError(errno, "mkdir", fromPath(path)));
}

Result<std::string> absolutePath(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return fail(Error::system(ec, "abs " + fromPath(path) + ": " + ec.message()));
  return fromPath(abs);
}

Result<std::string> readFile(const std::filesystem::path& path) {
  updater::internal::Handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(posixError(errno, "open", fromPath(path)));
  // OpenFile takes over the descriptor, so it is closed on both the success and the error path.
  auto data = updater::internal::OpenFile(std::move(file), path).readToEnd();
  if (!data) return fail(data.error());
  return std::string(data->begin(), data->end());
}

Result<std::uint64_t> freeSpace(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return fail(posixError(errno, "statvfs", fromPath(path)));
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
  // give 4096000 bytes. Both are widened first so that the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool isNotFound(const Error& error) { return error.is(std::errc::no_such_file_or_directory); }

Result<void> startDetached(std::string_view program, const std::vector<std::string>& args,
                           std::string_view workdir) {
  if (auto whole = refuseNul(program, args, workdir); !whole) return whole;
  const std::string prog(program);
  const std::string dir(workdir);
  // argv holds pointers into prog and args, not copies, so both must stay unchanged until
  // posix_spawn returns. The list has to end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(prog.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The child changes directory before it executes the program, so a relative program path is
  // resolved against workdir.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own separates the child from this process's terminal and its signals.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, prog.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error code itself, so errno is not consulted.
  if (rc != 0) return fail(posixError(rc, "start", program));
  return {};
}

}  // namespace sk::platform
