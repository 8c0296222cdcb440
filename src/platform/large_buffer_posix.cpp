#ifndef _WIN32

#include <sys/mman.h>

#include <new>

#include "platform/large_buffer.hpp"

namespace tarq::platform {

void* allocate_large(std::size_t size) {
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    throw std::bad_alloc();
  // Only advice: without transparent huge pages the buffer still works with small pages.
  ::madvise(memory, size, MADV_HUGEPAGE);
  return memory;
}

void release_large(void* memory, std::size_t size) noexcept {
  ::munmap(memory, size);
}

}  // namespace tarq::platform

#endif  // _WIN32
