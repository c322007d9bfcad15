// Chunk decoding and the chunk cache, against a loopback server that serves a published store
// and misbehaves on request.
#include "release/updater/store/chunks.h"

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <fstream>
#include <random>
#include <set>

#include "release/updater/formats/manifest.h"
#include "release/updater/platform/platform.h"
#include "release/updater/store/chunk_download.h"
#include "release/updater/transaction/pipeline.h"
#include "tests/support/loopback_store.h"
#include "tests/support/releases.h"
#include "tests/support/scratch.h"
#include "tests/support/server.h"

namespace sk::updater {
namespace {

namespace fs = std::filesystem;
using test::randomBytes;
using namespace std::chrono_literals;
using test::HttpRequestRecord;
using test::Reply;

// The span borrows the string's memory, so the string must outlive every use of it.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

using test::readAll;
using test::writeAll;

// ---- decode ----

struct Frame {
  std::string content;
  std::string compressed;
  // Taken over the content, not over the compressed bytes.
  std::string digest;
};

Frame frameOf(std::string content, int level = 3, int windowLog = 0) {
  Frame f{std::move(content), {}, {}};
  // The parameter has been moved from, so both the compressor and the hash read f.content.
  f.compressed = test::compress(f.content, level, windowLog);
  f.digest = hash(f.content);
  return f;
}

TEST(Decode, ChecksLengthsDigestAndDecoderBounds) {
  Decoder decoder;
  // The run of one letter shrinks to almost nothing and the random half does not, so the middle of
  // the frame falls among the random bytes.
  const Frame good = frameOf(std::string(3000, 'a') + randomBytes(3000, 1, 61));
  const auto size = static_cast<std::int64_t>(good.content.size());
  const auto csize = static_cast<std::int64_t>(good.compressed.size());

  auto ok = decode(bytes(good.compressed), good.digest, size, csize, decoder);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(text(*ok), good.content);

  std::string flipped = good.compressed;
  flipped[flipped.size() / 2] ^= 0x20;  // inside the stored literals: other output
  std::string badMagic = good.compressed;
  // The first byte belongs to the zstd magic number, so the decoder cannot recognise the frame at
  // all.
  badMagic[0] ^= 0x01;
  // Its case passes the shortened length as the compressed size, so the length check succeeds and
  // the decoder itself has to fail.
  const std::string truncated = good.compressed.substr(0, good.compressed.size() - 3);

  struct Case {
    const char* name;
    std::string raw;
    std::string digest;
    std::int64_t size, compressedSize;
    const char* message;  // nullptr: the decoder's own error (kind Decode)
  };
  // The content is 6000 bytes. Declared as 5999, the output does not fit and the decoder stops;
  // declared as 6001, decoding succeeds one byte short and the integrity check refuses it. The
  // first two cases have a wrong compressed length and are refused for that alone.
  const Case cases[] = {
      {"one byte short of compressed size", good.compressed.substr(1), good.digest, size, csize,
       "compressed chunk size mismatch"},
      {"one byte over compressed size", good.compressed + "x", good.digest, size, csize,
       "compressed chunk size mismatch"},
      // The frame holds size + 1 bytes: the output bound stops it.
      {"frame decodes to size+1", good.compressed, good.digest, size - 1, csize,
       "Destination buffer is too small"},
      // The frame holds size - 1 bytes.
      {"frame decodes to size-1", good.compressed, good.digest, size + 1, csize,
       "chunk integrity failure"},
      {"other digest", good.compressed, hash(std::string("x")), size, csize,
       "chunk integrity failure"},
      {"flipped literal byte", flipped, good.digest, size, csize, "chunk integrity failure"},
      {"bad frame magic", badMagic, good.digest, size, csize, nullptr},
      {"truncated frame", truncated, good.digest, size,
       static_cast<std::int64_t>(truncated.size()), nullptr},
      {"not zstd at all", std::string(64, 'q'), good.digest, size, 64, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decode(bytes(c.raw), c.digest, c.size, c.compressedSize, decoder);
    ASSERT_FALSE(r.has_value());
    if (c.message != nullptr) {
      EXPECT_EQ(r.error().message(), c.message);
    } else {
      EXPECT_EQ(r.error().kind(), ErrorKind::Decode) << r.error().message();
    }
  }
  // The decoder is reusable after any failure.
  auto again = decode(bytes(good.compressed), good.digest, size, csize, decoder);
  EXPECT_TRUE(again.has_value());
}

TEST(Decode, RefusesAFrameDeclaringAnEightMiBWindow) {
  Decoder decoder;
  // Longer than the window, so the frame declares the window rather than its content size.
  const std::string content = randomBytes(1 << 20, 2, 61) + std::string(8 << 20, 'w');
  // A window log of 23 means 2^23 bytes, 8 MiB, while the content is 9 MiB: 1 MiB random and 8 MiB
  // of one letter.
  const Frame wide = frameOf(content, 3, 23);
  ZSTD_frameHeader header{};
  // Zero means the header was read completely. The call belongs to zstd's static-only interface,
  // hence the define before the include.
  ASSERT_EQ(ZSTD_getFrameHeader(&header, wide.compressed.data(), wide.compressed.size()), 0u);
  ASSERT_EQ(header.windowSize, 8u << 20);
  // libzstd's one-pass decoder would accept this frame.
  std::string plain(content.size(), '\0');
  ASSERT_EQ(ZSTD_decompress(plain.data(), plain.size(), wide.compressed.data(),
                            wide.compressed.size()),
            content.size());

  // The output bound is exactly the content's size, so only the window can be the reason for
  // refusal.
  auto r = decoder.decompress(bytes(wide.compressed), content.size());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Decode);
  EXPECT_EQ(r.error().message(), "Frame requires too much memory for decoding");

  // The same content with a 4 MiB window decodes.
  const Frame narrow = frameOf(content, 3, 22);
  auto ok = decoder.decompress(bytes(narrow.compressed), content.size());
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(text(*ok), content);
}

TEST(Decode, ReadsEveryFrameOfAChunk) {
  Decoder decoder;
  const std::string a = randomBytes(1000, 3, 61), b(2000, 'b');
  // Two independent frames back to back. The size of 3000 and the digest cover the joined output,
  // so a decoder that stopped after the first frame would yield 1000 bytes and fail.
  const std::string raw = test::compress(a) + test::compress(b);
  auto r = decode(bytes(raw), hash(a + b), 3000, static_cast<std::int64_t>(raw.size()), decoder);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(text(*r), a + b);
}

// ---- the chunk download, through both of its drivers ----

// fetchChunk reads one answer as a stream; the install pipeline drives its downloads from a
// batch of requests in flight. Both must treat every answer alike.
enum class Driver { FetchChunk, Pipeline };

// The returned text becomes part of the test's name, where GoogleTest accepts no spaces or
// punctuation.
std::string driverName(const ::testing::TestParamInfo<Driver>& info) {
  return info.param == Driver::FetchChunk ? "FetchChunk" : "Pipeline";
}

// Every TEST_P below runs once for each driver. The server, the folders, the configuration and the
// list of reports come from the base class; this class adds a published release and the chunk
// under test, which is the only chunk of the first file.
class ChunkCache : public test::LoopbackStoreTest, public ::testing::WithParamInterface<Driver> {
 protected:
  ChunkCache() : LoopbackStoreTest("sk-chunks") {}

