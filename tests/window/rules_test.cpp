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
  // Starts hidden, so the first text that isn't empty needs a show call, which the tests count.
  bool shown = false;
  bool enabled = true;
};

// Counts calls without touching the records. Whatever the tests then find in a record, such as
// `shown` or `name`, was written there by the binding functions themselves. The exception is
// unhover, which really clears `hot`, so that a test can see whether the hover was dropped.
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
  // Indexing the map creates a record on the first pass and finds the same one on the next. A
  // second call with the same map therefore compares against what the first one bound.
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

// An idle, configured installation with a previous release to roll back to. The tests change one
// part of it, a check or an operation, to reach the state they need.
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
  // With a check running, the check button starts out disabled, so the end of the check further
  // down has a state to change.
  m.check.running = true;
  bindAll(controls, m.view(), k);
  // Makes sure the first binding did reach the seam; otherwise the zeros expected next would prove
  // nothing.
  EXPECT_GT(k.texts + k.shows, 0);

  k = {};
  bindAll(controls, m.view(), k);
  EXPECT_EQ(k.texts, 0);
  EXPECT_EQ(k.enables, 0);
  EXPECT_EQ(k.shows, 0);

  // A check that ends changes the detail text and the check button's label and state, but the
  // check button's window text (its accessible name) stays.
  m.check = {"current", "1.4.2", std::nullopt, false};
  // Resets the counters alone. The records keep what was bound, so the counts that follow are the
  // differences between the two views.
  k = {};
  bindAll(controls, m.view(), k);
  EXPECT_EQ(controls[idCheck].name, "Check for updates");
  // The drawn label did change, yet the text count below stays at one: a new label is stored in
  // the record without a setText call.
  EXPECT_EQ(controls[idCheck].cmd.label, "Check for updates");
  EXPECT_EQ(k.texts, 1);  // the detail only
  EXPECT_EQ(k.enables, 1);   // the check button
  EXPECT_EQ(k.shows, 0);
}

// Follows one text and one button through being shown, disabled and hidden. Each loss of the hover
// needs `hot` set by hand again, because the step before has cleared it.
TEST(Binding, EmptyTextHidesAndHiddenOrDisabledButtonsLoseTheHover) {
  countingCalls k;
  fakeControl code{idCode};
  bindTextTo(code, "C:\\root", k);
  EXPECT_TRUE(code.shown);
  bindTextTo(code, "", k);
  EXPECT_FALSE(code.shown);
  // One call to show it for the first text and one to hide it for the empty text.
  EXPECT_EQ(k.shows, 2);

  fakeControl primary{idPrimary};
  bindCommandTo(primary, {"Install", "Install Skerriwind", "install", true, true}, k);
  k.hot = &primary;
  bindCommandTo(primary, {"Install", "Install Skerriwind", "install", true, false}, k);
  EXPECT_EQ(k.hot, nullptr) << "disabled";
  bindCommandTo(primary, {"Install", "Install Skerriwind", "install", true, true}, k);
  k.hot = &primary;
  // A default command is not visible, so binding it hides the button.
  bindCommandTo(primary, {}, k);
  EXPECT_EQ(k.hot, nullptr) << "hidden";
  EXPECT_FALSE(primary.shown);
}

// An inactive progress gives no text. Otherwise the phase comes first and the amount follows after
// a space, with no trailing space when there is no amount. The fraction itself, 0.14 here, does
// not appear in the text.
TEST(Binding, ProgressText) {
  EXPECT_EQ(progressText({}), "");
  EXPECT_EQ(progressText({true, -1, "Verifying", ""}), "Verifying");
  EXPECT_EQ(progressText({true, 0.14, "Downloading", "12.3 MB of up to 87.0 MB"}),
            "Downloading 12.3 MB of up to 87.0 MB");
}

// ---- WM_COMMAND ----

