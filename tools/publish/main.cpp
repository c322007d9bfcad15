// skerriwind-publish: makes the signed, chunked releases the launcher installs.
//
//   skerriwind-publish keygen --out KEYFILE [--force]
//   skerriwind-publish publish --key KEYFILE --store DIR|s3://BUCKET/PREFIX --channel stable|beta
//                              --version V [--sequence N] [--level L] GAME_DIR
//   skerriwind-publish verify --public-key HEX --store DIR|s3://BUCKET/PREFIX [--channel C]
//
// An s3:// store takes its endpoint, region and credentials from the AWS_* environment (s3.h).
// Errors are one line on standard error and exit code 1; a failed publish leaves the channel's
// release as it was (at most some chunks that nothing names yet).
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "common/text.h"
#include "tools/publish/publish.h"
#include "tools/publish/s3.h"

namespace {

using namespace sk;

// main passes data() to fputs, which needs a terminating zero. The view has one because it covers
// a whole string literal; a substring would not.
constexpr std::string_view kUsage =
    "usage:\n"
    "  skerriwind-publish keygen --out KEYFILE [--force]\n"
    "  skerriwind-publish publish --key KEYFILE --store DIR|s3://BUCKET/PREFIX --channel stable|beta\n"
    "                             --version V [--sequence N] [--level L] GAME_DIR\n"
    "  skerriwind-publish verify --public-key HEX --store DIR|s3://BUCKET/PREFIX [--channel stable|beta]\n"
    "--level L is the Zstandard level (1-22) of chunks that compress. The default, 19, costs about\n"
    "one CPU-second per 2 MB of text-like data; level 16 is about 1.4 times as fast and stores 1 %\n"
    "more of such data, level 12 ten times as fast and 20 % more. Every chunk is first compressed\n"
    "at level 1: one that does not shrink by a 32nd there (packed textures, audio, video) is\n"
    "stored so, at hundreds of MB/s.\n"
    "An s3:// store reads AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN (optional),\n"
    "AWS_REGION (default us-east-1) and AWS_ENDPOINT_URL (for a store other than AWS).\n";

// What the program prints, with every credential of the environment removed: neither a server's
// answer nor a setting can put one on the screen or in a log.
std::string shown(std::string text) {
  // Read from the environment once, at the first call; later changes to the variables are not
  // seen.
  static const publish::S3Credentials credentials =
      publish::credentialsFrom([](const char* name) { return std::getenv(name); });
  return publish::withoutCredentials(std::move(text), credentials);
}

// printf for lines holding text from the store, the server or the settings.
void printLine(std::FILE* out, const std::string& line) {
  std::fputs((shown(line) + "\n").c_str(), out);
}

// Options are stored by name without the dashes, and a flag that was given has the value "1".
// Positional arguments keep their order.
struct Args {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
};

// --name VALUE or --name=VALUE; `flags` take no value.
Result<Args> parseArgs(int argc, char** argv, int first, const std::vector<std::string>& valued,
                       const std::vector<std::string>& flags) {
  Args out;
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    // Everything after a bare -- is positional, so a folder whose name starts with dashes can
    // still be given.
    if (a == "--") {
      for (++i; i < argc; ++i) out.positional.emplace_back(argv[i]);
      break;
    }
    if (!a.starts_with("--")) {
      out.positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2), value;
    // Only the first = splits, so a value may contain more of them: --store=a=b gives the name
    // store and the value a=b.
    const auto eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // A flag with an inline value is not taken here and fails the next test: --force=1 is reported
    // as an unknown option. Repeating a plain flag changes nothing.
    if (std::find(flags.begin(), flags.end(), name) != flags.end() && !inlineValue) {
      out.options[name] = "1";
      continue;
    }
    if (std::find(valued.begin(), valued.end(), name) == valued.end()) {
      return fail("unknown option --" + name);
    }
    if (!inlineValue) {
      if (i + 1 >= argc) return fail("option --" + name + " needs a value");
      // The next argument is taken whatever it looks like: in --out --force the key file would be
      // named --force.
      value = argv[++i];
    }
    if (out.options.contains(name)) return fail("option --" + name + " given twice");
    out.options[name] = value;
  }
  return out;
}

