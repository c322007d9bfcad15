#pragma once
// The fragments of the updater's failure texts that callers match to tell failures apart (the
// window words its descriptions by them). The code that fails builds its texts from these same
// constants, so the texts and their readers cannot drift apart. Each comment shows the texts
// as they are written.
#include <array>
#include <string_view>

namespace sk::updater::failures {

// The launcher's own release settings: "launcher has no valid release public key; ...",
// "launcher has no approved HTTPS release server".
inline constexpr std::string_view kNoReleaseKey = "no valid release public key";
inline constexpr std::string_view kNoReleaseServer = "no approved HTTPS release server";

// "another update is active: <the lock's system text>"
inline constexpr std::string_view kAnotherUpdateActive = "another update is active";
// "incomplete chunk; rerun to resume"
inline constexpr std::string_view kIncompleteChunk = "incomplete chunk";
// "stale or conflicting signed release; use explicit rollback"
inline constexpr std::string_view kStaleRelease = "stale or conflicting signed release";
// "manifest HTTP <status>"
inline constexpr std::string_view kManifestHttp = "manifest HTTP";
// "chunk HTTP <status> <reason>: the release server is busy", a chunk answered with a status
// that says "not now" (408, 429, 500, 502, 503, 504) until its retries ran out
inline constexpr std::string_view kServerBusy = "the release server is busy";
// "no previous release"
inline constexpr std::string_view kNoPreviousRelease = "no previous release";
// "not enough space: <needed> MB needed, <free> MB free"
inline constexpr std::string_view kNotEnoughSpace = "not enough space";

// What was downloaded, or the release itself, did not pass verification:
// "release signature is invalid"
inline constexpr std::string_view kSignature = "signature";
// "chunk integrity failure"
inline constexpr std::string_view kIntegrity = "integrity";
// "file hash mismatch: <manifest path>"
inline constexpr std::string_view kHashMismatch = "hash mismatch";
// "file/chunk size mismatch", "compressed chunk size mismatch"
inline constexpr std::string_view kSizeMismatch = "size mismatch";
// "chunk HTTP/range mismatch: <status>"
inline constexpr std::string_view kRangeMismatch = "range mismatch";
// "release channel mismatch"
inline constexpr std::string_view kChannelMismatch = "channel mismatch";
// "unsupported release metadata"
inline constexpr std::string_view kUnsupportedRelease = "unsupported release";
// "invalid file <quoted path>"
inline constexpr std::string_view kInvalidFile = "invalid file";
// "invalid chunk"
inline constexpr std::string_view kInvalidChunk = "invalid chunk";
// "damaged file: <manifest path>", a file of the previous release that no longer matches it
inline constexpr std::string_view kDamagedFile = "damaged file";

inline constexpr std::array kVerificationFailures = {
    kSignature,     kIntegrity,          kHashMismatch, kSizeMismatch, kRangeMismatch,
    kChannelMismatch, kUnsupportedRelease, kInvalidFile,  kInvalidChunk, kDamagedFile};

}  // namespace sk::updater::failures
