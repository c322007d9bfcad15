/*
 * Builds launcher models in known states and checks the view each one yields: texts, tone,
 * buttons, progress bar. A row starts from freshModel() or stableModel(), with() changes a copy of
 * it, and runCases() calls view() and hands the result to expectView(), which compares just the
 * fields the row sets. Since rows hold their own models, they share no state and can be reordered.
 * The last tests call the helpers for fractions, bytes, names and sizes directly, with exact
 * inputs at their edges.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "launcher/view/view.h"

namespace sk::launcher {

// Readable failure messages for the records compared below.
void PrintTo(const command& c, std::ostream* os) {
  *os << "{label \"" << c.label << "\", name \"" << c.name << "\", action \"" << c.action
      << "\", visible " << c.visible << ", enabled " << c.enabled << ", version \"" << c.version
      << "\"}";
}

namespace {

// Serves as the model's root, and as the text expected in the code field while nothing is
// installed and no error takes its place.
const std::string kRoot = "C:\\Users\\ana\\AppData\\Local\\Skerriwind";
// One character, U+2026; a label that ends in three full stops does not compare equal.
const std::string kEllipsis = "\u2026";
// Joins the channel to the note about the last check, as in "Stable channel · up to date". The
// spaces on both sides are part of the separator, so callers add none.
const std::string kDot = " \u00B7 ";

// A configured window on a fresh machine, Stable selected, nothing checked yet.
model freshModel() {
  // Fields not set here keep their defaults. Rows rely on that: an empty installed record is what
  // makes the view say "Not installed", and an empty op means nothing is running.
  model m;
  m.channel = "stable";
  m.configured = true;
  m.root = kRoot;
  return m;
}

// Stable 1.4.2 installed over 1.4.1.
model stableModel() {
  model m = freshModel();
  m.installed.Version = "1.4.2";
  m.installed.Previous = "1.4.1";
  m.installed.Channel = "stable";
  m.installed.Executable = "Skerriwind.exe";
  m.installed.Directory = "versions\\release-42";
  // This directory, not the Previous version, decides whether switching back is offered. A row
  // that clears Previous still expects the button, with the shorter label "Switch back"; a row
  // that clears PreviousDirectory expects it hidden.
  m.installed.PreviousDirectory = "versions\\release-41";
  m.installed.Sequence = 42;
  return m;
}

// Describes a check that has ended: no error, not asked for by hand, and running left at its
// default. The braces fill checkState by position, so reordering its fields would change what the
// rows mean.
checkState checked(std::string status, std::string latest = "") {
  return {std::move(status), std::move(latest), std::nullopt, false};
}

// A check running after one that found `status`.
checkState running(std::string status = "", std::string latest = "") {
  // The earlier status and version stay in the record while the new check runs. That is how
  // running("available", "1.5.0") can expect the offer of 1.5.0 to remain on screen, whereas
  // running() has no earlier result to show.
  checkState c{std::move(status), std::move(latest), std::nullopt, false};
  c.running = true;
  return c;
}

// With a release of the selected channel installed, manual decides how much is shown: an automatic
// failure expects only the note in the detail, a manual one also expects the error text in code
// and the warning tone.
checkState failedCheck(Error err, bool manual) { return {"failed", "", std::move(err), manual}; }

// Takes the model by value, so the change lands on a copy. Base models such as available, beta and
// updating can therefore be used by many rows without one row's change reaching the next.
model with(model m, const std::function<void(model&)>& change) {
  change(m);
  return m;
}

Error manifestTimedOut(const std::string& channel) {
  return Error::wrap("Get \"https://releases.example.test/" + channel + "/latest.json\": ",
                     deadlineError(), ErrorKind::HttpRequest);
}

// A cancellation buried inside an HTTP request error. The row that uses it expects "Paused" and
// not "Update failed", so the cancellation has to be recognised through the wrapping and take
// precedence over the request failure.
Error chunkCancelled() {
  return Error::wrap(
      "Get \"https://releases.example.test/chunks/"
      "3f79bb7b435b05321651daefd374cdc681dc06faa65e374e38337b88ca046dea\": ",
      cancelledError(), ErrorKind::HttpRequest);
}

// A hidden button is expected to equal a default command, so rows use this one value wherever a
// button must not be offered.
const command kHidden{};
// The values are label, name, action, visible, enabled and then an optional version. The selected
// channel is told apart by the name alone: label and action are the same whether or not Stable is
// selected.
const command kStableSelected{"Stable", "Stable channel, selected", "channel:stable", true, true};
const command kBeta{"Beta", "Beta channel", "channel:beta", true, true};
const command kPlay{"Play", "Play", "launch", true, true};
const command kCheck{"Check for updates", "Check for updates", "check", true, true};
const command kRepair{"Repair", "Repair game files", "repair", true, true};
// The sixth value carries the version the button leads to, apart from the label. kPlay leaves it
// empty, while the secondary "Play 1.4.2" buttons set it.
const command kRollback{"Switch back to 1.4.1", "Switch back to 1.4.1", "rollback", true, true,
                        "1.4.1"};

// Changes enabled only. The button stays visible with its label, which is a different expectation
// from kHidden.
command disabled(command c) {
  c.enabled = false;
  return c;
}

// The fields a row checks; unset fields are not compared.
struct want {
  // Optional keeps "not checked" apart from "must be empty": a row with .code = "" fails if the
  // view shows any code, while a row without .code accepts whatever is there. Designated
  // initializers must follow the order of declaration, so moving a field here breaks the rows that
  // name it.
  std::optional<std::string> eyebrow, headline, detail, code;
  std::optional<tone> toneIs;
  std::optional<command> primary, secondary, check, repair, rollback, stable, beta;
  std::optional<bool> outline;
  std::optional<progressView> progress;
};

// One table row. The models are complete before runCases() is entered, so a lambda that fills one
// in cannot depend on the result of an earlier row.
struct viewCase {
  const char* name;
  model m;
  want w;
};

// EXPECT rather than ASSERT, so a row with several wrong fields reports them together and the rows
// after it still run.
void expectView(const view& v, const want& w) {
  if (w.eyebrow) { EXPECT_EQ(v.eyebrow, *w.eyebrow); }
  if (w.headline) { EXPECT_EQ(v.headline, *w.headline); }
  if (w.detail) { EXPECT_EQ(v.detail, *w.detail); }
  if (w.code) { EXPECT_EQ(v.code, *w.code); }
  if (w.toneIs) { EXPECT_EQ(v.tone, *w.toneIs); }
  if (w.primary) { EXPECT_EQ(v.primary, *w.primary); }
  if (w.secondary) { EXPECT_EQ(v.secondary, *w.secondary); }
  if (w.check) { EXPECT_EQ(v.check, *w.check); }
  if (w.repair) { EXPECT_EQ(v.repair, *w.repair); }
  if (w.rollback) { EXPECT_EQ(v.rollback, *w.rollback); }
  if (w.stable) { EXPECT_EQ(v.stable, *w.stable); }
  if (w.beta) { EXPECT_EQ(v.beta, *w.beta); }
  if (w.outline) { EXPECT_EQ(v.outline, *w.outline); }
  if (w.progress) {
    EXPECT_EQ(v.progress.visible, w.progress->visible);
    // The expected fractions in the tables are rounded to four decimals, and half a unit of the
    // last one is allowed. 12,345,678 of 87,000,000 is 0.141904, which passes as 0.1419. The fixed
    // values -1, 0 and 1 go through the same comparison.
    EXPECT_NEAR(v.progress.fraction, w.progress->fraction, 5e-5);
    EXPECT_EQ(v.progress.phase, w.progress->phase);
    EXPECT_EQ(v.progress.amount, w.progress->amount);
  }
}

void runCases(const std::vector<viewCase>& cases) {
  for (const viewCase& c : cases) {
    // Failures are raised inside expectView(), at the same few lines for all rows; the trace adds
    // the row's name, without which they could not be told apart.
    SCOPED_TRACE(c.name);
    // The row is const, so view() has to work on a const model: asking for the view does not
    // change the state it is drawn from.
    expectView(c.m.view(), c.w);
  }
}

// States in which no operation runs and none has just ended, with the selected channel the same as
// the installed one or with nothing installed.
TEST(View, IdleStates) {
  // What the detail starts with for an installed, ready game. A note about the check follows after
  // kDot; with no check, or with a status the view doesn't know, this is the whole text.
  const std::string readyDetail = "Stable channel";
  // visible and enabled are set independently. On a fresh machine the check button is expected
  // hidden and disabled under its "Checking" label, while Repair is hidden yet still enabled.
  // Install stays enabled during the first check, unlike Update, which waits for a running check
  // to end.
  runCases({
      {"fresh machine, check running",
       with(freshModel(), [](model& m) { m.check = running(); }),
       {.eyebrow = "Not installed",
        .headline = "Skerriwind",
        .detail = "Installs the signed Stable release for this Windows account. No administrator "
                  "access needed.",
        .code = kRoot,
        .toneIs = toneAccent,
        .primary = command{"Install", "Install Skerriwind", "install", true, true},
        .secondary = kHidden,
        .check = command{"Checking" + kEllipsis, "Check for updates", "check", false, false},
        .repair = command{"Repair", "Repair game files", "repair", false, true},
        .rollback = kHidden,
        .stable = kStableSelected,
        .beta = kBeta,
        .outline = false,
        .progress = progressView{}}},
      {"fresh machine, check found a release",
       with(freshModel(), [](model& m) { m.check = checked("current", "1.5.0"); }),
       {.headline = "Skerriwind 1.5.0", .primary = command{"Install", "Install Skerriwind", "install", true, true}}},
      {"not configured",
       with(freshModel(),
            [](model& m) {
              // The reason in configErr takes the place of the root folder in the code field.
              // Install stays visible but disabled, and the two channel buttons remain usable.
              m.configured = false;
              m.configErr = "launcher has no approved HTTPS release server";
            }),
       {.eyebrow = "Downloads unavailable",
        .headline = "Skerriwind",
        .detail = "This launcher build has no approved release server or signing key, so it "
                  "can't download or verify the game.",
        .code = "launcher has no approved HTTPS release server",
        .toneIs = toneWarn,
        .primary = command{"Install", "Install Skerriwind", "install", true, false},
        .secondary = kHidden,
        .stable = kStableSelected,
        .beta = kBeta}},
      {"not configured with an installation",
       with(stableModel(),
            [](model& m) {
              // A missing configuration outranks the update found below: the eyebrow says
              // downloads are unavailable and the buttons are disabled, though headline and
              // primary label still speak of 1.5.0.
              m.configured = false;
              m.configErr = "launcher has no approved HTTPS release server";
              m.check = checked("available", "1.5.0");
            }),
       {.eyebrow = "Downloads unavailable",
        .headline = "Skerriwind 1.5.0",
        .primary = command{"Update", "Update to 1.5.0", "update", true, false},
        .secondary = kHidden,
        .check = disabled(kCheck),
        .repair = disabled(kRepair),
        .rollback = disabled(kRollback)}},
      {"update available",
       with(stableModel(), [](model& m) { m.check = checked("available", "1.5.0"); }),
       {.eyebrow = "Update available",
        .headline = "Skerriwind 1.5.0",
        .detail = "You have 1.4.2. Only changed data downloads, and 1.4.2 stays playable until "
                  "the update is verified.",
        .code = "",
        .toneIs = toneAccent,
        .primary = command{"Update", "Update to 1.5.0", "update", true, true},
        .secondary = command{"Play 1.4.2", "Play 1.4.2", "launch", true, true, "1.4.2"},
        .check = kCheck,
        .repair = kRepair,
        .rollback = kRollback}},
      // A check while an update is offered keeps the offer (a button does not turn into
      // another under the pointer), but the offer is not taken until the check has ended.
      {"update available, a manual check running",
       with(stableModel(),
            [](model& m) {
              // Only the update waits for the check. Play 1.4.2 starts what is already installed,
              // so it is expected to stay enabled.
              m.check = running("available", "1.5.0");
              m.check.manual = true;
            }),
       {.eyebrow = "Update available",
        .headline = "Skerriwind 1.5.0",
        .primary = command{"Update", "Update to 1.5.0", "update", true, false},
        .secondary = command{"Play 1.4.2", "Play 1.4.2", "launch", true, true, "1.4.2"},
        .check = command{"Checking" + kEllipsis, "Check for updates", "check", true, false}}},
      {"a check waiting to try again",
       with(stableModel(),
            [](model& m) {
              m.check = running("current", "1.4.2");
              // The flag picks the wording: false gives "No connection", true "The release server
              // is busy". The number is the wait in seconds, which the progress rows further down
              // spell out as "in 2 s" and "in 8 s".
              m.retrying = retryState{false, 0};
            }),
       {.eyebrow = "Ready",
        .detail = readyDetail + kDot + "No connection \u2014 trying again" + kEllipsis,
        .primary = kPlay}},
      {"a retry notice outlasting its check says nothing",
       with(stableModel(),
            [](model& m) {
              // The check has ended while retrying is still set. The notice counts only as long as
              // something is running, so the detail must go back to "up to date" instead of
              // promising another try in 3 seconds.
              m.check = checked("current", "1.4.2");
              m.retrying = retryState{true, 3};
            }),
       {.detail = readyDetail + kDot + "up to date"}},
      {"up to date, a check running",
       with(stableModel(), [](model& m) { m.check = running("current", "1.4.2"); }),
       {.eyebrow = "Ready",
        .detail = readyDetail + kDot + "checking for updates" + kEllipsis,
        .primary = kPlay,
        .check = command{"Checking" + kEllipsis, "Check for updates", "check", true, false}}},
      {"available without a version is ready",
       with(stableModel(), [](model& m) { m.check = checked("available", ""); }),
       {.eyebrow = "Ready", .detail = readyDetail, .primary = kPlay, .secondary = kHidden}},
      {"up to date",
       with(stableModel(), [](model& m) { m.check = checked("current", "1.4.2"); }),
       {.eyebrow = "Ready",
        .headline = "Skerriwind 1.4.2",
        .detail = readyDetail + kDot + "up to date",
        .primary = kPlay,
        .secondary = kHidden}},
      {"no check yet", stableModel(),
       {.eyebrow = "Ready", .detail = readyDetail, .primary = kPlay}},
      {"unknown check status gives no note",
       with(stableModel(), [](model& m) { m.check = checked("weird"); }),
       {.eyebrow = "Ready", .detail = readyDetail}},
      {"automatic check failed",
       with(stableModel(), [](model& m) { m.check = failedCheck(manifestTimedOut("stable"), false); }),
       {.eyebrow = "Ready",
        .detail = readyDetail + kDot + "couldn't check for updates",
        .code = "",
        .toneIs = toneAccent}},
      {"manual check failed",
       with(stableModel(), [](model& m) { m.check = failedCheck(manifestTimedOut("stable"), true); }),
       {.eyebrow = "Ready",
        .detail = readyDetail + kDot + "couldn't check for updates",
        .code = "Get \"https://releases.example.test/stable/latest.json\": context deadline exceeded",
        .toneIs = toneWarn}},
      {"check running",
       with(stableModel(), [](model& m) { m.check = running(); }),
       {.detail = readyDetail + kDot + "checking for updates" + kEllipsis,
        .check = command{"Checking" + kEllipsis, "Check for updates", "check", true, false}}},
      {"switch back without a recorded previous version",
       with(stableModel(), [](model& m) { m.installed.Previous.clear(); }),
       {.rollback = command{"Switch back", "Switch back", "rollback", true, true}}},
      {"after a rollback the previous version is the newer one: the label holds either way",
       with(stableModel(),
            [](model& m) {
              // The two versions trade places, as a rollback leaves them. The label is made from
              // Previous as it stands, without asking which version is newer, so it reads "Switch
              // back to 1.4.2" here.
              m.installed.Version = "1.4.1";
              m.installed.Previous = "1.4.2";
            }),
       {.rollback = command{"Switch back to 1.4.2", "Switch back to 1.4.2", "rollback", true, true,
                            "1.4.2"}}},
      {"the update on offer is the previous version: no second button for it",
       with(stableModel(),
            [](model& m) {
              m.installed.Version = "1.4.1";
              m.installed.Previous = "1.4.2";
              // The offered version equals Previous, so Update and "Switch back" would both lead
              // to 1.4.2 and the second button is hidden. The next row offers 1.5.0, which differs
              // from Previous, and the button returns.
              m.check = checked("available", "1.4.2");
            }),
       {.primary = command{"Update", "Update to 1.4.2", "update", true, true},
        .rollback = kHidden}},
      {"another update on offer keeps the previous version",
       with(stableModel(), [](model& m) { m.check = checked("available", "1.5.0"); }),
       {.rollback = kRollback}},
      {"a previous version found changed on this PC is not offered",
       with(stableModel(), [](model& m) { m.damagedPrevious = "versions\\release-41"; }),
       {.rollback = kHidden}},
      {"a new previous version is offered again",
       with(stableModel(), [](model& m) { m.damagedPrevious = "versions\\release-40"; }),
       {.rollback = kRollback}},
      {"no previous directory, no roll back",
       with(stableModel(), [](model& m) { m.installed.PreviousDirectory.clear(); }),
       {.rollback = kHidden}},
  });
}

// The selected channel differs from the installed one here. The main button then switches channel,
// the second plays what is installed, and check and repair are hidden, while switching back stays
// available.
TEST(View, OtherChannel) {
  // Only the selection changes. installed.Channel is still "stable", and the difference between
  // the two fields is what puts the view in this state.
  const model beta = with(stableModel(), [](model& m) { m.channel = "beta"; });
  // The action is the same "update" as for a newer release on the same channel; only label and
  // name tell the user that the channel changes.
  const command switchToBeta{"Switch to Beta", "Switch to the Beta channel", "update", true, true};
  // Uses its own action, "launch-installed", where a game on the selected channel uses "launch".
  // The label also names the channel, since the selected one is not the one that would start.
  const command playStable{"Play Stable 1.4.2", "Play Stable 1.4.2", "launch-installed", true, true,
                           "1.4.2"};
  // Stands for a channel with nothing published. The rows expect this to be told as a plain fact,
  // with the accent tone and no code, and the main button disabled because there is nothing to
  // fetch. A timeout on the same channel keeps the button enabled.
  const Error notFound = Error::text("manifest HTTP 404");
  // A "current" status does not turn the button into Play while channels differ: 2.0.0-beta.1
  // comes back as "current" with Stable 1.4.2 installed, and the switch is still offered. The
  // version found only completes the headline.
  runCases({
      {"Beta selected, nothing checked", beta,
       {.eyebrow = "Beta channel",
        .headline = "Skerriwind",
        .detail = "You have Stable 1.4.2. Beta downloads beside it and becomes active once "
                  "verified.",
        .code = "",
        .toneIs = toneAccent,
        .primary = switchToBeta,
        .secondary = playStable,
        .check = command{"Check for updates", "Check for updates", "check", false, true},
        .repair = command{"Repair", "Repair game files", "repair", false, true},
        .rollback = kRollback,
        .stable = command{"Stable", "Stable channel", "channel:stable", true, true},
        .beta = command{"Beta", "Beta channel, selected", "channel:beta", true, true}}},
      {"Beta release found",
       with(beta, [](model& m) { m.check = checked("current", "2.0.0-beta.1"); }),
       {.headline = "Skerriwind 2.0.0-beta.1", .primary = switchToBeta}},
      {"Beta checked again",
       with(beta, [](model& m) { m.check = running("current", "2.0.0-beta.1"); }),
       {.headline = "Skerriwind 2.0.0-beta.1",
        .primary = command{"Switch to Beta", "Switch to the Beta channel", "update", true, false},
        .secondary = playStable}},
      {"no Beta release published",
       with(beta, [&](model& m) { m.check = failedCheck(notFound, true); }),
       {.eyebrow = "Beta channel",
        .headline = "No Beta release yet",
        .detail = "Nothing is published on the Beta channel. Stable 1.4.2 stays installed.",
        .code = "",
        .toneIs = toneAccent,
        .primary = disabled(switchToBeta),
        .secondary = playStable}},
      {"Beta check could not reach the server",
       with(beta, [](model& m) { m.check = failedCheck(manifestTimedOut("beta"), false); }),
       {.headline = "Skerriwind",
        .detail = "Couldn't reach the release server to find the Beta release. Stable 1.4.2 is "
                  "still ready to play.",
        .toneIs = toneWarn,
        .primary = switchToBeta}},
      {"no Beta release and nothing installed",
       with(freshModel(),
            [&](model& m) {
              m.channel = "beta";
              // Although the check failed, the code field keeps the root folder and does not show
              // the 404 text. The row after this one has a timeout instead, where the error text
              // is shown and Install stays enabled.
              m.check = failedCheck(notFound, false);
            }),
       {.eyebrow = "Not installed",
        .headline = "No Beta release yet",
        .detail = "Nothing is published on the Beta channel. Choose Stable to install the current "
                  "release.",
        .code = kRoot,
        .primary = command{"Install", "Install Skerriwind", "install", true, false}}},
      {"nothing installed, server not answering",
       with(freshModel(),
            [](model& m) { m.check = failedCheck(manifestTimedOut("stable"), false); }),
       {.eyebrow = "Not installed",
        .headline = "Skerriwind",
        .detail = "The release server isn't answering right now. Check your connection, then "
                  "install.",
        .code = "Get \"https://releases.example.test/stable/latest.json\": context deadline exceeded",
        .toneIs = toneWarn,
        .primary = command{"Install", "Install Skerriwind", "install", true, true}}},
      {"any channel but beta is Stable",
       with(stableModel(),
            [](model& m) {
              m.installed.Channel = "beta";
              // The match is exact, so "Beta" with a capital counts as Stable. As the installed
              // release is from "beta", the view offers the switch to Stable and plays the
              // installed one as "Play Beta 1.4.2".
              m.channel = "Beta";
            }),
       {.eyebrow = "Stable channel",
        .primary = command{"Switch to Stable", "Switch to the Stable channel", "update", true, true},
        .secondary = command{"Play Beta 1.4.2", "Play Beta 1.4.2", "launch-installed", true, true,
                             "1.4.2"},
        .stable = kStableSelected}},
  });
}

// How the view reports the operation that ended last. The record holds the operation's name and an
// optional error: no error means success, a cancellation reads as paused or stopped in the warning
// tone, and any other error reads as a failure.
TEST(View, LastOutcome) {
  // Base for rows in which the update is still on offer after the operation ended, so that they
  // show which of the two the view puts first.
  const model available = with(stableModel(), [](model& m) { m.check = checked("available", "1.5.0"); });
  // Held in a variable because the failed install row also compares code with its message(): the
  // full wrapped text must be shown, not just the innermost part.
  const Error timedOut = manifestTimedOut("stable");
  // Resume and "Try again" keep the action of the operation that ended, "update" or "install", so
  // pressing them runs it again. After a repair, rollback or launch the main button stays Play,
  // since the installed game is still there.
  runCases({
      {"cancelled update",
       with(available, [](model& m) { m.last = {"update", chunkCancelled()}; }),
       {.eyebrow = "Paused",
        .headline = "Skerriwind 1.5.0",
        .detail = "Verified downloads are kept on this PC, so resuming continues where the "
                  "download stopped.",
        .code = "",
        .toneIs = toneWarn,
        .primary = command{"Resume", "Resume update", "update", true, true},
        .secondary = command{"Play 1.4.2", "Play 1.4.2", "launch", true, true, "1.4.2"}}},
      {"cancelled install by closing",
       with(freshModel(), [](model& m) { m.last = {"install", cancelledError()}; }),
       {.eyebrow = "Paused",
        .code = "",
        .primary = command{"Resume", "Resume install", "install", true, true}}},
      {"cancelled repair speaks of the repair and keeps Play",
       with(stableModel(), [](model& m) { m.last = {"repair", cancelledError()}; }),
       {.eyebrow = "Repair stopped",
        .headline = "Skerriwind 1.4.2",
        .detail = "The installed files are as they were. Verified chunks are kept, so Repair "
                  "again fetches only what is missing.",
        .code = "",
        .toneIs = toneWarn,
        .primary = kPlay,
        .repair = kRepair}},
      {"rollback found the previous version changed",
       with(stableModel(),
            [](model& m) {
              m.last = {"rollback", Error::text("damaged file: data/world.bin")};
              // Holds the directory of the release found damaged, not a version. It hides the
              // button only while it equals installed.PreviousDirectory: "versions\\release-40"
              // left over from before does not block release-41.
              m.damagedPrevious = m.installed.PreviousDirectory;
            }),
       {.eyebrow = "Rollback failed",
        .headline = "The previous version was changed on this PC",
        .detail = "Its files no longer match its signed release, so Skerriwind can't switch back "
                  "to it. Your installed version is unchanged.",
        .code = "damaged file: data/world.bin",
        .toneIs = toneBad,
        .primary = kPlay,
        .rollback = kHidden}},
      {"failed install",
       with(freshModel(), [&](model& m) { m.last = {"install", timedOut}; }),
       {.eyebrow = "Install failed",
        .headline = "Can't reach the release server",
        .detail = "Check your connection, then try again.",
        .code = timedOut.message(),
        .toneIs = toneBad,
        .primary = command{"Try again", "Try install again", "install", true, true}}},
      {"failed update",
       with(available, [](model& m) { m.last = {"update", Error::text("damaged file: data/a.pak")}; }),
       {.eyebrow = "Update failed",
        .headline = "The download didn't pass verification",
        .code = "damaged file: data/a.pak",
        .toneIs = toneBad,
        .primary = command{"Try again", "Try update again", "update", true, true}}},
      {"failed launch keeps Play",
       with(stableModel(),
            [](model& m) {
              // An errno value with generic_category means the same on each platform, so the row
              // does not depend on the system's own error numbers. The headline follows from the
              // launch having failed; the message goes to code unchanged.
              m.last = {"launch", Error::system(std::error_code(ENOENT, std::generic_category()),
                                                "start Skerriwind.exe: No such file or directory")};
            }),
       {.eyebrow = "Couldn't start",
        .headline = "Skerriwind couldn't start",
        .code = "start Skerriwind.exe: No such file or directory",
        .toneIs = toneBad,
        .primary = kPlay}},
      {"failed repair: primary is not the repair",
       with(stableModel(), [](model& m) { m.last = {"repair", Error::text("no previous release")}; }),
       {.eyebrow = "Repair failed", .toneIs = toneBad, .primary = kPlay}},
      {"installed",
       with(stableModel(),
            [](model& m) {
              m.check = checked("current", "1.4.2");
              // nullopt marks success. Only the eyebrow changes, to the past form "Installed"; the
              // detail is still made from the check result set above.
              m.last = {"install", std::nullopt};
            }),
       {.eyebrow = "Installed", .detail = "Stable channel" + kDot + "up to date", .primary = kPlay}},
      {"updated",
       with(stableModel(),
            [](model& m) {
              m.check = checked("current", "1.4.2");
              m.last = {"update", std::nullopt};
            }),
       {.eyebrow = "Updated", .detail = "Stable channel" + kDot + "up to date"}},
      {"repaired",
       with(stableModel(),
            [](model& m) {
              m.check = checked("current", "1.4.2");
              m.last = {"repair", std::nullopt};
            }),
       {.eyebrow = "Repaired"}},
      {"rolled back while the check runs",
       with(stableModel(),
            [](model& m) {
              // A running check does not push the success eyebrow away; it shows up in the detail
              // only. Once a check has found an update, "Update available" replaces "Rolled back",
              // as the next row expects.
              m.check = running();
              m.last = {"rollback", std::nullopt};
            }),
       {.eyebrow = "Rolled back", .detail = "Stable channel" + kDot + "checking for updates" + kEllipsis}},
      {"rolled back, then an update is found",
       with(available, [](model& m) { m.last = {"rollback", std::nullopt}; }),
       {.eyebrow = "Update available", .primary = command{"Update", "Update to 1.5.0", "update", true, true}}},
      {"success without a past form keeps the eyebrow",
       with(stableModel(), [](model& m) { m.last = {"launch", std::nullopt}; }),
       {.eyebrow = "Ready"}},
      {"success while not configured keeps the eyebrow",
       with(stableModel(),
            [](model& m) {
              // Success is reported only where downloads work: the configuration problem keeps its
              // eyebrow even though the last update succeeded.
              m.configured = false;
              m.last = {"update", std::nullopt};
            }),
       {.eyebrow = "Downloads unavailable"}},
      {"launched",
       with(available,
            [](model& m) {
              // This flag is what brings up "Starting"; a successful launch in last, without it,
              // leaves "Ready". It also outranks the update on offer: the headline names 1.4.2,
              // which is opening, and not 1.5.0, and the remaining buttons are disabled so that
              // nothing else is started.
              m.launched = true;
              m.last = {"launch", std::nullopt};
            }),
       {.eyebrow = "Starting",
        .headline = "Skerriwind 1.4.2",
        .detail = "The game is opening. This window closes by itself.",
        .code = "",
        .toneIs = toneAccent,
        .primary = command{"Play", "Play", "launch", true, false},
        .secondary = kHidden,
        .check = disabled(kCheck),
        .repair = disabled(kRepair),
        .rollback = disabled(kRollback),
        .stable = disabled(kStableSelected),
        .beta = disabled(kBeta)}},
  });
}

// States with an operation running. It decides the eyebrow, detail and main button, and the other
// commands are disabled until it ends.
TEST(View, Busy) {
  const model updating = with(stableModel(),
                              [](model& m) {
                                m.check = checked("available", "1.5.0");
                                // A name in op is what makes the model busy. The check result
                                // stays, because the headline takes the version being installed
                                // from it.
                                m.op = "update";
                              });
  // Expected as the main button for install, update and repair, and also for an operation the view
  // has no texts for. Rollback and launch cannot be cancelled: they expect a disabled button with
  // an empty action.
  const command cancel{"Cancel", "Cancel and keep verified downloads", "cancel", true, true};
  // A fraction of -1 stands for a bar without a known position. It is expected until the download
  // has begun and a total is known, so an update served wholly from the cache stays on it.
  const progressView verifying{true, -1, "Verifying", ""};
  runCases({
      {"update with every chunk cached", updating,
       {.eyebrow = "Updating",
        .headline = "Skerriwind 1.5.0",
        .detail = "Only changed chunks download. Skerriwind 1.4.2 stays playable until the update "
                  "is verified; closing the launcher pauses it.",
        .code = "",
        .toneIs = toneAccent,
        .primary = cancel,
        .secondary = kHidden,
        .check = disabled(kCheck),
        .repair = disabled(kRepair),
        .rollback = disabled(kRollback),
        .stable = disabled(kStableSelected),
        .beta = disabled(kBeta),
        .outline = true,
        .progress = verifying}},
      {"downloading",
       with(updating,
            [](model& m) {
              m.downloading = true;
              // 12,345,678 of 87,000,000 bytes gives 0.1419. The 74,654,322 bytes left are shown
              // as 74.7 MB.
              m.progress = {"download", "ab", 12'345'678, 87'000'000};
            }),
       {.primary = cancel,
        .progress = progressView{true, 0.1419, "Downloading", "74.7 MB left to download"}}},
      // A request waiting to be tried again says what it waits for; Cancel stays.
      {"downloading, the server busy",
       with(updating,
            [](model& m) {
              m.downloading = true;
              m.progress = {"download", "ab", 12'345'678, 87'000'000};
              // The notice replaces the phase text and empties the amount, but the fraction stays
              // at 0.1419, so the bar does not jump while the request waits.
              m.retrying = retryState{true, 8};
            }),
       {.primary = cancel,
        .progress = progressView{true, 0.1419,
                                 "The release server is busy \u2014 trying again in 8 s", ""}}},
      {"before the download, no connection",
       with(updating, [](model& m) { m.retrying = retryState{false, 2}; }),
       {.primary = cancel,
        .progress = progressView{true, -1, "No connection \u2014 trying again in 2 s", ""}}},
      {"what the cache held counts from the start",
       with(updating,
            [](model& m) {
              m.downloading = true;
              // The fifth value is what was already held when the download started, and it counts
              // as done: 50,000,000 + 12,345,678 is 62,345,678 of 87,000,000, or 0.7166, with
              // 24,654,322 bytes left, shown as 24.7 MB.
              m.progress = {"download", "ab", 12'345'678, 87'000'000, 50'000'000};
            }),
       {.progress = progressView{true, 0.7166, "Downloading", "24.7 MB left to download"}}},
      {"a later phase stays determinate",
       with(updating,
            [](model& m) {
              // Once downloading is set, the bar keeps its measure even if the reported phase
              // moves on to "verify": 37,000,000 received and 50,000,000 held make the full
              // 87,000,000. Falling back to -1 here would turn a full bar into an indeterminate
              // one.
              m.downloading = true;
              m.progress = {"verify", "", 37'000'000, 87'000'000, 50'000'000};
            }),
       {.progress = progressView{true, 1.0, "Downloading", "0.0 MB left to download"}}},
      {"no total keeps the bar indeterminate",
       with(updating,
            [](model& m) {
              m.downloading = true;
              // With a total of 0 there is nothing to divide by, so the view stays with the
              // indeterminate bar although downloading is set. The row after it is the reverse
              // case: 10 of 20 bytes are reported, but the flag is not set, and the bar must
              // ignore them.
              m.progress = {"download", "", 0, 0};
            }),
       {.progress = verifying}},
      {"bytes reported before the download phase",
       with(updating, [](model& m) { m.progress = {"prepare", "", 10, 20}; }),
       {.progress = verifying}},
      {"switching to Beta, version known",
       with(stableModel(),
            [](model& m) {
              m.channel = "beta";
              m.check = checked("current", "2.0.0-beta.1");
              // The same op as a plain update. The eyebrow becomes "Switching to Beta" because the
              // selected channel differs from installed.Channel.
              m.op = "update";
            }),
       {.eyebrow = "Switching to Beta", .headline = "Skerriwind 2.0.0-beta.1", .primary = cancel}},
      {"switching to Beta, version unknown",
       with(stableModel(),
            [](model& m) {
              m.channel = "beta";
              // No version has been found yet, so the headline is the bare product name. Showing
              // 1.4.2 would name the installed release instead of the one being fetched.
              m.check = running();
              m.op = "update";
            }),
       {.eyebrow = "Switching to Beta", .headline = "Skerriwind"}},
      {"install",
       with(freshModel(),
            [](model& m) {
              m.check = checked("current", "1.5.0");
              m.op = "install";
            }),
       {.eyebrow = "Installing",
        .headline = "Skerriwind 1.5.0",
        .detail = "Downloading the signed Stable release. You can close the launcher; verified "
                  "downloads resume next time.",
        .code = "",
        .primary = cancel,
        .outline = true,
        .progress = verifying}},
      {"repair",
       with(stableModel(), [](model& m) { m.op = "repair"; }),
       {.eyebrow = "Repairing",
        .headline = "Skerriwind 1.4.2",
        .detail = "Rebuilding the game files from the signed release. Verified cached chunks are "
                  "reused; only missing ones download.",
        .primary = cancel}},
      {"rollback has no Cancel",
       with(stableModel(), [](model& m) { m.op = "rollback"; }),
       {.eyebrow = "Rolling back",
        .headline = "Skerriwind 1.4.1",
        .detail = "Checking the previous version's files before switching back to it.",
        .primary = command{"Rolling back", "Rolling back", "", true, false},
        .outline = false,
        .progress = verifying}},
      {"launch hides the bar",
       with(stableModel(), [](model& m) { m.op = "launch"; }),
       {.eyebrow = "Starting",
        .headline = "Skerriwind 1.4.2",
        .detail = "Opening the game" + kEllipsis,
        .primary = command{"Play", "Play", "", true, false},
        .secondary = kHidden,
        .outline = false,
        .progress = progressView{}}},
      {"an earlier failure and a manual check error are not shown",
       with(updating,
            [](model& m) {
              // Replaces the check that found 1.5.0, so the version is gone too and the headline
              // falls back to "Skerriwind". Neither this error nor the one in last may reach code
              // or tone while the update runs.
              m.check = failedCheck(manifestTimedOut("stable"), true);
              m.last = {"update", Error::text("incomplete chunk; rerun to resume")};
            }),
       {.eyebrow = "Updating", .headline = "Skerriwind", .code = "", .toneIs = toneAccent,
        .primary = cancel}},
      {"unknown operation keeps the texts",
       with(stableModel(), [](model& m) { m.op = "verify"; }),
       {.eyebrow = "Ready", .headline = "Skerriwind 1.4.2", .primary = cancel, .outline = true}},
  });
}

// The bar measures getting the release's data onto this PC: it starts at the share the cache
// and partial downloads held, ends at 1 whatever was cached, and a resumed download continues
// where the cancelled one stopped.
TEST(ViewHelpers, DownloadFractionStartsAtTheHeldShareAndEndsFull) {
  struct row {
    const char* name;
    // Filled as phase, a text, bytes received in this run, total, bytes held before it. Received
    // and held are added up, so a resumed run reports its own bytes from 0 without the bar going
    // back.
    updater::Progress p;
    double fraction;
    // Total minus held minus received, and not below 0.
    std::int64_t left;
  };
  // A round total keeps the sums easy to follow. The delta update holds 196,000,000 and has
  // received 1,000,000: that is 197/300 done and 103,000,000 left.
  const std::int64_t total = 300'000'000;
  // Each entry spells out row{...} because the loop has to deduce the list's type from its
  // elements. The damaged cache entry reaches 110,000,000 + 196,000,000 = 306,000,000, past the
  // total, and must be held at fraction 1 with 0 left. A total of 0 gives -1 and 0 left.
  for (const row& r : {
           row{"nothing held, nothing yet", {"download", "", 0, total, 0}, 0.0, total},
           row{"nothing held, a third received", {"download", "", 100'000'000, total, 0}, 1.0 / 3,
               200'000'000},
           row{"first report of a delta update", {"download", "", 1'000'000, total, 196'000'000},
               197.0 / 300, 103'000'000},
           row{"delta update done", {"complete", "", 104'000'000, total, 196'000'000}, 1.0, 0},
           row{"everything cached", {"complete", "", 0, total, total}, 1.0, 0},
           // Cancelled at 60 %: the resume's first report starts from there, not from 0.
           row{"cancelled at 60 %", {"download", "", 180'000'000, total, 0}, 0.6, 120'000'000},
           row{"resumed, first report", {"download", "", 1'000'000, total, 180'000'000},
               181.0 / 300, 119'000'000},
           row{"resumed, done", {"complete", "", 120'000'000, total, 180'000'000}, 1.0, 0},
           row{"a damaged cache entry fetched again passes the total",
               {"complete", "", 110'000'000, total, 196'000'000}, 1.0, 0},
           row{"no total", {"download", "", 10, 0, 0}, -1, 0},
       }) {
    SCOPED_TRACE(r.name);
    // Much tighter than the tolerance for views, because these expected values are written as
    // quotients such as 197.0 / 300 and not rounded by hand.
    EXPECT_NEAR(downloadFraction(r.p), r.fraction, 1e-12);
    EXPECT_EQ(bytesLeft(r.p), r.left);
  }
}

TEST(ViewHelpers, ChannelNameProductMegabytes) {
  EXPECT_EQ(channelName("beta"), "Beta");
  // Only the exact text "beta" gives Beta. A capital, a trailing space, an unknown name and an
  // empty string all fall back to Stable.
  for (const char* other : {"stable", "", "Beta", "beta ", "nightly"}) {
    EXPECT_EQ(channelName(other), "Stable") << other;
  }
  const std::vector<std::pair<std::string, std::string>> products = {
      {"1.4.2", "Skerriwind 1.4.2"},
      {"", "Skerriwind"},
      {"   \t", "Skerriwind"},
      {" 1.5.0\r\n", "Skerriwind 1.5.0"},
      {"\u00A02.0\u3000", "Skerriwind 2.0"},
      {"2.0 beta", "Skerriwind 2.0 beta"},
  };
  // In this loop want is the expected string and hides the struct of that name. The input is added
  // to the message, since there is no row name to trace.
  for (const auto& [version, want] : products) EXPECT_EQ(product(version), want) << version;
  // A megabyte is 1,000,000 bytes here, rounded to one decimal: 49,999 bytes is 0.049999 and shows
  // as 0.0, 1,950,001 is just over 1.95 and shows as 2.0. There is no step up to a larger unit, so
  // 5,000,000,000 bytes stays "5000.0 MB".
  const std::vector<std::pair<std::int64_t, std::string>> sizes = {
      {0, "0.0 MB"},
      {12'345'678, "12.3 MB"},
      {87'000'000, "87.0 MB"},
      {49'999, "0.0 MB"},
      {1'950'001, "2.0 MB"},
      {5'000'000'000, "5000.0 MB"},
  };
  for (const auto& [bytes, want] : sizes) EXPECT_EQ(megabytes(bytes), want) << bytes;
}

}  // namespace
}  // namespace sk::launcher
