#pragma once
// For the Windows half of the platform layer only: system HANDLEs in and out of Handle.
#include <windows.h>

#include <cstdint>

#include "release/updater/platform/file.h"

namespace sk::updater::internal {

// Takes over `h`; a failed call's INVALID_HANDLE_VALUE or null gives no handle.
inline Handle owned(HANDLE h) noexcept {
  return h == nullptr ? Handle() : Handle(reinterpret_cast<std::intptr_t>(h));
}

inline HANDLE raw(const Handle& handle) noexcept { return reinterpret_cast<HANDLE>(handle.get()); }

}  // namespace sk::updater::internal