  void SetUp() override {
    LoopbackStoreTest::SetUp();
    // One incompressible file of a single chunk: its compressed form is a little longer.
    release_ = test::makeRelease(
        {{"Skerriwind.exe", randomBytes(3000, 7, 61)}, {"data/b.bin", randomBytes(5000, 8, 61)}});
    publish(release_);
    chunk_ = release_.manifest.Files[0].Chunks.at(0);
    // The compressed bytes as the server sends them, which are also what the cache file must hold
    // afterwards.
    served_ = release_.chunk(chunk_.SHA256);
    // Tests take offsets from the served bytes and progress from the manifest's compressed size,
    // so the two must agree.
    ASSERT_EQ(static_cast<std::int64_t>(served_.size()), chunk_.CompressedSize);
  }

  Result<std::vector<std::uint8_t>> fetch(const Context& ctx = Context()) {
    return fetchAs(chunk_, ctx);
  }
  // The content of `chunk` through the driver under test: fetchChunk, or the install pipeline
  // building a release of one file of that one chunk (a fresh staging folder each time).
  Result<std::vector<std::uint8_t>> fetchAs(const Chunk& chunk, const Context& ctx) {
    // Collects each report, so tests can check how many came as well as what they said.
    const ProgressFn report = [this](Progress p) { reports_.push_back(p); };
    if (GetParam() == Driver::FetchChunk) {
      return fetchChunk(ctx, chunk.SHA256, chunk.Size, chunk.CompressedSize, decoder_, progress_,
                        report, config_);
    }
    Manifest manifest;
    // The file consists of the one chunk, so the chunk's size and digest are also the file's.
    manifest.Files.push_back({"one.bin", chunk.Size, chunk.SHA256, {chunk}});
    const fs::path staging = base_ / "staging";
    // Only the staging folder is cleared. The cache under root_ survives, so a second fetch can
    // find a cached chunk or resume a partial file. Staging lies outside root_, which lets a test
    // check that root_ was never created.
    fs::remove_all(staging);
    fs::create_directories(staging);
    std::set<fs::path> parents;
    auto built = internal::buildFiles(ctx, manifest, staging, progress_, report, config_,
                                      Layout::of(config_), parents);
    if (!built) return fail(built.error());
    // The pipeline returns no bytes, so the content is read back from the file it built.
    const std::string written = readAll(staging / "one.bin");
    return std::vector<std::uint8_t>(written.begin(), written.end());
  }
  // The driver reports a download that a cancellation or deadline stopped.
  bool reportsStoppedDownloads() const { return GetParam() == Driver::FetchChunk; }
  std::string content() const { return release_.files.at("Skerriwind.exe"); }
  fs::path cachePath() const { return root_ / "cache" / chunk_.SHA256; }
  // The unfinished download lies beside the cache entry under the same name with a suffix; it
  // holds compressed bytes, so its length is the offset to resume from.
  fs::path partPath() const { return root_ / "cache" / (chunk_.SHA256 + ".part"); }
  // Makes the cache folder first, since a test may call this before any fetch has created it.
  void writePart(std::string_view data) {
    fs::create_directories(partPath().parent_path());
    writeAll(partPath(), data);
  }
  // Checks the whole end state: the decoded content is right, the cache holds the compressed form
  // and no partial file remains. A failed ASSERT here leaves only this helper; the calling test
  // carries on.
  void expectFetched() {
    auto r = fetch();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(text(*r), content());
    EXPECT_EQ(readAll(cachePath()), served_);
    EXPECT_FALSE(fs::exists(partPath()));
  }
  // Gives nullopt both when no request was made and when the last one had no Range header.
  std::optional<std::string> lastRange() const {
    auto log = server_->requests();
    return log.empty() ? std::nullopt : log.back().header("Range");
  }

