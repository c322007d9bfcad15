/*
 * Holds the conversions that can fail: unsigned numbers into int64 and Base64 text into bytes.
 * Each failure goes through the decoder's fail, naming the current field when there is one, and
 * leaves the destination unchanged.
 */
#include "release/updater/formats/json_slots.h"

#include <limits>

#include "common/text.h"

namespace sk::json {

bool IntSlot::unsignedInteger(Decoder& d, std::uint64_t v) {
  // The largest accepted value is 9223372036854775807; one more would turn negative in the cast.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return d.fail("json: number " + std::to_string(v) + " overflows int64" +
                  (d.field().empty() ? "" : " in field " + quote(d.field())));
  }
  v_ = static_cast<std::int64_t>(v);
  return true;
}

bool IntSlot::floating(Decoder& d, const std::string& text) {
  return d.fail("json: cannot decode number " + text + " into an integer" +
                (d.field().empty() ? "" : " field " + quote(d.field())));
}

bool BytesSlot::string(Decoder& d, std::string& s) {
  auto bytes = base64Decode(s);
  if (!bytes) {
    return d.fail("json: illegal base64 data" +
                  (d.field().empty() ? "" : " in field " + quote(d.field())));
  }
  v_ = std::move(*bytes);
  return true;
}

}  // namespace sk::json
