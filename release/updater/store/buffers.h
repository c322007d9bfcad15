#pragma once
// Byte buffers for chunk bodies and decoded chunks, reused from a small pool: a buffer taken
// from the pool keeps the pages an earlier chunk touched, so filling it costs neither a page
// fault nor a zeroing pass. A buffer's bytes are never cleared: it is filled before it is read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace sk::updater::internal {

class BufferPool;

// Bytes of a fixed capacity, `size` of them in use. Moves only; goes back to its pool (if any)
// when destroyed.
class Buffer {
 public:
  Buffer() = default;
  // A buffer of its own, not from a pool.
  explicit Buffer(std::size_t capacity);
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  std::uint8_t* data() noexcept { return bytes_.get(); }
  const std::uint8_t* data() const noexcept { return bytes_.get(); }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  // Sets the bytes in use (at most the capacity); the bytes are left as they are.
  void resize(std::size_t n) noexcept { size_ = n < capacity_ ? n : capacity_; }
  std::span<std::uint8_t> span() noexcept { return {bytes_.get(), size_}; }
  std::span<const std::uint8_t> span() const noexcept { return {bytes_.get(), size_}; }
  operator std::span<const std::uint8_t>() const noexcept { return span(); }

 private:
  friend class BufferPool;
  struct Home;
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::shared_ptr<Home> home_;  // the pool it goes back to
};

// Up to `keep` idle buffers waiting to be taken again. Safe for use by several threads.
class BufferPool {
 public:
  explicit BufferPool(std::size_t keep);
  ~BufferPool();
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A buffer of at least `capacity` bytes and size `capacity`: an idle one large enough when
  // there is one, else a new one.
  Buffer take(std::size_t capacity);
  // The idle buffers waiting to be taken.
  std::size_t idle() const;

 private:
  std::shared_ptr<Buffer::Home> home_;
};

}  // namespace sk::updater::internal
