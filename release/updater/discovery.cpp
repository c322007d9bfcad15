#include "release/updater/discovery.h"

#include "release/updater/failures.h"
#include "release/updater/net/http.h"
#include "release/updater/platform/platform.h"

namespace sk::updater {
namespace {

// One byte over the largest envelope, so that Verify sees (and refuses) an oversized body.
constexpr std::size_t kManifestReadLimit = kMaxEnvelopeBytes + 1;

// One request for the channel's envelope: its bytes, or the failure and whether asking again
// may help (a network failure, a status that says "not now").
Attempted<std::string> fetchEnvelope(const Context& context, const HttpClient& http,
                                     const std::string& url) {
  auto response = http.get(context, url);
  if (!response) return std::unexpected(Failure{response.error(), transientError(response.error())});
  if (response->status() != 200) {
    const int status = response->status();
    return std::unexpected(Failure{Error::text(std::string(failures::kManifestHttp) + " " + std::to_string(status)),
                                   transientStatus(status),
                                   retryAfterOf(response->header("Retry-After"))});
  }
  auto body = response->readAll(kManifestReadLimit);
  response->close();
  if (!body) return std::unexpected(Failure{body.error(), transientError(body.error())});
  return std::move(*body);
}

}  // namespace

Result<LatestRelease> latest(const Context& context, const Config& config) {
  if (auto valid = validate(config); !valid) return fail(valid.error());

  const auto http = client(config);
  const std::string url = config.Server + "/" + config.Channel + "/latest.json";
  RetryClock clock(http->resilience().Retries.RunWaiting);
  auto body = retrying<std::string>(context, http->resilience(), clock, "latest.json",
                                    [&] { return fetchEnvelope(context, *http, url); });
  if (!body) return fail(body.error());

  auto manifest = Verify(*body, config.PublicKey);
  if (!manifest) return fail(manifest.error());
  if (manifest->Channel != config.Channel) {
    return fail("release " + std::string(failures::kChannelMismatch));
  }

  auto read = installedOrEmpty(config);
  if (!read) return fail(read.error());
  const State& installed = *read;

  const auto mark = installed.HighWater.find(config.Channel);
  const std::int64_t highWater = mark == installed.HighWater.end() ? 0 : mark->second;
  const auto markHash = installed.HighWaterHash.find(config.Channel);
  const std::string highWaterHash =
      markHash == installed.HighWaterHash.end() ? std::string() : markHash->second;
  const bool fresh = manifest->Sequence > highWater ||
                     (manifest->Sequence == highWater && hash(*body) == highWaterHash);
  if (!fresh) return fail(std::string(failures::kStaleRelease) + "; use explicit rollback");

  return LatestRelease{std::move(*body), std::move(*manifest)};
}

Result<State> Check(const Context& context, const Config& config) {
  auto found = latest(context, config);
  if (!found) return fail(found.error());
  State state;
  state.Version = found->Release.Version;
  state.Channel = found->Release.Channel;
  state.Sequence = found->Release.Sequence;
  return state;
}

}  // namespace sk::updater
