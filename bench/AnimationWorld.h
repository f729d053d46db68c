#pragma once
// The world the animation benchmarks run in, made once for the process: a handle table, an
// object cache, the game and animation types (and the benchmark's own, registered by more)
// and a temporary stack of stackBytes.
#include <cstddef>

#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "core/FastTempStack.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "streams/TypeRegistrar.h"

template <class More>
void StartAnimationWorldOnce(size_t stackBytes, More&& more)
{
    static bool sStarted = [&] {
        HandleObjectInfoTable::Create();
        new ObjectCache();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        more();
        InitializeContributionOnes();
        if (!FastTempStack::HasStack())
            FastTempStack::Create(stackBytes);
        return true;
    }();
    (void)sStarted;
}
