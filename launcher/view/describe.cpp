#include <cctype>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "common/text.h"
#include "launcher/view/view.h"
#include "release/updater/failures.h"

namespace sk::launcher {

namespace failures = updater::failures;

namespace {

std::string titleOf(std::string_view action) {
  if (action == "install") return "Install failed";
  if (action == "update") return "Update failed";
  if (action == "repair") return "Repair failed";
  if (action == "rollback") return "Rollback failed";
  if (action == "launch") return "Couldn't start";
  if (action == "check") return "Check failed";
  return {};
}

bool contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

bool containsAny(std::string_view text, std::span<const std::string_view> fragments) {
  for (std::string_view f : fragments) {
    if (contains(text, f)) return true;
  }
  return false;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> fragments) {
  return containsAny(text, std::span(fragments.begin(), fragments.size()));
}

// The release server could not be reached: the deadline of the operation's context passed, the
// network failed, or an HTTP request ended without a response. Tested through the whole chain.
bool unreachable(const Error& err) {
  return err.is(ErrorKind::Deadline) || err.is(ErrorKind::Network) ||
         err.is(ErrorKind::HttpRequest);
}

// Access denied by the file system (EACCES, EPERM; ERROR_ACCESS_DENIED maps to EACCES).
bool permissionDenied(const Error& err) {
  return err.is(std::errc::permission_denied) || err.is(std::errc::operation_not_permitted);
}

// The number that follows `fragment` and a space in `text` ("manifest HTTP 503" gives 503).
std::optional<long> numberAfter(std::string_view text, std::string_view fragment) {
  const auto at = text.find(fragment);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + fragment.size());
  if (!rest.starts_with(' ')) return std::nullopt;
  rest.remove_prefix(1);
  long n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return n;
}

bool notNow(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

// About this much, rounded up: "126 MB", or "2.4 GB" from a thousand megabytes on.
std::string roughly(std::uint64_t bytes) {
  char buf[48];
  const std::uint64_t mb = (bytes + 999'999) / 1'000'000;
  if (mb < 1000) {
    std::snprintf(buf, sizeof buf, "%llu MB", static_cast<unsigned long long>(mb == 0 ? 1 : mb));
  } else {
    std::snprintf(buf, sizeof buf, "%.1f GB", static_cast<double>(bytes + 99'999'999) / 1e9);
  }
  return buf;
}

// What a full disk asks to free, when it is known: the space forecast's shortfall ("not enough
// space: <needed> MB needed, <free> MB free", in units of 1,048,576 bytes), else at least what
// was left to download.
std::string amountToFree(const Error& err, const failurePlace& at) {
  const std::string& T = err.message();
  const auto needed = numberAfter(T, std::string(failures::kNotEnoughSpace) + ":");
  const auto at2 = T.find(" MB needed, ");
  if (needed && at2 != std::string::npos) {
    const auto free = numberAfter(std::string_view(T).substr(at2), " MB needed,");
    if (free && *needed > *free) {
      return "about " + roughly(static_cast<std::uint64_t>(*needed - *free) * 1'048'576);
    }
  }
  if (at.progress) {
    const std::int64_t left = bytesLeft(*at.progress);
    if (left > 0) return "at least " + roughly(static_cast<std::uint64_t>(left));
  }
  return {};
}

}  // namespace

bool diskFull(const Error& err) {
  if (err.is(std::errc::no_space_on_device)) return true;
#ifdef _WIN32
  // ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL, whatever the system's language words them in.
  return err.has(std::error_code(112, std::system_category())) ||
         err.has(std::error_code(39, std::system_category()));
#else
  return false;
#endif
}

bool serverBusy(const Error& err) {
  const std::string& T = err.message();
  if (contains(T, failures::kServerBusy)) return true;
  const auto status = numberAfter(T, failures::kManifestHttp);
  return status && notNow(*status);
}

std::string driveOf(std::string_view root) {
  std::string path(root);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // \\?\C:\x is C:\x and \\?\UNC\host\share is \\host\share.
  if (path.starts_with("\\\\?\\UNC\\")) {
    path.replace(0, 7, "\\");
  } else if (path.starts_with("\\\\?\\")) {
    path.erase(0, 4);
  }
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) +
           ":";
  }
  if (path.starts_with("\\\\")) {
    const auto host = path.find('\\', 2);
    if (host == std::string::npos || host == 2 || host + 1 == path.size()) return {};
    return path.substr(0, path.find('\\', host + 1));
  }
  return {};
}