std::vector<controlFacts> facts(const view& v) {
  // The eyebrow stands for the static texts: visible and enabled like a button, but with no
  // action. It lets the tests check that a static is not taken for a button just because it is
  // usable.
  return {{idEyebrow, true, true, ""},
          {idPrimary, v.primary.visible, v.primary.enabled, v.primary.action},
          {idSecondary, v.secondary.visible, v.secondary.enabled, v.secondary.action},
          {idCheck, v.check.visible, v.check.enabled, v.check.action},
          {idRepair, v.repair.visible, v.repair.enabled, v.repair.action},
          {idRollback, v.rollback.visible, v.rollback.enabled, v.rollback.action},
          {idStable, v.stable.visible, v.stable.enabled, v.stable.action},
          {idBeta, v.beta.visible, v.beta.enabled, v.beta.action}};
}

// Runs the whole path from a notification, a control id and the focus to the action that results,
// where an empty string means nothing happens. The same key is tried against different views,
// because the answer depends on what the view offers: Esc gives "cancel" during an update, but
// nothing when idle or during a rollback.
TEST(Command, EnterEscAndControlIds) {
  model update = installedModel();
  update.check = {"available", "1.5.0", std::nullopt, false};
  const view updateView = update.view();

  model busyModel = installedModel();
  // While an update runs, the check and repair buttons are disabled, and Esc has something to
  // cancel.
  busyModel.op = "update";
  const view busyView = busyModel.view();

  model rollingBack = installedModel();
  rollingBack.op = "rollback";
  const view rollbackView = rollingBack.view();

  // Without a configuration the primary button is disabled, and Enter with no focus must not fall
  // back to it.
  model unconfigured;
  unconfigured.channel = "stable";
  const view unconfiguredView = unconfigured.view();

  struct row {
    const char* name;
    // A reference, so the views have to be named variables that outlive the table.
    const view& v;
    unsigned notification, id;
    std::optional<int> focused;
    std::string want;
  } rows[] = {
      {"EnterOnFocusedSecondary", updateView, 0, kIdOk, idSecondary, "launch"},
      {"EnterOnFocusedCheck", updateView, 0, kIdOk, idCheck, "check"},
      // Enter acts on the focused button only: with the focus elsewhere (it waits on the
      // window while the button it was on is disabled) it presses nothing.
      {"EnterWithFocusOnAStaticDoesNothing", updateView, 0, kIdOk, idEyebrow, ""},
      {"EnterWithoutFocusDoesNothing", updateView, 0, kIdOk, std::nullopt, ""},
      {"EnterOnADisabledButtonDoesNothing", busyView, 0, kIdOk, idCheck, ""},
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
    // The facts come from the same view that is passed along, so the two cannot disagree about
    // what is enabled.
    const auto f = facts(r.v);
    EXPECT_EQ(commandAction(r.notification, r.id, r.v, f, r.focused), r.want);
  }
}