Result<std::int64_t> parseInt(std::string_view name, const std::string& text) {
  std::int64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that does not fit, so 12x is caught by the end test
  // and an overflow by ec. A minus sign is accepted; limits on the range are left to the caller.
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) {
    return fail("option --" + std::string(name) + " needs a whole number, not " + quote(text));
  }
  return v;
}

Result<std::string> required(const Args& a, const std::string& name) {
  auto it = a.options.find(name);
  // An empty value, as in --out=, counts as missing.
  if (it == a.options.end() || it->second.empty()) return fail("option --" + name + " is required");
  return it->second;
}

// Decimal megabytes, not 2^20 bytes: 1500000 gives 1.5 MB.
std::string megabytes(std::int64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return buf;
}

// The folder or bucket that --store names; `s3` is set for a bucket.
Result<std::unique_ptr<publish::Store>> openStore(const std::string& store, publish::S3Store** s3) {
  *s3 = nullptr;
  if (!publish::isS3Url(store)) return publish::folderStore(store);
  auto settings = publish::s3Settings(store, [](const char* name) { return std::getenv(name); });
  if (!settings) return fail(settings.error());
  // The S3Store pointer is taken before ownership moves into the returned base pointer. It owns
  // nothing and is valid only while that store lives.
  auto bucket = publish::s3Store(std::move(*settings));
  *s3 = bucket.get();
  return std::unique_ptr<publish::Store>(std::move(bucket));
}