  test::Release release_;
  Chunk chunk_;
  std::string served_;
  Decoder decoder_;
  // Carried from one fetch to the next within a test, so byte counts add up across a failure and
  // its retry.
  Progress progress_;
};

TEST_P(ChunkCache, DownloadsOnceThenServesFromTheCache) {
  config_.Client = nullptr;  // client() makes one
  // A nonzero start shows that the download adds to the count instead of setting it.
  progress_.DownloadedBytes = 7;
  expectFetched();
  ASSERT_EQ(server_->requestCount(), 1u);
  const auto request = server_->requests()[0];
  EXPECT_EQ(request.Target, "/chunks/" + chunk_.SHA256);
  // Any transfer compression would make the received bytes, and the offsets into them, differ from
  // the chunk's own.
  EXPECT_EQ(request.header("Accept-Encoding"), "identity");
  EXPECT_EQ(request.header("Range"), std::nullopt);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].DownloadedBytes, 7 + chunk_.CompressedSize);
  EXPECT_EQ(reports_[0].Path, chunk_.SHA256);
  EXPECT_EQ(progress_, reports_[0]);

  // Answered from the cache: the request and report counts below stay where the first fetch left
  // them.
  auto again = fetch();
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(text(*again), content());
  EXPECT_EQ(server_->requestCount(), 1u);
  EXPECT_EQ(reports_.size(), 1u);
}

