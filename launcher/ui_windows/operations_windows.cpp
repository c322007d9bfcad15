// Commands, operations and update checks: the rules of operations.h applied on the window
// thread, with perform running on worker threads that hand results back through `updates`.
#include <mutex>
#include <thread>

#include "launcher/main/dispatch.h"
#include "launcher/ui_windows/operations.h"
#include "launcher/ui_windows/window_internal.h"

namespace sk::launcher {
namespace {

// Marks the worker as ended on every way out.
struct workerDone {
  waitGroup& wg;
  ~workerDone() { wg.done(); }
};

std::optional<Error> errorOf(const Result<result>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Runs one operation (and with -resume-update the launch after a successful update).
void operationWorker(ui* u, Context op, options copy) {
  workerDone done{u->wg};
  std::string action = copy.action;
  // Progress is offered without waiting: a full queue drops the report, and the next one
  // corrects the bar since reports carry absolute counts.
  auto progress = [u, action](updater::Progress p) {
    if (u->updates.tryPush([action, p](ui& w) { applyProgress(w.m, action, p); })) u->wake();
  };
  // Retries are told like progress: offered without waiting.
  auto retries = [u, action](const updater::RetryNotice& n) {
    if (u->updates.tryPush([action, n](ui& w) { applyRetry(w.m, w.checkSeq, action, 0, n); })) {
      u->wake();
    }
  };
  std::optional<Error> err = errorOf(perform(op, progress, copy, retries));
  if (!err && copy.startUpdate && action == "update") {
    const updater::State updated = readInstalled(copy.root);
    u->post([updated](ui& w) {
      w.m.op = "launch";
      w.m.installed = updated;
    });
    copy.action = action = "launch";
    err = errorOf(perform(op, {}, copy));
  }
  const updater::State state = readInstalled(copy.root);
  u->post([action, err, state](ui& w) { w.finish(action, err, state); });
  op.cancel();
}

// Runs one update check under the window's root context. A check the player asked for gives up
// sooner on a connection that fails again (manualCheckGivesUp): its own context is cancelled
// and the failure that made it give up stands.
void checkWorker(ui* u, std::int64_t number, bool manual, options copy) {
  workerDone done{u->wg};
  const Context check = u->ctx.child();
  std::mutex mutex;
  int failures = 0;
  std::optional<Error> gaveUp;
  auto retries = [&, u, number](const updater::RetryNotice& n) {
    {
      std::lock_guard lock(mutex);
      if (manual && manualCheckGivesUp(n, ++failures)) {
        if (!gaveUp) gaveUp = n.Cause;
        check.cancel();
        return;
      }
    }
    if (u->updates.tryPush([number, n](ui& w) { applyRetry(w.m, w.checkSeq, "check", number, n); })) {
      u->wake();
    }
  };
  auto r = perform(check, {}, copy, retries);
  check.cancel();
  std::string status, latest;
  std::optional<Error> err;
  if (r) {
    status = r->Status;
    latest = r->Latest;
  } else {
    std::lock_guard lock(mutex);
    err = gaveUp && !u->ctx.done() ? *gaveUp : r.error();
  }
  u->post([=](ui& w) {
    if (applyCheck(w.m, w.checkSeq, number, manual, status, latest, err)) {
      w.checkedAt = std::chrono::steady_clock::now();
    }
  });
}

}  // namespace

void ui::activate(const std::string& name) {
  // A command of the user's own: the focus no longer goes back to a control it left earlier.
  focusReturn = {};
  const activation a = classify(m, name);
  switch (a.kind) {
    case activation::nothing:
      return;
    case activation::cancelling:
      // Acknowledged at once (the button disabled, the bar stopped); the operation ends when
      // the updater notices, and finish then shows the outcome.
      if (!opCancel || !requestCancel(m)) return;
      opCancel();
      refresh();
      return;
    case activation::switching:
      if (!switchChannel(m, checkSeq, a.channel)) return;
      startCheck(false);
      refresh();
      return;
    case activation::checking:
      m.last = {};
      startCheck(true);
      return;
    case activation::starting:
      start(a.action, a.channel);
      return;
  }
}

void ui::start(const std::string& action, const std::string& channel) {
  if (!beginOperation(m, checkSeq, action)) return;
  const Context op = ctx.child();
  opCancel = [op] { op.cancel(); };
  options copy = o;
  copy.action = action;
  copy.channel = channel;
  wg.add();
  std::thread(operationWorker, this, op, std::move(copy)).detach();
  refresh();
}

void ui::finish(const std::string& action, const std::optional<Error>& err,
                const updater::State& state) {
  opCancel = nullptr;
  const followUp next = endOperation(m, lastFraction, action, err, state);
  // A successful install, update or repair found the newest release on its way.
  if (!err && (action == "install" || action == "update" || action == "repair")) {
    checkedAt = std::chrono::steady_clock::now();
  }
  switch (next) {
    case followUp::closeSoon:
      SetTimer(hwnd, timerClose, 1800, nullptr);
      break;
    case followUp::checkAgain:
      startCheck(false);
      break;
    case followUp::none:
      break;
  }
}

void ui::startCheck(bool manual) {
  const auto number = beginCheck(m, checkSeq, manual);
  if (!number) return;
  options copy = o;
  copy.action = "check";
  copy.channel = m.channel;
  wg.add();
  std::thread(checkWorker, this, *number, manual, std::move(copy)).detach();
  refresh();
}

void ui::broughtForward() {
  if (recheckWhenBroughtForward(m, checkedAt, std::chrono::steady_clock::now())) {
    startCheck(false);
  }
}

void ui::post(std::function<void(ui&)> closure) {
  if (updates.push(std::move(closure), ctx)) wake();
}

void ui::wake() {
  if (wakePending.exchange(true)) return;
  // A message that cannot be posted must not leave the flag set: the next hand-over tries again.
  if (!PostMessageW(hwnd, msgUpdate, 0, 0)) wakePending = false;
}

}  // namespace sk::launcher
