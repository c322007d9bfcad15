/*
 * Splits a URL into its parts with libcurl's parser and answers questions about its host. parseUrl
 * screens the raw text first, hands it to libcurl, then copies the parts out and settles the query
 * and fragment flags from the text itself. Url::hostname strips the port and brackets that host
 * may carry, which leaves the form isLoopbackHost compares.
 */
#include "release/updater/net/url.h"

#include <curl/curl.h>

#include <memory>

namespace sk::updater {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A '%' needs two hex digits after it: "%2F" passes, while "%zz" or a "%2" at the end fails.
bool validEscapes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

struct UrlHandleFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// One part of a parsed URL; nothing when libcurl has none.
std::optional<std::string> part(CURLU* h, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(h, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  // libcurl allocated the string, so it goes back through curl_free once copied.
  curl_free(value);
  return out;
}

}  // namespace

std::string Url::hostname() const {
  std::string_view h = host;
  if (!h.empty() && h.front() == '[') {
    // For "[::1]:9000" the bracket closes at index 4, so substr(1, 3) gives "::1".
    const auto close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? h.size() - 1 : close - 1));
  }
  const auto colon = h.rfind(':');
  return std::string(colon == std::string_view::npos ? h : h.substr(0, colon));
}

std::optional<Url> parseUrl(std::string_view text) {
  for (char c : text) {
    // Without the cast, UTF-8 bytes would be negative where char is signed, and refused. Refusing
    // NUL here also keeps c_str() below from cutting the text short.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  if (!validEscapes(text.substr(0, text.find_first_of("?#")))) return std::nullopt;
  UrlHandle h(curl_url());
  if (!h) return std::nullopt;
  // The same reading the HTTP client gets: libcurl's defaults, no scheme guessed.
  if (curl_url_set(h.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  Url url;
  url.scheme = part(h.get(), CURLUPART_SCHEME).value_or("");
  url.host = part(h.get(), CURLUPART_HOST).value_or("");
  if (url.scheme.empty() || url.host.empty()) return std::nullopt;
  url.hasAuthority = true;
  if (auto port = part(h.get(), CURLUPART_PORT)) url.host += ":" + *port;

  const auto user = part(h.get(), CURLUPART_USER);
  const auto password = part(h.get(), CURLUPART_PASSWORD);
  const auto options = part(h.get(), CURLUPART_OPTIONS);
  url.hasUserinfo = user || password || options;
  if (url.hasUserinfo) {
    url.userinfo = user.value_or("");
    if (options) url.userinfo += ";" + *options;
    if (password) url.userinfo += ":" + *password;
  }
  url.path = part(h.get(), CURLUPART_PATH).value_or("");
  // libcurl drops an empty "#" (and may drop an empty "?") from what it sends; the text still
  // carried one, and a check that refuses them must see it.
  if (auto query = part(h.get(), CURLUPART_QUERY)) {
    url.hasQuery = true;
    url.query = *query;
  }
  if (auto fragment = part(h.get(), CURLUPART_FRAGMENT)) {
    url.hasFragment = true;
    url.fragment = *fragment;
  }
  if (text.find('#') != std::string_view::npos) url.hasFragment = true;
  const auto beforeFragment = text.substr(0, text.find('#'));
  if (beforeFragment.find('?') != std::string_view::npos) url.hasQuery = true;
  return url;
}

bool isLoopbackHost(std::string_view hostname) {
  return hostname == "localhost" || hostname == "127.0.0.1" || hostname == "::1";
}

}  // namespace sk::updater