TEST_P(ChunkCache, DamagedCacheEntryIsReplaced) {
  fs::create_directories(cachePath().parent_path());
  // Three kinds of damage: the right length with one bit flipped, one byte too long, and empty.
  // The loop variable is a copy, so flipping the bit leaves served_ intact.
  for (std::string damaged : {served_, served_ + "x", std::string()}) {
    if (damaged == served_) damaged[damaged.size() / 3] ^= 1;
    writeAll(cachePath(), damaged);
    // The cache entry is damaged again each round, so exactly one request must follow each time.
    server_->resetCounters();
    expectFetched();
    EXPECT_EQ(server_->requestCount(), 1u);
  }
}

TEST_P(ChunkCache, ResumesAPartialFileWithARangeRequest) {
  writePart(served_.substr(0, 1000));
  expectFetched();
  EXPECT_EQ(lastRange(), "bytes=1000-");
  // Only bytes received in this run are counted, not the 1000 already on disk.
  EXPECT_EQ(progress_.DownloadedBytes, chunk_.CompressedSize - 1000);
}

TEST_P(ChunkCache, CompletePartialFileIsVerifiedWithoutARequest) {
  // With all bytes present there is nothing left to ask for, so the file goes straight to
  // verification, and without received bytes there is no report.
  writePart(served_);
  expectFetched();
  EXPECT_EQ(server_->requestCount(), 0u);
  EXPECT_TRUE(reports_.empty());
}

TEST_P(ChunkCache, WholeBodyAnswerToARangeStartsOver) {
  writePart(std::string(1000, 'J'));  // junk that a 200 must overwrite
  server_->setHook([&](const HttpRequestRecord&, Reply& reply) {
    reply = Reply{};
    reply.Body = served_;
  });
  expectFetched();
  EXPECT_EQ(lastRange(), "bytes=1000-");
  // A 200 carries the chunk from its first byte, so the full size counts here, unlike after a 206.
  EXPECT_EQ(progress_.DownloadedBytes, chunk_.CompressedSize);
}

TEST_P(ChunkCache, OverlongPartialFileIsDiscarded) {
  // A file longer than the chunk cannot be the start of it, so the download begins at zero and
  // sends no Range.
  writePart(served_ + "extra");
  expectFetched();
  EXPECT_EQ(lastRange(), std::nullopt);
}

