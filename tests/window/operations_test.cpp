// How commands, operations and checks change the window's model: which commands start what,
// the generation rule that drops overtaken check results, and the end of an operation.
#include <gtest/gtest.h>

#include "common/context.h"
#include "launcher/ui_windows/operations.h"

namespace sk::launcher {
namespace {

// Takes the model by value, so the change lands on a copy and the caller's model stays as it was.
// The table in the BroughtForward test relies on this to derive several rows from one shared
// model.
template <class F>
model with(model m, F change) {
  change(m);
  return m;
}

// The common starting point: configured, 1.4.2 installed from stable, stable selected, with no
// operation and no check. Tests change single fields from here. Without configured set, beginCheck
// would refuse and the generation tests could not start.
model idleStable() {
  model m;
  m.channel = "stable";
  m.configured = true;
  m.installed.Version = "1.4.2";
  m.installed.Channel = "stable";
  return m;
}

TEST(Activate, ClassifiesCommandNames) {
  model m = idleStable();
  // The selected channel now differs from the installed one, so the rows show which of the two a
  // command takes: "launch-installed" gets stable from the installed state, "update" gets beta
  // from the selection. An unknown name such as "frobnicate" is passed through as an action.
  m.channel = "beta";
  struct row {
    std::string name;
    activation::kindOf kind;
    std::string action, channel;
  } rows[] = {
      {"", activation::nothing, "", ""},
      {"cancel", activation::cancelling, "", ""},
      {"channel:stable", activation::switching, "", "stable"},
      {"check", activation::checking, "", ""},
      {"launch-installed", activation::starting, "launch", "stable"},
      {"update", activation::starting, "update", "beta"},
      {"frobnicate", activation::starting, "frobnicate", "beta"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto a = classify(m, r.name);
    EXPECT_EQ(a.kind, r.kind);
    EXPECT_EQ(a.action, r.action);
    EXPECT_EQ(a.channel, r.channel);
  }
  // After a launch the same two names that gave cancelling and starting above both classify as
  // nothing.
  m.launched = true;
  EXPECT_EQ(classify(m, "cancel").kind, activation::nothing);
  EXPECT_EQ(classify(m, "update").kind, activation::nothing);
}

TEST(Generation, OnlyTheNewestCheckIsApplied) {
  model m = idleStable();
  // The caller owns the generation counter. A successful beginCheck raises it and returns the new
  // number, which the result must bring back to applyCheck; a refused one returns an empty
  // optional.
  std::int64_t seq = 0;

  // The automatic stable check, overtaken by a switch to beta and the beta check.
  const auto stableCheck = beginCheck(m, seq, false);
  ASSERT_TRUE(stableCheck);
  ASSERT_TRUE(switchChannel(m, seq, "beta"));
  // The counter goes 1 for the stable check, 2 for the switch and 3 for the beta check. The stable
  // result still carries 1, so it no longer matches.
  const auto betaCheck = beginCheck(m, seq, false);
  ASSERT_TRUE(betaCheck);
  EXPECT_TRUE(m.check.running);

  // The results arrive in the opposite order to the checks: the newest is applied first, then the
  // stale one tries to overwrite it with "available".
  applyCheck(m, seq, *betaCheck, false, "", "", Error::text("manifest HTTP 404"));
  applyCheck(m, seq, *stableCheck, false, "available", "1.5.0", std::nullopt);
  EXPECT_EQ(m.check.status, "failed") << "the late stable result was dropped";
  // On a channel without a release the manifest's 404 is worded as such in the headline, although
  // the check's status is "failed".
  EXPECT_EQ(m.view().headline, "No Beta release yet");

  // A check overtaken by an operation: the running state goes at once, the result is dropped.
  ASSERT_TRUE(switchChannel(m, seq, "stable"));
  const auto check = beginCheck(m, seq, true);
  // An operation may start while a check runs. The switch took 4 and the check 5, so the
  // operation's 6 makes the result below stale.
  ASSERT_TRUE(beginOperation(m, seq, "update"));
  EXPECT_FALSE(m.check.running);
  EXPECT_EQ(m.check.status, "");
  applyCheck(m, seq, *check, true, "available", "1.5.0", std::nullopt);
  EXPECT_EQ(m.check.status, "");

  // A check keeps what the one before it found until its own result comes.
  model offered = idleStable();
  std::int64_t s2 = 0;
  const auto first = beginCheck(offered, s2, false);
  applyCheck(offered, s2, *first, false, "available", "1.5.0", std::nullopt);
  const auto again = beginCheck(offered, s2, true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(offered.check.running);
  EXPECT_TRUE(offered.check.manual);
  EXPECT_EQ(offered.check.status, "available");
  EXPECT_EQ(offered.check.latest, "1.5.0");
  applyCheck(offered, s2, *again, true, "available", "1.6.0", std::nullopt);
  EXPECT_FALSE(offered.check.running);
  EXPECT_EQ(offered.check.latest, "1.6.0");

  // The number grows by one at every start, check and switch.
  std::int64_t n = 7;
  model fresh = idleStable();
  // The optional is compared with the number itself: 7 becomes 8, and the caller's n is raised
  // with it.
  EXPECT_EQ(beginCheck(fresh, n, false), 8);
  // Check 8 is still running here, yet it blocks neither the switch, which takes 9, nor the
  // operation, which takes 10.
  EXPECT_TRUE(switchChannel(fresh, n, "beta"));
  EXPECT_EQ(n, 9);
  EXPECT_TRUE(beginOperation(fresh, n, "install"));
  EXPECT_EQ(n, 10);
}

TEST(Generation, ChecksAndSwitchesThatMayNotHappen) {
  std::int64_t seq = 0;
  model unconfigured = idleStable();
  unconfigured.configured = false;
  EXPECT_FALSE(beginCheck(unconfigured, seq, false)) << "no release server, no request";

  model busyModel = idleStable();
  busyModel.op = "update";
  EXPECT_FALSE(beginCheck(busyModel, seq, true));
  EXPECT_FALSE(switchChannel(busyModel, seq, "beta"));
  EXPECT_FALSE(beginOperation(busyModel, seq, "repair")) << "a second click starts nothing";
  EXPECT_EQ(busyModel.op, "update");

  model same = idleStable();
  EXPECT_FALSE(switchChannel(same, seq, "stable"));
  // Five refused calls have left the counter at 0. If a refusal raised it, the result of a check
  // still under way would be dropped although nothing had replaced it.
  EXPECT_EQ(seq, 0);

  model launched = idleStable();
  launched.launched = true;
  EXPECT_FALSE(beginCheck(launched, seq, true));
  EXPECT_FALSE(beginOperation(launched, seq, "update"));
}

TEST(Operation, ProgressAndTheEndOfEachAction) {
  model m = idleStable();
  // An error left from an earlier run; beginOperation has to clear it, or the new run would start
  // with the old failure.
  m.last = {"update", Error::text("x")};
  std::int64_t seq = 0;
  // Starts at a value that no step below produces, so each later value must have been written by
  // endOperation.
  double lastFraction = 0.25;
  ASSERT_TRUE(beginOperation(m, seq, "update"));
  EXPECT_FALSE(m.last.err);

  applyProgress(m, "install", {"download", "x", 1, 2});  // another operation's report
  EXPECT_FALSE(m.downloading);
  applyProgress(m, "update", {"download", "a", 40, 100});
  applyProgress(m, "update", {"complete", "", 100, 100});
  EXPECT_TRUE(m.downloading) << "never set back during the operation";
  EXPECT_EQ(m.progress.DownloadedBytes, 100);

  // Stands for the installed state after the operation, which endOperation receives as an argument
  // together with the outcome.
  updater::State updated{.Version = "1.5.0", .Channel = "stable"};
  EXPECT_EQ(endOperation(m, lastFraction, "update", std::nullopt, updated), followUp::none);
  EXPECT_EQ(m.op, "");
  EXPECT_EQ(lastFraction, 1.0);
  // The finished update fills in the check's result itself: the installed 1.5.0 is also recorded
  // as the latest, hence followUp::none.
  EXPECT_EQ(m.check.status, "current") << "no new check after an update";
  EXPECT_EQ(m.check.latest, "1.5.0");
  EXPECT_EQ(m.view().eyebrow, "Updated");

  // A cancel after 40 %: paused, and the fraction is kept for the taskbar.
  ASSERT_TRUE(beginOperation(m, seq, "update"));
  applyProgress(m, "update", {"download", "a", 40, 100});
  // The cancellation is wrapped in a prefix, as an error passed up through the update would be. It
  // must still be recognised as a cancel, or the view would not say "Paused".
  const Error cancelled = Error::wrap("update: ", cancelledError());
  EXPECT_EQ(endOperation(m, lastFraction, "update", cancelled, updated), followUp::none);
  EXPECT_DOUBLE_EQ(lastFraction, 0.4);
  EXPECT_EQ(m.view().eyebrow, "Paused");

  // A repair that downloaded nothing keeps the fraction of the last download.
  ASSERT_TRUE(beginOperation(m, seq, "repair"));
  EXPECT_EQ(endOperation(m, lastFraction, "repair", cancelled, updated), followUp::none);
  EXPECT_DOUBLE_EQ(lastFraction, 0.4);

  // A rollback switches the channel to the installed one and asks for a new check.
  m.channel = "beta";
  ASSERT_TRUE(beginOperation(m, seq, "rollback"));
  updater::State rolledBack{.Version = "1.4.2", .Channel = "stable"};
  // endOperation only reports what should follow; the caller has to run the check. The status is
  // left empty because the result recorded earlier does not describe the channel now selected.
  EXPECT_EQ(endOperation(m, lastFraction, "rollback", std::nullopt, rolledBack),
            followUp::checkAgain);
  EXPECT_EQ(m.channel, "stable");
  EXPECT_EQ(m.check.status, "");
  EXPECT_EQ(m.view().eyebrow, "Rolled back");

  // A launch closes the window soon; afterwards nothing starts.
  ASSERT_TRUE(beginOperation(m, seq, "launch"));
  EXPECT_EQ(endOperation(m, lastFraction, "launch", std::nullopt, rolledBack),
            followUp::closeSoon);
  EXPECT_TRUE(m.launched);
  EXPECT_EQ(m.view().eyebrow, "Starting");

  // A failure keeps the installed state read from disk and changes nothing else.
  model f = idleStable();
  ASSERT_TRUE(beginOperation(f, seq, "update"));
  EXPECT_EQ(endOperation(f, lastFraction, "update", Error::text("damaged file: a"),
                         f.installed),
            followUp::none);
  EXPECT_EQ(f.check.status, "");
  EXPECT_EQ(f.last.action, "update");
  EXPECT_EQ(f.damagedPrevious, "") << "only a rollback judges the previous version";
}

// A cancel is acknowledged before the operation stops: the button is disabled at once and the
// bar and amount stand still, whatever reports are still on their way.
TEST(Operation, ACancelIsAcknowledgedAtOnce) {
  model m = idleStable();
  std::int64_t seq = 0;
  EXPECT_FALSE(requestCancel(m)) << "nothing runs";
  ASSERT_TRUE(beginOperation(m, seq, "update"));
  applyProgress(m, "update", {"download", "a", 40, 100});
  // Taken before the cancel, so that the later view's progress can be compared with the one at 40
  // of 100.
  const view running = m.view();
  EXPECT_TRUE(running.primary.enabled);
  ASSERT_TRUE(requestCancel(m));
  EXPECT_FALSE(requestCancel(m)) << "once is enough";
  // A report that was already on its way. Its 60 bytes reach neither the view nor the final
  // fraction, which stays 40 / 100 = 0.4.
  applyProgress(m, "update", {"download", "b", 60, 100});
  const view cancelling = m.view();
  EXPECT_EQ(cancelling.primary.action, "cancel");
  EXPECT_FALSE(cancelling.primary.enabled);
  EXPECT_EQ(cancelling.progress, running.progress) << "the amount is frozen";
  double lastFraction = 0;
  endOperation(m, lastFraction, "update", Error::wrap("update: ", cancelledError()), m.installed);
  // The flag must end with the operation, otherwise the next one would begin with its Cancel
  // already disabled.
  EXPECT_FALSE(m.cancelling);
  EXPECT_DOUBLE_EQ(lastFraction, 0.4);
  EXPECT_TRUE(m.view().primary.enabled);
  // The next operation starts with a working Cancel.
  ASSERT_TRUE(beginOperation(m, seq, "update"));
  EXPECT_TRUE(m.view().primary.enabled);
  // A rollback has no Cancel to press.
  model r = idleStable();
  ASSERT_TRUE(beginOperation(r, seq, "rollback"));
  EXPECT_FALSE(requestCancel(r));
}

TEST(Operation, AResumedDownloadKeepsTheHeldShareForTheTaskbar) {
  model m = idleStable();
  std::int64_t seq = 0;
  double lastFraction = 0;
  ASSERT_TRUE(beginOperation(m, seq, "update"));
  // The last number is the share held from before: 10 new bytes and 50 held ones of 100 give the
  // 0.6 expected below.
  applyProgress(m, "update", {"download", "a", 10, 100, 50});
  EXPECT_EQ(endOperation(m, lastFraction, "update", Error::wrap("update: ", cancelledError()),
                         m.installed),
            followUp::none);
  EXPECT_DOUBLE_EQ(lastFraction, 0.6);
}

TEST(Operation, APreviousVersionFoundChangedIsNotOfferedUntilAnotherReplacesIt) {
  model m = idleStable();
  m.installed.Directory = "release-142";
  m.installed.Previous = "1.4.1";
  m.installed.PreviousDirectory = "release-141";
  ASSERT_FALSE(m.installed.PreviousDirectory.empty());
  ASSERT_TRUE(m.view().rollback.visible);
  std::int64_t seq = 0;
  double lastFraction = 0;
  ASSERT_TRUE(beginOperation(m, seq, "rollback"));
  endOperation(m, lastFraction, "rollback", Error::text("damaged file: data/world.bin"),
               m.installed);
  // The refusal is recorded by directory, not by version, and it lives outside m.last, so emptying
  // the outcome does not lift it.
  EXPECT_EQ(m.damagedPrevious, m.installed.PreviousDirectory);
  EXPECT_FALSE(m.view().rollback.visible);
  // A check or a channel switch empties the outcome; the version stays refused.
  m.last = {};
  EXPECT_FALSE(m.view().rollback.visible);
  // An update records another previous version, which is offered.
  ASSERT_TRUE(beginOperation(m, seq, "update"));
  updater::State next = m.installed;
  next.Version = "1.5.0";
  next.Previous = m.installed.Version;
  // The version being replaced becomes the previous one. Its directory, release-142, differs from
  // the refused release-141, so the button comes back.
  next.PreviousDirectory = m.installed.Directory;
  next.Directory = "release-15";
  endOperation(m, lastFraction, "update", std::nullopt, next);
  EXPECT_TRUE(m.view().rollback.visible);
  EXPECT_EQ(m.view().rollback.label, "Switch back to " + next.Previous);
}

TEST(Retry, WhatARetryIsAndWhoseItIs) {
  const auto notice = [](Error cause, int ms) {
    return updater::RetryNotice{"latest.json", std::chrono::milliseconds(ms), std::move(cause)};
  };
  // A failed connection is a Network error wrapped as an HttpRequest one, while the busy server
  // below is a plain text with an HTTP status. retryOf gives false for the first and true for the
  // second.
  const Error refused = Error::wrap(
      "Get \"http://127.0.0.1:9/stable/latest.json\": ",
      Error::of(ErrorKind::Network, "Couldn't connect to server"), ErrorKind::HttpRequest);
  const Error busy = Error::text("manifest HTTP 503");
  // Waits are counted in whole seconds, rounded up: 1 ms becomes 1 and 7001 ms becomes 8, so a
  // wait that remains is not shown as 0. Only 0 ms gives 0.
  EXPECT_EQ(retryOf(notice(refused, 1)), (retryState{false, 1}));
  EXPECT_EQ(retryOf(notice(busy, 8000)), (retryState{true, 8}));
  EXPECT_EQ(retryOf(notice(busy, 7001)), (retryState{true, 8})) << "rounded up";
  EXPECT_EQ(retryOf(notice(busy, 0)), (retryState{true, 0}));

  // A manual check gives up on the second failed connection, never on a busy server.
  EXPECT_FALSE(manualCheckGivesUp(notice(refused, 300), 1));
  EXPECT_TRUE(manualCheckGivesUp(notice(refused, 300), 2));
  EXPECT_FALSE(manualCheckGivesUp(notice(busy, 300), 5));

  // Only the check or operation that still runs hears of its retries.
  model m = idleStable();
  std::int64_t seq = 0;
  const auto check = beginCheck(m, seq, true);
  applyRetry(m, seq, "check", *check - 1, notice(refused, 500));
  EXPECT_FALSE(m.retrying) << "an older check's";
  applyRetry(m, seq, "check", *check, notice(refused, 500));
  EXPECT_EQ(m.retrying, (retryState{false, 1}));
  applyCheck(m, seq, *check, true, "current", "1.4.2", std::nullopt);
  EXPECT_FALSE(m.retrying) << "the check ended";
  // Nothing has begun since, so this number is still the newest. The notice has to be refused
  // because the check is no longer running.
  applyRetry(m, seq, "check", *check, notice(refused, 500));
  EXPECT_FALSE(m.retrying) << "after its end";

  ASSERT_TRUE(beginOperation(m, seq, "update"));
  // The counter stands at 2 here, yet the notice with number 0 is accepted: an operation's retries
  // are matched by its name, as the "install" notice below shows.
  applyRetry(m, seq, "update", 0, notice(busy, 3000));
  EXPECT_EQ(m.retrying, (retryState{true, 3}));
  applyProgress(m, "update", {"download", "ab", 0, 100});
  EXPECT_TRUE(m.retrying) << "a report without new bytes";
  applyProgress(m, "update", {"download", "ab", 10, 100});
  EXPECT_FALSE(m.retrying) << "bytes arrive again";
  applyRetry(m, seq, "install", 0, notice(busy, 3000));
  EXPECT_FALSE(m.retrying) << "another operation's";
  // Sets the retry state again, so that the last expectation shows endOperation clearing it.
  applyRetry(m, seq, "update", 0, notice(busy, 3000));
  double fraction = 0;
  endOperation(m, fraction, "update", Error::text("manifest HTTP 503"), m.installed);
  EXPECT_FALSE(m.retrying);
}

TEST(BroughtForward, ChecksAgainWhenWhatItShowsMayBeStale) {
  using clock = std::chrono::steady_clock;
  // A fixed time instead of the real clock keeps the 59 and 60 second rows exact. Five hours
  // leaves room to go back one hour.
  const clock::time_point now{std::chrono::hours(5)};
  const auto ago = [&](std::chrono::seconds s) { return std::optional<clock::time_point>(now - s); };
  const model current = with(idleStable(), [](model& m) { m.check = {"current", "1.4.2", std::nullopt, false}; });
  struct row {
    const char* name;
    model m;
    std::optional<clock::time_point> checkedAt;
    // A result is stale from 60 seconds on, and a failed check or none at all is stale at once.
    // The last four rows use an hour-old check, so age alone would ask for a new one and the false
    // must come from the model's state.
    bool want;
  } rows[] = {
      {"checked a moment ago", current, ago(std::chrono::seconds(5)), false},
      {"checked 59 s ago", current, ago(std::chrono::seconds(59)), false},
      {"checked a minute ago", current, ago(std::chrono::seconds(60)), true},
      {"checked an hour ago", current, ago(std::chrono::hours(1)), true},
      {"no check finished", idleStable(), std::nullopt, true},
      {"the last check failed a moment ago",
       with(idleStable(), [](model& m) { m.check = {"failed", "", Error::text("manifest HTTP 503"), false}; }),
       ago(std::chrono::seconds(5)), true},
      {"a check runs", with(current, [](model& m) { m.check.running = true; }), ago(std::chrono::hours(1)), false},
      {"an operation runs", with(current, [](model& m) { m.op = "update"; }), ago(std::chrono::hours(1)), false},
      {"the game was started", with(current, [](model& m) { m.launched = true; }), ago(std::chrono::hours(1)), false},
      {"no configuration", with(current, [](model& m) { m.configured = false; }), ago(std::chrono::hours(1)), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(recheckWhenBroughtForward(r.m, r.checkedAt, now), r.want);
  }
}

}  // namespace
}  // namespace sk::launcher
