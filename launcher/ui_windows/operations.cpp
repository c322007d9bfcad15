/*
 * Moves the window's model from one state to the next as commands, worker reports and results come
 * in. m.op names the running operation and is empty when idle, which decides what else may start.
 * An operation runs from beginOperation through applyProgress and applyRetry to endOperation; a
 * check runs from beginCheck through applyRetry to applyCheck. Starting either raises the caller's
 * checkSeq, so an overtaken check is known by its old number.
 */
#include "launcher/ui_windows/operations.h"

namespace sk::launcher {

// Fixed names are tested first, and any other name is taken as an action to start on the selected
// channel. "channel:beta" gives switching with channel "beta".
activation classify(const model& m, const std::string& name) {
  if (m.launched || name.empty()) return {};
  if (name == "cancel") return {activation::cancelling, {}, {}};
  static const std::string kChannel = "channel:";
  if (name.starts_with(kChannel)) return {activation::switching, {}, name.substr(kChannel.size())};
  if (name == "check") return {activation::checking, {}, {}};
  // Runs on the channel of the installed release, which may differ from the selected one.
  if (name == "launch-installed") return {activation::starting, "launch", m.installed.Channel};
  return {activation::starting, name, m.channel};
}

bool switchChannel(model& m, std::int64_t& checkSeq, const std::string& channel) {
  if (!m.op.empty() || channel == m.channel) return false;
  m.channel = channel;
  m.last = {};
  m.check = {};
  ++checkSeq;
  return true;
}

bool beginOperation(model& m, std::int64_t& checkSeq, const std::string& action) {
  if (!m.op.empty() || m.launched) return false;
  ++checkSeq;
  // The raised checkSeq makes applyCheck drop the result of a check still under way, so its
  // running mark has to be cleared here.
  m.check.running = false;
  m.op = action;
  m.retrying.reset();
  m.last = {};
  m.progress = {};
  m.downloading = false;
  m.cancelling = false;
  return true;
}

bool requestCancel(model& m) {
  // Rollback and launch offer no Cancel: they are not cancelled from the window.
  if (m.op.empty() || m.cancelling || m.op == "rollback" || m.op == "launch") return false;
  // m.op stays set until endOperation, so nothing else can start while the worker winds down.
  m.cancelling = true;
  return true;
}

followUp endOperation(model& m, double& lastFraction, const std::string& action,
                      const std::optional<Error>& err, const updater::State& state) {
  m.op.clear();
  m.cancelling = false;
  m.retrying.reset();
  m.installed = state;
  m.last = {action, err};
  if (err && previousDamaged(action, *err)) m.damagedPrevious = state.PreviousDirectory;
  if (m.downloading && m.progress.TotalBytes > 0) lastFraction = downloadFraction(m.progress);
  // A failure leaves the channel and the check's findings as they were.
  if (err) return followUp::none;
  if (action == "launch") {
    m.launched = true;
    return followUp::closeSoon;
  }
  if (action == "install" || action == "update" || action == "repair") {
    m.channel = state.Channel;
    // The version just installed counts as the latest, so no new check is asked for.
    m.check = {"current", state.Version, std::nullopt, false};
    return followUp::none;
  }
  if (action == "rollback") {
    m.channel = state.Channel;
    m.check = {};
    return followUp::checkAgain;
  }
  return followUp::none;
}

std::optional<std::int64_t> beginCheck(model& m, std::int64_t& checkSeq, bool manual) {
  if (!m.configured || !m.op.empty() || m.launched) return std::nullopt;
  const std::int64_t number = ++checkSeq;
  m.check.running = true;
  m.check.manual = manual;
  m.retrying.reset();
  return number;
}

bool applyCheck(model& m, std::int64_t checkSeq, std::int64_t number, bool manual,
                const std::string& status, const std::string& latest,
                const std::optional<Error>& err) {
  // A check numbered 4 is dropped once a channel switch has raised checkSeq to 5.
  if (checkSeq != number) return false;
  m.retrying.reset();
  if (err) {
    m.check = {"failed", {}, err, manual};
  } else {
    m.check = {status, latest, std::nullopt, manual};
  }
  return true;
}

bool recheckWhenBroughtForward(const model& m,
                               std::optional<std::chrono::steady_clock::time_point> checkedAt,
                               std::chrono::steady_clock::time_point now) {
  if (!m.configured || !m.op.empty() || m.launched || m.check.running) return false;
  // The missing time is tested first, so checkedAt is read only when it holds a value.
  return !checkedAt || m.check.status == "failed" || now - *checkedAt >= kRecheckAfter;
}

retryState retryOf(const updater::RetryNotice& notice) {
  const Error& cause = notice.Cause;
  const bool connection = cause.is(ErrorKind::Network) || cause.is(ErrorKind::HttpRequest) ||
                          cause.is(ErrorKind::Deadline);
  const auto ms = notice.Wait.count();
  // Rounds up to whole seconds: 1 ms gives 1, 1000 ms gives 1 and 1001 ms gives 2.
  return {!connection, static_cast<int>((ms + 999) / 1000)};
}

void applyRetry(model& m, std::int64_t checkSeq, const std::string& action, std::int64_t number,
                const updater::RetryNotice& notice) {
  // Only a check is matched by number; an operation is matched by its name.
  if (action == "check") {
    if (!m.check.running || checkSeq != number) return;
  } else if (m.op != action || m.cancelling) {
    return;
  }
  m.retrying = retryOf(notice);
}

bool manualCheckGivesUp(const updater::RetryNotice& notice, int failures) {
  return !retryOf(notice).busy && failures >= 2;
}

void applyProgress(model& m, const std::string& action, const updater::Progress& p) {
  if (m.op != action || m.cancelling) return;
  // Bytes arrive again: nothing waits for the server any more.
  if (p.DownloadedBytes > m.progress.DownloadedBytes || p.Phase != "download") m.retrying.reset();
  // Stored after the comparison above, which needs the previous byte count.
  m.progress = p;
  // Stays set through later phases until the next beginOperation, because endOperation reads it to
  // record lastFraction.
  if (p.Phase == "download") m.downloading = true;
}

}  // namespace sk::launcher
