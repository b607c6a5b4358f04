#pragma once

#include <cstddef>

// The memory functions handed to libcurl. libcurl makes some fifty small allocations and one of
// 16 KB for every transfer and frees them all when the transfer is done; through the general
// heap those cost about a tenth of a bot's CPU, and the large one makes glibc sweep its fast
// bins every time. Here each thread keeps the blocks it freed, by size class and within a small
// bound, and hands them out again to the next transfer.
namespace tarvel::client::curl_memory {

void* allocate(std::size_t size);
void release(void* block);
void* reallocate(void* block, std::size_t size);
void* allocate_zeroed(std::size_t count, std::size_t size);
char* duplicate(const char* text);

// Bytes a thread keeps at most for later allocations.
constexpr std::size_t kThreadCacheBytes = 96u << 10;

// What the calling thread keeps now (for tests).
std::size_t cached_bytes();

// Whether libcurl was given these functions: not in sanitizer builds, where libcurl's own
// blocks go through the checked heap.
bool installed();

// Initialises libcurl once for the process, with these functions where they are used.
void init_curl();

}  // namespace tarvel::client::curl_memory
