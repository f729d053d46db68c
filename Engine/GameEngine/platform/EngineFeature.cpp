/*
 * Keeps one process-wide level in an atomic, readable from any thread.
 */
#include "platform/EngineFeature.h"

#include <atomic>

namespace
{
std::atomic<int32_t> sLevel{0};
}

int32_t GetEngineFeatureLevel()
{
    return sLevel.load();
}

void SetEngineFeatureLevel(int32_t level)
{
    sLevel.store(level);
}
