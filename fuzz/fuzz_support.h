#pragma once
// What every fuzz target shares: the input as text, and a property check that stops the run
// with a message (libFuzzer then keeps the input as a crash file).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace sk::fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Stops the run when a property does not hold.
inline void check(bool holds, std::string_view property, std::string_view detail = {}) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

// The input split at NUL bytes (a command line, a list of lines).
inline std::vector<std::string> splitAtNul(std::string_view input) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= input.size()) {
    const auto end = input.find('\0', start);
    if (end == std::string_view::npos) {
      parts.emplace_back(input.substr(start));
      break;
    }
    parts.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace sk::fuzz
