#pragma once
// Queued actions and conditions that reach property sets and handle records: another thread asks
// the main thread to read a key or revert a handle and waits for the answer; a conditional action
// can wait for a handle's background load to finish.
#include <cstdint>

#include "core/MTQueuedAction.h"
#include "core/String.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class PropertySet;
class HandleObjectInfo;
class Blowfish;

template <class T>
class EnsureGetKeyValue : public MTQueuedAction
{
public:
    struct Result
    {
        bool mbFound = false;
        T mValue{};
    };

    EnsureGetKeyValue(PropertySet* pSet, const Symbol& key) : mpSet(pSet), mKey(key) {}
    void Execute() override;

    // Reads the key (parents searched) on the main thread; another thread queues the read and
    // waits for it. The output changes only when the key holds a value of this type.
    static bool Run(PropertySet* pSet, const Symbol& key, T& out);
    void* GetResult() override { return &mResult; }

private:
    PropertySet* mpSet;
    Symbol mKey;
    Result mResult;
};

// Reverts the record on the main thread: the loaded object is dropped and loads again on use.
class EnsureHandleObjectInfoReverted : public MTQueuedAction
{
public:
    EnsureHandleObjectInfoReverted(HandleObjectInfo* pInfo, Blowfish* pCipher) : mpInfo(pInfo), mpCipher(pCipher) {}
    void Execute() override;

    // The revert's answer; another thread queues the revert and waits for it.
    static bool Run(HandleObjectInfo* pInfo, Blowfish* pCipher = nullptr);

private:
    HandleObjectInfo* mpInfo;
    Blowfish* mpCipher;
    bool mbReverted = false;
};

// Holds once the handle's record has no background load in flight.
class AsyncLoadingOfHandleComplete : public MTQACondition
{
public:
    static MTQRef<MTQACondition> Create(const HandleBase& handle);
    explicit AsyncLoadingOfHandleComplete(const HandleBase& handle) : mHandle(handle) {}
    bool IsSatisfied() override;

private:
    HandleBase mHandle;
};

extern template class EnsureGetKeyValue<String>;
extern template class EnsureGetKeyValue<bool>;
extern template class EnsureGetKeyValue<int32_t>;
extern template class EnsureGetKeyValue<float>;
