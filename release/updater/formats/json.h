#pragma once
// JSON for the updater's records, on nlohmann/json's SAX parser: values go straight into the
// records (no document tree), so memory stays bounded by the records themselves, whatever the
// input's nesting or element count.
//
// Decoding:
//   - a key matches a field when equal to its JSON key, else when equal ignoring ASCII case;
//     when a key appears twice the last one wins;
//   - lenient mode ignores unknown keys; strict mode refuses them at every level;
//   - integer fields take only integers in range: no fraction, no exponent, no overflow;
//   - byte fields (std::vector<std::uint8_t>) are strict standard Base64 strings;
//   - null leaves a field as it is (maps and lists become empty);
//   - objects and arrays nest at most kMaxDepth deep, skipped ones included: deeper input is
//     refused at once, before the parser has buffered it.
// Encoding is compact: record key order, map keys in byte order, '<' '>' '&' escaped as
// \u003c \u003e \u0026, no trailing newline.
//
// This is the one header callers include. Its parts: json_fields.h (how a record names its
// fields), json_decode.h (the decoder over the SAX events), json_slots.h (a slot for each value
// type), json_encode.h (the encoder).
#include <string_view>

#include "common/error.h"
#include "release/updater/formats/json_decode.h"
#include "release/updater/formats/json_encode.h"
#include "release/updater/formats/json_fields.h"
#include "release/updater/formats/json_slots.h"

namespace sk::json {

// Decodes `text` into a record of type T (or any supported type).
template <class T>
Result<void> decode(std::string_view text, T& out, Mode mode = Mode::Lenient,
                    Trailing trailing = Trailing::Refuse) {
  auto slot = makeSlot(out);
  return parse(text, *slot, mode, trailing);
}

}  // namespace sk::json
