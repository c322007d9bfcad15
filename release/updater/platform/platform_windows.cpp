/*
 * Carries out the platform operations with Win32 calls: environment and path queries, directory
 * creation, file reading, free space and launching a program. Text is UTF-8 on the callers' side
 * and UTF-16 on the system's, with `wide` and `narrow` converting at the boundary. Failures pass
 * from GetLastError through `windowsError` into an Error that keeps both the code and the system's
 * wording. The functions share no state, but each must read GetLastError before another system
 * call can replace it.
 */
#include <windows.h>
#include <shlobj.h>

#include <memory>

#include "common/text.h"
#include "release/updater/platform/handle_windows.h"
#include "release/updater/platform/platform.h"
#include "release/updater/platform/platform_internal.h"
#include "release/updater/platform/system_error.h"

namespace sk::platform {

// wchar_t is 16 bits on Windows, so units are copied one for one and surrogate pairs stay intact.
std::wstring wide(std::string_view utf8) {
  const std::u16string w = utf8To16(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string narrow(std::wstring_view w) {
  return utf16To8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// The system's own message for a Win32 error code, without the trailing line break.
std::string windowsMessage(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
  // the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are supplied for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // A code without a system text gives n == 0 and falls back to its number, as in "Windows error
  // 12345".
  std::wstring text = n ? std::wstring(buffer, n) : L"Windows error " + std::to_wstring(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return narrow(text);
}

// The raw code stays in system_category, which is the form isNotFound compares against.
Error windowsError(unsigned long code) {
  return Error::system(std::error_code(static_cast<int>(code), std::system_category()),
                       windowsMessage(code));
}

Error windowsError(unsigned long code, std::string_view op, std::string_view path) {
  return Error::system(std::error_code(static_cast<int>(code), std::system_category()),
                       std::string(op) + " " + std::string(path) + ": " + windowsMessage(code));
}

using updater::internal::Handle;
using updater::internal::owned;
using updater::internal::raw;

std::string getEnv(std::string_view name) {
  const std::wstring n = wide(name);
  // This size counts the terminating NUL, while the second call's result does not: for "abc" size
  // is 4 and got is 3. An unset variable and an empty one both come back as "".
  const DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) return "";
  std::wstring value(size, L'\0');
  const DWORD got = GetEnvironmentVariableW(n.c_str(), value.data(), size);
  value.resize(got);
  return narrow(value);
}

std::string userCacheDir() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path) {
    out = narrow(path);
  }
  // The path must be freed whether or not the lookup succeeded; freeing null does nothing.
  CoTaskMemFree(path);
  return out;
}

Result<std::string> selfPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(windowsError(GetLastError(), "GetModuleFileName", "self"));
    // A truncated path returns the full buffer size, so only n < size proves the path is whole.
    // Otherwise the buffer doubles, 260 to 520 and so on, and the call is repeated.
    if (n < buffer.size()) {
      buffer.resize(n);
      return narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Directories are made with CreateDirectoryW rather than std::filesystem, whose errors in the
// MinGW build carry the C library's texts: a full disk must read as the system words it.
Result<bool> createDirectory(const std::filesystem::path& path) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  const DWORD code = GetLastError();
  // The name may belong to a file as well as a directory, so false means only that nothing was
  // created.
  if (code == ERROR_ALREADY_EXISTS) return false;
  return fail(windowsError(code, "mkdir", fromPath(path)));
}

Result<void> createDirectories(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  if (CreateDirectoryW(path.c_str(), nullptr)) return {};
  DWORD code = GetLastError();
  // Parents are made only when the system reports one missing. For C:\a\b\c with only C:\a
  // present, the first attempt fails, the recursion makes C:\a\b, and the retry makes c.
  if (code == ERROR_PATH_NOT_FOUND) {
    const std::filesystem::path parent = path.parent_path();
    // A root is its own parent and a bare relative name has an empty one; either would otherwise
    // recurse without end or on nothing.
    if (!parent.empty() && parent != path) {
      if (auto made = createDirectories(parent); !made) return fail(made.error());
      if (CreateDirectoryW(path.c_str(), nullptr)) return {};
      code = GetLastError();
    }
  }
  // Something else may have created the name since the first look. A directory counts as success,
  // while a file in its place remains an error.
  if (code == ERROR_ALREADY_EXISTS) {
    const DWORD now = GetFileAttributesW(path.c_str());
    if (now != INVALID_FILE_ATTRIBUTES && (now & FILE_ATTRIBUTE_DIRECTORY)) return {};
  }
  return fail(windowsError(code, "mkdir", fromPath(path)));
}

Result<std::string> absolutePath(const std::filesystem::path& path) {
  // The path is resolved as text against the current directory, so it need not exist. This size
  // includes the NUL; the length from the second call does not.
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return fail(windowsError(GetLastError(), "abs", fromPath(path)));
  std::wstring out(size, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), size, out.data(), nullptr);
  if (n == 0 || n >= size) return fail(windowsError(GetLastError(), "abs", fromPath(path)));
  out.resize(n);
  return narrow(out);
}

Result<std::string> readFile(const std::filesystem::path& path) {
  // Full sharing lets the file be read while another program has it open for writing or deletion.
  Handle file = owned(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(windowsError(GetLastError(), "open", fromPath(path)));
  auto data = updater::internal::OpenFile(std::move(file), path).readToEnd();
  if (!data) return fail(data.error());
  return std::string(data->begin(), data->end());
}

Result<std::uint64_t> freeSpace(const std::filesystem::path& path) {
  // A UNC path must end with a separator; a local one may.
  std::wstring dir = path.wstring();
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  ULARGE_INTEGER available{};
  // This is the space available to the calling user, which a quota can make smaller than the
  // volume's free space.
  if (!GetDiskFreeSpaceExW(dir.c_str(), &available, nullptr, nullptr)) {
    return fail(windowsError(GetLastError(), "GetDiskFreeSpaceEx", fromPath(path)));
  }
  return static_cast<std::uint64_t>(available.QuadPart);
}

bool isNotFound(const Error& error) {
  // A missing last component gives ERROR_FILE_NOT_FOUND and a missing directory on the way
  // ERROR_PATH_NOT_FOUND; both count as not found.
  return error.is(std::errc::no_such_file_or_directory) ||
         error.has(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category())) ||
         error.has(std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()));
}

