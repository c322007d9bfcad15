// The check action against a real loopback release server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "launcher/main/actions.h"
#include "launcher/main/dispatch.h"
#include "release/updater/formats/json.h"
#include "release/updater/platform/platform.h"
#include "tests/support/loopback_store.h"
#include "tests/support/releases.h"
#include "tests/support/server.h"

namespace sk::launcher {
namespace {

namespace fs = std::filesystem;

// Starts each test with version 1.4.2, sequence 7, published on both stable and beta, and with
// options that select stable. Nothing is installed until a test calls writeInstalled.
class CheckAction : public test::LoopbackStoreTest {
 protected:
  CheckAction() : LoopbackStoreTest("sk-check", RootAtStart::Made) {}

  void SetUp() override {
    // The base fixture goes first, because publish, root_ and server_ are used below.
    LoopbackStoreTest::SetUp();
    test::ReleaseOptions ro;
    ro.version = "1.4.2";
    ro.sequence = 7;
    publish(test::simpleRelease("game", ro));
    ro.channel = "beta";  // the same version name and sequence on the other channel
    publish(test::simpleRelease("game", ro));
    o_.action = "check";
    o_.root = platform::fromPath(root_);
    o_.channel = "stable";
    o_.loopback = true;
    o_.server = server_->url();
    o_.key = test::testKeys().publicHex();
  }
  // A current.json naming this version, channel and sequence.
  void writeInstalled(const std::string& version, const std::string& channel,
                      std::int64_t sequence) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // perform reads it. The sequence is written as a bare JSON number, the other values as
    // strings.
    std::ofstream(root_ / "current.json")
        << R"({"version":")" << version << R"(","channel":")" << channel
        << R"(","directory":"release-1","sequence":)" << sequence << "}";
  }
  options o_;
};

TEST_F(CheckAction, ComparesVersionChannelAndSequence) {
  // The first three strings and numbers describe what is installed; selected is the channel asked
  // for. An update is available unless version, channel and sequence agree with the release: 1.4.2
  // with sequence 6 still differs from the published sequence 7.
  struct Case {
    const char* name;
    std::string version, channel;
    std::int64_t sequence;
    std::string selected, status;
  } cases[] = {
      {"nothing installed", "", "", 0, "stable", "available"},
      {"older release", "1.4.1", "stable", 6, "stable", "available"},
      {"newest installed", "1.4.2", "stable", 7, "stable", "current"},
      {"rolled back to an older sequence", "1.4.2", "stable", 6, "stable", "available"},
      {"other channel, same version", "1.4.2", "stable", 7, "beta", "available"},
  };
  for (const auto& c : cases) {
    // Removes the record of the previous row, so an empty version really means that nothing is
    // installed.
    fs::remove(root_ / "current.json");
    if (!c.version.empty()) writeInstalled(c.version, c.channel, c.sequence);
    o_.channel = c.selected;
    auto r = perform(Context(), nullptr, o_);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    EXPECT_EQ(r->Status, c.status) << c.name;
    // With nothing installed the expected current version is the empty string, which is what the
    // first row's version holds.
    EXPECT_EQ(r->Current, c.version) << c.name;
    EXPECT_EQ(r->Latest, "1.4.2") << c.name;
    EXPECT_EQ(r->Channel, c.selected) << c.name;
    EXPECT_EQ(r->Message, c.status == "current" ? "Skerriwind is up to date."
                                                : "Update available: restart to update.")
        << c.name;
  }
}

TEST_F(CheckAction, AvailableResultAsJson) {
  writeInstalled("1.4.1", "stable", 6);
  auto r = perform(Context(), nullptr, o_);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Pins the order of the fields and the compact form without spaces, not just the values.
  EXPECT_EQ(resultJson(*r),
            R"({"status":"available","current":"1.4.1","latest":"1.4.2","channel":"stable",)"
            R"("message":"Update available: restart to update."})");
}

TEST_F(CheckAction, StalledServerEndsAtTheDeadline) {
  // The server takes the request but holds back its reply, so only the client's own time limit can
  // end the call.
  server_->setHook([](const test::HttpRequestRecord&, test::Reply& reply) {
    reply.StallBeforeHeaders = true;
  });
  const auto start = std::chrono::steady_clock::now();
  // Called directly rather than through perform, because checkAction takes the time limit as an
  // argument; 300 ms keeps the test short.
  auto r = checkAction(Context(), config_, {}, {}, std::chrono::milliseconds(300));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.has_value());
  // One error must answer to both kinds: a caller can ask whether the time ran out or whether the
  // request as such failed.
  EXPECT_TRUE(r.error().is(ErrorKind::Deadline)) << r.error().message();
  EXPECT_TRUE(r.error().is(ErrorKind::HttpRequest)) << r.error().message();
  // The bound lies far above the 300 ms limit, so a slow machine does not fail the test, while a
  // call that ignores the limit does.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(CheckAction, UnpublishedChannelFailsWithItsStatus) {
  // Takes away what SetUp published on beta. The channel name stays valid, so the request is made
  // and the server's 404 reaches the error text.
  fs::remove_all(store() / "beta");
  o_.channel = "beta";
  auto r = perform(Context(), nullptr, o_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "manifest HTTP 404");
}

}  // namespace
}  // namespace sk::launcher
