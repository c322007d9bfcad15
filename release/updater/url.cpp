/*
 * Splits a URL into its parts without decoding escapes, and refuses text with control characters,
 * a malformed host or broken escapes in host or path. parseUrl cuts off the fragment, scheme and
 * query before it looks for the authority, so that delimiters inside those parts are not mistaken
 * for the host's or path's. The stored host keeps its port and brackets; hostname() strips both.
 */
#include "release/updater/url.h"

namespace sk::updater {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Both digits must lie inside the text: "%41" passes, "%4" does not.
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// An empty port passes, so "host:" is accepted.
bool validPort(std::string_view port) {
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Host characters allowed outside brackets: unreserved, sub-delimiters and escapes.
bool validHostChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (static_cast<unsigned char>(c) >= 0x80) return true;  // internationalised names
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

bool validHost(std::string_view host) {
  if (host.empty()) return true;
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    // In "[::1]:80" the bracket closes at 4, so three characters from 1 give "::1", and ":80" is
    // left for the port check.
    for (char c : host.substr(1, close - 1)) {
      if (!(isHex(c) || c == ':' || c == '.' || c == '%')) return false;
    }
    const auto rest = host.substr(close + 1);
    if (rest.empty()) return true;
    return rest.front() == ':' && validPort(rest.substr(1));
  }
  // An IPv6 address needs its brackets: a bare "::1" splits into name ":" and port "1", and ':' is
  // no host character.
  const auto colon = host.rfind(':');
  const auto name = colon == std::string_view::npos ? host : host.substr(0, colon);
  if (colon != std::string_view::npos && !validPort(host.substr(colon + 1))) return false;
  for (char c : name) {
    if (!validHostChar(c)) return false;
  }
  return validEscapes(name);
}

}  // namespace

std::string Url::hostname() const {
  std::string_view h = host;
  // Brackets come first, because the last colon of "[::1]" belongs to the address and not to a
  // port.
  if (!h.empty() && h.front() == '[') {
    const auto close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.size() - 1 : close - 1));
  }
  const auto colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::optional<Url> parseUrl(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  Url url;
  std::string_view rest = text;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.hasFragment = true;
    url.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  // Scheme: a letter, then letters, digits, '+', '-', '.', up to the first ':'.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      for (char s : rest.substr(0, i)) {
        // Lower-cased, so "HTTPS" is stored as "https" and can be compared exactly.
        url.scheme += (s >= 'A' && s <= 'Z') ? static_cast<char>(s + 32) : s;
      }
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.hasQuery = true;
    url.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    url.hasAuthority = true;
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' separates: "a@b@host" gives userinfo "a@b" and host "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.hasUserinfo = true;
      url.userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
    }
    if (!validHost(authority)) return std::nullopt;
    url.host = authority;
  }
  if (!validEscapes(rest)) return std::nullopt;
  url.path = rest;
  return url;
}

// Compares exact text: pass the result of hostname(), since "[::1]" with brackets or "LOCALHOST"
// does not match.
bool isLoopbackHost(std::string_view hostname) {
  return hostname == "localhost" || hostname == "127.0.0.1" || hostname == "::1";
}

}  // namespace sk::updater