TEST_P(ChunkCache, WrongRangeAnswersLeaveThePartialFileAlone) {
  const std::string part = served_.substr(0, 1000);
  const std::string total = std::to_string(served_.size());
  const std::string last = std::to_string(served_.size() - 1);
  struct Case {
    const char* name;
    int status;
    std::optional<std::string> contentRange;
    // Empty stands for the usual mismatch message followed by the status code.
    std::string error = "";  // when not a range mismatch
  };
  // With 1000 bytes on disk and n in total, a fitting answer is "bytes 1000-(n-1)/n". The 206
  // cases depart from it: "wrong end", for example, names n as the last offset although offsets
  // count from zero. The other statuses are refused whatever range they carry.
  const Case cases[] = {
      {"early", 206, "bytes 999-" + last + "/" + total},
      {"late", 206, "bytes 1001-" + last + "/" + total},
      {"asterisk total", 206, "bytes 1000-" + last + "/*"},
      {"missing", 206, std::nullopt},
      {"wrong total", 206, "bytes 1000-" + last + "/" + std::to_string(served_.size() + 1)},
      {"wrong end", 206, "bytes 1000-" + total + "/" + total},
      {"reversed", 206, "bytes " + last + "-1000/" + total},
      {"garbage", 206, "pages 1-2"},
      {"lower case unit", 206, "Bytes 1000-" + last + "/" + total},
      {"not found", 404, std::nullopt},
      {"unsatisfiable", 416, "bytes */" + total},
      {"server error", 500, std::nullopt,
       "chunk HTTP 500 Internal Server Error: the release server is busy"},
      {"no content", 204, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so one that spoils the file does not affect the next.
    writePart(part);
    server_->setHook([&](const HttpRequestRecord& request, Reply& reply) {
      reply = Reply{};
      reply.Status = c.status;
      if (c.contentRange) reply.setHeader("Content-Range", *c.contentRange);
      // The body is the correct remainder, so the refusal can only come from the Content-Range
      // header.
      if (c.status == 206) reply.Body = served_.substr(1000);
      if (c.status == 404) reply.Body = "not here";
      EXPECT_EQ(request.header("Range"), "bytes=1000-");
    });
    reports_.clear();
    auto r = fetch();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error.empty()
                                       ? "chunk HTTP/range mismatch: " + std::to_string(c.status)
                                       : c.error);
    // The refusal must come before anything is written: the old bytes stay usable for a later
    // resume and nothing is reported.
    EXPECT_EQ(readAll(partPath()), part);
    EXPECT_FALSE(fs::exists(cachePath()));
    EXPECT_TRUE(reports_.empty());
  }
}

TEST_P(ChunkCache, DroppedConnectionKeepsWhatArrivedForTheNextRun) {
  server_->setHook([&](const HttpRequestRecord&, Reply& reply) {
    // The connection is cut after 500 bytes of the body; these are kept, counted and reported even
    // though the fetch fails.
    reply.DropAfter = 500;
  });
  auto r = fetch();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Network)) << r.error().message();
  EXPECT_EQ(progress_.DownloadedBytes, 500);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].DownloadedBytes, 500);
  EXPECT_EQ(readAll(partPath()), served_.substr(0, 500));

  server_->setHook(nullptr);
  expectFetched();
  EXPECT_EQ(lastRange(), "bytes=500-");
  // The 500 bytes of the first run and the remainder from the second add up to the whole chunk.
  EXPECT_EQ(progress_.DownloadedBytes, chunk_.CompressedSize);
}

TEST_P(ChunkCache, BodyOfTheWrongLengthIsIncomplete) {
  struct Case {
    const char* name;
    std::function<void(Reply&)> fault;
    std::size_t partAfter;  // bytes in the partial file afterwards
  };
  const auto n = served_.size();
  // An overlong body leaves n + 1 bytes, whether it has one byte too many or 8 MiB: a single extra
  // byte proves the length wrong, and storing stops there.
  const Case cases[] = {
      {"one byte too many", [&](Reply& r) { r.Body += "!"; }, n + 1},
      {"far too many, still sending", [&](Reply& r) { r.Body += std::string(8 << 20, '!'); },
       n + 1},
      {"short body", [&](Reply& r) { r.Body.resize(n - 10); }, n - 10},
      // Transfer compression is refused in the request; a server applying it anyway gets its
      // bytes treated as the chunk, which they are not.
      {"gzip despite identity",
       [&](Reply& r) {
         r.Body = test::gzipStored(r.Body);
         r.setHeader("Content-Encoding", "gzip");
       },
       n + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the cache and the partial file of the previous case, so each download starts from
    // nothing.
    fs::remove_all(root_);
    server_->setHook([&](const HttpRequestRecord&, Reply& reply) { c.fault(reply); });
    auto r = fetch();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "incomplete chunk; rerun to resume");
    EXPECT_EQ(fs::file_size(partPath()), c.partAfter);
    EXPECT_FALSE(fs::exists(cachePath()));

    // The next run repairs it: a too long file is dropped, a short one resumed.
    server_->setHook(nullptr);
    server_->resetCounters();
    expectFetched();
    // A short body left n - 10 bytes, so the next request starts at that offset; n + 1 bytes are
    // past resuming, so no Range is sent.
    EXPECT_EQ(lastRange(), c.partAfter < n ? std::optional("bytes=" + std::to_string(c.partAfter) + "-")
                                           : std::nullopt);
  }
}

