#pragma once
// The fixture of the tests that install from a loopback release server: a scratch folder holding
// the store the server serves (<scratch>/store) and the installation root (<scratch>/root), the
// server, the Config of a launcher pointed at both, and the progress reports of its updates.
//
//   class Install : public sk::test::LoopbackStoreTest {
//    protected:
//     Install() : LoopbackStoreTest("sk-install") {}
//   };
//   TEST_F(Install, X) { publish(release); auto s = update(); expectInstalled(*s, release); }
//
// A parameterised suite adds ::testing::WithParamInterface<T> beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "release/updater/config.h"
#include "release/updater/install.h"
#include "release/updater/state.h"
#include "tests/support/releases.h"
#include "tests/support/server.h"

namespace sk::test {

class LoopbackStoreTest : public ::testing::Test {
 protected:
  // Whether SetUp makes the installation root or leaves it absent, for the updater to make.
  enum class RootAtStart { Absent, Made };
  // `prefix` begins the name of each test's scratch folder ("sk-install").
  explicit LoopbackStoreTest(std::string prefix, RootAtStart root = RootAtStart::Absent);

  // A fresh scratch folder, a server of its store and config_ for it (no retries).
  void SetUp() override;
  // Stops the server, then removes the scratch folder.
  void TearDown() override;

  std::filesystem::path store() const { return base_ / "store"; }

  // Writes the release's chunks and its envelope (or `envelope`) as its channel's latest.json.
  void publish(const Release& release, std::optional<std::string> envelope = std::nullopt);
  // An update (or repair) as the launcher runs it, with config_ or `config`; each progress report
  // is appended to reports_.
  Result<updater::State> update(const Context& context = Context());
  Result<updater::State> update(const updater::Config& config, const Context& context = Context());
  Result<updater::State> repair();
  // Publishes `release`, selects its channel and updates to it: the state committed, or an
  // empty State and a failed test.
  updater::State install(const Release& release);

  // The state current.json holds, or an empty State and a failed test.
  updater::State installed();
  std::filesystem::path versionDir(const updater::State& state) const;
  // Every file of `release` in the folder of the installed version `state`, byte for byte.
  void expectInstalled(const updater::State& state, const Release& release);
  // Exactly the two versions `state` names are on disk, with their envelopes, and the cache
  // holds exactly the chunks of their releases; `when` is told with a failure.
  void expectKept(const updater::State& state, const Release& current, const Release& previous,
                  const std::string& when);

  std::filesystem::path base_, root_;  // the scratch folder, and <scratch>/root
  std::unique_ptr<Server> server_;
  updater::Config config_;
  std::vector<updater::Progress> reports_;

 private:
  std::string prefix_;
  RootAtStart rootAtStart_;
};

}  // namespace sk::test
