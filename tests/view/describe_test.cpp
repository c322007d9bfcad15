/*
 * Checks the words a user is shown when an action fails. A table of sample errors goes through
 * describe together with an action and a channel name, and the title, headline and advice that
 * come back are compared in full. Further tests add the installation path and the download
 * progress, from which a full-disk message takes its drive and amount, and try driveOf and
 * notPublished directly. Some failures are recognised by a fragment of their text and others by
 * error code or kind, so rewording an updater message can change which description it gets.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "launcher/view/view.h"

namespace sk::launcher {
namespace {

const std::string kManifestUrl = "https://releases.example.test/beta/latest.json";
const std::string kChunkUrl =
    "https://releases.example.test/chunks/"
    "3f79bb7b435b05321651daefd374cdc681dc06faa65e374e38337b88ca046dea";

// A request that produced no response, as the HTTP client reports it.
Error requestFailed(const std::string& url, Error cause) {
  // The outer kind is HttpRequest whatever the cause was. That lets a deadline, a refused
  // connection and even a cancellation inside a request all end in the same "Can't reach the
  // release server" description.
  return Error::wrap("Get \"" + url + "\": ", std::move(cause), ErrorKind::HttpRequest);
}

// The error code is what makes this a permission failure; the text is only for the details. A row
// in the table below has the same words without a code and must not be described as one. The
// generic category gives EACCES the same meaning on Windows and elsewhere.
Error accessDenied(const std::string& path) {
  return Error::system(std::error_code(EACCES, std::generic_category()),
                       "open " + path + ": Permission denied");
}

// Starts with a space because it is appended straight after a finished sentence. No install row
// expects it, and neither do the descriptions whose advice stands alone, such as a missing channel
// release, a held update lock or a denied write.
constexpr const char* kUnchanged = " Your installed version is unchanged.";

// One row: the name is for the failure trace, the next three fields are the arguments of describe,
// and want holds the exact texts expected back.
struct describeCase {
  const char* name;
  std::string action;
  Error err;
  std::string ch;
  description want;
};

std::vector<describeCase> describeCases() {
  // The deadline sits inside a failed request here. Another row passes deadlineError() bare, as
  // when the context itself runs out of time, and both must read as an unreachable server.
  const Error timedOut = requestFailed(kManifestUrl, deadlineError());
  const Error refused =
      requestFailed(kManifestUrl, Error::of(ErrorKind::Network,
                                            "Failed to connect to releases.example.test port 443 "
                                            "after 3 ms: Couldn't connect to server"));
  const std::string unreachableAdvice = "Check your connection, then try again.";
  // Several rows exist to fix which reading wins when an error fits more than one. An interrupted
  // chunk beats the network failure it wraps, and a denied file beats the general launch failure.
  // A damaged file means a bad download on repair but a locally changed version on rollback, where
  // nothing was fetched. Status numbers are matched whole: 503 and 429 are busy, while 5030 falls
  // back to a plain server error. Text matching is case-sensitive, so "Signature rejected" gets
  // only the general description. An unknown action leaves title and headline empty but still gets
  // advice.
  return {
      {"not published on Beta", "update", Error::text("manifest HTTP 404"), "Beta",
       {"Update failed", "No Beta release yet", "Nothing is published on the Beta channel."}},
      {"not published, found in a wrapped text", "check",
       Error::wrap("check beta: ", Error::text("manifest HTTP 404")), "Stable",
       {"Check failed", "No Stable release yet", "Nothing is published on the Stable channel."}},
      {"no valid key", "install",
       Error::text("launcher has no valid release public key; build it with the approved release "
                   "configuration"),
       "Stable",
       {"Install failed", "Downloads unavailable in this build",
        "This launcher has no approved release server or signing key."}},
      {"no approved server", "update", Error::text("launcher has no approved HTTPS release server"),
       "Stable",
       {"Update failed", "Downloads unavailable in this build",
        "This launcher has no approved release server or signing key."}},
      {"update lock held", "repair",
       Error::wrap("another update is active: ",
                   Error::system(std::error_code(EAGAIN, std::generic_category()),
                                 "Resource temporarily unavailable")),
       "Stable",
       {"Repair failed", "Another update is running",
        "Wait for the other Skerriwind launcher to finish, then try again."}},
      {"chunk ended early", "update", Error::text("incomplete chunk; rerun to resume"), "Stable",
       {"Update failed", "The download was interrupted",
        std::string("Verified parts are kept. Try again to resume.") + kUnchanged}},
      {"interrupted download over a network cause comes first", "install",
       Error::wrap("incomplete chunk; rerun to resume: ",
                   requestFailed(kChunkUrl, Error::of(ErrorKind::Network,
                                                      "Recv failure: Connection reset by peer"))),
       "Stable",
       {"Install failed", "The download was interrupted",
        "Verified parts are kept. Try again to resume."}},
      {"install: deadline inside a request, no suffix", "install", timedOut, "Stable",
       {"Install failed", "Can't reach the release server", unreachableAdvice}},
      {"update: deadline inside a request, with suffix", "update", timedOut, "Stable",
       {"Update failed", "Can't reach the release server", unreachableAdvice + kUnchanged}},
      {"check: the context's own deadline", "check", deadlineError(), "Stable",
       {"Check failed", "Can't reach the release server", unreachableAdvice + kUnchanged}},
      {"refused connection wrapped twice", "repair",
       Error::wrap("download chunk: ", refused), "Stable",
       {"Repair failed", "Can't reach the release server", unreachableAdvice + kUnchanged}},
      {"bare network error", "update",
       Error::of(ErrorKind::Network, "Could not resolve host: releases.example.test"), "Stable",
       {"Update failed", "Can't reach the release server", unreachableAdvice + kUnchanged}},
      {"request without response, cancelled underneath", "update",
       requestFailed(kChunkUrl, cancelledError()), "Stable",
       {"Update failed", "Can't reach the release server", unreachableAdvice + kUnchanged}},
      {"older release", "update",
       Error::text("stale or conflicting signed release; use explicit rollback"), "Stable",
       {"Update failed", "The server offered an older release",
        "Skerriwind refused to go backwards automatically. Use Switch back if you want the "
        "previous version."}},
      {"a refused manifest", "update", Error::text("manifest HTTP 403"), "Stable",
       {"Update failed", "The release server returned an error",
        std::string("Try again later.") + kUnchanged}},
      // A server that says "not now" until the retries run out is busy; the release itself is
      // not in question.
      {"busy server: the manifest", "update", Error::text("manifest HTTP 503"), "Stable",
       {"Update failed", "The release server is busy",
        std::string("Try again in a few minutes.") + kUnchanged}},
      {"busy server: the manifest, 429", "install", Error::text("manifest HTTP 429"), "Stable",
       {"Install failed", "The release server is busy", "Try again in a few minutes."}},
      {"busy server: a chunk", "update",
       Error::text("chunk HTTP 503 Service Unavailable: the release server is busy"), "Stable",
       {"Update failed", "The release server is busy",
        std::string("Verified downloads are kept. Try again in a few minutes.") + kUnchanged}},
      {"busy server: a chunk, wrapped", "install",
       Error::wrap("download: ", Error::text("chunk HTTP 429 Too Many Requests: the release "
                                             "server is busy")),
       "Stable",
       {"Install failed", "The release server is busy",
        "Verified downloads are kept. Try again in a few minutes."}},
      {"a manifest status that only looks busy", "update", Error::text("manifest HTTP 5030"),
       "Stable",
       {"Update failed", "The release server returned an error",
        std::string("Try again later.") + kUnchanged}},
      {"damaged file on repair", "repair", Error::text("damaged file: bin/Skerriwind.exe"),
       "Stable",
       {"Repair failed", "The download didn't pass verification",
        std::string("Skerriwind refused it.") + kUnchanged +
            " If this repeats, the published release may be damaged."}},
      {"rollback finds the previous version changed: nothing was downloaded", "rollback",
       Error::text("damaged file: data/world.bin"), "Stable",
       {"Rollback failed", "The previous version was changed on this PC",
        std::string("Its files no longer match its signed release, so Skerriwind can't switch "
                    "back to it.") +
            kUnchanged}},
      {"chunk range mismatch is not a manifest error", "install",
       Error::text("chunk HTTP/range mismatch"), "Stable",
       {"Install failed", "The download didn't pass verification",
        "Skerriwind refused it. If this repeats, the published release may be damaged."}},
      {"bad signature", "update", Error::text("manifest signature verification failed"), "Beta",
       {"Update failed", "The download didn't pass verification",
        std::string("Skerriwind refused it.") + kUnchanged +
            " If this repeats, the published release may be damaged."}},
      {"capital Signature is not a verification failure", "update",
       Error::text("Signature rejected"), "Stable",
       {"Update failed", "Update failed",
        std::string("The details below can help diagnose it.") + kUnchanged}},
      {"no previous release", "rollback", Error::text("no previous release"), "Stable",
       {"Rollback failed", "There's no previous version",
        "Roll back needs an earlier version on this PC."}},
      // A full disk is known by the error's kind: the system's words are in the user's language.
      {"the words alone are not a full disk", "update",
       Error::text("write chunk: NOT ENOUGH SPACE"), "Stable",
       {"Update failed", "Update failed",
        std::string("The details below can help diagnose it.") + kUnchanged}},
      {"a full disk in another language", "update",
       Error::wrap("write chunk: ", Error::system(std::error_code(ENOSPC, std::generic_category()),
                                                  "Plus d'espace disponible sur le disque.")),
       "Stable",
       {"Update failed", "Not enough disk space",
        std::string("Free some space on this drive, then try again.") + kUnchanged}},
      {"disk full as Windows words it", "install",
       Error::system(std::error_code(ENOSPC, std::generic_category()),
                     "write C:\\Users\\ana\\AppData\\Local\\Skerriwind\\versions\\.write-1: "
                     "There is not enough space on the disk."),
       "Stable",
       {"Install failed", "Not enough disk space",
        "Free some space on this drive, then try again."}},
      {"permission denied opening a file", "update",
       accessDenied("C:\\Users\\ana\\AppData\\Local\\Skerriwind\\current.json"), "Stable",
       {"Update failed", "Skerriwind can't write to its folder",
        "Another program may be holding a file open. Close it, then try again."}},
      {"permission denied wrapped", "repair",
       Error::wrap("write state: ", accessDenied("/games/Skerriwind/current.json")), "Stable",
       {"Repair failed", "Skerriwind can't write to its folder",
        "Another program may be holding a file open. Close it, then try again."}},
      {"operation not permitted", "rollback",
       Error::system(std::error_code(EPERM, std::generic_category()),
                     "rename versions/release-2: Operation not permitted"),
       "Stable",
       {"Rollback failed", "Skerriwind can't write to its folder",
        "Another program may be holding a file open. Close it, then try again."}},
      {"permission denied while launching is not a launch failure", "launch",
       accessDenied("/games/Skerriwind/versions/release-2/Skerriwind.exe"), "Stable",
       {"Couldn't start", "Skerriwind can't write to its folder",
        "Another program may be holding a file open. Close it, then try again."}},
      {"the text alone does not make a permission error", "launch",
       Error::text("open current.json: Permission denied"), "Stable",
       {"Couldn't start", "Skerriwind couldn't start",
        "Repair rebuilds the game files from the signed release; then try Play again."}},
      {"other launch failure", "launch",
       Error::system(std::error_code(ENOENT, std::generic_category()),
                     "start Skerriwind.exe: No such file or directory"),
       "Stable",
       {"Couldn't start", "Skerriwind couldn't start",
        "Repair rebuilds the game files from the signed release; then try Play again."}},
      {"unlisted check failure", "check", Error::text("invalid installed state"), "Stable",
       {"Check failed", "Check failed",
        std::string("The details below can help diagnose it.") + kUnchanged}},
      {"unlisted install failure has no suffix", "install", Error::text("invalid installed state"),
       "Stable",
       {"Install failed", "Install failed", "The details below can help diagnose it."}},
      {"unknown action", "frobnicate", Error::text("something odd"), "Stable",
       {"", "", std::string("The details below can help diagnose it.") + kUnchanged}},
  };
}

// describe is called without a place here, so the full-disk rows can only say "this drive" and
// name no amount; the next test covers the fuller wording. EXPECT rather than ASSERT lets one run
// report each wrong text of each row.
TEST(Describe, WordsEachFailure) {
  for (const describeCase& c : describeCases()) {
    SCOPED_TRACE(c.name);
    const description got = describe(c.action, c.err, c.ch);
    EXPECT_EQ(got.title, c.want.title);
    EXPECT_EQ(got.headline, c.want.headline);
    EXPECT_EQ(got.advice, c.want.advice);
  }
}

// A full disk names the drive of the installation and, when it is known, about how much to free:
// the space forecast's shortfall, or at least what was left to download.
TEST(Describe, AFullDiskNamesTheDriveAndTheAmount) {
  // The shortfall can be read from the figures in this text. The expected advice says 126 MB, not
  // the 120 that subtracting 100 from 220 gives, so the amount is not a plain copy of the printed
  // difference.
  const Error forecast = Error::system(std::make_error_code(std::errc::no_space_on_device),
                                       "not enough space: 220 MB needed, 100 MB free");
  // This text holds no figures, so an amount can only come from the progress passed with it. The
  // disk-full code sits one level down, under a wrapper that adds the path, and must still be
  // found there.
  const Error duringDownload = Error::wrap(
      "write C:\\Games\\Skerriwind\\cache\\ab.part: ",
      Error::system(std::error_code(ENOSPC, std::generic_category()), "Disk full."));
  // What was left to download is the total less what was already held and what had arrived: 90 -
  // 10 - 34.5 = 45.5 million bytes, shown as "at least 46 MB". It is a lower bound, as the files
  // still have to be written after the download.
  updater::Progress halfway;
  halfway.Phase = "download";
  halfway.TotalBytes = 90'000'000;
  halfway.HeldBytes = 10'000'000;
  halfway.DownloadedBytes = 34'500'000;
  // In the row for a disk that filled while files were written, 10 million held and 80 million
  // downloaded bytes add up to the 90 million total. Nothing is left to download, so the advice
  // names the drive but no amount. The row with a path under /home has neither a drive nor any
  // progress, and gets the general sentence.
  struct row {
    const char* name;
    Error err;
    failurePlace at;
    std::string advice;
  } rows[] = {
      {"the forecast's shortfall on C:", forecast, {"C:\\Users\\ana\\AppData\\Local\\Skerriwind", {}},
       "Free about 126 MB on drive C:, then try again."},
      {"a lower-case drive letter, a long path", forecast, {"\\\\?\\d:\\Games\\Skerriwind", {}},
       "Free about 126 MB on drive D:, then try again."},
      {"a network share", forecast, {"\\\\nas\\games\\Skerriwind", {}},
       "Free about 126 MB on \\\\nas\\games, then try again."},
      {"filled during the download: at least what was left", duringDownload,
       {"E:\\Skerriwind", halfway}, "Free at least 46 MB on drive E:, then try again."},
      {"filled while the files were written", duringDownload,
       {"E:\\Skerriwind", updater::Progress{"download", "", 80'000'000, 90'000'000, 10'000'000}},
       "Free some space on drive E:, then try again."},
      {"no drive in the path", duringDownload, {"/home/ana/.cache/Skerriwind", {}},
       "Free some space on this drive, then try again."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The action is install throughout, so no row's advice carries the sentence about the
    // unchanged version and the comparison covers the drive and amount alone.
    const description got = describe("install", r.err, "Stable", r.at);
    EXPECT_EQ(got.headline, "Not enough disk space");
    EXPECT_EQ(got.advice, r.advice);
  }
  // For an update the same advice is followed by kUnchanged, which shows that naming a drive and
  // an amount does not displace the suffix.
  EXPECT_EQ(describe("update", forecast, "Stable", {"C:\\x", {}}).advice,
            std::string("Free about 126 MB on drive C:, then try again.") + kUnchanged);
}

// The result is either a drive letter in upper case with its colon or a share written with
// backslashes, whichever slashes the root used. The long-path prefix is skipped first, and its UNC
// form yields the share behind it. A share needs both host and share name, so a host alone, with
// or without a closing backslash, gives an empty string, as do POSIX paths, relative paths and an
// empty root. Callers must be ready for that empty result.
TEST(Describe, DrivesOfRoots) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\ana", "C:"},         {"c:/games", "C:"},
      {"\\\\?\\C:\\x", "C:"},           {"\\\\?\\UNC\\host\\share\\x", "\\\\host\\share"},
      {"\\\\host\\share", "\\\\host\\share"}, {"//host/share/x", "\\\\host\\share"},
      {"\\\\host", ""},                {"\\\\host\\", ""},
      {"/home/ana", ""},                {"Skerriwind", ""},
      {"", ""},
  };
  // Streaming the root names the failing pair, which the compared drives alone would not, since
  // several roots share one expected value.
  for (const auto& [root, drive] : cases) EXPECT_EQ(driveOf(root), drive) << root;
}

// The fragment may sit anywhere in the message, so a wrapped error still counts, but its case and
// status must agree: a 403, a capital M or a chunk's 404 do not mean that the channel is empty. A
// missing chunk concerns a release that was published.
TEST(Describe, NotPublishedNeedsTheExactFragment) {
  // No error at all is a valid argument and means the answer is no, so a caller may pass on the
  // optional result of a check without testing it first.
  EXPECT_FALSE(notPublished(std::optional<Error>{}));
  EXPECT_TRUE(notPublished(std::optional<Error>(Error::text("manifest HTTP 404"))));
  EXPECT_TRUE(notPublished(Error::wrap("check: ", Error::text("manifest HTTP 404"))));
  EXPECT_FALSE(notPublished(Error::text("manifest HTTP 403")));
  EXPECT_FALSE(notPublished(Error::text("Manifest HTTP 404")));
  EXPECT_FALSE(notPublished(Error::text("chunk HTTP 404")));
}

}  // namespace
}  // namespace sk::launcher
