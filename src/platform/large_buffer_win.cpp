/*
 * Takes large buffers straight from VirtualAlloc and gives each back whole.
 */
#ifdef _WIN32

#include <windows.h>

#include <new>

#include "platform/large_buffer.hpp"

namespace tarq::platform {

void* allocate_large(std::size_t size) {
  void* memory = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr)
    throw std::bad_alloc();
  return memory;
}

// MEM_RELEASE demands a size of zero and the address VirtualAlloc returned, so the caller's size
// is ignored.
void release_large(void* memory, std::size_t) noexcept {
  VirtualFree(memory, 0, MEM_RELEASE);
}

}  // namespace tarq::platform

#endif  // _WIN32
