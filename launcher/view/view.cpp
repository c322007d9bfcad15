#include "launcher/view/view.h"

#include <cstdio>

#include "common/text.h"
#include "release/updater/failures.h"

namespace sk::launcher {

namespace {

// Unicode White_Space, as the trimming of product names understands it.
bool isSpace(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = decodeUtf8(s, i);
    const std::size_t len = cp ? cp->length : 1;  // an ill-formed byte is not space
    if (!cp || !isSpace(cp->value)) {
      if (begin == s.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view{};
}

// The verb of a finished operation, as buttons and messages name it.
std::string verbOf(std::string_view action) {
  if (action == "install") return "Install";
  if (action == "update") return "Update";
  if (action == "repair") return "Repair";
  if (action == "launch") return "Play";
  return {};
}

std::string pastOf(std::string_view action) {
  if (action == "install") return "Installed";
  if (action == "update") return "Updated";
  if (action == "repair") return "Repaired";
  if (action == "rollback") return "Rolled back";
  return {};
}

std::string errorText(const std::optional<Error>& err) { return err ? err->message() : std::string(); }

constexpr std::string_view kSeparator = " \u00B7 ";

}  // namespace

std::string channelName(std::string_view channel) { return channel == "beta" ? "Beta" : "Stable"; }

std::string product(std::string_view version) {
  const std::string_view v = trimSpace(version);
  return v.empty() ? std::string("Skerriwind") : "Skerriwind " + std::string(v);
}

std::string megabytes(std::int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1000000.0);
  return buf;
}

std::int64_t bytesLeft(const updater::Progress& p) {
  const std::int64_t done = p.HeldBytes + p.DownloadedBytes;
  return done >= p.TotalBytes ? 0 : p.TotalBytes - done;
}

double downloadFraction(const updater::Progress& p) {
  if (p.TotalBytes <= 0) return -1;
  // A chunk downloaded again (a damaged cache entry) can carry the count past the total.
  return static_cast<double>(p.TotalBytes - bytesLeft(p)) / static_cast<double>(p.TotalBytes);
}

bool notPublished(const Error& err) {
  return err.message().find(std::string(updater::failures::kManifestHttp) + " 404") !=
         std::string::npos;
}

bool notPublished(const std::optional<Error>& err) { return err && notPublished(*err); }

struct view model::view() const {
  struct view v;
  const std::string& V = installed.Version;
  const std::string Ch = channelName(channel);

  // Step 0: derived values.
  const bool isInstalled = !V.empty();
  const bool onChannel = isInstalled && installed.Channel == channel;
  const bool idle = op.empty();
  const bool ready = idle && !launched;
  const bool usable = ready && configured;
  const std::string latest =
      (check.status == "current" || check.status == "available") ? check.latest : std::string();
  const bool missing = check.status == "failed" && notPublished(check.err);
  const bool checking = check.status == "running";

  // Step 1: the channel and tool commands.
  v.stable = {"Stable", "Stable channel", "channel:stable", true, ready};
  v.beta = {"Beta", "Beta channel", "channel:beta", true, ready};
  v.check = {std::string(checking ? kCheckingLabel : kCheckLabel), std::string(kCheckLabel),
             "check", onChannel, usable && !checking};
  v.repair = {"Repair", "Repair game files", "repair", onChannel, usable};
  // The previous version may be the older or (after a rollback) the newer one: the label says
  // neither. A previous version whose files a rollback found changed is not offered.
  if (isInstalled && !installed.PreviousDirectory.empty() &&
      installed.PreviousDirectory != damagedPrevious) {
    std::string label = "Switch back";
    if (!installed.Previous.empty()) label += " to " + installed.Previous;
    v.rollback = {label, label, "rollback", true, usable, installed.Previous};
  }
  (channel == "beta" ? v.beta : v.stable).name += ", selected";

