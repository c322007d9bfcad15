// Publishing to S3-compatible object storage, against a real object store on loopback: a
// single-node Ceph RADOS Gateway (tests/publish/rgw/rgw.py, started once per test run by the
// ctest fixture or scripts/test), which checks every Signature V4 itself. The launcher installs
// and updates from a bucket that anonymous callers may read (a bucket policy), only missing
// chunks are uploaded and latest.json always last, a killed publish leaves the previous release
// installable and a rerun completes it, failures are one sentence without the secret, server
// errors are retried (injected by a pass-through in front of the gateway), and verify finds a
// damaged bucket. Each test works in a bucket of its own.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "release/updater/formats/manifest.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tools/publish/publish.h"
#include "tools/publish/s3.h"

namespace sk::publish {
namespace {

namespace fs = std::filesystem;
using test::readAll;
using test::writeAll;

constexpr std::string_view kPrefix = "skerriwind/releases";

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const auto v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

struct HttpReply {
  long status = 0;
  std::string headers;
  std::string body;
};

std::size_t append(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Signer {
  std::string accessKey, secretKey;
};

// A request as the launcher or a CDN makes it (unsigned), or signed with Signature V4 as the
// bucket's owner.
HttpReply http(const std::string& method, const std::string& url, const std::string& body = "",
               const Signer* signer = nullptr) {
  HttpReply r;
  CURL* e = curl_easy_init();
  curl_slist* headers = nullptr;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(e, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &append);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &r.headers);
  std::size_t sent = 0;
  struct Source {
    const std::string* body;
    std::size_t* sent;
    static std::size_t read(char* out, std::size_t size, std::size_t n, void* self) {
      auto* s = static_cast<Source*>(self);
      const std::size_t k = std::min(size * n, s->body->size() - *s->sent);
      std::memcpy(out, s->body->data() + *s->sent, k);
      *s->sent += k;
      return k;
    }
  } source{&body, &sent};
  if (signer != nullptr && method == "PUT") {
    // Sent as an upload, as the publisher sends it: libcurl then signs the header below as the
    // payload's hash.
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Source::read);
    curl_easy_setopt(e, CURLOPT_READDATA, &source);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (!body.empty() || method == "POST" || method == "PUT") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  if (signer != nullptr) {
    curl_easy_setopt(e, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(e, CURLOPT_USERNAME, signer->accessKey.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, signer->secretKey.c_str());
    headers = curl_slist_append(headers, ("x-amz-content-sha256: " + updater::hash(body)).c_str());
  }
  // No "Expect:" to remove the 100-continue wait: libcurl 7.88 would sign the removed header.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  if (curl_easy_perform(e) == CURLE_OK) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(e);
  curl_slist_free_all(headers);
  return r;
}

// The gateway of this test run, as rgw.py left it in the build folder.
struct Gateway {
  std::string endpoint;
  Signer owner;
  fs::path log;
};

std::optional<Gateway> gateway(std::string* why) {
  const fs::path dir = SK_RGW_DIR;
  if (fs::exists(dir / "failed")) {
    *why = readAll(dir / "failed");
    return std::nullopt;
  }
  std::map<std::string, std::string> values;
  std::ifstream in(dir / "rgw.env");
  for (std::string line; std::getline(in, line);) {
    if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (values["endpoint"].empty()) {
    *why = "no RGW cluster runs in " + dir.string() + " (ctest starts one with the rgw fixture; by hand: " +
           "tests/publish/rgw/rgw.py start " + dir.string() + ")";
    return std::nullopt;
  }
  return Gateway{values["endpoint"], {values["access_key"], values["secret_key"]}, values["log"]};
}

// The fault pass-through (rgw/faults.py) in front of the gateway, for one test.
class FaultProxy {
 public:
  FaultProxy(const Gateway& gw, const fs::path& dir) : log_(dir / "faults.log") {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    const std::string upstream = gw.endpoint.substr(gw.endpoint.rfind(':') + 1);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl("/usr/bin/python3", "python3", SK_RGW_FAULTS, "--upstream", upstream.c_str(), "--log",
              log_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) ADD_FAILURE() << "the fault pass-through did not start";
  }
  ~FaultProxy() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The next `count` requests of `method` whose path contains `contains` get `status`.
  void fault(const std::string& method, const std::string& contains, int status, int count) {
    const auto r = http("POST", endpoint() + "/__faults",
                        R"({"method":")" + method + R"(","contains":")" + contains + R"(","status":)" +
                            std::to_string(status) + R"(,"count":)" + std::to_string(count) + "}");
    ASSERT_EQ(r.status, 200);
  }
  // Requests it answered with `status`.
  int answered(int status) const {
    const std::string text = readAll(log_);
    const std::string tail = " " + std::to_string(status) + "\n";
    int n = 0;
    for (std::size_t at = 0; (at = text.find(tail, at)) != std::string::npos; at += tail.size()) ++n;
    return n;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// A bucket of its own for one test, readable by anonymous callers through a bucket policy (what
// a launcher or a CDN needs), with the gateway's log telling which objects were stored.
class S3Server {
 public:
  explicit S3Server(const Gateway& gw) : gw_(gw) {
    static std::atomic<int> serial{0};
    bucket_ = "sk-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + "-" +
              std::to_string(std::random_device{}() % 100000);
    const auto made = http("PUT", gw_.endpoint + "/" + bucket_, "", &gw_.owner);
    EXPECT_EQ(made.status, 200) << made.body;
    const std::string policy = R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":"*",)"
                               R"("Action":["s3:GetObject"],"Resource":["arn:aws:s3:::)" + bucket_ + R"(/*"]}]})";
    const auto set = http("PUT", gw_.endpoint + "/" + bucket_ + "?policy=", policy, &gw_.owner);
    EXPECT_EQ(set.status, 204) << set.body;
  }

  const std::string& bucket() const { return bucket_; }
  std::string endpoint() const { return gw_.endpoint; }
  const Signer& owner() const { return gw_.owner; }
  // What the launcher is pointed at: the bucket's prefix, read without signing.
  std::string releaseUrl() const { return endpoint() + "/" + bucket_ + "/" + std::string(kPrefix); }

  // The keys the gateway stored in this bucket, in order, from its own log. A request made now
  // is logged after everything before it, so its line shows that the log is complete.
  std::vector<std::string> stored() const {
    const std::string marker = "/" + bucket_ + "/log-marker-" + std::to_string(++markers_);
    http("GET", endpoint() + marker);
    std::string text;
    for (int i = 0; i < 600; ++i) {
      text = readAll(gw_.log);
      if (text.find("\"GET " + marker + " ") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> keys;
    const std::regex line("\"PUT /" + bucket_ + "/([^ ?\"]+) HTTP/1.1\" 200 ");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
      keys.push_back((*it)[1]);
    }
    return keys;
  }
  std::string object(const std::string& relative) const { return http("GET", releaseUrl() + "/" + relative).body; }

 private:
  Gateway gw_;
  std::string bucket_;
  mutable int markers_ = 0;
};

std::string chunkKey(const std::string& digest) { return std::string(kPrefix) + "/chunks/" + digest; }

class S3Publish : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    const auto gw = gateway(&why);
    if (!gw) FAIL() << why;
    gateway_ = *gw;
    root_ = test::scratchDir("sk-s3");
    server_ = std::make_unique<S3Server>(gateway_);
    std::array<std::uint8_t, 32> seed{};
    seed.fill(9);
    key_ = keyFromSeed(seed);
    keyFile_ = root_ / "release.key";
    ASSERT_TRUE(writeKeyFile(keyFile_, key_, false));
    game_ = root_ / "game";
  }
  void TearDown() override {
    server_.reset();
    test::removeScratch(root_);
  }

  std::vector<std::string> environment(std::string secret = "") const {
    return {"AWS_ACCESS_KEY_ID=" + gateway_.owner.accessKey,
            "AWS_SECRET_ACCESS_KEY=" + (secret.empty() ? gateway_.owner.secretKey : secret), "AWS_REGION=us-east-1",
            "AWS_ENDPOINT_URL=" + server_->endpoint(), "AWS_SESSION_TOKEN="};
  }
  std::string store() const { return "s3://" + server_->bucket() + "/" + std::string(kPrefix); }

  test::RunResult publish(const std::string& version, std::vector<std::string> env = {},
                          const std::string& target = "") {
    if (env.empty()) env = environment();
    return test::runProgram(SK_PUBLISH_PROGRAM,
                            {"publish", "--key", keyFile_.string(), "--store", target.empty() ? store() : target,
                             "--channel", "stable", "--version", version, "--level", "3", game_.string()},
                            env);
  }

  void writeGame(const std::map<std::string, std::string>& files) {
    fs::remove_all(game_);
    for (const auto& [path, content] : files) {
      fs::create_directories((game_ / path).parent_path());
      writeAll(game_ / path, content);
    }
  }

  // The launcher installs or updates into `dir` from the bucket, and the files are the game's.
  // `windowsLauncher`: SkerriwindLauncher.exe, run under Wine, instead of the native one.
  void launcherInstalls(const fs::path& dir, const std::map<std::string, std::string>& files,
                        const std::string& version, const std::string& windowsLauncher = "") {
    std::vector<std::string> args = {"-install-dir", dir.string(), "-action", "update", "-json",
                                     "-allow-loopback-test", "-server", server_->releaseUrl(),
                                     "-public-key", key_.publicHex()};
    std::string program = SK_LAUNCHER_EXE;
    if (!windowsLauncher.empty()) {
      std::string windowsDir = "Z:" + dir.string();
      std::replace(windowsDir.begin(), windowsDir.end(), '/', '\\');
      args[1] = windowsDir;
      args.insert(args.begin(), windowsLauncher);
      program = SK_WINE_RUN;
    }
    auto r = test::runProgram(program, args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\"current\":\"" + version + "\""), std::string::npos) << r.out;
    std::smatch m;
    const std::string state = readAll(dir / "current.json");
    ASSERT_TRUE(std::regex_search(state, m, std::regex("\"directory\":\"([^\"]+)\""))) << state;
    const fs::path installed = dir / "versions" / m[1].str();
    for (const auto& [path, content] : files) {
      EXPECT_TRUE(readAll(installed / path) == content) << path << " differs";
    }
  }

  Gateway gateway_;
  fs::path root_, game_, keyFile_;
  SecretKey key_;
  std::unique_ptr<S3Server> server_;
};

std::set<std::string> digestsOf(const updater::Manifest& m) {
  std::set<std::string> out;
  for (const auto& f : m.Files) {
    for (const auto& c : f.Chunks) out.insert(c.SHA256);
  }
  return out;
}

updater::Manifest published(const std::string& envelope, const SecretKey& key) {
  const auto pk = key.publicKey();
  auto m = updater::Verify(envelope, pk);
  EXPECT_TRUE(m) << (m ? "" : m.error().message());
  return m ? *m : updater::Manifest{};
}

TEST_F(S3Publish, LauncherInstallsAndUpdatesFromTheBucket) {
  std::map<std::string, std::string> files = {{"Skerriwind.exe", "MZ game 1"},
                                              {"data/a.bin", randomBytes(3 << 20, 1)},
                                              {"data/b.bin", randomBytes(2 << 20, 2)},
                                              {"data/c.txt", std::string(1 << 20, 'c')}};
  writeGame(files);
  auto first = publish("1.0");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("published stable 1.0, sequence 1"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("skipped: 0 chunks, 0 bytes"), std::string::npos) << first.out;

  const std::string latest1 = server_->object("stable/latest.json");
  const auto m1 = published(latest1, key_);
  const auto digests1 = digestsOf(m1);
  auto stored = server_->stored();
  ASSERT_EQ(stored.size(), digests1.size() + 1);
  EXPECT_EQ(stored.back(), std::string(kPrefix) + "/stable/latest.json");
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end() - 1).size(), digests1.size());
  for (const auto& d : digests1) EXPECT_NE(std::find(stored.begin(), stored.end(), chunkKey(d)), stored.end());

  // What a CDN in front reads: chunks cached for good, latest.json revalidated.
  const auto chunk = http("HEAD", server_->releaseUrl() + "/chunks/" + *digests1.begin());
  EXPECT_NE(chunk.headers.find("public, max-age=31536000, immutable"), std::string::npos) << chunk.headers;
  const auto head = http("HEAD", server_->releaseUrl() + "/stable/latest.json");
  EXPECT_NE(head.headers.find("no-cache"), std::string::npos) << head.headers;

  // The policy lets anonymous callers read objects, nothing more.
  EXPECT_EQ(http("GET", server_->endpoint() + "/" + server_->bucket() + "?list-type=2").status, 403);
  EXPECT_EQ(http("PUT", server_->releaseUrl() + "/stable/latest.json", "{}").status, 403);

  const fs::path install = root_ / "install";
  launcherInstalls(install, files, "1.0");

  // One file changed: only its new chunks go up, and latest.json after them.
  files["data/b.bin"] = randomBytes(2 << 20, 3);
  writeGame(files);
  auto second = publish("1.1");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const auto m2 = published(server_->object("stable/latest.json"), key_);
  EXPECT_EQ(m2.Sequence, 2);
  std::set<std::string> fresh;
  for (const auto& d : digestsOf(m2)) {
    if (!digests1.contains(d)) fresh.insert(d);
  }
  ASSERT_FALSE(fresh.empty());
  stored = server_->stored();
  const std::vector<std::string> added(stored.begin() + static_cast<std::ptrdiff_t>(digests1.size() + 1), stored.end());
  ASSERT_EQ(added.size(), fresh.size() + 1);
  EXPECT_EQ(added.back(), std::string(kPrefix) + "/stable/latest.json");
  for (const auto& d : fresh) EXPECT_NE(std::find(added.begin(), added.end(), chunkKey(d)), added.end());
  EXPECT_NE(second.out.find("uploaded: " + std::to_string(fresh.size()) + " chunks"), std::string::npos) << second.out;

  launcherInstalls(install, files, "1.1");
  EXPECT_EQ(first.out.find(gateway_.owner.secretKey), std::string::npos);
}

// scripts/test runs this once Wine is up, with SK_WINDOWS_LAUNCHER naming the Windows build.
TEST_F(S3Publish, WindowsLauncherInstallsAndUpdatesUnderWine) {
  const char* exe = std::getenv("SK_WINDOWS_LAUNCHER");
  if (exe == nullptr || *exe == '\0' || std::getenv("WINEPREFIX") == nullptr) {
    GTEST_SKIP() << "needs SK_WINDOWS_LAUNCHER and a running Wine (scripts/test)";
  }
  std::map<std::string, std::string> files = {{"Skerriwind.exe", "MZ game 1"},
                                              {"data/a.bin", randomBytes(3 << 20, 11)},
                                              {"data/b.bin", randomBytes(1 << 20, 12)}};
  writeGame(files);
  auto first = publish("1.0");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const fs::path install = root_ / "install";
  launcherInstalls(install, files, "1.0", exe);
  files["data/b.bin"] = randomBytes(1 << 20, 13);
  writeGame(files);
  auto second = publish("1.1");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  launcherInstalls(install, files, "1.1", exe);
}

TEST_F(S3Publish, KilledPublishKeepsThePreviousReleaseAndARerunCompletesIt) {
  std::map<std::string, std::string> v1 = {{"Skerriwind.exe", "MZ game 1"}};
  writeGame(v1);
  ASSERT_EQ(publish("1").exitCode, 0);
  const std::string latest1 = server_->object("stable/latest.json");
  const std::size_t before = server_->stored().size();

  auto v2 = v1;
  v2["pak0.bin"] = randomBytes(40 << 20, 4);
  writeGame(v2);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const auto& e : environment()) ::putenv(strdup(e.c_str()));
    ::execl(SK_PUBLISH_PROGRAM, SK_PUBLISH_PROGRAM, "publish", "--key", keyFile_.c_str(), "--store",
            store().c_str(), "--channel", "stable", "--version", "2", "--level", "19", game_.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (server_->stored().size() < before + 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the publish ended before it was killed";

  const auto killed = server_->stored();
  const std::vector<std::string> uploadedBeforeKill(killed.begin() + static_cast<std::ptrdiff_t>(before), killed.end());
  ASSERT_GE(uploadedBeforeKill.size(), 3u);
  for (const auto& k : uploadedBeforeKill) EXPECT_TRUE(k.starts_with(std::string(kPrefix) + "/chunks/")) << k;
  EXPECT_EQ(server_->object("stable/latest.json"), latest1);
  launcherInstalls(root_ / "install", v1, "1");

  // The same command again uploads only what is missing.
  auto rerun = publish("2");
  ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
  const auto m2 = published(server_->object("stable/latest.json"), key_);
  const auto all = server_->stored();
  const std::vector<std::string> uploadedByRerun(all.begin() + static_cast<std::ptrdiff_t>(killed.size()), all.end());
  ASSERT_FALSE(uploadedByRerun.empty());
  EXPECT_EQ(uploadedByRerun.back(), std::string(kPrefix) + "/stable/latest.json");
  std::set<std::string> chunks(uploadedBeforeKill.begin(), uploadedBeforeKill.end());
  for (auto it = uploadedByRerun.begin(); it + 1 != uploadedByRerun.end(); ++it) {
    EXPECT_TRUE(chunks.insert(*it).second) << *it << " was uploaded twice";
  }
  std::set<std::string> named;
  for (const auto& d : digestsOf(m2)) named.insert(chunkKey(d));
  named.erase(chunkKey(updater::hash("MZ game 1")));  // stored by the first release
  EXPECT_EQ(chunks, named);
  launcherInstalls(root_ / "install", v2, "2");
}

TEST_F(S3Publish, FailuresAreOneSentenceWithoutTheSecret) {
  writeGame({{"Skerriwind.exe", "MZ game 1"}, {"data.bin", randomBytes(1 << 20, 5)}});
  ASSERT_EQ(publish("1").exitCode, 0);
  const std::string latest1 = server_->object("stable/latest.json");
  writeGame({{"Skerriwind.exe", "MZ game 2"}, {"data.bin", randomBytes(1 << 20, 6)}});
  const std::string wrong = "wrong-secret-7f3a9c";
  const std::string bucketNamed = "S3 bucket \"" + server_->bucket() + "\"";

  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string store;
    std::vector<std::string> expect;  // fragments of the one line on standard error
  } cases[] = {
      {"wrong secret", environment(wrong), "",
       {bucketNamed, "SignatureDoesNotMatch (HTTP 403)", "AWS_SECRET_ACCESS_KEY"}},
      {"unknown access key", [&] {
         auto e = environment(wrong);
         e[0] = "AWS_ACCESS_KEY_ID=NOBODY";
         return e;
       }(),
       "", {bucketNamed, "InvalidAccessKeyId (HTTP 403)", "AWS_ACCESS_KEY_ID"}},
      {"unknown bucket", environment(), "s3://nothing-here/x",
       {"S3 bucket \"nothing-here\"", "NoSuchBucket (HTTP 404)", "does not exist"}},
      {"plain http to another host", [&] {
         auto e = environment(wrong);
         e[3] = "AWS_ENDPOINT_URL=http://192.0.2.1:9000";
         return e;
       }(),
       "", {"plain http://", "not a loopback address"}},
      {"no credentials", {"AWS_ACCESS_KEY_ID=", "AWS_SECRET_ACCESS_KEY=", "AWS_ENDPOINT_URL=" + server_->endpoint()}, "",
       {"AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"}},
      {"nothing listening", [&] {
         auto e = environment(wrong);
         e[3] = "AWS_ENDPOINT_URL=http://127.0.0.1:9";
         return e;
       }(),
       "", {"cannot reach the " + bucketNamed, "5 attempts"}},
  };
  for (const auto& c : cases) {
    const std::size_t before = server_->stored().size();
    auto r = publish("2", c.env, c.store);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    for (const auto& f : c.expect) EXPECT_NE(r.err.find(f), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.find(wrong), std::string::npos) << c.name;
    EXPECT_EQ(server_->stored().size(), before) << c.name;
  }
  EXPECT_EQ(server_->object("stable/latest.json"), latest1);

  // Server errors are retried: twice 503 on every chunk and on latest.json (from a pass-through
  // in front of the gateway), and it goes through.
  FaultProxy faults(gateway_, root_);
  auto throughFaults = environment();
  throughFaults[3] = "AWS_ENDPOINT_URL=" + faults.endpoint();
  faults.fault("PUT", "/chunks/", 503, 2);
  faults.fault("PUT", "latest.json", 503, 2);
  auto retried = publish("2", throughFaults);
  EXPECT_EQ(retried.exitCode, 0) << retried.err;
  EXPECT_EQ(faults.answered(503), 4);
  EXPECT_EQ(published(server_->object("stable/latest.json"), key_).Version, "2");

  // A server that keeps failing on latest.json: chunks are stored, the release stays as it was.
  writeGame({{"Skerriwind.exe", "MZ game 3"}});
  const std::string latest2 = server_->object("stable/latest.json");
  const std::size_t before = server_->stored().size();
  faults.fault("PUT", "latest.json", 503, 100);
  auto failing = publish("3", throughFaults);
  EXPECT_EQ(failing.exitCode, 1);
  EXPECT_NE(failing.err.find("ServiceUnavailable (HTTP 503) to PUT \"" + std::string(kPrefix) + "/stable/latest.json\""),
            std::string::npos) << failing.err;
  EXPECT_NE(failing.err.find("5 attempts"), std::string::npos) << failing.err;
  const auto after = server_->stored();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), chunkKey(updater::hash("MZ game 3")));
  EXPECT_EQ(server_->object("stable/latest.json"), latest2);
}

TEST_F(S3Publish, VerifyFindsADamagedBucket) {
  writeGame({{"Skerriwind.exe", "MZ game"}, {"data.bin", randomBytes(5 << 20, 7)}});
  ASSERT_EQ(publish("1").exitCode, 0);
  const auto m = published(server_->object("stable/latest.json"), key_);
  auto verify = [&](const std::string& publicHex) {
    return test::runProgram(SK_PUBLISH_PROGRAM, {"verify", "--public-key", publicHex, "--store", store()},
                            environment());
  };
  auto good = verify(key_.publicHex());
  ASSERT_EQ(good.exitCode, 0) << good.err;
  EXPECT_NE(good.out.find("stable: 1 sequence 1, 2 files"), std::string::npos) << good.out;

  // Listing pages of two keys still find every chunk.
  auto settings = s3Settings(store(), [&](const char* name) -> const char* {
    static std::map<std::string, std::string> env;
    for (const auto& e : environment()) env[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  ASSERT_TRUE(settings) << settings.error().message();
  settings->listPageSize = 2;
  auto bucket = s3Store(*settings);
  ASSERT_TRUE(bucket->beginChunks());
  for (const auto& f : m.Files) {
    for (const auto& c : f.Chunks) EXPECT_EQ(bucket->storedChunk(c.SHA256), c.CompressedSize);
  }

  auto other = verify(generateKey().publicHex());
  EXPECT_EQ(other.exitCode, 1);
  EXPECT_NE(other.err.find("release signature is invalid"), std::string::npos) << other.err;

  const auto& gone = m.Files[1].Chunks[1].SHA256;
  // Anonymous callers may only read; the owner removes it.
  EXPECT_EQ(http("DELETE", server_->releaseUrl() + "/chunks/" + gone).status, 403);
  ASSERT_EQ(http("DELETE", server_->releaseUrl() + "/chunks/" + gone, "", &server_->owner()).status, 204);
  auto missing = verify(key_.publicHex());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("chunk " + gone + " of \"data.bin\" is missing"), std::string::npos) << missing.err;
}

TEST(S3Settings, EndpointsAndNames) {
  struct Case {
    std::string url;
    std::map<std::string, std::string> env;
    std::string error;     // fragment; empty: accepted
    std::string endpoint;  // when accepted
    bool pathStyle = true;
  } cases[] = {
      {"s3://games/a/b/", {{"AWS_ENDPOINT_URL", "http://127.0.0.1:9000/"}}, "", "http://127.0.0.1:9000"},
      {"s3://games", {{"AWS_ENDPOINT_URL", "http://localhost:9000"}}, "", "http://localhost:9000"},
      {"s3://games", {{"AWS_ENDPOINT_URL", "http://[::1]:9000"}}, "", "http://[::1]:9000"},
      {"s3://games", {{"AWS_ENDPOINT_URL", "https://storage.example.net"}}, "", "https://storage.example.net"},
      {"s3://games", {{"AWS_ENDPOINT_URL", "http://storage.example.net"}}, "not a loopback address"},
      {"s3://games", {{"AWS_ENDPOINT_URL", "http://127.0.0.1.example.net"}}, "not a loopback address"},
      {"s3://games", {{"AWS_ENDPOINT_URL", "https://key:secret@storage.example.net"}}, "must not hold a user name"},
      {"s3://games", {{"AWS_ENDPOINT_URL", "ftp://storage.example.net"}}, "is not of the form"},
      {"s3://games", {}, "", "https://s3.us-east-1.amazonaws.com", false},
      {"s3://games", {{"AWS_REGION", "eu-west-3"}}, "", "https://s3.eu-west-3.amazonaws.com", false},
      {"s3://games.example", {}, "", "https://s3.us-east-1.amazonaws.com", true},
      {"s3://Games", {}, "bucket name"},
      {"s3://games/a//b", {}, "S3 prefix"},
      {"s3://games/a/../b", {}, "S3 prefix"},
      {"s3://games", {{"AWS_REGION", "eu west"}}, "AWS_REGION"},
      {"s3://games", {{"AWS_SECRET_ACCESS_KEY", ""}}, "AWS_SECRET_ACCESS_KEY"},
  };
  for (auto& c : cases) {
    std::map<std::string, std::string> env = {{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "s3cr3t"}};
    for (const auto& [k, v] : c.env) env[k] = v;
    auto s = s3Settings(c.url, [&](const char* name) -> const char* {
      const auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.url << ": " << s.error().message();
      EXPECT_EQ(s->endpoint, c.endpoint) << c.url;
      EXPECT_EQ(s->pathStyle, c.pathStyle) << c.url;
    } else {
      ASSERT_FALSE(s) << c.url;
      EXPECT_NE(s.error().message().find(c.error), std::string::npos) << c.url << ": " << s.error().message();
      EXPECT_EQ(s.error().message().find("s3cr3t"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace sk::publish
