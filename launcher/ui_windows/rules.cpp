/*
 * Decides what the window should do from plain values: the view, a few facts about each control
 * and the ids that hold the focus. Commands and focus are resolved by looking ids up in the
 * caller's control list, and an unknown id leads to no action. The functions keep no state of
 * their own: the focus memory and the last taskbar value belong to the caller, who must pass the
 * same objects on each call. The rest turns a folder's identity into a window name and progress
 * into taskbar values and an animation phase.
 */
#include "launcher/ui_windows/rules.h"

#include <algorithm>
#include <cmath>

#include "launcher/ui_windows/upper.h"

namespace sk::launcher {
namespace {

// Returns null for no id as well as for an unlisted one, so callers test a single result. The
// pointer refers into the caller's span.
const controlFacts* find(std::span<const controlFacts> controls, std::optional<int> id) {
  if (!id) return nullptr;
  for (const auto& c : controls) {
    if (c.id == *id) return &c;
  }
  return nullptr;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string progressText(const progressView& p) {
  if (!p.visible) return {};
  // Trimming removes the joining space when the phase or the amount is empty.
  return trimmed(p.phase + " " + p.amount);
}

// Entries that need no tooltip are returned with an empty text, which makes bindTipTo remove an
// old one. The links are indexed in the order check, repair, rollback.
std::array<tipText, 8> tooltipsFor(const view& v, const shortenedTexts& s) {
  const auto when = [](bool shortened, const std::string& text) {
    return shortened ? text : std::string();
  };
  return {{{idHeadline, when(s.headline, v.headline)},
           {idDetail, when(s.detail, v.detail)},
           {idCode, when(s.code, v.code)},
           {idPrimary, when(s.primary && v.primary.visible, v.primary.label)},
           {idSecondary, when(s.secondary && v.secondary.visible, v.secondary.label)},
           {idCheck, when(s.links[0] && v.check.visible, v.check.label)},
           {idRepair, when(s.links[1] && v.repair.visible, v.repair.label)},
           {idRollback, when(s.links[2] && v.rollback.visible, v.rollback.label)}}};
}

std::string commandAction(unsigned notification, unsigned id, const view& v,
                          std::span<const controlFacts> controls, std::optional<int> focused) {
  if (notification != 0) return {};
  if (id == kIdOk) {
    if (const auto* f = find(controls, focused); f && !f->action.empty() && f->enabled) {
      return f->action;
    }
    return {};
  }
  // Esc acts only while the primary button offers cancelling; it never closes anything otherwise.
  if (id == kIdCancel) return v.primary.action == "cancel" ? "cancel" : std::string();
  if (const auto* c = find(controls, static_cast<int>(id)); c && c->enabled) return c->action;
  return {};
}

std::optional<int> commandSource(unsigned notification, unsigned id,
                                 std::optional<int> focused) {
  if (notification != 0 || id == kIdCancel) return std::nullopt;
  if (id == kIdOk) return focused;
  return static_cast<int>(id);
}

std::optional<int> firstFocus(std::span<const controlFacts> controls) {
  // The order of focusOrder decides, not that of the span.
  for (int id : focusOrder) {
    if (const auto* c = find(controls, id); c && c->shown && c->enabled) return id;
  }
  return std::nullopt;
}

bool focusHolds(std::span<const controlFacts> controls, std::optional<int> focused) {
  const auto* c = find(controls, focused);
  return c && c->shown && c->enabled;
}

// Example: button 5 has the focus and is disabled while waiting. The memory becomes returnTo 5,
// parkedAt none, and the focus moves to the main window. At a later binding that enables 5 again,
// before and now are both none, so the focus returns to 5.
focusMove keepFocusRule(std::span<const controlFacts> controls, std::optional<int> before,
                        std::optional<int> now, focusMemory& memory, bool waiting) {
  // The focus was moved from where it was left: the control it came from is forgotten.
  if (memory.returnTo && before != memory.parkedAt) memory = {};
  if (memory.returnTo && now == memory.parkedAt && focusHolds(controls, memory.returnTo)) {
    const auto to = memory.returnTo;
    memory = {};
    return {true, to};
  }
  // The memory is kept here, so a button holding the focus in place of another still gives it back
  // later.
  if (focusHolds(controls, now)) return {};
  const auto to = waiting ? std::nullopt : firstFocus(controls);
  // The control that had the focus before this binding took it away; a control that only
  // held the focus in its place keeps the first one's claim.
  if (!memory.returnTo && find(controls, before)) memory.returnTo = before;
  // The focus is going straight back to its owner, or there is no owner and no target; either way
  // nothing is left to remember.
  if (memory.returnTo == to) {
    memory = {};
  } else if (memory.returnTo) {
    memory.parkedAt = to;
  }
  return {true, to};
}

namespace {

constexpr std::string_view kInstancePrefix = "SkerriwindLauncher.";

// Writes the highest digit first and keeps leading zeros: 0x1a in 4 digits is 001a.
void appendHex(std::string& out, std::uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// The path without a \\?\ prefix: \\?\C:\x is C:\x, \\?\UNC\host\share is \\host\share.
std::string withoutLongPrefix(std::string path) {
  // Slashes are turned first, so that a prefix written with / is recognised too.
  std::replace(path.begin(), path.end(), '/', '\\');
  if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) {
    path.erase(0, 4);
    // Replacing the three letters but not the backslash after them leaves the two that begin a
    // network path.
    if (upperCase(std::string_view(path).substr(0, 4)) == "UNC\\") path.replace(0, 3, "\\");
  }
  return path;
}

}  // namespace

std::string instanceName(std::uint32_t volumeSerial, std::uint64_t fileIndex) {
  std::string name(kInstancePrefix);
  // The dot in this part keeps these names apart from the hashed ones, which have only hex digits
  // after the prefix.
  name += "id.";
  appendHex(name, volumeSerial, 8);
  name += '.';
  appendHex(name, fileIndex, 16);
  return name;
}

std::string instanceName(std::string_view fullRoot) {
  std::string root = upperCase(withoutLongPrefix(std::string(fullRoot)));
  while (root.size() > 1 && root.back() == '\\') root.pop_back();
  // FNV-1a over the folded path: a short fixed-length name.
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Unsigned, because a negative char would be sign-extended and change the upper bits of the
  // hash.
  for (const unsigned char c : root) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  std::string name(kInstancePrefix);
  appendHex(name, hash, 16);
  return name;
}

// Visible progress wins over the last outcome, so an old error does not show during a new
// operation. Cancellation is tested before the general error, since it is an error as well.
taskbarSent taskbarFor(const view& v, const outcome& last, double lastFraction) {
  const auto scaled = [](double fraction) {
    return static_cast<std::uint64_t>(kTaskbarScale * std::clamp(fraction, 0.0, 1.0));
  };
  if (v.progress.visible && v.progress.fraction >= 0) {
    return {tbpfNormal, scaled(v.progress.fraction)};
  }
  if (v.progress.visible) return {tbpfIndeterminate, 0};
  if (last.err && last.err->is(ErrorKind::Cancelled)) return {tbpfPaused, scaled(lastFraction)};
  if (last.err) return {tbpfError, kTaskbarScale};
  return {tbpfNoProgress, 0};
}

bool taskbarChanged(taskbarSent& sent, const taskbarSent& next) {
  if (sent == next) return false;
  sent = next;
  return true;
}

bool animates(const view& v, bool still) {
  return v.progress.visible && v.progress.fraction < 0 && !still;
}

double animationPhase(std::int64_t elapsedNanoseconds) {
  // Whole seconds and the remainder are converted separately to keep precision for long runs. 4.5
  // seconds make 2.5 cycles, so the phase is 0.5; a negative time would give a negative phase.
  const double seconds = static_cast<double>(elapsedNanoseconds / 1'000'000'000) +
                         static_cast<double>(elapsedNanoseconds % 1'000'000'000) / 1e9;
  return std::fmod(seconds / 1.8, 1.0);
}

}  // namespace sk::launcher
