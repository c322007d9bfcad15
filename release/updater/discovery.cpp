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

// The channel's envelope, fetched (with retries) and verified, of the configured channel.
Result<LatestRelease> fetchVerified(const Context& context, const Config& config) {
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
  return LatestRelease{std::move(*body), std::move(*manifest)};
}

// The high-water rule: a sequence above the channel's mark, or equal to it with the mark's hash.
Result<LatestRelease> fresh(LatestRelease found, const State& installed) {
  const std::string& channel = found.Release.Channel;
  const auto mark = installed.HighWater.find(channel);
  const std::int64_t highWater = mark == installed.HighWater.end() ? 0 : mark->second;
  const auto markHash = installed.HighWaterHash.find(channel);
  const std::string highWaterHash =
      markHash == installed.HighWaterHash.end() ? std::string() : markHash->second;
  const std::int64_t sequence = found.Release.Sequence;
  if (sequence > highWater || (sequence == highWater && hash(found.Envelope) == highWaterHash)) {
    return found;
  }
  return fail(std::string(failures::kStaleRelease) + "; use explicit rollback");
}

}  // namespace

Result<LatestRelease> latest(const Context& context, const Config& config) {
  auto found = fetchVerified(context, config);
  if (!found) return fail(found.error());
  auto read = installedOrEmpty(config);
  if (!read) return fail(read.error());
  return fresh(std::move(*found), *read);
}

Result<LatestRelease> latest(const Context& context, const Config& config, const State& installed) {
  auto found = fetchVerified(context, config);
  if (!found) return fail(found.error());
  return fresh(std::move(*found), installed);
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
