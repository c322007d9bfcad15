#pragma once
// Streaming SHA-256 (libgcrypt, hardware SHA extensions where the processor has them).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sk::updater {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;

  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  // The digest of everything fed so far as 64 lowercase hexadecimal digits; the object then
  // starts again empty.
  std::string hexDigest();
  // The raw 32 bytes; resets like hexDigest.
  void digest(std::span<std::uint8_t, 32> out);

 private:
  void* handle_ = nullptr;  // gcry_md_hd_t
};

}  // namespace sk::updater
