#include "release/updater/net/http_head.h"

#include "common/text.h"

namespace sk::updater {
namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && asciiLower(text.substr(0, prefix.size())) ==
                                              asciiLower(prefix);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

void ResponseHead::addLine(std::string_view line) {
  if (complete_) return;  // trailers
  if (startsWithNoCase(line, "HTTP/")) {
    headers_.clear();
    status_ = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // A status code has three digits: more are not read (and cannot overflow).
      for (std::size_t i = space + 1;
           i < line.size() && i <= space + 3 && line[i] >= '0' && line[i] <= '9'; ++i) {
        status_ = status_ * 10 + (line[i] - '0');
      }
    }
    return;
  }
  const auto content = trim(line);
  if (content.empty()) {
    // The end of one response's header block. A 1xx is followed by the real response; a
    // redirect with a Location is followed by the client (or refused, which fails the request).
    const bool redirect = status_ >= 300 && status_ < 400 && header("Location");
    if (status_ >= 200 && !redirect) complete_ = true;
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
    headers_.back().Value += ' ';
    headers_.back().Value += content;
    return;
  }
  const auto colon = content.find(':');
  if (colon == std::string_view::npos) return;
  headers_.push_back({std::string(trim(content.substr(0, colon))),
                      std::string(trim(content.substr(colon + 1)))});
}

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers_) {
    if (asciiLower(h.Name) == asciiLower(name)) return h.Value;
  }
  return std::nullopt;
}

bool contentRangeMatches(std::string_view header, std::uint64_t offset, std::uint64_t total) {
  if (offset >= total) return false;
  return header == "bytes " + std::to_string(offset) + "-" + std::to_string(total - 1) + "/" +
                       std::to_string(total);
}

}  // namespace sk::updater
