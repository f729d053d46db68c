#pragma once
#include <cstdint>

// Raw deflate glue for the compress and decompress stream jobs. Both work on caller-supplied
// buffers and never grow them.

// Deflates the whole source in one call (level 1, no zlib header). On success the destination
// size becomes the compressed byte count; false, size unchanged, when it does not fit.
bool CompressBuffer(void* destination, uint32_t* destinationSize, const void* source, uint32_t sourceSize);

// Inflates raw deflate data. True only when exactly *destinationSize bytes come out (the
// caller knows the uncompressed size); corrupt, short or long data gives false.
bool DecompressBuffer(void* destination, uint32_t* destinationSize, const void* source, uint32_t sourceSize);
