/*
 * Builds a fixed list of named models, one for each window state to be drawn. Two helpers give the
 * starting points, a configured machine with nothing installed and one with 1.4.2 installed;
 * windowStates copies one of these, changes the fields that matter and stores a copy. Several
 * states are copied from the same update model, so a change to it shows in each of them.
 */
#include "tools/uishot/states.h"

#include "common/context.h"
#include "launcher/ui_windows/controls.h"

namespace sk::uishot {
namespace {

using launcher::model;

model fresh() {
  model m;
  m.channel = "stable";
  m.configured = true;
  m.root = "C:\\Users\\ana\\AppData\\Local\\Skerriwind";
  return m;
}

model installed() {
  model m = fresh();
  m.installed.Version = "1.4.2";
  m.installed.Previous = "1.4.1";
  m.installed.Channel = "stable";
  m.installed.Executable = "Skerriwind.exe";
  m.installed.Directory = "release-42";
  m.installed.PreviousDirectory = "release-41";
  m.installed.Sequence = 42;
  return m;
}

// The fourth field stays false here; the checking state below sets it and the fifth to true.
launcher::checkState checked(std::string status, std::string latest) {
  return {std::move(status), std::move(latest), std::nullopt, false};
}

}  // namespace

std::vector<windowState> windowStates() {
  std::vector<windowState> out;

  model notInstalled = fresh();
  notInstalled.check = checked("available", "1.5.0");
  out.push_back({"not-installed", notInstalled});

  model update = installed();
  update.check = checked("available", "1.5.0");
  out.push_back({"update-available", update});

  // Phase is spelled out as 0 because the fields are positional: hot and focused come after it.
  out.push_back({"update-hover", update, 0, launcher::idPrimary, launcher::idPrimary});

  model downloading = update;
  downloading.op = "update";
  downloading.downloading = true;
  // A resumed update: what the cache held counts from the start.
  downloading.progress = {"download", "", 14'800'000, 87'000'000, 20'000'000};
  out.push_back({"downloading", downloading});

  // op is left alone: the outcome sits in last, and only its error value sets this state apart
  // from the failed one.
  model paused = update;
  paused.last = {"update", cancelledError()};
  out.push_back({"paused", paused});

  // Unlike the downloading state, this one sets op alone; 0.45 holds the indeterminate bar at a
  // fixed point of its animation.
  model verifying = update;
  verifying.op = "update";
  out.push_back({"verifying", verifying, 0.45});

  model failed = update;
  failed.last = {"update", Error::text("release signature is invalid")};
  out.push_back({"failed", failed});

  model ready = installed();
  ready.check = checked("current", "1.4.2");
  out.push_back({"ready", ready});

  model checking = installed();
  checking.check = {"", "", std::nullopt, true, true};
  out.push_back({"checking", checking});

  model beta = installed();
  beta.channel = "beta";
  beta.check = checked("available", "1.6.0-beta.2");
  out.push_back({"beta-available", beta});

  // Versions of the longest length a release may have: labels end in an ellipsis at the
  // right edge, and a raw error longer than its two lines is cut the same way.
  const auto longVersion = [](std::string v) {
    while (v.size() < 96) v += "-NORTHERN";
    // Each round adds nine characters, so the loop can overshoot: a 32-character version grows to
    // 95, then 104, and is cut back to 96.
    v.resize(96);
    return v;
  };
  model longVersions = installed();
  longVersions.installed.Version = longVersion("1.0.2-RELEASE-CANDIDATE.20261216");
  longVersions.installed.Previous = longVersion("1.0.1-RELEASE-CANDIDATE.20261120");
  longVersions.check = checked("available", longVersion("1.0.3-RELEASE-CANDIDATE.20261231"));
  out.push_back({"long-versions", longVersions});

  model longError = longVersions;
  longError.last = {"update", Error::text("GET https://releases.example.com/skerriwind/chunks/"
                                          "5f3a9c0e: TLS handshake failed: the certificate "
                                          "chain ends in an authority this PC does not trust "
                                          "(CERT_E_UNTRUSTEDROOT 0x800B0109), after 3 attempts "
                                          "over 61 s")};
  out.push_back({"long-error", longError});
  return out;
}

}  // namespace sk::uishot
