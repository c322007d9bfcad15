#pragma once
// The release configuration: the updater Config built from the command line and the two
// values fixed when the program is built.
#include <string_view>

#include "common/error.h"
#include "launcher/main/options.h"
#include "release/updater/config.h"

namespace sk::launcher {

// The build's own release server and public key (empty unless the build was given them).
std::string_view builtinServer();
std::string_view builtinPublicKey();

// Builds the Config for `o` from the built-in values, or from the loopback test overrides.
Result<updater::Config> config(const options& o);
// The same with the built-in values given explicitly (tests).
Result<updater::Config> configWith(const options& o, std::string_view server,
                                   std::string_view publicKey);

}  // namespace sk::launcher
