#ifndef _WIN32

#include <sys/mman.h>

#include <new>

#include "platform/large_buffer.hpp"

namespace tarq::platform {
namespace {

// The kernel aligns an anonymous mapping to huge pages only when its length is a multiple
// of the huge-page size; an unaligned one keeps 4 KiB pages at both ends.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mapping_length(std::size_t size) {
  return (size + kHugePage - 1) / kHugePage * kHugePage;
}

}  // namespace

void* allocate_large(std::size_t size) {
  const std::size_t length = mapping_length(size);
  void* memory =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    throw std::bad_alloc();
  // Only advice: without transparent huge pages the buffer still works with small pages.
  ::madvise(memory, length, MADV_HUGEPAGE);
  return memory;
}

void release_large(void* memory, std::size_t size) noexcept {
  ::munmap(memory, mapping_length(size));
}

}  // namespace tarq::platform

#endif  // _WIN32
