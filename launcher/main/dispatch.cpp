/*
 * Runs one command line action and formats what it prints. perform builds the updater
 * configuration, reads the installed state, then hands over to checkAction, transactionAction or
 * launch and fills in the result. Results and JSON errors go to standard output, while progress,
 * retries and plain errors go to standard error, so a script can read the outcome alone.
 * readChannel and defaultRoot supply the values that the options leave open.
 */
#include "launcher/main/dispatch.h"

#include <algorithm>
#include <cstdlib>

#include "common/text.h"
#include "launcher/main/actions.h"
#include "launcher/main/release_config.h"
#include "release/updater/formats/json.h"
#include "release/updater/net/http.h"
#include "release/updater/platform/platform.h"

namespace sk::launcher {

std::string resultJson(const result& r) { return json::encode(r); }

Result<result> perform(const Context& context, const updater::ProgressFn& progress,
                       const options& o, const updater::RetryFn& retries) {
  auto cfg = config(o);
  if (!cfg) return fail(cfg.error());
  // Set before any action runs, so that its requests are covered from the first one.
  if (retries && cfg->Client) cfg->Client->onRetry(retries);

  result r;
  r.Channel = o.channel;
  const auto installed = updater::readStatus(*cfg);  // a failure here is not an error
  r.Current = installed.state.Version;

  updater::State state;
  if (o.action == "check") {
    // Returns here because the shared ending would replace the check's status with "ready".
    return checkAction(context, *cfg, installed.state, std::move(r));
  } else if (o.action == "install" || o.action == "update" || o.action == "repair" ||
             o.action == "rollback") {
    auto done = transactionAction(o.action, context, *cfg, progress);
    if (!done) return fail(done.error());
    state = std::move(*done);
  } else if (o.action == "launch") {
    // Unlike the tolerant read above, launching requires a readable installed state.
    auto current = updater::Status(*cfg);
    if (!current) return fail(current.error());
    // With stable installed and -channel beta this refuses to start the game rather than silently
    // running the other channel.
    if (current->Channel != o.channel) {
      return fail("selected channel is not installed; choose Update first");
    }
    if (auto started = launch(*current, o); !started) return fail(started.error());
    state = std::move(*current);
  } else {
    return fail("unknown action " + quote(o.action));
  }

  // Reached by the transactions and launch. Channel now comes from the installed state, replacing
  // the requested one set earlier.
  r.Status = "ready";
  r.Current = state.Version;
  r.Latest = state.Version;
  r.Channel = state.Channel;
  r.Message = o.action == "launch" ? "Skerriwind launched." : "Skerriwind " + state.Version + " is ready.";
  return r;
}

Result<void> launch(const updater::State& state, const options& o) {
  auto self = platform::selfPath();
  if (!self) return fail(self.error());
  const std::vector<std::string> args{"--", "--skerriwind-launcher=" + *self,
                                      "--skerriwind-version=" + state.Version,
                                      "--skerriwind-channel=" + o.channel};
  // The game starts with its executable's folder as working directory.
  const auto dir = platform::fromPath(platform::toPath(state.Executable).parent_path());
  return platform::startDetached(state.Executable, args, dir);
}

std::string defaultRoot() {
  std::string base = platform::getEnv("LOCALAPPDATA");
  if (base.empty()) base = platform::userCacheDir();
  // Last resort: a relative path, which depends on the working directory.
  if (base.empty()) return "Skerriwind";
  return platform::fromPath(platform::toPath(base) / "Skerriwind");
}

std::string readChannel(const std::string& root) {
  updater::Config c;
  c.Root = root;
  auto state = updater::Status(c);
  // A failed read gives "stable" as well, so the result is one of two known names.
  return state && state->Channel == "beta" ? "beta" : "stable";
}

std::string progressLine(const updater::Progress& p) {
  char numbers[96];
  // With 12 MB held and 80 MB downloaded of 87 MB, the sum of 92 is shown as 87.0 / 87.0. A
  // megabyte is 1,000,000 bytes here.
  const std::int64_t onThisPC = std::min(p.HeldBytes + p.DownloadedBytes, p.TotalBytes);
  std::snprintf(numbers, sizeof numbers, ": %.1f / %.1f MB",
                static_cast<double>(onThisPC) / 1000000.0,
                static_cast<double>(p.TotalBytes) / 1000000.0);
  return p.Phase + " " + p.Path + numbers;
}

updater::ProgressFn progressPrinter(const options& o) {
  // Copies the flag so that the callback does not depend on the lifetime of o.
  const bool quiet = o.json;
  return [quiet](updater::Progress p) {
    if (quiet) return;
    const std::string line = progressLine(p) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

updater::RetryFn retryPrinter(const options& o) {
  const bool quiet = o.json;
  return [quiet](const updater::RetryNotice& notice) {
    if (quiet) return;
    const std::string line = updater::retryLine(notice) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

void printFatal(const Error& error, const options& o, std::FILE* out, std::FILE* err) {
  // The JSON error uses the same record and stream as a success, with Current and Latest left
  // empty, so a reader parses one format.
  if (o.json) {
    result r;
    r.Status = "error";
    r.Channel = o.channel;
    r.Message = error.message();
    const std::string line = resultJson(r) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  } else {
    const std::string line = error.message() + "\n";
    std::fwrite(line.data(), 1, line.size(), err);
    std::fflush(err);
  }
}

void fatal(const Error& error, const options& o) {
  printFatal(error, o, stdout, stderr);
  // std::exit does not run the destructors of local objects in the callers.
  std::exit(1);
}

}  // namespace sk::launcher
