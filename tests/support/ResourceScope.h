#pragma once
// A handle table and object cache per test; game logic and deferred key callbacks are ended
// before they go.
#include <gtest/gtest.h>

#include "platform/GameLogic.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"

class ResourceScope : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
    }
    void TearDown() override
    {
        ClearGameLogicHandle();
        PropertySet::RunDeferredCallbacks();
        delete mpCache;
        mpCache = nullptr;
        HandleObjectInfoTable::Destroy();
    }

    ObjectCache* mpCache = nullptr;
};
