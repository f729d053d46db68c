#pragma once
#include <cstdint>

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks, no terminating zero).
// Both functions return a new block of the engine heap that the caller frees with
// Base64Free; null when the block cannot be had.

// outLength = 4 * ceil(length / 3) characters.
char* Base64Encode(const char* data, uint32_t length, int32_t& outLength);

// Null when length is not a multiple of 4. Bytes outside the alphabet and misplaced pads
// decode as 0; the result length comes from the count of trailing pads alone.
char* Base64Decode(const char* text, uint32_t length, uint32_t& outLength);

// Fills the decode table (Base64Decode does it on first use).
void Base64InitDecodeTable();

// Gives back a block made by Base64Encode or Base64Decode; null is ignored.
void Base64Free(void* block);
