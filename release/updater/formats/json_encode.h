#pragma once
// The encoder under json.h: records, maps, lists and scalars written compactly.
// Callers include release/updater/formats/json.h.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "release/updater/formats/json_fields.h"

namespace sk::json {

void writeString(std::string& out, std::string_view s);
void writeBytes(std::string& out, const std::vector<std::uint8_t>& bytes);

template <class T>
void write(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    writeString(out, value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    writeBytes(out, value);
  } else if constexpr (requires { typename T::mapped_type; }) {
    out += '{';
    bool first = true;
    for (const auto& [k, v] : value) {  // std::map<std::string, ...> iterates in byte order
      if (!first) out += ',';
      first = false;
      writeString(out, k);
      out += ':';
      write(out, v);
    }
    out += '}';
  } else if constexpr (requires { typename T::value_type; }) {
    out += '[';
    bool first = true;
    for (const auto& v : value) {
      if (!first) out += ',';
      first = false;
      write(out, v);
    }
    out += ']';
  } else {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                const auto& v = value.*(f.member);
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                  if (f.omitEmpty && v.empty()) return;
                }
                if (!first) out += ',';
                first = false;
                writeString(out, f.key);
                out += ':';
                write(out, v);
              }(),
              ...);
        },
        jsonFields(static_cast<const T*>(nullptr)));
    out += '}';
  }
}

template <class T>
std::string encode(const T& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace sk::json
