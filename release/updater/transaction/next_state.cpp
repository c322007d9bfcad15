/*
 * Derives the next installed state purely from its arguments, leaving both inputs unchanged.
 */
#include "release/updater/transaction/next_state.h"

namespace sk::updater::internal {

State nextState(const State& installed, const Manifest& manifest, const std::string& envelopeHash,
                const std::string& directory) {
  State next;
  next.Version = manifest.Version;
  next.Channel = manifest.Channel;
  next.Sequence = manifest.Sequence;
  next.Directory = directory;
  next.Previous = installed.Version;
  next.PreviousDirectory = installed.Directory;
  // Version and channel must both match: the same version number from another channel still pushes
  // the installed one into Previous.
  if (installed.Version == manifest.Version && installed.Channel == manifest.Channel) {
    next.Previous = installed.Previous;
    next.PreviousDirectory = installed.PreviousDirectory;
  }
  // Both maps are copied before this channel's entries are set; copying afterwards would bring its
  // old mark back.
  next.HighWater = installed.HighWater;
  next.HighWaterHash = installed.HighWaterHash;
  next.HighWater[manifest.Channel] = manifest.Sequence;
  next.HighWaterHash[manifest.Channel] = envelopeHash;
  return next;
}

}  // namespace sk::updater::internal
