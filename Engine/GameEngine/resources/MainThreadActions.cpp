/*
 * Runs property reads and record reverts on the main thread for callers on other threads, and
 * tells when a handle's background load is over. Each Run acts directly when already on the main
 * thread; otherwise it queues an action, waits for Execute and reads the answer back.
 */
#include "resources/MainThreadActions.h"

#include "core/Thread.h"
#include "resources/AsyncLoadQueue.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"

template <class T>
void EnsureGetKeyValue<T>::Execute()
{
    mResult.mbFound = mpSet && mpSet->GetKeyValue(mKey, mResult.mValue, true);
}

template <class T>
bool EnsureGetKeyValue<T>::Run(PropertySet* pSet, const Symbol& key, T& out)
{
    if (!pSet)
        return false;
    if (Thread::IsMainThread())
        return pSet->GetKeyValue(key, out, true);
    // This reference keeps mResult readable after the queue has finished with the action.
    MTQRef<EnsureGetKeyValue<T>> action(new EnsureGetKeyValue<T>(pSet, key));
    const int32_t sequence = MTQueuedAction::QueueAndWait(MTQRef<MTQueuedAction>(action));
    void* pRecord = nullptr;
    // The history keeps the last 64 runs; the action we hold answers when it has moved out.
    const Result* pResult = &action->mResult;
    if (MTQueuedAction::GetResult(sequence, &pRecord) == 1 && pRecord)
        pResult = static_cast<const Result*>(pRecord);
    if (pResult->mbFound)
        out = pResult->mValue;
    return pResult->mbFound;
}

// The template bodies live in this file, so another value type needs a line here and its extern
// twin in the header.
template class EnsureGetKeyValue<String>;
template class EnsureGetKeyValue<bool>;
template class EnsureGetKeyValue<int32_t>;
template class EnsureGetKeyValue<float>;

void EnsureHandleObjectInfoReverted::Execute()
{
    mbReverted = mpInfo && mpInfo->Revert(mpCipher);
}

bool EnsureHandleObjectInfoReverted::Run(HandleObjectInfo* pInfo, Blowfish* pCipher)
{
    if (!pInfo)
        return false;
    if (Thread::IsMainThread())
        return pInfo->Revert(pCipher);
    // Keep the record alive while the main thread works on it.
    pInfo->AdjustHandleCount(1);
    MTQRef<EnsureHandleObjectInfoReverted> action(new EnsureHandleObjectInfoReverted(pInfo, pCipher));
    MTQueuedAction::QueueAndWait(MTQRef<MTQueuedAction>(action));
    pInfo->AdjustHandleCount(-1);
    // Read through the action reference, which is still held after the record's reference was
    // given back.
    return action->mbReverted;
}

MTQRef<MTQACondition> AsyncLoadingOfHandleComplete::Create(const HandleBase& handle)
{
    return MTQRef<MTQACondition>(new AsyncLoadingOfHandleComplete(handle));
}

bool AsyncLoadingOfHandleComplete::IsSatisfied()
{
    return !AsyncLoadQueue::HasPendingAsyncLoad(mHandle.GetHandleObjectInfo());
}
