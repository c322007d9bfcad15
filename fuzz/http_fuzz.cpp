// The handling of an HTTP response that needs no socket: the head read line by line as the
// transfer delivers it (status lines, redirects and interim answers, folded lines, trailers),
// the Content-Range a resumed chunk download accepts, and the chunk download's decision on
// the response (a 200 from the start, a 206 from the offset, a busy server's status said as
// such, anything else refused). The input is the head's bytes; the
// Content-Range header found in it (or the first line) is checked against an independent
// reading of "bytes <first>-<last>/<total>".
#include <charconv>
#include <optional>
#include <string>

#include "common/text.h"
#include "fuzz/fuzz_support.h"
#include "release/updater/net/http_head.h"
#include "release/updater/net/retry.h"
#include "release/updater/store/chunks.h"

namespace {

using sk::fuzz::check;
namespace up = sk::updater;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// A decimal number without sign or leading zero, as the server writes it.
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

struct Range {
  std::uint64_t first, last, total;
};
std::optional<Range> readRange(std::string_view h) {
  if (!h.starts_with("bytes ")) return std::nullopt;
  h.remove_prefix(6);
  const auto dash = h.find('-');
  const auto slash = h.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = number(h.substr(0, dash));
  const auto last = number(h.substr(dash + 1, slash - dash - 1));
  const auto total = number(h.substr(slash + 1));
  if (!first || !last || !total) return std::nullopt;
  return Range{*first, *last, *total};
}

void contentRange(std::string_view value) {
  if (const auto r = readRange(value)) {
    const bool rest = r->total > 0 && r->last == r->total - 1 && r->first < r->total;
    check(up::contentRangeMatches(value, r->first, r->total) == rest,
          "range: the rest of the chunk from the offset matches", value);
    check(!up::contentRangeMatches(value, r->first + 1, r->total), "range: another offset does not");
    if (r->total < UINT64_MAX) {
      check(!up::contentRangeMatches(value, r->first, r->total + 1), "range: another size does not");
    }
  } else {
    for (std::uint64_t offset : {0, 1, 1000}) {
      for (std::uint64_t total : {1, 1001, 3000}) {
        check(!up::contentRangeMatches(value, offset, total), "range: only the exact form matches", value);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = sk::fuzz::text(data, size);
  up::ResponseHead head;
  std::size_t start = 0;
  std::string_view firstLine;
  while (start < input.size()) {
    const auto nl = input.find('\n', start);
    const auto line = input.substr(start, nl == std::string_view::npos ? nl : nl - start + 1);
    if (start == 0) firstLine = line;
    head.addLine(line);
    start += line.size();
  }

  check(head.status() >= 0 && head.status() <= 999, "head: the status has at most three digits");
  if (head.complete()) {
    check(head.status() >= 200, "head: only a final answer completes the head");
    check(!(head.status() >= 300 && head.status() < 400 && head.header("location")),
          "head: a redirect with a Location is not the final answer");
  }
  for (const auto& h : head.headers()) {
    check(trimmed(h.Name) == h.Name && h.Name.find(':') == std::string::npos,
          "head: header names trimmed, without colon", h.Name);
    const auto found = head.header(sk::asciiLower(h.Name));
    check(found.has_value(), "head: every header is found by its name in any case", h.Name);
  }

  contentRange(head.header("Content-Range").value_or(std::string(trimmed(firstLine))));

  // The chunk download's decision, for a resume from 1000 of a 3000-byte chunk and for one
  // taken from the head's own Content-Range.
  std::uint64_t offset = 1000;
  std::int64_t total = 3000;
  const auto range = head.header("Content-Range");
  if (range) {
    if (const auto r = readRange(*range); r && r->total > 0 && r->total <= INT64_MAX) {
      offset = r->first;
      total = static_cast<std::int64_t>(r->total);
    }
  }
  const auto from = up::chunkstep::acceptResponse(head.status(), range, offset, total);
  if (head.status() == 200) {
    check(from && *from == 0, "accept: a 200 is the whole chunk");
  } else if (head.status() == 206 && range && up::contentRangeMatches(*range, offset, static_cast<std::uint64_t>(total))) {
    check(from && *from == offset, "accept: the exact 206 resumes at the offset");
  } else if (up::transientStatus(head.status())) {
    check(!from && from.error().message().starts_with("chunk HTTP " + std::to_string(head.status()) + " ") &&
              from.error().message().ends_with(": the release server is busy"),
          "accept: a status that says \"not now\" is a busy server");
  } else {
    check(!from && from.error().message() == "chunk HTTP/range mismatch: " + std::to_string(head.status()),
          "accept: anything else is a range mismatch with the status");
  }
  return 0;
}
