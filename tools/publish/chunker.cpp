#include <algorithm>
#include <array>

#include "tools/publish/publish.h"

namespace sk::publish {
namespace {

// 256 fixed pseudo-random 64-bit values (splitmix64 from a fixed seed). Changing them changes
// every cut point, so they are part of the store's format in practice: keep them.
constexpr std::array<std::uint64_t, 256> makeGear() {
  std::array<std::uint64_t, 256> g{};
  std::uint64_t x = 0x5ce7a1d5eed0c0deull;
  for (auto& v : g) {
    x += 0x9e3779b97f4a7c15ull;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    v = z ^ (z >> 31);
  }
  return g;
}
constexpr auto kGear = makeGear();

// The gear hash shifts left by one per byte, so its top bits depend on the last 64 bytes: the
// masks test top bits. Before the normal size a cut needs 21 zero bits (one in 2 MiB), after it
// 19 (one in 512 KiB): chunk sizes gather around the normal size.
constexpr std::uint64_t kMaskHard = ~std::uint64_t{0} << (64 - 21);
constexpr std::uint64_t kMaskEasy = ~std::uint64_t{0} << (64 - 19);

}  // namespace

std::size_t cutPoint(std::span<const std::uint8_t> data, const ChunkLimits& limits) {
  const std::size_t n = data.size();
  if (n <= limits.minSize) return n;
  const std::size_t end = std::min(n, limits.maxSize);
  const std::size_t normal = std::min(end, limits.normalSize);
  const std::uint8_t* p = data.data();
  std::uint64_t h = 0;
  std::size_t i = limits.minSize;
  for (; i < normal; ++i) {
    h = (h << 1) + kGear[p[i]];
    if ((h & kMaskHard) == 0) return i + 1;
  }
  for (; i < end; ++i) {
    h = (h << 1) + kGear[p[i]];
    if ((h & kMaskEasy) == 0) return i + 1;
  }
  return end;
}

}  // namespace sk::publish
