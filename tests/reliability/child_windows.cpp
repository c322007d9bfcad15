/*
 * Starts a program with CreateProcessW and tracks it through its process handle. start passes
 * inheritable file handles as the standard streams, then closes its own copies. wait and kill work
 * on the process handle and store the exit code, after which neither asks the system again.
 */
#include <windows.h>

#include "common/text.h"
#include "release/updater/platform/platform.h"
#include "tests/reliability/child.h"

namespace sk::test {
namespace {

std::wstring wide(std::string_view s) {
  const auto w = utf8To16(s);
  return std::wstring(w.begin(), w.end());
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

struct Child::Handle {
  HANDLE process = nullptr;
  std::optional<int> exit;
  // Runs after the body of ~Child, so kill still has an open handle to work with.
  ~Handle() {
    if (process) CloseHandle(process);
  }
};

Child::Child(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() {
  if (handle_) kill();
}

std::optional<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& outFile,
                                  const std::filesystem::path& errFile) {
  HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE out = inheritable(outFile.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE err = inheritable(errFile.wstring(), GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  // CreateProcessW may modify the command line in place, so it needs a writable buffer.
  std::wstring commandLine = wide(platform::windowsCommandLine(program, args));
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 0, nullptr, nullptr, &si, &pi);
  // The child holds its own inherited copies, so these are closed whether or not it started.
  for (HANDLE h : {in, out, err}) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  if (!ok) return std::nullopt;
  CloseHandle(pi.hThread);
  auto h = std::make_unique<Handle>();
  h->process = pi.hProcess;
  return Child(std::move(h));
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (handle_->exit) return handle_->exit;
  // A zero timeout only tests the state and returns at once.
  if (WaitForSingleObject(handle_->process, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(handle_->process, &code);
  handle_->exit = static_cast<int>(code);
  return handle_->exit;
}

void Child::kill() {
  if (!handle_ || handle_->exit) return;
  // 137 equals 128 + 9, the value the POSIX version stores for SIGKILL, so tests see one code on
  // both platforms.
  TerminateProcess(handle_->process, 137);
  // TerminateProcess only requests the end and may return before the process has gone.
  WaitForSingleObject(handle_->process, INFINITE);
  handle_->exit = 137;
}

}  // namespace sk::test
