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

std::string retryText(const retryState& r) {
  std::string text = r.busy ? "The release server is busy" : "No connection";
  text += " \u2014 trying again";
  if (r.seconds > 0) return text + " in " + std::to_string(r.seconds) + " s";
  return text + "\u2026";
}

bool notPublished(const Error& err) {
  return err.message().find(std::string(updater::failures::kManifestHttp) + " 404") !=
         std::string::npos;
}

bool notPublished(const std::optional<Error>& err) { return err && notPublished(*err); }

namespace {

// What the steps of the view read from the model besides its fields.
struct facts {
  bool isInstalled = false;
  bool onChannel = false;  // installed, and from the selected channel
  bool idle = false;
  bool ready = false;   // idle and the game not started
  bool usable = false;  // ready and configured
  bool missing = false;   // the check found nothing published on the channel
  bool checking = false;
  std::string latest;  // the checked newest version, or empty
  std::string Ch;      // the selected channel's name
  std::string S;       // the installed channel's name and version
};

facts factsOf(const model& m) {
  facts f;
  f.isInstalled = !m.installed.Version.empty();
  f.onChannel = f.isInstalled && m.installed.Channel == m.channel;
  f.idle = m.op.empty();
  f.ready = f.idle && !m.launched;
  f.usable = f.ready && m.configured;
  f.latest = (m.check.status == "current" || m.check.status == "available") ? m.check.latest
                                                                             : std::string();
  f.missing = m.check.status == "failed" && notPublished(m.check.err);
  f.checking = m.check.running;
  f.Ch = channelName(m.channel);
  f.S = channelName(m.installed.Channel) + " " + m.installed.Version;
  return f;
}

// The channel and tool commands.
void addCommands(struct view& v, const model& m, const facts& f) {
  const updater::State& installed = m.installed;
  v.stable = {"Stable", "Stable channel", "channel:stable", true, f.ready};
  v.beta = {"Beta", "Beta channel", "channel:beta", true, f.ready};
  v.check = {std::string(f.checking ? kCheckingLabel : kCheckLabel), std::string(kCheckLabel),
             "check", f.onChannel, f.usable && !f.checking};
  v.repair = {"Repair", "Repair game files", "repair", f.onChannel, f.usable};
  // The previous version may be the older or (after a rollback) the newer one: the label says
  // neither. A previous version whose files a rollback found changed is not offered.
  if (f.isInstalled && !installed.PreviousDirectory.empty() &&
      installed.PreviousDirectory != m.damagedPrevious) {
    std::string label = "Switch back";
    if (!installed.Previous.empty()) label += " to " + installed.Previous;
    v.rollback = {label, label, "rollback", true, f.usable, installed.Previous};
  }
  (m.channel == "beta" ? v.beta : v.stable).name += ", selected";
}

void offerUpdate(struct view& v, const model& m, const facts& f) {
  const std::string& V = m.installed.Version;
  v.eyebrow = "Update available";
  v.headline = product(m.check.latest);
  v.detail = "You have " + V + ". Only changed data downloads, and " + V +
             " stays playable until the update is verified.";
  // While a check runs the offer stays, but it is not taken until the check has ended.
  v.primary = {"Update", "Update to " + m.check.latest, "update", true, f.usable && !f.checking};
  v.secondary = {"Play " + V, "Play " + V, "launch", true, f.usable, V};
}

void readyToPlay(struct view& v, const model& m, const facts& f) {
  v.eyebrow = "Ready";
  v.headline = product(m.installed.Version);
  v.detail = f.Ch + " channel";
  if (f.checking) {
    v.detail += std::string(kSeparator) + "checking for updates\u2026";
  } else if (m.check.status == "failed") {
    v.detail += std::string(kSeparator) + "couldn't check for updates";
    if (m.check.manual) {
      v.tone = toneWarn;
      v.code = errorText(m.check.err);
    }
  } else if (m.check.status == "current") {
    v.detail += std::string(kSeparator) + "up to date";
  }
  v.primary = {"Play", "Play", "launch", true, f.usable};
}

void otherChannel(struct view& v, const model& m, const facts& f) {
  const std::string& Ch = f.Ch;
  const std::string& S = f.S;
  v.eyebrow = Ch + " channel";
  v.headline = product(f.latest);
  v.detail = "You have " + S + ". " + Ch + " downloads beside it and becomes active once verified.";
  v.primary = {"Switch to " + Ch, "Switch to the " + Ch + " channel", "update", true,
               f.usable && !f.checking};
  v.secondary = {"Play " + S, "Play " + S, "launch-installed", true, f.usable,
                 m.installed.Version};
  if (f.missing) {
    v.headline = "No " + Ch + " release yet";
    v.detail = "Nothing is published on the " + Ch + " channel. " + S + " stays installed.";
    v.primary.enabled = false;
  } else if (m.check.status == "failed") {
    v.tone = toneWarn;
    v.detail = "Couldn't reach the release server to find the " + Ch + " release. " + S +
               " is still ready to play.";
  }
}

void notInstalled(struct view& v, const model& m, const facts& f) {
  const std::string& Ch = f.Ch;
  v.eyebrow = "Not installed";
  v.headline = product(f.latest);
  v.detail = "Installs the signed " + Ch +
             " release for this Windows account. No administrator access needed.";
  v.code = m.root;
  v.primary = {"Install", "Install Skerriwind", "install", true, f.usable};
  if (f.missing) {
    v.headline = "No " + Ch + " release yet";
    v.detail = "Nothing is published on the " + Ch +
               " channel. Choose Stable to install the current release.";
    v.primary.enabled = false;
  } else if (m.check.status == "failed") {
    v.tone = toneWarn;
    v.detail = "The release server isn't answering right now. Check your connection, then install.";
    v.code = errorText(m.check.err);
  }
}

// The main state: what is installed against what the channel offers.
void mainState(struct view& v, const model& m, const facts& f) {
  if (f.onChannel && m.check.status == "available" && !m.check.latest.empty()) {
    offerUpdate(v, m, f);
  } else if (f.onChannel) {
    readyToPlay(v, m, f);
  } else if (f.isInstalled) {
    otherChannel(v, m, f);
  } else {
    notInstalled(v, m, f);
  }
  // The update the primary offers is the previous version itself: one button for it is enough.
  if (v.primary.action == "update" && !f.latest.empty() && f.latest == m.installed.Previous) {
    v.rollback = {};
  }
}

void withoutConfiguration(struct view& v, const model& m) {
  v.tone = toneWarn;
  v.eyebrow = "Downloads unavailable";
  v.detail =
      "This launcher build has no approved release server or signing key, so it can't download "
      "or verify the game.";
  v.code = m.configErr;
  v.secondary = {};
}

// The last operation failed or was stopped.
void lastFailure(struct view& v, const model& m, const facts& f) {
  const Error& err = *m.last.err;
  const std::string verb = asciiLower(verbOf(m.last.action));
  if (err.is(ErrorKind::Cancelled) && m.last.action == "repair") {
    // A repair builds a fresh copy beside the installed one: stopping it changed nothing.
    v.tone = toneWarn;
    v.eyebrow = "Repair stopped";
    v.detail =
        "The installed files are as they were. Verified chunks are kept, so Repair again "
        "fetches only what is missing.";
    v.code.clear();
  } else if (err.is(ErrorKind::Cancelled)) {
    v.tone = toneWarn;
    v.eyebrow = "Paused";
    v.detail =
        "Verified downloads are kept on this PC, so resuming continues where the download "
        "stopped.";
    v.code.clear();
    if (v.primary.action == m.last.action) {
      v.primary.label = "Resume";
      v.primary.name = "Resume " + verb;
    }
  } else {
    failurePlace at{m.root, std::nullopt};
    if (m.downloading && m.progress.TotalBytes > 0) at.progress = m.progress;
    description d = describe(m.last.action, err, f.Ch, at);
    v.eyebrow = std::move(d.title);
    v.headline = std::move(d.headline);
    v.detail = std::move(d.advice);
    v.tone = toneBad;
    v.code = err.message();
    if (v.primary.action == m.last.action && m.last.action != "launch") {
      v.primary.label = "Try again";
      v.primary.name = "Try " + verb + " again";
    }
  }
}

// The game has been started.
void started(struct view& v, const model& m) {
  v.tone = toneAccent;
  v.eyebrow = "Starting";
  v.headline = product(m.installed.Version);
  v.detail = "The game is opening. This window closes by itself.";
  v.code.clear();
  v.primary = {"Play", "Play", "launch", true, false};
  v.secondary = {};
}

}  // namespace

struct view model::view() const {
  struct view v;
  const facts f = factsOf(*this);
  addCommands(v, *this, f);
  mainState(v, *this, f);
  if (!configured) withoutConfiguration(v, *this);
  if (f.idle && last.err) {
    lastFailure(v, *this, f);
  } else if (f.idle && configured && v.primary.action == "launch") {
    if (std::string past = pastOf(last.action); !past.empty()) v.eyebrow = std::move(past);
  }
  // A check waiting to ask again says so; the view keeps what it showed.
  if (f.checking && retrying) {
    v.detail = f.Ch + " channel" + std::string(kSeparator) + retryText(*retrying);
  }
  if (launched) started(v, *this);
  if (!op.empty()) busy(v, f.latest);
  return v;
}

}  // namespace sk::launcher
