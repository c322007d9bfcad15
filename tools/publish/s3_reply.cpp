// Reading S3's XML replies, and the one-sentence failure for a reply that is not a success.
#include <algorithm>

#include "common/text.h"
#include "tools/publish/s3_client.h"

namespace sk::publish {
namespace {

// Makes one pass from left to right and never rescans what it has written, so "&amp;lt;" becomes
// the text "&lt;" and not "<". An '&' that starts none of the five names, as in the numeric
// reference "&#10;", is copied unchanged.
std::string decodeEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '&') {
      for (const auto& [name, c] : kEntities) {
        if (text.substr(i, name.size()) == name) {
          out += c;
          i += name.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += text[i++];
  }
  return out;
}

// A server's own words, kept to one printable line of bounded length with no credential in it
// (removed before anything is cut, so that no part of one is left either).
std::string clean(std::string text, const S3Credentials& credentials) {
  text = withoutCredentials(std::move(text), credentials);
  // Line breaks and other control bytes become spaces, so a server's text cannot split the message
  // it is put into.
  std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  if (text.size() > 200) text = text.substr(0, 200) + "...";
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// A plain text search, not an XML parser: an opening tag that carries attributes is not matched,
// and nesting is ignored. In "<Key>a</Key><Key>b</Key>" the first value runs from 5 to 6 and the
// search resumes at 12, giving "a" and "b" in document order.
std::vector<std::string> xmlValues(std::string_view xml, std::string_view tag) {
  std::vector<std::string> out;
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  for (std::size_t at = 0; (at = xml.find(open, at)) != std::string_view::npos;) {
    at += open.size();
    const std::size_t end = xml.find(close, at);
    // A body cut at maxBody can end inside an element; the partial value is dropped and those
    // before it are kept.
    if (end == std::string_view::npos) break;
    out.push_back(decodeEntities(xml.substr(at, end - at)));
    at = end + close.size();
  }
  return out;
}

std::string s3ErrorCode(const S3Reply& reply, const S3Credentials& credentials) {
  // An empty <Code> counts as none, so the result is then made from the status.
  if (auto codes = xmlValues(reply.body, "Code"); !codes.empty() && !codes[0].empty()) {
    return clean(codes[0], credentials);
  }
  switch (reply.status) {  // HEAD replies, and servers that answer without a body
    case 400: return "BadRequest";
    case 403: return "Forbidden";
    case 404: return "NotFound";
    case 503: return "ServiceUnavailable";
    default: return "HTTP" + std::to_string(reply.status);
  }
}

// The order of the tests matters: a known code wins over the status, and the server's own message
// is used only when neither explains the failure. A 503 without a body gives "ServiceUnavailable",
// matches no named code and ends at the 5xx branch.
Error s3Failure(const S3Settings& settings, const S3Request& request, const S3Reply& reply) {
  const std::string code = s3ErrorCode(reply, settings.credentials);
  std::string reason;
  if (code == "InvalidAccessKeyId") {
    reason = "the server does not know the access key in AWS_ACCESS_KEY_ID";
  } else if (code == "SignatureDoesNotMatch") {
    reason = "the request signature does not match; check AWS_SECRET_ACCESS_KEY and AWS_REGION";
  } else if (code == "NoSuchBucket") {
    reason = "the bucket does not exist";
  } else if (code == "AccessDenied" || code == "Forbidden") {
    // A 403 without a body, as HEAD gets, arrives here as "Forbidden".
    reason = "these credentials may not do this";
  } else if (code == "ExpiredToken" || code == "InvalidToken" || code == "TokenRefreshRequired") {
    reason = "the session token in AWS_SESSION_TOKEN is expired or invalid";
  } else if (code == "RequestTimeTooSkewed") {
    reason = "this machine's clock is too far from the server's";
  } else if (code == "PermanentRedirect" || code == "AuthorizationHeaderMalformed" || reply.status == 301) {
    reason = "the bucket is in another region than AWS_REGION (" + settings.region + ")";
  } else if (reply.status >= 500) {
    // The client hands over a 5xx reply only once its attempts are used up, so this count is the
    // final one.
    reason = "the server kept failing (" + std::to_string(reply.attempts) + " attempts)";
  } else if (auto messages = xmlValues(reply.body, "Message"); !messages.empty()) {
    reason = clean(messages[0], settings.credentials);
  } else {
    reason = "the request was refused";
  }
  const std::string what = request.key.empty() ? std::string("the bucket listing") : quote(request.key);
  // The whole sentence is filtered again because the bucket name and key have not been through
  // clean().
  Error e = Error::text(withoutCredentials("S3 bucket \"" + settings.bucket + "\" answered " + code + " (HTTP " +
                                               std::to_string(reply.status) + ") to " + request.method + " " +
                                               what + ": " + reason,
                                           settings.credentials));
  return e;
}

}  // namespace sk::publish
