#pragma once
// The launcher window's state (model) and what it shows (view). model::view() is a pure
// function of the model: every text, the tone of the eyebrow, the seven buttons and the
// progress bar. The window binds the result to its controls after every change.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "release/updater/state.h"

namespace sk::launcher {

// The latest update check.
// While a check runs, the window keeps showing what the check before it found.
struct checkState {
  std::string status;        // "", "current", "available" or "failed": the last finished check
  std::string latest;        // newest version the check reported; empty when unknown
  std::optional<Error> err;  // set when status is "failed"
  bool manual = false;       // the user asked for this check (the running one, if any)
  bool running = false;      // a check runs now
};

// The last finished operation; an empty action means none since the last reset.
struct outcome {
  std::string action;
  std::optional<Error> err;  // none on success
};

// A request to the release server failed and waits to be tried again.
struct retryState {
  bool busy = false;  // the server answered "not now"; otherwise the connection failed
  int seconds = 0;    // the wait before the next attempt, rounded up

  bool operator==(const retryState&) const = default;
};
// "The release server is busy \u2014 trying again in 8 s", "No connection \u2014 trying again in
// 2 s" ("trying again\u2026" without a wait).
std::string retryText(const retryState& r);

// One button. The empty command is a hidden button.
struct command {
  std::string label;   // drawn on the button
  std::string name;    // accessible name (the control's window text)
  std::string action;  // what activate receives
  bool visible = false;
  bool enabled = false;
  // The version the label ends with, if any: an identifier drawn in its own case while the
  // words before it are drawn in capitals.
  std::string version;

  bool operator==(const command&) const = default;
};

struct progressView {
  bool visible = false;
  double fraction = 0;  // 0..1, or negative for an indeterminate bar
  std::string phase;
  std::string amount;

  bool operator==(const progressView&) const = default;
};

// Colour of the eyebrow.
enum tone : int { toneAccent = 0, toneWarn = 1, toneBad = 2 };

struct view {
  std::string eyebrow;   // short state label above the headline
  std::string headline;  // as a rule the product and a version
  std::string detail;    // one or two sentences
  std::string code;      // monospaced line (an error's text or the path); empty hides it
  enum tone tone = toneAccent;
  command primary;
  command secondary;
  bool outline = false;  // primary drawn as an outline (while busy)
  command check;
  command repair;
  command rollback;
  command stable;
  command beta;
  progressView progress;

  bool operator==(const view&) const = default;
};

struct model {
  std::string channel;  // selected channel: "stable" or "beta"
  bool configured = false;
  std::string configErr;  // the configuration error's text when not configured
  std::string root;       // installation root
  updater::State installed;  // empty Version: nothing installed
  checkState check;
  std::string op;  // action of the running operation; empty when idle
  updater::Progress progress;
  bool downloading = false;  // the running operation has reported the phase "download"
  // The user cancelled the running operation, which has not stopped yet: the Cancel button is
  // disabled and the progress stands still until it ends.
  bool cancelling = false;
  outcome last;
  bool launched = false;  // the game was started; the window is about to close
  // The running check or operation waits to ask the release server again.
  std::optional<retryState> retrying;
  // The previous version's directory when a rollback found its files changed on this PC: it
  // is not offered again. A later install records another previous version.
  std::string damagedPrevious;

  // Derives the complete view. Reads only this model; cannot fail.
  struct view view() const;
  // Turns the idle view into the view of the running operation (op not empty). latest is the
  // checked newest version, or empty.
  void busy(struct view& v, const std::string& latest) const;
};

// The check command's label at rest and while a check runs.
inline constexpr std::string_view kCheckLabel = "Check for updates";
inline constexpr std::string_view kCheckingLabel = "Checking\u2026";

// "Beta" for exactly "beta", "Stable" for anything else.
std::string channelName(std::string_view channel);
// "Skerriwind " + the version without surrounding white space; "Skerriwind" when it is empty.
std::string product(std::string_view version);
// Decimal megabytes with one decimal: "12.3 MB".
std::string megabytes(std::int64_t bytes);
// How far getting the release's data onto this PC has come, 0 to 1: what the cache and partial
// downloads held at the start counts as done, then every byte received. Negative when the
// report has no total.
double downloadFraction(const updater::Progress& p);
// Compressed bytes of the release still to download (never negative).
std::int64_t bytesLeft(const updater::Progress& p);

// Words for a person about a failed operation: title (the eyebrow), headline and advice.
struct description {
  std::string title;
  std::string headline;
  std::string advice;

  bool operator==(const description&) const = default;
};
// Where a failure happened, for the words that name a place or an amount.
struct failurePlace {
  std::string root;  // the installation root: its drive is named
  // The failed operation's last download report, when it reported one with a total.
  std::optional<updater::Progress> progress;
};
// action is the failed operation's action, ch the selected channel's display name.
description describe(std::string_view action, const Error& err, std::string_view ch,
                     const failurePlace& at = {});

// True when the error says that the disk is full, by its kind wherever it is in the chain:
// ENOSPC, and on Windows ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL.
bool diskFull(const Error& err);
// True when the release server answered "not now" (408, 429 or a 5xx) until the retries ran
// out, for the release's metadata or for a chunk.
bool serverBusy(const Error& err);
// The drive of an installation root as a person names it: "C:" for C:\..., "\\host\share"
// for a network share; empty when the path names none.
std::string driveOf(std::string_view root);

// True when `action` failed because files of the previous version changed on this PC (a
// rollback that found them damaged): nothing was downloaded, and that version cannot return.
bool previousDamaged(std::string_view action, const Error& err);

// True when the error means that the channel has no published release yet.
bool notPublished(const Error& err);
bool notPublished(const std::optional<Error>& err);

}  // namespace sk::launcher
