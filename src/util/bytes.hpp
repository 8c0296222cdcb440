#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/large_buffer.hpp"

namespace tarq::util {

// An allocator for payload buffers of up to many MiB: value-less construction leaves an
// element uninitialised, so sizing a buffer that is overwritten at once (a ciphertext)
// costs no zero-filling pass, and large buffers come from `platform::allocate_large`.
template <class T>
struct PayloadAllocator {
  using value_type = T;

  PayloadAllocator() = default;
  template <class U>
  PayloadAllocator(const PayloadAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n * sizeof(T) >= platform::kLargeBufferThreshold)
      return static_cast<T*>(platform::allocate_large(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n * sizeof(T) >= platform::kLargeBufferThreshold)
      platform::release_large(p, n * sizeof(T));
    else
      std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  friend bool operator==(const PayloadAllocator&, const PayloadAllocator<U>&) noexcept {
    return true;
  }
};

// A byte buffer for payloads: `resize` does not zero the new bytes.
using Bytes = std::vector<std::uint8_t, PayloadAllocator<std::uint8_t>>;

}  // namespace tarq::util
