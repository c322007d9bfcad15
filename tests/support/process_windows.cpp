/*
 * Starts programs with CreateProcessW and collects their output through two pipes, and inspects
 * threads and open files through the Windows API. runProgram builds the environment block and
 * command line, spawns, drains both pipes at the same time, and then waits for the exit code. Text
 * arrives as UTF-8 and passes through wide before it reaches a wide-character call.
 */
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <thread>

#include "common/text.h"
#include "release/updater/platform/platform.h"
#include "tests/support/process.h"

namespace sk::test {
namespace {

std::wstring wide(std::string_view s) {
  const auto w = utf8To16(s);
  return std::wstring(w.begin(), w.end());
}

// Takes over the handle and closes it. The loop ends when the last write handle of the pipe is
// closed, because ReadFile then fails.
void drain(HANDLE h, std::string& into) {
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
  CloseHandle(h);
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env) {
  RunResult result;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  CreatePipe(&outRead, &outWrite, &sa, 0);
  CreatePipe(&errRead, &errWrite, &sa, 0);
  // Both ends were created inheritable; the program should receive only the write ends.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

  // The environment block: the current one with `env` entries replacing or adding names.
  std::wstring block;
  {
    // The block is a run of null-terminated strings closed by one more null, as in "A=1\0B=2\0\0",
    // so an empty string ends the loop.
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* p = current; *p; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      bool replaced = false;
      for (const auto& add : env) {
        const std::wstring name = wide(add.substr(0, add.find('=') + 1));
        // Variable names ignore case on Windows. The '=' is compared too, so "PATH=" does not
        // match PATHEXT. Entries in `env` must contain '=', as an empty name would match every
        // variable.
        if (_wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0) replaced = true;
      }
      if (!replaced) block += entry + L'\0';
    }
    FreeEnvironmentStringsW(current);
    for (const auto& add : env) block += wide(add) + L'\0';
    block += L'\0';
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;
  // Kept in a variable because CreateProcessW needs a buffer it may write to.
  std::wstring commandLine = wide(platform::windowsCommandLine(program, args));
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(wide(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &si, &pi);
  // While the parent held these write ends, the drains below would never finish.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (!ok) {
    CloseHandle(outRead);
    CloseHandle(errRead);
    result.err = "CreateProcess failed: " + std::to_string(GetLastError());
    return result;
  }
  // A second thread reads the error pipe, so the program cannot block on one full pipe while the
  // other is being read. The join must come before `result` is returned, since the thread appends
  // to it.
  std::thread errReader(drain, errRead, std::ref(result.err));
  drain(outRead, result.out);
  errReader.join();
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  result.exitCode = static_cast<int>(code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

std::string hostPath(const std::string& path) {
  // Only absolute Unix paths are changed: "/tmp/a" becomes "Z:\tmp\a".
  if (path.empty() || path.front() != '/') return path;
  std::string out = "Z:" + path;
  for (auto& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

}  // namespace sk::test

namespace sk::test {
void setEnvironment(const std::string& name, const std::string& value) {
  // A null value deletes the variable, which is how an empty value clears it.
  SetEnvironmentVariableW(wide(name).c_str(), value.empty() ? nullptr : wide(value).c_str());
}
}  // namespace sk::test

namespace sk::test {

std::vector<std::uint32_t> threadsOf(std::uint32_t pid) {
  std::vector<std::uint32_t> out;
  // A thread snapshot covers the whole system whatever process id is passed, hence the filter on
  // the owner below.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == pid) out.push_back(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return out;
}

std::size_t threadCount() { return threadsOf(GetCurrentProcessId()).size(); }

// A file some handle holds open cannot be opened without sharing: the open fails with a
// sharing violation.
std::size_t openFilesIn(const std::filesystem::path& dir, std::string_view suffix) {
  // Counts files rather than handles: a file opened twice counts once, and a handle held by
  // another process counts as well.
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!platform::fromPath(entry.path().filename()).ends_with(suffix)) continue;
    const HANDLE h = CreateFileW(entry.path().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
    } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
      ++n;
    }
  }
  return n;
}

}  // namespace sk::test
