#pragma once
// The event logger for the event benchmarks: the main thread's context, the logger, the handle
// table with an object cache, and a storage with pages of pageSize bytes for the test's store.
#include <cstdint>

#include "core/Thread.h"
#include "meta/EventLogger.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "save/EventStorage.h"

inline EventStorage* StartEventLogging(int32_t pageSize)
{
    ThreadContext::InitializeMainThread();
    EventLogger::Initialize();
    HandleObjectInfoTable::Create();
    new ObjectCache();
    auto* pStorage = new EventStorage();
    pStorage->SetPageSize(pageSize);
    return pStorage;
}