// Checks which control a command came from, before asking whether that control is usable. A click
// names its own control even when the focus is elsewhere: a click on the primary with the focus on
// the check button gives the primary. Enter names the focused control, while Esc and a double
// click name none.
TEST(Command, TheSourceOfEachCommand) {
  struct row {
    const char* name;
    unsigned notification, id;
    std::optional<int> focused;
    std::optional<int> want;
  } rows[] = {
      {"a click", 0, idPrimary, idCheck, idPrimary},
      {"Space on the focused button", 0, idCheck, idCheck, idCheck},
      {"Enter: the focused button", 0, kIdOk, idSecondary, idSecondary},
      {"Enter without focus", 0, kIdOk, std::nullopt, std::nullopt},
      {"Esc", 0, kIdCancel, idPrimary, std::nullopt},
      {"a double click", 5, idPrimary, idPrimary, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(commandSource(r.notification, r.id, r.focused), r.want);
  }
}

TEST(Command, AButtonThatChangedWhatItDoesIgnoresPressesForAMoment) {
  using clock = aimGuard::clock;
  // The guard is given the time by its caller, so the test steps through half a second without
  // sleeping.
  const clock::time_point t0{std::chrono::seconds(100)};
  aimGuard aim;
  EXPECT_TRUE(aim.settled(idPrimary, t0)) << "never changed";
  aim.changed(idPrimary, t0);
  EXPECT_FALSE(aim.settled(idPrimary, t0));
  // The boundary is exact: at 499 ms a press is still ignored, and at 500 ms it counts.
  EXPECT_FALSE(aim.settled(idPrimary, t0 + std::chrono::milliseconds(499)));
  EXPECT_TRUE(aim.settled(idPrimary, t0 + std::chrono::milliseconds(500)));
  EXPECT_TRUE(aim.settled(idCheck, t0)) << "another button";
  aim.changed(idPrimary, t0 + std::chrono::seconds(1));
  // The second change, at 1000 ms, starts the half second again, so 1200 ms is only 200 ms into
  // it.
  EXPECT_FALSE(aim.settled(idPrimary, t0 + std::chrono::milliseconds(1200))) << "changed again";

  // What binding reports as a change: another action, or the same action on another target.
  struct row {
    // Each row binds one command over another. The result is true when the action or the
    // accessible name differs: "Update to 1.5.0" against "Update to 1.6.0" is a change although
    // label and action are the same. A different drawn label or enabled state alone is not one, so
    // a button that merely comes back after a check takes presses at once.
    const char* name;
    command before, after;
    bool changed;
  } rows[] = {
      {"Update becomes Cancel", {"Update", "Update to 1.5.0", "update", true, true},
       {"Cancel", "Cancel and keep verified downloads", "cancel", true, true}, true},
      {"Play becomes Update", {"Play", "Play", "launch", true, true},
       {"Update", "Update to 1.5.0", "update", true, true}, true},
      {"a newer update is offered", {"Update", "Update to 1.5.0", "update", true, true},
       {"Update", "Update to 1.6.0", "update", true, true}, true},
      {"disabled while a check runs", {"Update", "Update to 1.5.0", "update", true, true},
       {"Update", "Update to 1.5.0", "update", true, false}, false},
      {"enabled again", {"Check for updates", "Check for updates", "check", true, false},
       {"Check for updates", "Check for updates", "check", true, true}, false},
      {"a label drawn otherwise", {"Checking\u2026", "Check for updates", "check", true, false},
       {"Check for updates", "Check for updates", "check", true, true}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    countingCalls k;
    fakeControl c{idPrimary};
    // Gives the fresh record its starting command. The result of this first binding is not looked
    // at, since the rows are about the second.
    bindCommandTo(c, r.before, k);
    EXPECT_EQ(bindCommandTo(c, r.after, k), r.changed);
  }
}

// ---- focus ----

TEST(Focus, FirstUsableButtonInOrder) {
  // Listed out of focus order on purpose: the result must follow the order of the buttons in the
  // window and not that of the list. At first the primary and check buttons are disabled and the
  // secondary and repair buttons hidden, which leaves the rollback button as the first usable one.
  std::vector<controlFacts> c = {
      {idBeta, true, true, "channel:beta"},     {idStable, true, true, "channel:stable"},
      {idRollback, true, true, "rollback"},     {idRepair, false, true, "repair"},
      {idCheck, true, false, "check"},          {idSecondary, false, false, ""},
      {idPrimary, true, false, "cancel"},       {idEyebrow, true, true, ""},
  };
  EXPECT_EQ(firstFocus(c), idRollback);
  c[2].enabled = false;
  // Beta stands before Stable in the list and is usable too, yet Stable comes first.
  EXPECT_EQ(firstFocus(c), idStable);
  c[6].enabled = true;
  EXPECT_EQ(firstFocus(c), idPrimary);
  for (auto& x : c) x.enabled = false;
  // The eyebrow has no action and was not chosen while it was enabled either; now nothing is left
  // to choose.
  EXPECT_EQ(firstFocus(c), std::nullopt);  // the main window takes it

  std::vector<controlFacts> h = {{idPrimary, true, true, "launch"},
                                 {idSecondary, false, true, ""},
                                 {idCheck, true, false, "check"}};
  // The focus holds on a listed control that is both visible and enabled. Hidden, disabled, absent
  // and unknown ids all fail.
  EXPECT_TRUE(focusHolds(h, idPrimary));
  EXPECT_FALSE(focusHolds(h, idSecondary)) << "hidden";
  EXPECT_FALSE(focusHolds(h, idCheck)) << "disabled";
  EXPECT_FALSE(focusHolds(h, std::nullopt)) << "not one of ours";
  EXPECT_FALSE(focusHolds(h, 999));
}

// Replays sequences of bindings against the focus rule. The rule remembers two things: the control
// that lost the focus by being disabled, and where the focus was put meanwhile. It gives the focus
// back only if it is still at that second place, so a user who has moved on is not pulled back.
TEST(Focus, GoesBackToTheControlThatLostItOnceItIsUsableAgain) {
  // Each step binds a view (the enabled states given) with the focus `before` binding and
  // `now` after it; none is the main window or nothing.
  struct step {
    const char* name;
    bool primary, check, stable;  // enabled
    std::optional<int> before, now;
    // The first part says whether to move the focus, the second where to; a move to none puts it
    // on the main window. An empty value leaves the focus alone.
    focusMove want;
    focusMemory memory;    // after the step
    bool waiting = false;  // a check or an operation runs
  };
  const std::optional<int> none;
  const auto run = [](const char* scenario, std::initializer_list<step> steps) {
    // One memory lives through all steps of a scenario, because each step depends on what the
    // earlier ones left in it. Every scenario starts with an empty one.
    focusMemory memory;
    for (const auto& s : steps) {
      // All three controls stay visible, so the enabled flags alone decide what is usable.
      const std::vector<controlFacts> c = {{idPrimary, true, s.primary, "launch"},
                                           {idCheck, true, s.check, "check"},
                                           {idStable, true, s.stable, "channel:stable"}};
      EXPECT_EQ(keepFocusRule(c, s.before, s.now, memory, s.waiting), s.want)
          << scenario << ": " << s.name;
      // Has to come after the call above, which updates the memory.
      EXPECT_EQ(memory, s.memory) << scenario << ": " << s.name;
    }
  };
  // The check button loses the focus to the primary and the memory holds the pair (check,
  // primary). When the check ends with the focus still on the primary, it goes back and the memory
  // is emptied, so the last step moves nothing.
  run("Enter twice on Check for updates",
      {{"the check disables its control", true, false, true, idCheck, none, {true, idPrimary},
        {idCheck, idPrimary}},
       {"while it runs", true, false, true, idPrimary, idPrimary, {}, {idCheck, idPrimary}},
       {"it ended", true, true, true, idPrimary, idPrimary, {true, idCheck}, {}},
       {"then the focus stays", true, true, true, idCheck, idCheck, {}, {}}});
  run("the focus moved meanwhile",
      {{"the check disables its control", true, false, true, idCheck, none, {true, idPrimary},
        {idCheck, idPrimary}},
       {"Tab to Stable", true, false, true, idStable, idStable, {}, {}},
       {"it ended", true, true, true, idStable, idStable, {}, {}}});
  run("the stand-in is disabled too",
      {{"check disabled", true, false, true, idCheck, none, {true, idPrimary},
        {idCheck, idPrimary}},
       {"primary disabled", false, false, true, idPrimary, none, {true, idStable},
        {idCheck, idStable}},
       {"both back", true, true, true, idStable, idStable, {true, idCheck}, {}}});
  // With no usable button the focus goes to the window, and the memory records none as the place.
  // The rule asks for that move again on each binding until the check button returns.
  run("nothing usable",
      {{"all disabled", false, false, false, idCheck, none, {true, none}, {idCheck, none}},
       {"still", false, false, false, none, none, {true, none}, {idCheck, none}},
       {"the check is back", false, true, false, none, none, {true, idCheck}, {}}});
  run("the stand-in lost the focus and the first usable is the one remembered",
      {{"check disabled", true, false, true, idCheck, none, {true, idPrimary},
        {idCheck, idPrimary}},
       {"primary disabled as the check returns", false, true, true, idPrimary, none,
        {true, idCheck}, {}}});
  // While a check or an operation runs, the focus of a disabled button waits on the window
  // (where Enter presses nothing) instead of landing on a button nobody aimed at.
  run("Enter twice on Check for updates, waiting",
      {{"the check disables its control: the focus waits on the window", true, false, true,
        idCheck, none, {true, none}, {idCheck, none}, true},
       {"while it runs", true, false, true, none, none, {true, none}, {idCheck, none}, true},
       {"it ended", true, true, true, none, none, {true, idCheck}, {}}});
  // When the wait ends and Stable is still disabled, the focus no longer stays on the window but
  // takes the first usable button. The memory keeps Stable, so the focus can still return to it
  // later.
  run("the control that had the focus is still disabled when the wait ends",
      {{"stable disabled", true, true, false, idStable, none, {true, none}, {idStable, none},
        true},
       {"the wait ended", true, true, false, none, none, {true, idPrimary},
        {idStable, idPrimary}}});
  // In the second step no control had the focus before, so there is nothing to go back to: the
  // first usable button gets it and the memory stays empty.
  run("a focus that holds is left alone",
      {{"nothing changes", true, true, true, idStable, idStable, {}, {}},
       {"focus off the controls", true, true, true, none, none, {true, idPrimary}, {}}});
}

// The view decides the wording and the layout's flags decide which texts were cut. A tooltip needs
// both a shortened text and, for a button, that it is visible.
TEST(Tooltips, FullTextOfEachShortenedText) {
  view v;
  v.headline = "Skerriwind 1.0.2-RELEASE-CANDIDATE";
  v.detail = "A long detail.";
  v.code = "GET http://127.0.0.1:9/stable/latest.json: connection refused";
  v.primary = {"Update", "Update to 1.0.2", "update", true, true};
  v.secondary = {"Play 1.0.1-LONG", "Play 1.0.1-LONG", "launch", true, true};
  v.check = {"Check for updates", "Check for updates", "check", true, true};
  v.repair = {"Repair", "Repair game files", "repair", true, true};
  v.rollback = {"Roll back to 1.0.0-LONG", "Roll back to 1.0.0-LONG", "rollback", true, true};
  const auto textOf = [](const std::array<tipText, 8>& tips, int id) {
    for (const auto& t : tips) {
      if (t.id == id) return t.text;
    }
    // Does not stop the test, so a value still has to be returned; the test fails in any case.
    // This keeps a missing entry apart from an entry with an empty text.
    ADD_FAILURE() << "no tooltip entry for " << id;
    return std::string();
  };
  // Nothing shortened: no tooltip anywhere.
  for (const auto& t : tooltipsFor(v, {})) EXPECT_EQ(t.text, "") << t.id;

  shortenedTexts s;
  s.headline = s.code = s.secondary = true;
  // Index 2 of the links belongs to the rollback button, as the expectations below show; the check
  // button's flag stays unset and its tooltip empty.
  s.links[2] = true;
  auto tips = tooltipsFor(v, s);
  EXPECT_EQ(textOf(tips, idHeadline), v.headline);
  EXPECT_EQ(textOf(tips, idCode), v.code) << "the whole raw error";
  EXPECT_EQ(textOf(tips, idSecondary), "Play 1.0.1-LONG");
  EXPECT_EQ(textOf(tips, idRollback), "Roll back to 1.0.0-LONG");
  EXPECT_EQ(textOf(tips, idDetail), "");
  EXPECT_EQ(textOf(tips, idPrimary), "");
  EXPECT_EQ(textOf(tips, idCheck), "");
  // A hidden button has no tooltip, however its layout came out.
  v.rollback.visible = false;
  // The layout flag for this button is still set, so its visibility alone removes the tooltip.
  EXPECT_EQ(textOf(tooltipsFor(v, s), idRollback), "");

  // Binding makes, changes and removes a tooltip only when its text changes.
  struct tipControl {
    std::string tip;
  } control;
  struct tipCalls {
    std::vector<std::pair<std::string, std::string>> made;  // before, after
    // Records the call without updating the control. The old text passed to the next call is
    // therefore the one bindTipTo stored itself.
    void tip(tipControl&, const std::string& before, const std::string& text) {
      made.emplace_back(before, text);
    }
  } calls;
  // Five bindings give three calls: empty to empty and "A" to "A" change nothing. The old and new
  // texts together tell making a tooltip from changing or removing it.
  bindTipTo(control, "", calls);
  bindTipTo(control, "A", calls);
  bindTipTo(control, "A", calls);
  bindTipTo(control, "B", calls);
  bindTipTo(control, "", calls);
  EXPECT_EQ(calls.made, (std::vector<std::pair<std::string, std::string>>{
                            {"", "A"}, {"A", "B"}, {"B", ""}}));
}

// Different spellings of one folder must lead to one name, and different folders to different
// names. Letter case, the direction of the slashes and separators at the end make no difference.
TEST(OneWindow, TheSameInstallationHasOneName) {
  const std::string root = "C:\\Users\\Ana\\AppData\\Local\\Skerriwind";
  const std::string name = instanceName(root);
  EXPECT_TRUE(name.starts_with("SkerriwindLauncher."));
  EXPECT_EQ(name.find('\\'), std::string::npos) << name;
  // Sixteen characters follow the prefix; the second part has a fixed length and does not carry
  // the path itself.
  EXPECT_EQ(name.size(), std::string("SkerriwindLauncher.").size() + 16);
  for (const std::string same :
       {"c:\\users\\ana\\appdata\\local\\skerriwind", "C:/Users/Ana/AppData/Local/Skerriwind",
        "C:\\Users\\Ana\\AppData\\Local\\Skerriwind\\",
        "C:\\USERS\\ANA\\APPDATA\\LOCAL\\SKERRIWIND//"}) {
    EXPECT_EQ(instanceName(same), name) << same;
  }
  // Near misses: a longer sibling folder, another drive, another user's folder and a bare drive
  // root.
  for (const std::string other :
       {"C:\\Users\\Ana\\AppData\\Local\\Skerriwind2", "D:\\Users\\Ana\\AppData\\Local\\Skerriwind",
        "C:\\Users\\Bo\\AppData\\Local\\Skerriwind", "C:\\"}) {
    EXPECT_NE(instanceName(other), name) << other;
  }
  // Non-ASCII letters fold too: \u00e9 and \u00c9 name the same folder on Windows.
  EXPECT_EQ(instanceName("C:\\Jeux\\\u00e9t\u00e9"), instanceName("C:\\JEUX\\\u00c9T\u00c9"));
  // The long-path prefix names the same folder.
  EXPECT_EQ(instanceName("\\\\?\\C:\\Users\\Ana\\AppData\\Local\\Skerriwind"), name);
  // A network path in its long form, with "unc" in lower case, equals the plain form with two
  // leading backslashes.
  EXPECT_EQ(instanceName("\\\\?\\unc\\host\\share\\Skerriwind"),
            instanceName("\\\\host\\share\\Skerriwind"));
  // The number of leading backslashes matters: two begin a network path and one does not, so they
  // must not be folded together as those at the end are.
  EXPECT_NE(instanceName("\\\\host\\share\\Skerriwind"), instanceName("\\host\\share\\Skerriwind"));
}

TEST(OneWindow, TheRootFolderIdentityNamesTheInstallation) {
  const std::string name = instanceName(0x1234abcdu, 0x0005000000001f2aull);
  // Both numbers are written in hexadecimal with leading zeros, 8 and 16 digits wide, so
  // 0x5000000001f2a appears as 0005000000001f2a. The "id." part sets these names apart from those
  // made from a path.
  EXPECT_EQ(name, "SkerriwindLauncher.id.1234abcd.0005000000001f2a");
  EXPECT_NE(instanceName(0x1234abcdu, 0x0005000000001f2bull), name) << "another folder";
  EXPECT_NE(instanceName(0x1234abceu, 0x0005000000001f2aull), name) << "another volume";
  // Never the name of a path.
  EXPECT_NE(instanceName(0, 0), instanceName(std::string_view("")));
}

// ---- taskbar ----

TEST(Taskbar, StateTable) {
  // Wrapped in a prefix, so the state has to be recognised through the wrapping: a cancellation
  // shows as paused, not as an error.
  const Error cancelled = Error::wrap("update: ", cancelledError());
  const Error failed = Error::text("manifest HTTP 500");
  struct row {
    const char* name;
    progressView progress;
    std::optional<Error> err;
    // The fraction reached before the bar went away. It matters for a cancelled operation, where
    // 0.4 gives 400, while a failure shows 1000 and a success 0 with the same fraction.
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
  // Values are in thousandths and cut rather than rounded: 0.14189 gives 141, not 142. A fraction
  // above one is held at 1000, and a negative one means indeterminate with the value 0. While a
  // bar is active, an error from an earlier operation is ignored.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    view v;
    v.progress = r.progress;
    EXPECT_EQ(taskbarFor(v, {"update", r.err}, r.lastFraction), r.want);
  }
}

// Each call compares the new state with the last one sent and stores it when it differs, which is
// why the same call repeated returns false. A change of the value alone, from 1 to 2, is enough to
// send again.
TEST(Taskbar, SendsOnlyChangesAndEverythingAgainAfterAReset) {
  // Differs even from "no progress, 0", so that state still goes out the first time.
  taskbarSent sent = kTaskbarUnsent;
  EXPECT_TRUE(taskbarChanged(sent, {tbpfNoProgress, 0})) << "the first state always goes out";
  EXPECT_FALSE(taskbarChanged(sent, {tbpfNoProgress, 0}));
  EXPECT_TRUE(taskbarChanged(sent, {tbpfNormal, 1}));
  EXPECT_FALSE(taskbarChanged(sent, {tbpfNormal, 1}));
  EXPECT_TRUE(taskbarChanged(sent, {tbpfNormal, 2}));
  sent = kTaskbarUnsent;  // a re-created taskbar button
  EXPECT_TRUE(taskbarChanged(sent, {tbpfNormal, 2}));
  // Normal, error and paused come with a value; the other two states are complete without one.
  EXPECT_FALSE(taskbarHasValue(tbpfNoProgress));
  EXPECT_FALSE(taskbarHasValue(tbpfIndeterminate));
  EXPECT_TRUE(taskbarHasValue(tbpfNormal));
  EXPECT_TRUE(taskbarHasValue(tbpfError));
  EXPECT_TRUE(taskbarHasValue(tbpfPaused));
}

// A default view and a bar with a known fraction stand still. The indeterminate bar moves unless
// the second argument is true, which turns motion off.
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
  // The values fit a period of 1,800,000,000: 900,000,000 is half of it, and 2,250,000,000 is one
  // period plus 450,000,000, a quarter. One unit before the end of the second period the phase
  // must still be below 1.
  EXPECT_NEAR(animationPhase(2'250'000'000LL), 0.25, 1e-12);
  EXPECT_LT(animationPhase(3'599'999'999LL), 1.0);
}

}  // namespace
}  // namespace sk::launcher
