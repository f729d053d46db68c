#pragma once
#include <atomic>
#include <cstdint>

// The segment a keyframed value last played, tried first at the next time: playback mostly
// moves forward through the keys. -1 when the keys are not in ascending time; only there can
// two segments hold one time, so only there could a remembered segment differ from the one a
// search finds. A hint, checked at every use: any value it holds gives the same result, so
// threads evaluating one value at once need no more than an atomic word.
struct KeyframedCursor
{
    KeyframedCursor() = default;
    KeyframedCursor(const KeyframedCursor&) {}
    KeyframedCursor& operator=(const KeyframedCursor&) { return *this; }

    std::atomic<int32_t> mSegment{-1};
};
