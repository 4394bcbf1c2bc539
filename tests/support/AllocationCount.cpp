/*
 * Defines malloc, calloc, realloc and the aligned forms over glibc's internal __libc_ functions,
 * so each one that returns non-null bumps one process-wide counter. Free passes straight through.
 * Under AddressSanitizer or ThreadSanitizer none of this is compiled and the counter stays at
 * zero, so callers check countsAllocations() before comparing allocationCount() readings.
 */
#include "support/AllocationCount.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FERROLINK_COUNTS_ALLOCATIONS 0
#else
#define FERROLINK_COUNTS_ALLOCATIONS 1
#endif

namespace {
std::atomic<long> g_allocations{0};
} // namespace

#if FERROLINK_COUNTS_ALLOCATIONS
namespace {
// Null results are not counted; a realloc that returns non-null counts once, even when it keeps
// the block.
void* counted(void* p)
{
    if (p)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    return p;
}
} // namespace

// glibc's own allocator under its internal names; operator new and every
// library end up here.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size)
{
    return counted(__libc_malloc(size));
}
void* calloc(std::size_t count, std::size_t size)
{
    return counted(__libc_calloc(count, size));
}
void* realloc(void* p, std::size_t size)
{
    return counted(__libc_realloc(p, size));
}
void* memalign(std::size_t alignment, std::size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    void* p = counted(__libc_memalign(alignment, size));
    if (!p)
        return ENOMEM;
    *result = p;
    return 0;
}
void free(void* p)
{
    __libc_free(p);
}
}
#endif

namespace ferrolink::test {

bool countsAllocations()
{
    return FERROLINK_COUNTS_ALLOCATIONS != 0;
}

// Tests compare two readings taken around a loop; the relaxed increments are still atomic, so no
// allocation is lost from the difference.
long allocationCount()
{
    return g_allocations.load();
}

} // namespace ferrolink::test
