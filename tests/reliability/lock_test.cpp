// Two launcher processes updating one installation root at the same moment.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/reliability/child.h"
#include "tests/reliability/fixture.h"

namespace sk::test {
namespace {

using namespace std::chrono_literals;

TEST_F(ReliabilityTest, TwoLaunchersOnOneRoot) {
  installA(gameRelease("1.0.0", 1, 100));
  const auto b = gameRelease("1.1.0", 2, 200);
  publish(b);

  // Chunk answers are held back until one of the two has given up, so the winner is still
  // inside its transaction when the loser tries.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  server_->setHook([&](const HttpRequestRecord& req, Reply&) {
    if (!req.Target.starts_with("/chunks/")) return;
    std::unique_lock guard(mutex);
    changed.wait(guard, [&] { return open; });
  });
  struct Opener {
    std::mutex& m;
    std::condition_variable& c;
    bool& open;
    ~Opener() {
      std::lock_guard guard(m);
      open = true;
      c.notify_all();
    }
  } opener{mutex, changed, open};

  auto first = Child::start(launcher(), launcherArgs("update"), base_ / "out1", base_ / "err1");
  auto second = Child::start(launcher(), launcherArgs("update"), base_ / "out2", base_ / "err2");
  ASSERT_TRUE(first && second);

  // Whichever took the lock waits on the server; the other must fail by itself.
  Child* loser = nullptr;
  Child* winner = nullptr;
  std::string loserOut, loserErr;
  for (int i = 0; i < 1200 && !loser; ++i) {
    if (first->wait(50ms)) {
      loser = &*first, winner = &*second;
      loserOut = readAll(base_ / "out1");
    } else if (second->wait(50ms)) {
      loser = &*second, winner = &*first;
      loserOut = readAll(base_ / "out2");
    }
  }
  ASSERT_NE(loser, nullptr) << "neither launcher finished while chunks were held back";
  EXPECT_EQ(loser->wait(0ms), 1);
  EXPECT_NE(loserOut.find(R"("status":"error")"), std::string::npos) << loserOut;
  EXPECT_NE(loserOut.find(R"("message":"another update is active: )"), std::string::npos) << loserOut;

  {
    std::lock_guard guard(mutex);
    open = true;
  }
  changed.notify_all();
  EXPECT_EQ(winner->wait(120s), 0);
  auto s = updater::Status(config_);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->Version, "1.1.0");
  EXPECT_TRUE(updater::verifyInstalled(config_, *s, b.manifest).has_value());
}

}  // namespace
}  // namespace sk::test
