// Preloaded into the ThreadSanitizer runs: the scalable allocator's aligned calls go
// to the C library's aligned_alloc and free, which the sanitizer intercepts. The
// scalable allocator itself is not instrumented: a block that one thread frees and
// another gets back would otherwise show as a race between the two threads' uses of
// it, with nothing to order them.
#include <cstddef>
#include <cstdlib>

extern "C" {

void* scalable_aligned_malloc(std::size_t size, std::size_t alignment) {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
}

void scalable_aligned_free(void* p) { std::free(p); }

}  // extern "C"
