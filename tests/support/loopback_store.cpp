/*
 * Sets up a store, a loopback server and an updater configuration for each test, then drives the
 * updater against them and checks the resulting files. A test usually publishes a release,
 * updates, and passes the returned State to the checks, which find the version folder through it.
 * SetUp must run first, since the paths, the server and config_ are empty until then.
 */
#include "tests/support/loopback_store.h"

#include <set>
#include <utility>

#include "release/updater/platform/platform.h"
#include "tests/support/scratch.h"

namespace sk::test {

LoopbackStoreTest::LoopbackStoreTest(std::string prefix, RootAtStart root)
    : prefix_(std::move(prefix)), rootAtStart_(root) {}

void LoopbackStoreTest::SetUp() {
  base_ = scratchDir(prefix_);
  root_ = base_ / "root";
  // The store folder is not made here; publish creates it through writeStore.
  if (rootAtStart_ == RootAtStart::Made) std::filesystem::create_directories(root_);
  server_ = std::make_unique<Server>(store());
  config_ = loopbackConfig(server_->url(), root_);
}

void LoopbackStoreTest::TearDown() {
  // The server goes first, so that it serves nothing from a folder being deleted.
  server_.reset();
  removeScratch(base_);
}

void LoopbackStoreTest::publish(const Release& release, std::optional<std::string> envelope) {
  auto written = writeStore(store(), release, std::move(envelope));
  // A failed ASSERT leaves only this function; the caller carries on in a test already marked as
  // failed.
  ASSERT_TRUE(written.has_value()) << written.error().message();
}

Result<updater::State> LoopbackStoreTest::update(const Context& context) {
  return update(config_, context);
}

Result<updater::State> LoopbackStoreTest::update(const updater::Config& config,
                                                 const Context& context) {
  return updater::Update(context, config,
                         [this](updater::Progress p) { reports_.push_back(std::move(p)); });
}

Result<updater::State> LoopbackStoreTest::repair() {
  return updater::Repair(Context(), config_,
                         [this](updater::Progress p) { reports_.push_back(std::move(p)); });
}

updater::State LoopbackStoreTest::install(const Release& release) {
  publish(release);
  // The channel stays selected in config_, so later calls to update and repair use it too.
  config_.Channel = release.manifest.Channel;
  auto s = update();
  EXPECT_TRUE(s.has_value()) << s.error().message();
  return s.value_or(updater::State{});
}

updater::State LoopbackStoreTest::installed() {
  auto s = updater::Status(config_);
  EXPECT_TRUE(s.has_value()) << s.error().message();
  return s.value_or(updater::State{});
}

std::filesystem::path LoopbackStoreTest::versionDir(const updater::State& state) const {
  return root_ / "versions" / state.Directory;
}

void LoopbackStoreTest::expectInstalled(const updater::State& state, const Release& release) {
  // Walks the release's files, so an extra file in the version folder does not fail this check.
  for (const auto& [path, content] : release.files) {
    EXPECT_EQ(readAll(versionDir(state) / platform::toPath(path)), content) << path;
  }
}

void LoopbackStoreTest::expectKept(const updater::State& state, const Release& current,
                                   const Release& previous, const std::string& when) {
  // Needs a state with a previous version: an empty PreviousDirectory would put an empty name in
  // the expected set, which no folder entry can match.
  EXPECT_EQ(namesIn(root_ / "versions"),
            (std::set<std::string>{state.Directory, state.PreviousDirectory}))
      << when;
  EXPECT_EQ(namesIn(root_ / "manifests"),
            (std::set<std::string>{state.Directory + ".json", state.PreviousDirectory + ".json"}))
      << when;
  // A set, because a chunk that both releases use is one file in the cache.
  std::set<std::string> chunks;
  for (const auto* release : {&current, &previous}) {
    for (const auto& [digest, bytes] : release->chunks) chunks.insert(digest);
  }
  EXPECT_EQ(namesIn(root_ / "cache"), chunks) << when;
}

}  // namespace sk::test
