/*
 * Computes SHA-256 either incrementally, through a libgcrypt handle owned by Sha256, or in one
 * call through hash. Both routes initialise the library first. A moved-from object has a null
 * handle, and its next update or digest opens a fresh one, so it can be used again.
 */
#include "release/updater/formats/sha256.h"

#include <cstdlib>
#include <utility>

#include <gcrypt.h>

#include "common/text.h"
#include "release/updater/formats/manifest.h"

namespace sk::updater {
namespace {

// libgcrypt must be initialised once before first use; a function-local static makes that
// thread-safe. When the host program already initialised it, its settings are kept.
void initGcrypt() {
  static const bool ready = [] {
    if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
      // libgcrypt requires this version call before the other initialisation steps, and the
      // finished mark must come last.
      gcry_check_version(nullptr);
      gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
      gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    }
    return true;
  }();
  (void)ready;
}

gcry_md_hd_t openSha256() {
  initGcrypt();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA256, 0) != 0 || h == nullptr) std::abort();  // out of memory
  return h;
}

}  // namespace

Sha256::Sha256() : handle_(openSha256()) {}

Sha256::~Sha256() {
  if (handle_ != nullptr) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

Sha256::Sha256(Sha256&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

// Swapping hands this object's old handle to other, which closes it on destruction; other
// meanwhile keeps the old partial hash state.
Sha256& Sha256::operator=(Sha256&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> data) {
  if (handle_ == nullptr) handle_ = openSha256();
  gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data.data(), data.size());
}

void Sha256::update(std::string_view data) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

void Sha256::digest(std::span<std::uint8_t, 32> out) {
  if (handle_ == nullptr) handle_ = openSha256();
  auto h = static_cast<gcry_md_hd_t>(handle_);
  // Reading finalises the hash and returns memory owned by the handle, so the bytes are copied out
  // before the reset.
  const unsigned char* d = gcry_md_read(h, GCRY_MD_SHA256);
  std::copy(d, d + 32, out.begin());
  gcry_md_reset(h);
}

std::string Sha256::hexDigest() {
  std::uint8_t d[32];
  digest(d);
  return hexEncode(d);
}

// Hashes a complete buffer without opening a handle, which is why it must call initGcrypt itself.
std::string hash(std::span<const std::uint8_t> data) {
  initGcrypt();
  std::uint8_t d[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, d, data.data(), data.size());
  return hexEncode(d);
}

std::string hash(std::string_view data) {
  return hash(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace sk::updater
