#include "launcher/view/view.h"

namespace sk::launcher {

void model::busy(struct view& v, const std::string& latest) const {
  const std::string& V = installed.Version;
  const std::string Ch = channelName(channel);

  // Every operation: one Cancel button, the bar, and nothing else to press.
  v.code.clear();
  v.tone = toneAccent;
  v.secondary = {};
  for (command* c : {&v.check, &v.repair, &v.rollback, &v.stable, &v.beta}) c->enabled = false;
  v.progress = {true, -1, "Verifying", ""};
  if (downloading && progress.TotalBytes > 0) {
    v.progress.phase = "Downloading";
    // The bar starts at what this PC already held and ends full; the amount is what remains.
    v.progress.fraction = downloadFraction(progress);
    v.progress.amount = megabytes(bytesLeft(progress)) + " left to download";
  }
  // A request waiting to be tried again says so instead; the bar keeps its place.
  if (retrying) {
    v.progress.phase = retryText(*retrying);
    v.progress.amount.clear();
  }
  v.primary = {"Cancel", "Cancel and keep verified downloads", "cancel", true, !cancelling};
  v.outline = true;

  // By operation.
  if (op == "launch") {
    v.eyebrow = "Starting";
    v.headline = product(V);
    v.detail = "Opening the game\u2026";
    v.primary = {"Play", "Play", "", true, false};
    v.outline = false;
    v.progress = {};
  } else if (op == "repair") {
    v.eyebrow = "Repairing";
    v.headline = product(V);
    v.detail =
        "Rebuilding the game files from the signed release. Verified cached chunks are reused; "
        "only missing ones download.";
  } else if (op == "update") {
    v.eyebrow = installed.Channel != channel ? "Switching to " + Ch : "Updating";
    v.headline = product(latest);
    v.detail = "Only changed chunks download. " + product(V) +
               " stays playable until the update is verified; closing the launcher pauses it.";
  } else if (op == "install") {
    v.eyebrow = "Installing";
    v.headline = product(latest);
    v.detail = "Downloading the signed " + Ch +
               " release. You can close the launcher; verified downloads resume next time.";
  } else if (op == "rollback") {
    v.eyebrow = "Rolling back";
    v.headline = product(installed.Previous);
    v.detail = "Checking the previous version's files before switching back to it.";
    v.primary = {"Rolling back", "Rolling back", "", true, false};
    v.outline = false;
  }
}

}  // namespace sk::launcher