// One line on a terminal, redrawn a few times a second from its own thread.
class ProgressLine {
 public:
  ProgressLine(const publish::S3Store* s3) : s3_(s3) {
    // Started in the body rather than the initialiser list, so the mutex, the condition variable
    // and the flags, declared after s3_, exist before run() uses them.
    thread_ = std::thread([this] { run(); });
  }
  // Covers the paths that never reach an explicit stop(): destroying a thread that is still
  // joinable would terminate the program.
  ~ProgressLine() { stop(); }
  void update(std::int64_t done, std::int64_t total) {
    // done_ is stored before total_, and draw() reads them the other way round, so a draw that
    // sees a new total does not pair it with an older count.
    done_ = done;
    total_ = total;
  }
  void stop() {
    // Makes a second call harmless: after the first the thread is no longer joinable, so the
    // destructor can follow an explicit stop().
    if (!thread_.joinable()) return;
    {
      // The flag changes under the mutex run() waits with. Otherwise the notification could fall
      // between its test of the flag and its sleep, and stopping would be delayed until the
      // timeout.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    // drawn_ is a plain bool that the thread writes, so it may be read only after the join. The
    // newline then ends the line that was being redrawn.
    thread_.join();
    if (drawn_) std::fprintf(stderr, "\n");
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_; })) draw();
    // The wait returns true only when stopping, which ends the loop; this last draw shows the
    // final counts. Drawing happens with mu_ held, but update() takes no lock, so a slow terminal
    // does not hold up the publisher.
    draw();
  }
  void draw() {
    // One copy serves both the zero test and the division, so the divisor cannot change between
    // them.
    const std::int64_t total = total_;
    // Without a total or upload counters there is nothing to show yet.
    if (total == 0 && !s3_) return;
    // Before the first chunk the publisher reads what the store holds.
    std::string line = total == 0 ? std::string("reading the store")
                                   : "chunking and compressing: " + std::to_string(done_ * 100 / total) + "% of " +
                                         megabytes(total);
    if (s3_ != nullptr) {
      const auto& stats = s3_->stats();
      line += ", uploaded " + megabytes(stats.uploadedBytes) + ", " + std::to_string(stats.inFlight.load()) +
              " requests in flight";
    }
    // The carriage return goes back to the start of the line, and padding to 100 columns covers
    // what a longer earlier line left behind.
    std::fprintf(stderr, "\r%-100s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  // Not owned: the store must outlive the thread, which reads its counters.
  const publish::S3Store* s3_;
  std::atomic<std::int64_t> done_{0}, total_{0};
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;
  std::thread thread_;
};

Result<void> keygen(int argc, char** argv) {
  auto args = parseArgs(argc, argv, 2, {"out"}, {"force"});
  if (!args) return fail(args.error());
  if (!args->positional.empty()) return fail("unexpected argument " + quote(args->positional[0]));
  auto out = required(*args, "out");
  if (!out) return fail(out.error());
  const publish::SecretKey key = publish::generateKey();
  if (auto r = publish::writeKeyFile(*out, key, args->options.contains("force")); !r) return r;
  // Printed only once the key file is written. This is the form that verify takes as --public-key.
  std::printf("%s\n", key.publicHex().c_str());
  return {};
}

Result<void> publishCommand(int argc, char** argv) {
  auto args = parseArgs(argc, argv, 2, {"key", "store", "channel", "version", "sequence", "level"}, {});
  if (!args) return fail(args.error());
  // The command line is checked and the key file read before the store is opened, so a mistake
  // there ends the command without touching the store.
  if (args->positional.size() != 1) return fail("publish needs exactly one GAME_DIR");
  publish::PublishOptions options;
  auto keyFile = required(*args, "key");
  if (!keyFile) return fail(keyFile.error());
  auto store = required(*args, "store");
  if (!store) return fail(store.error());
  auto channel = required(*args, "channel");
  if (!channel) return fail(channel.error());
  auto version = required(*args, "version");
  if (!version) return fail(version.error());
  options.store = *store;
  options.channel = *channel;
  options.version = *version;
  if (auto it = args->options.find("sequence"); it != args->options.end()) {
    auto n = parseInt("sequence", it->second);
    if (!n) return fail(n.error());
    options.sequence = *n;
  }
  if (auto it = args->options.find("level"); it != args->options.end()) {
    auto n = parseInt("level", it->second);
    if (!n) return fail(n.error());
    // Checked while still 64 bits wide, so the cast to int below cannot lose anything.
    if (*n < 1 || *n > 22) return fail("option --level must be 1 to 22");
    options.level = static_cast<int>(*n);
  }
  auto key = publish::readKeyFile(*keyFile);
  if (!key) return fail(key.error());
  publish::S3Store* s3 = nullptr;
  auto target = openStore(*store, &s3);
  if (!target) return fail(target.error());

  // Declared after target and so destroyed before it: the drawing thread is joined while the store
  // it reads is still alive.
  std::optional<ProgressLine> progress;
  // Output that goes to a file or a pipe gets no redrawn line, and options.progress stays as it
  // was.
  if (isatty(STDERR_FILENO) != 0) {
    progress.emplace(s3);
    options.progress = [&](std::int64_t done, std::int64_t total) { progress->update(done, total); };
  }
  auto summary = publish::publishRelease(args->positional[0], *key, options, **target);
  // Stopped before the result is looked at, so that neither an error nor the summary is mixed into
  // the progress line.
  if (progress) progress->stop();
  if (!summary) return fail(summary.error());
  const auto& m = summary->manifest;
  // Stays 0 when nothing new was stored, which avoids a division by zero. For example, 3000000 raw
  // bytes stored as 1200000 give 2.50.
  const double ratio = summary->newBytes > 0
                           ? static_cast<double>(summary->newRawBytes) / static_cast<double>(summary->newBytes)
                           : 0.0;
  printLine(stdout, "published " + m.Channel + " " + m.Version + ", sequence " + std::to_string(m.Sequence));
  printLine(stdout, "files: " + std::to_string(summary->files) + " (" + megabytes(summary->bytes) + ")");
  printLine(stdout, "chunks: " + std::to_string(summary->chunks) + ", new: " + std::to_string(summary->newChunks));
  char ratioText[32];
  std::snprintf(ratioText, sizeof ratioText, "%.2f", ratio);
  printLine(stdout, "new bytes: " + megabytes(summary->newBytes) + " stored (" + megabytes(summary->newRawBytes) +
                        " before compression, ratio " + ratioText + ")");
  printLine(stdout, "reused bytes: " + megabytes(summary->reusedBytes));
  if (s3 != nullptr) {
    const auto& stats = s3->stats();
    // The uploaded figures come from the store's own counters, the skipped ones from the summary:
    // with 100 chunks of which 30 are new, 70 are reported as skipped.
    printLine(stdout, "uploaded: " + std::to_string(stats.uploadedChunks.load()) + " chunks, " +
                          std::to_string(stats.uploadedChunkBytes.load()) + " bytes (" + std::to_string(stats.uploadedBytes.load()) +
                          " with latest.json); skipped: " + std::to_string(summary->chunks - summary->newChunks) +
                          " chunks, " + std::to_string(summary->reusedBytes) + " bytes already in " + s3->name());
  }
  printLine(stdout, "latest.json sha256: " + summary->envelopeHash);
  return {};
}

Result<void> verifyCommand(int argc, char** argv) {
  auto args = parseArgs(argc, argv, 2, {"public-key", "store", "channel"}, {});
  if (!args) return fail(args.error());
  if (!args->positional.empty()) return fail("unexpected argument " + quote(args->positional[0]));
  auto hex = required(*args, "public-key");
  if (!hex) return fail(hex.error());
  auto store = required(*args, "store");
  if (!store) return fail(store.error());
  auto key = hexDecode(*hex);
  // 64 digits decode to the 32 bytes of an Ed25519 public key.
  if (!key || key->size() != 32) return fail("option --public-key needs 64 hexadecimal digits");
  publish::S3Store* s3 = nullptr;
  auto target = openStore(*store, &s3);
  if (!target) return fail(target.error());
  std::vector<std::string> channels;
  if (auto it = args->options.find("channel"); it != args->options.end()) {
    if (it->second != "stable" && it->second != "beta") return fail("channel must be stable or beta");
    channels.push_back(it->second);
  } else {
    for (std::string c : {"stable", "beta"}) {
      // Two outcomes are kept apart: a failed read ends the command, while a channel without a
      // release is left out. A channel named with --channel skips this look and goes straight to
      // verifyRelease.
      auto latest = (*target)->readLatest(c);
      if (!latest) return fail(latest.error());
      if (*latest) channels.push_back(c);
    }
    if (channels.empty()) return fail("the store " + (*target)->name() + " holds no published release");
  }
  for (const auto& c : channels) {
    // The first channel that fails ends the command with its error; lines for channels verified
    // before it have already been printed.
    auto summary = publish::verifyRelease(**target, *key, c);
    if (!summary) return fail(summary.error());
    printLine(stdout, c + ": " + summary->manifest.Version + " sequence " + std::to_string(summary->manifest.Sequence) +
                          ", " + std::to_string(summary->manifest.Files.size()) + " files, " +
                          std::to_string(summary->chunks) + " chunks (" + megabytes(summary->compressedBytes) +
                          ") verified");
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // Without arguments the command is empty, matches no name and ends in the usage text with exit
  // code 1.
  const std::string command = argc > 1 ? argv[1] : "";
  Result<void> r;
  if (command == "keygen") {
    r = keygen(argc, argv);
  } else if (command == "publish") {
    r = publishCommand(argc, argv);
  } else if (command == "verify") {
    r = verifyCommand(argc, argv);
  } else if (command == "-h" || command == "--help" || command == "help") {
    // Help that was asked for is normal output with exit code 0; the same text for a wrong command
    // goes to standard error.
    std::fputs(kUsage.data(), stdout);
    return 0;
  } else {
    std::fputs(kUsage.data(), stderr);
    return 1;
  }
  if (!r) {
    // The commands return their errors instead of printing them, so the messages pass through
    // printLine here and lose any credentials.
    printLine(stderr, "skerriwind-publish: " + r.error().message());
    return 1;
  }
  return 0;
}
