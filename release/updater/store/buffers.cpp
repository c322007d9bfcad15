#include "release/updater/store/buffers.h"

#include <algorithm>
#include <utility>

namespace sk::updater::internal {

// The idle buffers of a pool. Buffers taken from the pool hold it alive, so one that outlives
// the pool still has somewhere to go (and is freed there once the pool is gone).
struct Buffer::Home {
  std::mutex mutex;
  std::vector<Buffer> idle;
  std::size_t keep = 0;
  bool open = true;
};

namespace {

// New buffers are rounded up so that chunks of nearby sizes reuse them.
constexpr std::size_t kGranule = std::size_t{64} << 10;

}  // namespace

Buffer::Buffer(std::size_t capacity)
    : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)),
      capacity_(capacity),
      size_(capacity) {}

Buffer::~Buffer() {
  if (!home_ || !bytes_) return;
  auto home = std::move(home_);
  std::lock_guard lock(home->mutex);
  if (!home->open || home->idle.size() >= home->keep) return;  // freed with this object
  Buffer idle;
  idle.bytes_ = std::move(bytes_);
  idle.capacity_ = capacity_;
  home->idle.push_back(std::move(idle));
}

Buffer::Buffer(Buffer&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      home_(std::move(other.home_)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    Buffer old(std::move(*this));  // goes home
    bytes_ = std::move(other.bytes_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    home_ = std::move(other.home_);
  }
  return *this;
}

BufferPool::BufferPool(std::size_t keep) : home_(std::make_shared<Buffer::Home>()) {
  home_->keep = keep;
}

BufferPool::~BufferPool() {
  std::vector<Buffer> idle;
  std::lock_guard lock(home_->mutex);
  home_->open = false;
  idle.swap(home_->idle);
}

std::size_t BufferPool::idle() const {
  std::lock_guard lock(home_->mutex);
  return home_->idle.size();
}

Buffer BufferPool::take(std::size_t capacity) {
  Buffer found;
  {
    std::lock_guard lock(home_->mutex);
    auto& idle = home_->idle;
    // The smallest idle buffer that is large enough; else the smallest goes, as a new one is made.
    auto best = idle.end();
    for (auto it = idle.begin(); it != idle.end(); ++it) {
      if (it->capacity_ >= capacity && (best == idle.end() || it->capacity_ < best->capacity_)) {
        best = it;
      }
    }
    if (best != idle.end()) {
      found = std::move(*best);
      idle.erase(best);
    } else if (!idle.empty()) {
      idle.erase(std::min_element(idle.begin(), idle.end(), [](const Buffer& a, const Buffer& b) {
        return a.capacity_ < b.capacity_;
      }));
    }
  }
  if (!found.bytes_) found = Buffer((capacity + kGranule - 1) / kGranule * kGranule);
  found.size_ = capacity;
  found.home_ = home_;
  return found;
}

}  // namespace sk::updater::internal