  // Step 2: the main state.
  const std::string S = channelName(installed.Channel) + " " + V;
  if (onChannel && check.status == "available" && !check.latest.empty()) {
    v.eyebrow = "Update available";
    v.headline = product(check.latest);
    v.detail = "You have " + V + ". Only changed data downloads, and " + V +
               " stays playable until the update is verified.";
    v.primary = {"Update", "Update to " + check.latest, "update", true, usable};
    v.secondary = {"Play " + V, "Play " + V, "launch", true, usable, V};
  } else if (onChannel) {
    v.eyebrow = "Ready";
    v.headline = product(V);
    v.detail = Ch + " channel";
    if (check.status == "failed") {
      v.detail += std::string(kSeparator) + "couldn't check for updates";
      if (check.manual) {
        v.tone = toneWarn;
        v.code = errorText(check.err);
      }
    } else if (check.status == "current") {
      v.detail += std::string(kSeparator) + "up to date";
    } else if (checking) {
      v.detail += std::string(kSeparator) + "checking for updates\u2026";
    }
    v.primary = {"Play", "Play", "launch", true, usable};
  } else if (isInstalled) {
    v.eyebrow = Ch + " channel";
    v.headline = product(latest);
    v.detail = "You have " + S + ". " + Ch + " downloads beside it and becomes active once verified.";
    v.primary = {"Switch to " + Ch, "Switch to the " + Ch + " channel", "update", true, usable};
    v.secondary = {"Play " + S, "Play " + S, "launch-installed", true, usable, V};
    if (missing) {
      v.headline = "No " + Ch + " release yet";
      v.detail = "Nothing is published on the " + Ch + " channel. " + S + " stays installed.";
      v.primary.enabled = false;
    } else if (check.status == "failed") {
      v.tone = toneWarn;
      v.detail = "Couldn't reach the release server to find the " + Ch + " release. " + S +
                 " is still ready to play.";
    }
  } else {
    v.eyebrow = "Not installed";
    v.headline = product(latest);
    v.detail = "Installs the signed " + Ch +
               " release for this Windows account. No administrator access needed.";
    v.code = root;
    v.primary = {"Install", "Install Skerriwind", "install", true, usable};
    if (missing) {
      v.headline = "No " + Ch + " release yet";
      v.detail = "Nothing is published on the " + Ch +
                 " channel. Choose Stable to install the current release.";
      v.primary.enabled = false;
    } else if (check.status == "failed") {
      v.tone = toneWarn;
      v.detail = "The release server isn't answering right now. Check your connection, then install.";
      v.code = errorText(check.err);
    }
  }

  // The update the primary offers is the previous version itself: one button for it is enough.
  if (v.primary.action == "update" && !latest.empty() && latest == installed.Previous) {
    v.rollback = {};
  }

  // Step 3: no valid configuration.
  if (!configured) {
    v.tone = toneWarn;
    v.eyebrow = "Downloads unavailable";
    v.detail =
        "This launcher build has no approved release server or signing key, so it can't download "
        "or verify the game.";
    v.code = configErr;
    v.secondary = {};
  }

  // Step 4: the last outcome.
  if (idle) {
    if (last.err) {
      const std::string verb = asciiLower(verbOf(last.action));
      if (last.err->is(ErrorKind::Cancelled) && last.action == "repair") {
        // A repair builds a fresh copy beside the installed one: stopping it changed nothing.
        v.tone = toneWarn;
        v.eyebrow = "Repair stopped";
        v.detail =
            "The installed files are as they were. Verified chunks are kept, so Repair again "
            "fetches only what is missing.";
        v.code.clear();
      } else if (last.err->is(ErrorKind::Cancelled)) {
        v.tone = toneWarn;
        v.eyebrow = "Paused";
        v.detail =
            "Verified downloads are kept on this PC, so resuming continues where the download "
            "stopped.";
        v.code.clear();
        if (v.primary.action == last.action) {
          v.primary.label = "Resume";
          v.primary.name = "Resume " + verb;
        }
      } else {
        description d = describe(last.action, *last.err, Ch);
        v.eyebrow = std::move(d.title);
        v.headline = std::move(d.headline);
        v.detail = std::move(d.advice);
        v.tone = toneBad;
        v.code = last.err->message();
        if (v.primary.action == last.action && last.action != "launch") {
          v.primary.label = "Try again";
          v.primary.name = "Try " + verb + " again";
        }
      }
    } else if (configured && v.primary.action == "launch") {
      if (std::string past = pastOf(last.action); !past.empty()) v.eyebrow = std::move(past);
    }
  }

  // Step 5: the game has been started.
  if (launched) {
    v.tone = toneAccent;
    v.eyebrow = "Starting";
    v.headline = product(V);
    v.detail = "The game is opening. This window closes by itself.";
    v.code.clear();
    v.primary = {"Play", "Play", "launch", true, false};
    v.secondary = {};
  }

  // Step 6: a running operation.
  if (!op.empty()) busy(v, latest);
  return v;
}

}  // namespace sk::launcher