TEST_P(ChunkCache, BadChunkFromTheServerIsDeleted) {
  std::string damaged = served_;
  // The length stays right, so the damage shows only in verification.
  damaged[damaged.size() / 2] ^= 0x40;
  server_->setHook([&](const HttpRequestRecord&, Reply& reply) { reply.Body = damaged; });
  auto r = fetch();
  ASSERT_FALSE(r.has_value());
  // Either error will do: the flipped bit may break the frame for the decoder or merely change its
  // output, which the digest then catches.
  EXPECT_TRUE(r.error().kind() == ErrorKind::Decode ||
              r.error().message() == "chunk integrity failure")
      << r.error().message();
  // A complete partial file is verified without a request, so keeping this one would make later
  // runs fail on the same bytes.
  EXPECT_FALSE(fs::exists(partPath()));
  EXPECT_FALSE(fs::exists(cachePath()));
  // The bytes did arrive, so they count as downloaded although they were thrown away.
  EXPECT_EQ(progress_.DownloadedBytes, chunk_.CompressedSize);
}

TEST_P(ChunkCache, CancelledContextFetchesNothing) {
  Context ctx;
  ctx.cancel();
  auto r = fetch(ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(server_->requestCount(), 0u);
}

TEST_P(ChunkCache, StalledServerEndsWithTheContext) {
  // The server sends 100 bytes and then goes quiet, so only the 300 ms deadline can end the fetch.
  server_->setHook([](const HttpRequestRecord&, Reply& reply) { reply.StallAfter = 100; });
  auto r = fetch(Context().withTimeout(300ms));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(ErrorKind::Deadline)) << r.error().message();
  EXPECT_EQ(fs::file_size(partPath()), 100u);
  // Both drivers keep the 100 bytes on disk, but only fetchChunk adds them to the progress.
  EXPECT_EQ(progress_.DownloadedBytes, reportsStoppedDownloads() ? 100 : 0);
}

TEST_P(ChunkCache, UncheckedDigestNeverBecomesAPath) {
  // The digest names the cache file, so one with "../" in it would point outside the cache. It has
  // to be refused before any request is sent or folder created.
  auto r = fetchAs({"../../escape", 10, 10}, Context());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid chunk");
  EXPECT_EQ(server_->requestCount(), 0u);
  EXPECT_FALSE(fs::exists(root_));
}

TEST_P(ChunkCache, LinksInTheCacheAreNeverFollowed) {
  const fs::path victim = base_ / "victim";
  writeAll(victim, "precious");
  fs::create_directories(cachePath().parent_path());
  std::error_code ec;
  fs::create_symlink(victim, partPath(), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  // The first link succeeded, so links work here and a failure now is an error, not a reason to
  // skip.
  fs::create_symlink(victim, cachePath(), ec);
  ASSERT_FALSE(ec);

  expectFetched();
  EXPECT_EQ(readAll(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(cachePath()));
  // Had the link been taken for a partial file, the 8 bytes of the victim would have given
  // "bytes=8-".
  EXPECT_EQ(lastRange(), std::nullopt);
}

}  // namespace
}  // namespace sk::updater

