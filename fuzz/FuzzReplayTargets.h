#pragma once
// The fuzz targets linked into the replay program: each target's entry point under its own name
// (the build's list, generated at configure).
#include <cstddef>
#include <cstdint>

struct FuzzReplayTarget
{
    const char* mName;
    int (*mEntry)(const uint8_t* data, size_t size);
};

extern const FuzzReplayTarget kFuzzReplayTargets[];
extern const size_t kFuzzReplayTargetCount;
