#pragma once
// Synthetic game data for the publishing benchmarks: incompressible bytes, text-like bytes, and
// writing them out.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace sk::bench {

inline std::string randomBytes(std::size_t n, std::mt19937_64& gen) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const auto v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// Words of game scripts and tables: compresses about as well as a game's text data.
inline std::string textBytes(std::size_t n, std::mt19937_64& gen) {
  static const char* words[] = {"sword", "shield", "quest", "dragon", "the", "of", "and", "village",
                                "npc_dialogue", "texture", "mesh", "0.125", "1.0", "true", "false",
                                "spawn", "<entity id=", "/>", "\n", "    "};
  std::string s;
  s.reserve(n + 32);
  while (s.size() < n) {
    s += words[gen() % 20];
    s += ' ';
  }
  s.resize(n);
  return s;
}

inline void writeFile(const std::filesystem::path& p, std::string_view content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace sk::bench