namespace sk::updater {
namespace {

// The hard links of a file (the C runtime's stat always says 1 on Windows).
std::uint64_t linkCount(const fs::path& path) {
#ifdef _WIN32
  // An access of 0 is enough to query a file's information, and sharing everything avoids a
  // conflict with handles open elsewhere.
  const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  // The tests expect 1 or 2 links, so a 0 for failure cannot pass for a valid count.
  if (h == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return ok ? info.nNumberOfLinks : 0;
#else
  return fs::hard_link_count(path);
#endif
}

// A partial file that is a hard link to a file elsewhere is removed by name and the chunk is
// fetched afresh, whether the server would answer a resume with 206 or with the whole chunk:
// the other file is never written through.
TEST_P(ChunkCache, HardLinkedPartialFileIsNeverWrittenThrough) {
  const fs::path outside = base_ / "outside.dat";
  const std::string precious = served_.substr(0, 1000);  // looks like a resumable start
  for (const bool wholeAnswer : {false, true}) {
    SCOPED_TRACE(wholeAnswer ? "server answers 200" : "server answers 206");
    writeAll(outside, precious);
    // The previous round left a valid cache entry, which would answer the fetch without a request.
    fs::remove(cachePath());
    fs::create_directories(partPath().parent_path());
    std::error_code ec;
    fs::create_hard_link(outside, partPath(), ec);
    if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
    ASSERT_EQ(linkCount(outside), 2u);
    server_->resetCounters();
    server_->setHook([&](const HttpRequestRecord&, Reply& reply) {
      // Leaves the server's own answer in place, which for a Range request would be a 206.
      if (!wholeAnswer) return;
      reply = Reply{};
      reply.Body = served_;
    });
    expectFetched();
    EXPECT_EQ(lastRange(), std::nullopt);
    // Compared inside EXPECT_TRUE so that a failure prints the message and not a dump of binary
    // data.
    EXPECT_TRUE(readAll(outside) == precious) << "the file outside was written through";
    // Down from 2: the partial file's name was removed, and the other name still holds the data.
    EXPECT_EQ(linkCount(outside), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ChunkCache,
                         ::testing::Values(Driver::FetchChunk, Driver::Pipeline), driverName);

// A download whose transfer failed takes up again where its partial file now ends, as a retry
// of the same chunk would.
TEST(ChunkDownload, RestartResumesFromWhereThePartialFileEnds) {
  const fs::path base = test::scratchDir("sk-chunk-download");
  const auto release = test::makeRelease({{"Skerriwind.exe", randomBytes(3000, 7, 61)}});
  const Chunk chunk = release.manifest.Files[0].Chunks.at(0);
  const std::string served = release.chunk(chunk.SHA256);
  const Config config = test::loopbackConfig("http://127.0.0.1:9", base / "root");
  // No driver is involved here: the test plays the server's part and hands over status, body and
  // end of transfer itself.
  auto d = internal::ChunkDownload::resume(Layout::of(config), config.Server, chunk.SHA256,
                                           chunk.Size, chunk.CompressedSize);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_FALSE(d->whole());
  ASSERT_EQ(d->requestHeaders().size(), 1u);  // no Range: nothing to resume

  ASSERT_TRUE(d->head(200, std::nullopt));
  ASSERT_TRUE(d->body(bytes(served).first(700)));
  // Ending with an error hands that same error back and keeps the 700 bytes in the partial file.
  auto cut = d->end(Error::of(ErrorKind::Network, "connection reset"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().is(ErrorKind::Network));
  EXPECT_EQ(d->received(), 700u);

  ASSERT_TRUE(d->restart().has_value());
  const auto headers = d->requestHeaders();
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1].Name, "Range");
  EXPECT_EQ(headers[1].Value, "bytes=700-");
  // The count covers the current answer only, so it starts again at zero although 700 bytes are on
  // disk.
  EXPECT_EQ(d->received(), 0u);
  // The answer is judged against the new offset.
  const std::string total = std::to_string(served.size());
  // This range fits only an offset of 700; a download still expecting offset 0 would refuse it.
  ASSERT_TRUE(d->head(206, "bytes 700-" + std::to_string(served.size() - 1) + "/" + total));
  // Still listening after the last byte, so that an overlong body would be noticed.
  EXPECT_TRUE(d->body(bytes(served).subspan(700)));
  EXPECT_EQ(d->received(), served.size() - 700);
  // No error means the transfer finished normally; the length is settled here, before verify
  // decodes the file.
  ASSERT_TRUE(d->end(std::nullopt).has_value());
  Decoder decoder;
  auto content = d->verify(decoder);
  ASSERT_TRUE(content.has_value()) << content.error().message();
  EXPECT_EQ(text(*content), release.files.at("Skerriwind.exe"));
  test::removeScratch(base);
}

}  // namespace
}  // namespace sk::updater