bool previousDamaged(std::string_view action, const Error& err) {
  return action == "rollback" && contains(err.message(), failures::kDamagedFile);
}

description describe(std::string_view action, const Error& err, std::string_view ch,
                     const failurePlace& at) {
  const std::string Ch(ch);
  description d;
  d.title = titleOf(action);
  const std::string suffix = action == "install" ? "" : " Your installed version is unchanged.";
  const std::string& T = err.message();

  auto say = [&](std::string headline, std::string advice) {
    d.headline = std::move(headline);
    d.advice = std::move(advice);
    return d;
  };

  if (notPublished(err)) {
    return say("No " + Ch + " release yet", "Nothing is published on the " + Ch + " channel.");
  }
  if (containsAny(T, {failures::kNoReleaseKey, failures::kNoReleaseServer})) {
    return say("Downloads unavailable in this build",
               "This launcher has no approved release server or signing key.");
  }
  if (contains(T, failures::kAnotherUpdateActive)) {
    return say("Another update is running",
               "Wait for the other Skerriwind launcher to finish, then try again.");
  }
  if (contains(T, failures::kIncompleteChunk)) {
    return say("The download was interrupted", "Verified parts are kept. Try again to resume." + suffix);
  }
  if (unreachable(err)) {
    return say("Can't reach the release server", "Check your connection, then try again." + suffix);
  }
  if (contains(T, failures::kStaleRelease)) {
    return say("The server offered an older release",
               "Skerriwind refused to go backwards automatically. Use Switch back if you want "
               "the previous version.");
  }
  // A busy server is no fault of the release: it comes before the verification failures.
  if (serverBusy(err)) {
    return say("The release server is busy",
               std::string(contains(T, failures::kServerBusy) ? "Verified downloads are kept. " : "") +
                   "Try again in a few minutes." + suffix);
  }
  if (contains(T, failures::kManifestHttp)) {
    return say("The release server returned an error", "Try again later." + suffix);
  }
  if (previousDamaged(action, err)) {
    // Rollback checks the previous version's own files; nothing was downloaded.
    return say("The previous version was changed on this PC",
               "Its files no longer match its signed release, so Skerriwind can't switch back "
               "to it." + suffix);
  }
  if (containsAny(T, failures::kVerificationFailures)) {
    return say("The download didn't pass verification",
               "Skerriwind refused it." + suffix +
                   " If this repeats, the published release may be damaged.");
  }
  if (contains(T, failures::kNoPreviousRelease)) {
    return say("There's no previous version", "Roll back needs an earlier version on this PC.");
  }
  // By the error's kind: the system words it in the user's language.
  if (diskFull(err)) {
    const std::string drive = driveOf(at.root);
    const std::string where =
        drive.empty() ? "this drive" : drive.size() == 2 ? "drive " + drive : drive;
    const std::string amount = amountToFree(err, at);
    return say("Not enough disk space",
               "Free " + (amount.empty() ? "some space" : amount) + " on " + where +
                   ", then try again." + suffix);
  }
  if (permissionDenied(err)) {
    return say("Skerriwind can't write to its folder",
               "Another program may be holding a file open. Close it, then try again.");
  }
  if (action == "launch") {
    return say("Skerriwind couldn't start",
               "Repair rebuilds the game files from the signed release; then try Play again.");
  }
  return say(d.title, "The details below can help diagnose it." + suffix);
}

}  // namespace sk::launcher
