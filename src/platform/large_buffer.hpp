#pragma once

#include <cstddef>

namespace tarq::platform {

// From this size on, byte buffers come from `allocate_large`.
inline constexpr std::size_t kLargeBufferThreshold = std::size_t{4} << 20;

// Memory for a buffer of many MiB straight from the system, backed by huge pages where
// the system offers them: first-touching 64 MiB of 4 KiB pages costs far more than the
// AES-GCM pass that fills them. Throws std::bad_alloc.
void* allocate_large(std::size_t size);

// Returns memory of `allocate_large` with the size it was asked for.
void release_large(void* memory, std::size_t size) noexcept;

}  // namespace tarq::platform
