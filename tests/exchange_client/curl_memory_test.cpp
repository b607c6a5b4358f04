// The memory functions libcurl gets: what malloc, free, realloc, calloc and strdup promise, the
// per-thread cache's bound, and blocks that change threads, as curl handles do between bots.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "exchange/client/curl_memory.h"

namespace mem = tarvel::client::curl_memory;

namespace {

void fill(void* block, std::size_t size, unsigned char seed) {
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(seed + i * 7);
    }
}

bool holds(const void* block, std::size_t size, unsigned char seed) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) {
            return false;
        }
    }
    return true;
}

// Around every class edge (a block is the size asked for and 16 bytes of header), and past the
// largest class.
const std::vector<std::size_t> kSizes = {0,     1,     15,    16,    17,    32,    33,
                                         47,    48,    49,    1007,  1008,  1009,  16385,
                                         24559, 24560, 24561, 32751, 32752, 32753, 1 << 20};

TEST(CurlMemory, BlocksOfEverySizeHoldTheirBytesAlignedAndApart) {
    std::vector<std::pair<void*, std::size_t>> live;
    for (int round = 0; round < 3; ++round) {  // the later rounds take blocks from the cache
        for (std::size_t size : kSizes) {
            void* block = mem::allocate(size);
            ASSERT_NE(block, nullptr) << size;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
            fill(block, size, static_cast<unsigned char>(size));
            live.emplace_back(block, size);
        }
        for (const auto& [block, size] : live) {
            EXPECT_TRUE(holds(block, size, static_cast<unsigned char>(size))) << size;
        }
        for (const auto& [block, size] : live) {
            mem::release(block);
        }
        live.clear();
    }
    mem::release(nullptr);
}

TEST(CurlMemory, ReallocationKeepsTheBytesWithinAClassAndAcrossClasses) {
    // Growing a step at a time, as libcurl's buffers grow, through every class and past them.
    std::size_t size = 1;
    void* block = mem::allocate(size);
    fill(block, size, 3);
    while (size < (200u << 10)) {
        const std::size_t next = size + size / 2 + 1;
        block = mem::reallocate(block, next);
        ASSERT_NE(block, nullptr);
        ASSERT_TRUE(holds(block, size, 3)) << size << " -> " << next;
        fill(block, next, 3);
        size = next;
    }
    // Shrinking keeps what still fits.
    for (std::size_t smaller : {std::size_t{40000}, std::size_t{5000}, std::size_t{20}}) {
        block = mem::reallocate(block, smaller);
        ASSERT_NE(block, nullptr);
        EXPECT_TRUE(holds(block, smaller, 3)) << smaller;
    }
    mem::release(block);
    // A null block is a new one.
    void* fresh = mem::reallocate(nullptr, 64);
    ASSERT_NE(fresh, nullptr);
    mem::release(fresh);
}

TEST(CurlMemory, ZeroedBlocksAreZeroEvenWhenTakenFromTheCache) {
    void* dirty = mem::allocate(200);
    std::memset(dirty, 0xab, 200);
    mem::release(dirty);
    auto* zeroed = static_cast<unsigned char*>(mem::allocate_zeroed(25, 8));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(zeroed[i], 0) << i;
    }
    mem::release(zeroed);
    // A count and size whose product overflows get nothing, as from calloc.
    EXPECT_EQ(mem::allocate_zeroed(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(mem::allocate(SIZE_MAX - 4), nullptr);
}

TEST(CurlMemory, DuplicatesText) {
    for (const std::string& text :
         {std::string(), std::string("Host: api.binance.com"), std::string(40000, 'x')}) {
        char* copy = mem::duplicate(text.c_str());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy, text);
        mem::release(copy);
    }
}

TEST(CurlMemory, AThreadKeepsNoMoreThanItsBound) {
    std::thread([] {
        EXPECT_EQ(mem::cached_bytes(), 0u);
        std::vector<void*> blocks;
        for (int i = 0; i < 400; ++i) {
            blocks.push_back(mem::allocate(static_cast<std::size_t>(100 + i * 37)));
        }
        for (void* block : blocks) {
            mem::release(block);
            EXPECT_LE(mem::cached_bytes(), mem::kThreadCacheBytes);
        }
        EXPECT_GT(mem::cached_bytes(), mem::kThreadCacheBytes / 2);
        // Taking blocks again draws the cache down.
        const std::size_t kept = mem::cached_bytes();
        void* again = mem::allocate(150);
        EXPECT_LT(mem::cached_bytes(), kept);
        mem::release(again);
    }).join();
}

TEST(CurlMemory, BlocksMadeOnOneThreadAreFreedAndReusedOnOthers) {
    // A pooled curl handle is set up on one bot's thread and freed or reused on another's.
    constexpr int kThreads = 4;
    constexpr int kBlocks = 300;
    std::vector<std::vector<void*>> made(kThreads);
    std::vector<std::thread> makers;
    for (int t = 0; t < kThreads; ++t) {
        makers.emplace_back([&made, t] {
            for (int i = 0; i < kBlocks; ++i) {
                const auto size = static_cast<std::size_t>(16 + (i * 131 + t * 17) % 30000);
                void* block = mem::allocate(size);
                fill(block, size, static_cast<unsigned char>(t));
                made[t].push_back(block);
            }
        });
    }
    for (auto& thread : makers) {
        thread.join();
    }
    std::vector<std::thread> users;
    for (int t = 0; t < kThreads; ++t) {
        users.emplace_back([&made, t] {
            const auto& blocks = made[(t + 1) % kThreads];
            const int maker = (t + 1) % kThreads;
            for (int i = 0; i < kBlocks; ++i) {
                const auto size = static_cast<std::size_t>(16 + (i * 131 + maker * 17) % 30000);
                EXPECT_TRUE(holds(blocks[i], size, static_cast<unsigned char>(maker)));
                void* grown = mem::reallocate(blocks[i], size + 100);
                mem::release(grown);
                // What this thread keeps goes out again here and holds what it is given.
                void* mine = mem::allocate(size);
                fill(mine, size, 9);
                EXPECT_TRUE(holds(mine, size, 9));
                mem::release(mine);
            }
        });
    }
    for (auto& thread : users) {
        thread.join();
    }
}

TEST(CurlMemory, GivenToLibcurlOutsideSanitizerBuilds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_FALSE(mem::installed());
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    EXPECT_FALSE(mem::installed());
#else
    EXPECT_TRUE(mem::installed());
#endif
#else
    EXPECT_TRUE(mem::installed());
#endif
}

}  // namespace
