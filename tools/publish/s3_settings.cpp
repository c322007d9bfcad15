// s3://BUCKET/PREFIX and the AWS_* environment: where the store is and how to sign for it.
#include <algorithm>
#include <cctype>
#include <vector>

#include "common/text.h"
#include "release/updater/net/url.h"
#include "tools/publish/s3.h"
#include "tools/publish/s3_client.h"

namespace sk::publish {
namespace {

bool validBucket(std::string_view b) {
  if (b.size() < 3 || b.size() > 63) return false;
  const auto edge = [](char c) { return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)); };
  if (!edge(b.front()) || !edge(b.back())) return false;
  return std::all_of(b.begin(), b.end(), [&](char c) { return edge(c) || c == '.' || c == '-'; });
}

bool validPrefix(std::string_view p) {
  if (p.empty()) return true;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(p.find('/', start), p.size());
    const std::string_view segment = p.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    const bool plain = std::all_of(segment.begin(), segment.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '~';
    });
    if (!plain) return false;
    if (end == p.size()) return true;
    start = end + 1;
  }
}

// A host name as libcurl reads it (IPv6 without brackets).
bool isLoopback(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as four decimal numbers
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    const std::size_t end = std::min(host.find('.', start), host.size());
    const std::string_view n = host.substr(start, end - start);
    if (n.empty() || n.size() > 3 || !std::all_of(n.begin(), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        std::stoi(std::string(n)) > 255) {
      return false;
    }
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

void replaceAll(std::string& text, const std::string& what) {
  if (what.empty()) return;
  for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), "***");
}

}  // namespace

std::string withoutCredentials(std::string text, const S3Credentials& credentials) {
  // Longest first, so that a credential holding another is removed whole.
  std::vector<std::string> secrets;
  for (const std::string* c : {&credentials.accessKey, &credentials.secretKey, &credentials.sessionToken}) {
    if (c->empty()) continue;
    secrets.push_back(*c);
    secrets.push_back(s3Encode(*c, false));
    secrets.push_back(s3Encode(*c, false, true));
  }
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // Until nothing is left: removing one may join the pieces of another.
  for (bool again = true; again;) {
    const std::string before = text;
    for (const auto& secret : secrets) replaceAll(text, secret);
    again = text != before;
  }
  return text;
}

S3Credentials credentialsFrom(const Environment& env) {
  const auto get = [&](const char* name) -> std::string {
    const char* v = env(name);
    return v != nullptr ? std::string(v) : std::string();
  };
  return {get("AWS_ACCESS_KEY_ID"), get("AWS_SECRET_ACCESS_KEY"), get("AWS_SESSION_TOKEN")};
}

bool isS3Url(std::string_view store) { return store.starts_with("s3://"); }

Result<S3Settings> s3Settings(std::string_view url, const Environment& env) {
  const auto get = [&](const char* name) -> std::string {
    const char* v = env(name);
    return v != nullptr ? std::string(v) : std::string();
  };
  S3Settings s;
  std::string_view rest = url.substr(std::string_view("s3://").size());
  const std::size_t slash = rest.find('/');
  s.bucket = std::string(rest.substr(0, slash));
  std::string prefix = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash + 1));
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  s.prefix = prefix;
  if (!validBucket(s.bucket)) {
    return fail("the S3 bucket name " + quote(withoutCredentials(s.bucket, credentialsFrom(env))) +
                " is not valid (3 to 63 lower-case letters, digits, '.' and '-')");
  }
  if (!validPrefix(s.prefix)) {
    return fail("the S3 prefix " + quote(withoutCredentials(s.prefix, credentialsFrom(env))) +
                " may hold only letters, digits, '.', '_', '-', '~' and single '/' between names");
  }

  s.credentials = credentialsFrom(env);
  // Settings are quoted in errors; a credential among them is not.
  const auto shown = [&](const std::string& text) { return quote(withoutCredentials(text, s.credentials)); };
  if (s.credentials.accessKey.empty() || s.credentials.secretKey.empty()) {
    return fail("an s3:// store needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY in the environment");
  }
  const auto printable = [](const std::string& v) {
    return std::all_of(v.begin(), v.end(), [](char c) { return c > 0x20 && c < 0x7f; });
  };
  if (!printable(s.credentials.accessKey) || !printable(s.credentials.secretKey) ||
      !printable(s.credentials.sessionToken)) {
    return fail("AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN may hold only printable characters without spaces");
  }

  if (const std::string region = get("AWS_REGION"); !region.empty()) s.region = region;
  if (s.region.size() > 32 || !std::all_of(s.region.begin(), s.region.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-';
      })) {
    return fail("AWS_REGION " + shown(s.region) + " is not a region name");
  }

  std::string endpoint = get("AWS_ENDPOINT_URL");
  if (endpoint.empty()) {
    // AWS itself: virtual-hosted names, except for bucket names with dots, which the
    // certificate's wildcard does not cover.
    s.endpoint = "https://s3." + s.region + ".amazonaws.com";
    s.pathStyle = s.bucket.find('.') != std::string::npos;
    return s;
  }
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  // Anything with an '@' may carry a user name and password, however malformed the rest is
  // ("https:/KEY:SECRET@host" is read by libcurl as user KEY, password SECRET): never quoted.
  if (endpoint.find('@') != std::string::npos) {
    return fail("AWS_ENDPOINT_URL must not hold a user name or password; credentials go in AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY");
  }
  const std::size_t scheme = endpoint.find("://");
  const std::string name = scheme == std::string::npos ? "" : endpoint.substr(0, scheme);
  const std::string authority = scheme == std::string::npos ? "" : endpoint.substr(scheme + 3);
  // The host is the one libcurl's parser reads, so that the loopback check and the proxy rule
  // look at the host the requests go to.
  const auto parsed = updater::parseUrl(endpoint);
  if ((name != "http" && name != "https") || authority.empty() ||
      authority.find_first_of("/?#") != std::string::npos || !parsed || parsed->hasUserinfo) {
    return fail("AWS_ENDPOINT_URL " + shown(endpoint) + " is not of the form https://HOST[:PORT]");
  }
  const std::string host = parsed->hostname();
  s.loopback = isLoopback(host);
  if (name == "http" && !s.loopback) {
    return fail("AWS_ENDPOINT_URL " + shown(endpoint) +
                " uses plain http:// to a host that is not a loopback address; use https://");
  }
  s.endpoint = endpoint;
  s.pathStyle = true;
  return s;
}

}  // namespace sk::publish
