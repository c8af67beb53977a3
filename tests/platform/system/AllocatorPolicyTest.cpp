// The allocator's settings for a long run, read back from glibc itself.
#include "platform/system/AllocatorPolicy.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kestrion {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool glibcAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool glibcAllocator = false;
#else
constexpr bool glibcAllocator = true;
#endif
#else
constexpr bool glibcAllocator = true;
#endif

// Blocks the compiler cannot leave out.
void* allocate(std::size_t size) {
    void* block = std::malloc(size);
    std::memset(block, 1, size);
    asm volatile("" : : "r"(block) : "memory");
    return block;
}

// The arenas glibc reports (one <heap> element each).
int arenaCount() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = ::open_memstream(&text, &size);
    ::malloc_info(0, out);
    std::fclose(out);
    int n = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++n;
    std::free(text);
    return n;
}

// In one test, in this order: the settings are process-wide and taken before any thread.
TEST(AllocatorPolicy, BlocksPastTheThresholdStayMappedAndThreadsShareAFewArenas) {
    if (!glibcAllocator) GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
    boundAllocatorGrowth();

    // By default freeing a mapped 16 MiB block lifts the threshold to 16 MiB, and
    // the next 2 MiB block comes from an arena, where it stays once freed.
    std::free(allocate(16u << 20));
    const std::size_t mappedBefore = ::mallinfo2().hblks;
    void* mid = allocate(2u << 20);
    EXPECT_EQ(::mallinfo2().hblks, mappedBefore + 1) << "the 2 MiB block is mapped on its own";
    std::free(mid);
    EXPECT_EQ(::mallinfo2().hblks, mappedBefore);

    // Twenty threads allocating at once find at most the bounded arenas.
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i) {
        threads.emplace_back([] {
            std::vector<void*> blocks;
            for (int k = 0; k < 64; ++k) blocks.push_back(allocate(1024));
            std::this_thread::yield();
            for (void* b : blocks) std::free(b);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(arenaCount(), 4);

    returnFreedMemory(); // and it returns
}

} // namespace
} // namespace kestrion
