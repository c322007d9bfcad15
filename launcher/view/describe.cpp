#include <initializer_list>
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

}  // namespace

bool previousDamaged(std::string_view action, const Error& err) {
  return action == "rollback" && contains(err.message(), failures::kDamagedFile);
}

description describe(std::string_view action, const Error& err, std::string_view ch) {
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
  // The system's own disk-full text says it too ("There is not enough space on the disk.").
  if (contains(unicodeLower(T), failures::kNotEnoughSpace)) {
    return say("Not enough disk space", "Free some space on this drive, then try again." + suffix);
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
