// The window's portable rules: binding without needless system calls, what WM_COMMAND
// activates, where the focus goes, the taskbar state and the animation phase.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "common/context.h"
#include "launcher/ui_windows/rules.h"

namespace sk::launcher {
namespace {

// A control record as the window keeps one, and a seam that counts what would reach the system.
struct fakeControl {
  int id = 0;
  std::string name;
  command cmd;
  bool shown = false;
  bool enabled = true;
};

struct countingCalls {
  int texts = 0, enables = 0, shows = 0;
  const fakeControl* hot = nullptr;
  void setText(fakeControl&, const std::string&) { ++texts; }
  void enable(fakeControl&, bool) { ++enables; }
  void show(fakeControl&, bool) { ++shows; }
  void unhover(fakeControl& w) {
    if (hot == &w) hot = nullptr;
  }
};

// Binds a whole view to fourteen records the way refresh does.
void bindAll(std::map<int, fakeControl>& controls, const view& v, countingCalls& k) {
  bindTextTo(controls[idEyebrow], v.eyebrow, k);
  bindTextTo(controls[idHeadline], v.headline, k);
  bindTextTo(controls[idDetail], v.detail, k);
  bindTextTo(controls[idCode], v.code, k);
  bindTextTo(controls[idProgress], progressText(v.progress), k);
  bindTextTo(controls[idWordmark], "Skerriwind", k);
  bindTextTo(controls[idChannelLabel], "Release channel", k);
  bindCommandTo(controls[idPrimary], v.primary, k);
  bindCommandTo(controls[idSecondary], v.secondary, k);
  bindCommandTo(controls[idCheck], v.check, k);
  bindCommandTo(controls[idRepair], v.repair, k);
  bindCommandTo(controls[idRollback], v.rollback, k);
  bindCommandTo(controls[idStable], v.stable, k);
  bindCommandTo(controls[idBeta], v.beta, k);
}

model installedModel() {
  model m;
  m.channel = "stable";
  m.configured = true;
  m.root = "C:\\Users\\a\\AppData\\Local\\Skerriwind";
  m.installed.Version = "1.4.2";
  m.installed.Channel = "stable";
  m.installed.PreviousDirectory = "release-1";
  m.installed.Previous = "1.4.1";
  return m;
}

TEST(Binding, AnUnchangedViewMakesNoSystemCall) {
  std::map<int, fakeControl> controls;
  countingCalls k;
  model m = installedModel();
  m.check.status = "running";
  bindAll(controls, m.view(), k);
  EXPECT_GT(k.texts + k.shows, 0);

  k = {};
  bindAll(controls, m.view(), k);
  EXPECT_EQ(k.texts, 0);
  EXPECT_EQ(k.enables, 0);
  EXPECT_EQ(k.shows, 0);

  // A check that ends changes the detail text and the check button's label and state, but the
  // check button's window text (its accessible name) stays.
  m.check = {"current", "1.4.2", std::nullopt, false};
  k = {};
  bindAll(controls, m.view(), k);
  EXPECT_EQ(controls[idCheck].name, "Check for updates");
  EXPECT_EQ(controls[idCheck].cmd.label, "Check for updates");
  EXPECT_EQ(k.texts, 1);  // the detail only
  EXPECT_EQ(k.enables, 1);   // the check button
  EXPECT_EQ(k.shows, 0);
}

TEST(Binding, EmptyTextHidesAndHiddenOrDisabledButtonsLoseTheHover) {
  countingCalls k;
  fakeControl code{idCode};
  bindTextTo(code, "C:\\root", k);
  EXPECT_TRUE(code.shown);
  bindTextTo(code, "", k);
  EXPECT_FALSE(code.shown);
  EXPECT_EQ(k.shows, 2);

  fakeControl primary{idPrimary};
  bindCommandTo(primary, {"Install", "Install Skerriwind", "install", true, true}, k);
  k.hot = &primary;
  bindCommandTo(primary, {"Install", "Install Skerriwind", "install", true, false}, k);
  EXPECT_EQ(k.hot, nullptr) << "disabled";
  bindCommandTo(primary, {"Install", "Install Skerriwind", "install", true, true}, k);
  k.hot = &primary;
  bindCommandTo(primary, {}, k);
  EXPECT_EQ(k.hot, nullptr) << "hidden";
  EXPECT_FALSE(primary.shown);
}

TEST(Binding, ProgressText) {
  EXPECT_EQ(progressText({}), "");
  EXPECT_EQ(progressText({true, -1, "Verifying", ""}), "Verifying");
  EXPECT_EQ(progressText({true, 0.14, "Downloading", "12.3 MB of up to 87.0 MB"}),
            "Downloading 12.3 MB of up to 87.0 MB");
}

// ---- WM_COMMAND ----

std::vector<controlFacts> facts(const view& v) {
  return {{idEyebrow, true, true, ""},
          {idPrimary, v.primary.visible, v.primary.enabled, v.primary.action},
          {idSecondary, v.secondary.visible, v.secondary.enabled, v.secondary.action},
          {idCheck, v.check.visible, v.check.enabled, v.check.action},
          {idRepair, v.repair.visible, v.repair.enabled, v.repair.action},
          {idRollback, v.rollback.visible, v.rollback.enabled, v.rollback.action},
          {idStable, v.stable.visible, v.stable.enabled, v.stable.action},
          {idBeta, v.beta.visible, v.beta.enabled, v.beta.action}};
}

TEST(Command, EnterEscAndControlIds) {
  model update = installedModel();
  update.check = {"available", "1.5.0", std::nullopt, false};
  const view updateView = update.view();

  model busyModel = installedModel();
  busyModel.op = "update";
  const view busyView = busyModel.view();

  model rollingBack = installedModel();
  rollingBack.op = "rollback";
  const view rollbackView = rollingBack.view();

  model unconfigured;
  unconfigured.channel = "stable";
  const view unconfiguredView = unconfigured.view();

  struct row {
    const char* name;
    const view& v;
    unsigned notification, id;
    std::optional<int> focused;
    std::string want;
  } rows[] = {
      {"EnterOnFocusedSecondary", updateView, 0, kIdOk, idSecondary, "launch"},
      {"EnterOnFocusedCheck", updateView, 0, kIdOk, idCheck, "check"},
      {"EnterWithFocusOnAStaticTakesThePrimary", updateView, 0, kIdOk, idEyebrow, "update"},
      {"EnterWithoutFocusTakesThePrimary", updateView, 0, kIdOk, std::nullopt, "update"},
      {"EnterOnADisabledButtonTakesThePrimary", busyView, 0, kIdOk, idCheck, "cancel"},
      {"EnterWithADisabledPrimaryDoesNothing", unconfiguredView, 0, kIdOk, std::nullopt, ""},
      {"EscWhileBusyCancels", busyView, 0, kIdCancel, idPrimary, "cancel"},
      {"EscWhenIdleDoesNothing", updateView, 0, kIdCancel, idPrimary, ""},
      {"EscWhileRollingBackDoesNothing", rollbackView, 0, kIdCancel, std::nullopt, ""},
      {"ClickOnAnEnabledButton", updateView, 0, idRepair, std::nullopt, "repair"},
      {"ClickOnADisabledButton", busyView, 0, idRepair, std::nullopt, ""},
      {"ClickOnAStatic", updateView, 0, idEyebrow, std::nullopt, ""},
      {"UnknownId", updateView, 0, 999, std::nullopt, ""},
      {"NotificationOtherThanClicked", updateView, 5, idPrimary, std::nullopt, ""},
      {"NotificationOnEnter", updateView, 1, kIdOk, idPrimary, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto f = facts(r.v);
    EXPECT_EQ(commandAction(r.notification, r.id, r.v, f, r.focused), r.want);
  }
}

// ---- focus ----

TEST(Focus, FirstUsableButtonInOrder) {
  std::vector<controlFacts> c = {
      {idBeta, true, true, "channel:beta"},     {idStable, true, true, "channel:stable"},
      {idRollback, true, true, "rollback"},     {idRepair, false, true, "repair"},
      {idCheck, true, false, "check"},          {idSecondary, false, false, ""},
      {idPrimary, true, false, "cancel"},       {idEyebrow, true, true, ""},
  };
  EXPECT_EQ(firstFocus(c), idRollback);
  c[2].enabled = false;
  EXPECT_EQ(firstFocus(c), idStable);
  c[6].enabled = true;
  EXPECT_EQ(firstFocus(c), idPrimary);
  for (auto& x : c) x.enabled = false;
  EXPECT_EQ(firstFocus(c), std::nullopt);  // the main window takes it

  std::vector<controlFacts> h = {{idPrimary, true, true, "launch"},
                                 {idSecondary, false, true, ""},
                                 {idCheck, true, false, "check"}};
  EXPECT_TRUE(focusHolds(h, idPrimary));
  EXPECT_FALSE(focusHolds(h, idSecondary)) << "hidden";
  EXPECT_FALSE(focusHolds(h, idCheck)) << "disabled";
  EXPECT_FALSE(focusHolds(h, std::nullopt)) << "not one of ours";
  EXPECT_FALSE(focusHolds(h, 999));
}

// ---- taskbar ----

TEST(Taskbar, StateTable) {
  const Error cancelled = Error::wrap("update: ", cancelledError());
  const Error failed = Error::text("manifest HTTP 500");
  struct row {
    const char* name;
    progressView progress;
    std::optional<Error> err;
    double lastFraction;
    taskbarSent want;
  } rows[] = {
      {"HalfDownloaded", {true, 0.5, "Downloading", "x"}, std::nullopt, 0, {tbpfNormal, 500}},
      {"Truncated", {true, 0.14189, "Downloading", "x"}, std::nullopt, 0, {tbpfNormal, 141}},
      {"AboveOneIsFull", {true, 1.7, "Downloading", "x"}, std::nullopt, 0, {tbpfNormal, 1000}},
      {"Verifying", {true, -1, "Verifying", ""}, std::nullopt, 0, {tbpfIndeterminate, 0}},
      {"BarWinsOverAnOldError", {true, -1, "Verifying", ""}, failed, 0, {tbpfIndeterminate, 0}},
      {"PausedAtLastFraction", {}, cancelled, 0.4, {tbpfPaused, 400}},
      {"PausedWithoutAnyDownload", {}, cancelled, 0, {tbpfPaused, 0}},
      {"Failure", {}, failed, 0.4, {tbpfError, 1000}},
      {"Success", {}, std::nullopt, 0.4, {tbpfNoProgress, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    view v;
    v.progress = r.progress;
    EXPECT_EQ(taskbarFor(v, {"update", r.err}, r.lastFraction), r.want);
  }
}

TEST(Taskbar, SendsOnlyChangesAndEverythingAgainAfterAReset) {
  taskbarSent sent = kTaskbarUnsent;
  EXPECT_TRUE(taskbarChanged(sent, {tbpfNoProgress, 0})) << "the first state always goes out";
  EXPECT_FALSE(taskbarChanged(sent, {tbpfNoProgress, 0}));
  EXPECT_TRUE(taskbarChanged(sent, {tbpfNormal, 1}));
  EXPECT_FALSE(taskbarChanged(sent, {tbpfNormal, 1}));
  EXPECT_TRUE(taskbarChanged(sent, {tbpfNormal, 2}));
  sent = kTaskbarUnsent;  // a re-created taskbar button
  EXPECT_TRUE(taskbarChanged(sent, {tbpfNormal, 2}));
  EXPECT_FALSE(taskbarHasValue(tbpfNoProgress));
  EXPECT_FALSE(taskbarHasValue(tbpfIndeterminate));
  EXPECT_TRUE(taskbarHasValue(tbpfNormal));
  EXPECT_TRUE(taskbarHasValue(tbpfError));
  EXPECT_TRUE(taskbarHasValue(tbpfPaused));
}

TEST(Animation, RunsOnlyForAnIndeterminateBarWithMotion) {
  view v;
  EXPECT_FALSE(animates(v, false));
  v.progress = {true, 0.3, "Downloading", "x"};
  EXPECT_FALSE(animates(v, false));
  v.progress = {true, -1, "Verifying", ""};
  EXPECT_TRUE(animates(v, false));
  EXPECT_FALSE(animates(v, true));

  EXPECT_DOUBLE_EQ(animationPhase(0), 0);
  EXPECT_NEAR(animationPhase(900'000'000), 0.5, 1e-12);
  EXPECT_NEAR(animationPhase(2'250'000'000LL), 0.25, 1e-12);
  EXPECT_LT(animationPhase(3'599'999'999LL), 1.0);
}

}  // namespace
}  // namespace sk::launcher