Result<void> startDetached(std::string_view program, const std::vector<std::string>& args,
                           std::string_view workdir) {
  if (auto whole = refuseNul(program, args, workdir); !whole) return whole;
  // CreateProcess reports a missing working directory as "invalid directory name"; look first,
  // so a missing version directory is the not-found error it is.
  if (!workdir.empty() && GetFileAttributesW(wide(workdir).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return fail(windowsError(GetLastError(), "chdir", workdir));
  }
  // TRUE makes the NUL handle inheritable, which the handle list and the child's standard streams
  // both require.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const Handle nul = owned(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                       0, nullptr));
  if (!nul) return fail(windowsError(GetLastError(), "open", "NUL"));

  // Only the null device is inherited: no socket or file of the launcher reaches the game.
  SIZE_T attrSize = 0;
  // This call is expected to fail: it only stores the needed buffer size in attrSize.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuffer(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  // The attribute list keeps a pointer to this array, not a copy, so the array must live until the
  // list is deleted.
  HANDLE inherited[] = {raw(nul)};
  const bool haveList =
      InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) &&
      UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW si{};
  // The size tells the system which structure it receives, and must agree with
  // EXTENDED_STARTUPINFO_PRESENT in the flags below.
  si.StartupInfo.cb = haveList ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = raw(nul);
  si.StartupInfo.hStdOutput = raw(nul);
  si.StartupInfo.hStdError = raw(nul);
  if (haveList) si.lpAttributeList = attrs;

  // CreateProcessW may write into the command line, so it needs a mutable buffer. The program is
  // also passed separately, so its path is not parsed out of this text.
  std::wstring commandLine = wide(windowsCommandLine(program, args));
  const std::wstring prog = wide(program);
  const std::wstring dir = wide(workdir);
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (haveList ? EXTENDED_STARTUPINFO_PRESENT : 0);
  // Inheritance must be TRUE for the standard handles to reach the child. A null environment or
  // directory gives it the launcher's own.
  const BOOL ok = CreateProcessW(prog.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                                 nullptr, dir.empty() ? nullptr : dir.c_str(),
                                 &si.StartupInfo, &pi);
  // Saved before the cleanup below, which could overwrite it; the value matters only when `ok` is
  // false.
  const DWORD code = GetLastError();
  if (haveList) DeleteProcThreadAttributeList(attrs);
  if (!ok) return fail(windowsError(code, "start", program));
  // Nothing waits for the game: its handles go at once.
  static_cast<void>(owned(pi.hThread));
  // Closing these handles does not end the process.
  static_cast<void>(owned(pi.hProcess));
  return {};
}

}  // namespace sk::platform
