#include "exchange/client/curl_memory.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <curl/curl.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARVEL_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARVEL_SANITIZED_HEAP 1
#endif

namespace tarvel::client::curl_memory {

namespace {

// A block is a header and the caller's bytes. Classes run from 32 bytes to 32 KB, header
// included, in steps of a half and a whole power of two, so that a block wastes at most a third
// of itself (libcurl's 16 KB read buffer, asked for with one byte more, takes a 24 KB block);
// anything larger goes to the heap as it is.
struct alignas(16) Header {
    std::uint32_t size_class;
    std::uint32_t check;
    std::size_t size;  // what the caller asked for
};
static_assert(sizeof(Header) == 16);

constexpr std::uint32_t kCheck = 0x7c41u;
constexpr std::uint32_t kLarge = 0xffu;
constexpr int kClasses = 21;
constexpr std::size_t kLargest = 32u << 10;

// 32, 48, 64, 96, ..., 24 KB, 32 KB.
constexpr std::size_t class_bytes(std::uint32_t size_class) {
    return (size_class % 2 == 0 ? 32u : 48u) << (size_class / 2);
}
static_assert(class_bytes(kClasses - 1) == kLargest);

std::uint32_t class_of(std::size_t block_bytes) {
    // The power of two at or above the block, then the half step below it where that fits.
    const auto width = static_cast<std::uint32_t>(std::bit_width(block_bytes - 1));
    if (width <= 5) {
        return 0;
    }
    const std::uint32_t whole = 2 * (width - 5);
    return block_bytes <= class_bytes(whole - 1) ? whole - 1 : whole;
}

// Trivially destructible, so that a block freed while the thread's destructors run (by another
// thread-local object holding a curl handle) still finds it; `closed` then sends blocks back
// to the heap.
struct Cache {
    void* head[kClasses];
    std::size_t bytes;
    bool closed;
};
thread_local Cache cache;

// Gives a finishing thread's blocks back to the heap. A thread registers it by first caching a
// block (the store to `armed`), so threads that never cache pay nothing at their end.
struct Closer {
    bool armed = false;
    ~Closer() {
        for (void*& head : cache.head) {
            while (head != nullptr) {
                void* next = nullptr;
                std::memcpy(&next, static_cast<char*>(head) + sizeof(Header), sizeof(next));
                std::free(head);
                head = next;
            }
        }
        cache.bytes = 0;
        cache.closed = true;
    }
};
thread_local Closer closer;

Header* header_of(void* block) {
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(block) - sizeof(Header));
    if (header->check != kCheck) {
        std::abort();  // not one of ours: a heap fault that must not spread
    }
    return header;
}

void* payload(Header* header) {
    return reinterpret_cast<char*>(header) + sizeof(Header);
}

}  // namespace

void* allocate(std::size_t size) {
    if (size > kLargest - sizeof(Header)) {
        if (size > SIZE_MAX - sizeof(Header)) {
            return nullptr;
        }
        auto* header = static_cast<Header*>(std::malloc(size + sizeof(Header)));
        if (header == nullptr) {
            return nullptr;
        }
        *header = Header{kLarge, kCheck, size};
        return payload(header);
    }
    const std::uint32_t c = class_of(size + sizeof(Header));
    void* base = cache.head[c];
    if (base != nullptr) {
        std::memcpy(&cache.head[c], static_cast<char*>(base) + sizeof(Header), sizeof(void*));
        cache.bytes -= class_bytes(c);
    } else {
        base = std::malloc(class_bytes(c));
        if (base == nullptr) {
            return nullptr;
        }
    }
    auto* header = static_cast<Header*>(base);
    *header = Header{c, kCheck, size};
    return payload(header);
}

void release(void* block) {
    if (block == nullptr) {
        return;
    }
    Header* header = header_of(block);
    const std::uint32_t c = header->size_class;
    header->check = 0;
    if (c == kLarge || cache.closed || cache.bytes + class_bytes(c) > kThreadCacheBytes) {
        std::free(header);
        return;
    }
    closer.armed = true;
    std::memcpy(block, &cache.head[c], sizeof(void*));
    cache.head[c] = header;
    cache.bytes += class_bytes(c);
}

void* reallocate(void* block, std::size_t size) {
    if (block == nullptr) {
        return allocate(size);
    }
    Header* header = header_of(block);
    if (header->size_class == kLarge) {
        if (size > kLargest - sizeof(Header) && size <= SIZE_MAX - sizeof(Header)) {
            // Growing text stays with the heap, which can often extend it in place.
            auto* moved = static_cast<Header*>(std::realloc(header, size + sizeof(Header)));
            if (moved == nullptr) {
                return nullptr;
            }
            moved->size = size;
            return payload(moved);
        }
    } else if (size + sizeof(Header) <= class_bytes(header->size_class)) {
        header->size = size;
        return block;
    }
    void* moved = allocate(size);
    if (moved == nullptr) {
        return nullptr;  // the old block stays the caller's, as with realloc
    }
    std::memcpy(moved, block, std::min(size, header->size));
    release(block);
    return moved;
}

void* allocate_zeroed(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        return nullptr;
    }
    void* block = allocate(count * size);
    if (block != nullptr) {
        std::memset(block, 0, count * size);
    }
    return block;
}

char* duplicate(const char* text) {
    const std::size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(allocate(n));
    if (copy != nullptr) {
        std::memcpy(copy, text, n);
    }
    return copy;
}

std::size_t cached_bytes() {
    return cache.bytes;
}

bool installed() {
#if defined(TARVEL_SANITIZED_HEAP)
    return false;
#else
    return true;
#endif
}

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (installed()) {
            curl_global_init_mem(CURL_GLOBAL_DEFAULT, allocate, release, reallocate, duplicate,
                                 allocate_zeroed);
        } else {
            curl_global_init(CURL_GLOBAL_DEFAULT);
        }
    });
}

}  // namespace tarvel::client::curl_memory
