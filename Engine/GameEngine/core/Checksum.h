#pragma once
#include <cstddef>
#include <cstdint>

// Standard reflected CRC-32 (0xEDB88320). Start from 0; pass a previous result to continue.
// A null data pointer answers 0.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t bytes);
// The same checksum without processor-specific instructions.
uint32_t Crc32UpdatePortable(uint32_t crc, const void* data, size_t bytes);

// CRC-64 ECMA-182 (0x42F0E1EBA9EA3693), most significant bit first, no inversion: the
// Symbol hash.
uint64_t Crc64Update(uint64_t crc, const void* data, size_t bytes);
uint64_t Crc64UpdateString(uint64_t crc, const char* text);
// As Crc64UpdateString with ASCII 'A'-'Z' folded to 'a'-'z'; bytes from 0x80 up unchanged.
uint64_t Crc64UpdateStringLowercase(uint64_t crc, const char* text);
uint64_t Crc64UpdateLowercase(uint64_t crc, const void* data, size_t bytes);
