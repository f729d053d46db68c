#pragma once
#include <cstddef>

// Two-level segregated fit allocator over caller-provided memory: constant-time allocation and
// release with bounded fragmentation. No lock of its own; the owner serialises calls.
// Sizes and pointers are aligned to the pointer size; every block carries one size word.
using tlsf_t = void*;
using pool_t = void*;

// Builds the control structure at the start of `mem` (aligned to tlsf_align_size()).
tlsf_t tlsf_create(void* mem);
// tlsf_create, then the rest of the memory (after tlsf_size() bytes) as the first pool.
tlsf_t tlsf_create_with_pool(void* mem, size_t bytes);
void tlsf_destroy(tlsf_t tlsf);
// The pool made by tlsf_create_with_pool: the address just after the control structure.
pool_t tlsf_get_pool(tlsf_t tlsf);

pool_t tlsf_add_pool(tlsf_t tlsf, void* mem, size_t bytes);
// Takes the pool's single free block out of the lists; the pool must be wholly free.
void tlsf_remove_pool(tlsf_t tlsf, pool_t pool);

void* tlsf_malloc(tlsf_t tlsf, size_t bytes);
// `count` blocks of `bytes` carved side by side from one free block, into out[0..count): the
// search and the list updates are paid once. Returns count, or 0 (nothing taken) when no free
// block holds them all.
size_t tlsf_malloc_run(tlsf_t tlsf, size_t bytes, size_t count, void** out);
void* tlsf_memalign(tlsf_t tlsf, size_t align, size_t bytes);
void* tlsf_realloc(tlsf_t tlsf, void* ptr, size_t size);
void tlsf_free(tlsf_t tlsf, void* ptr);

// Usable bytes of a block; 0 for null.
size_t tlsf_block_size(void* ptr);

using tlsf_walker = void (*)(void* ptr, size_t size, int used, void* user);
// Calls the walker for every block of the pool up to its end sentinel; with no walker each block
// is printed to the console.
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user);

// 0 when consistent, else minus the number of failed checks.
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(pool_t pool);

size_t tlsf_size();            // control structure
size_t tlsf_align_size();      // alignment of sizes and pointers
size_t tlsf_block_size_min();  // smallest block
size_t tlsf_block_size_max();  // largest block (exclusive)
size_t tlsf_pool_overhead();   // bytes of a pool not usable by blocks
size_t tlsf_alloc_overhead();  // bytes each allocation costs beyond its size
