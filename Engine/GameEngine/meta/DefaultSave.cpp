/*
 * Saves an object by stacking a serialising stream on a data stream that the target's location
 * opens. The factory for the serialising stream has to be installed beforehand, or each save
 * fails. Streams are undone in reverse order of their making, also when serialising fails.
 */
#include "meta/DefaultSave.h"

#include <mutex>

#include "core/String.h"
#include "meta/Meta.h"

namespace {

std::mutex sFactoryLock;
SaveStreamFactory sFactory;

SaveStreamFactory Factory()
{
    // Returns a copy made under the lock, so a save keeps one consistent set of functions even if
    // another thread installs a new factory meanwhile.
    std::lock_guard<std::mutex> lock(sFactoryLock);
    return sFactory;
}

} // namespace

void SetSaveStreamFactory(const SaveStreamFactory& factory)
{
    std::lock_guard<std::mutex> lock(sFactoryLock);
    sFactory = factory;
}

int32_t SaveObjectDefault(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    SaveTarget* pTarget = static_cast<SaveTarget*>(pUserData);
    if (!pTarget || !pTarget->mpLocation || !pTarget->mpName || !pDesc)
        return eMetaOp_Fail;
    SaveLocation* pLocation = pTarget->mpLocation;
    if (!pLocation->AcceptsName(*pTarget->mpName))
        return eMetaOp_Fail;
    SaveStreamFactory factory = Factory();
    // Checked before the location is asked for a stream, so an incomplete factory opens nothing.
    if (!factory.Create || !factory.OpenForWrite || !factory.Close || !factory.Destroy)
        return eMetaOp_Fail;
    void* pDataStream = pLocation->OpenWriteStream(*pTarget->mpName);
    if (!pDataStream)
        return eMetaOp_Fail;

    int32_t result = eMetaOp_Fail;
    void* pMetaStream = factory.Create();
    if (pMetaStream)
    {
        if (factory.OpenForWrite(pMetaStream, pDataStream, pTarget->mStreamMode))
        {
            result = Meta::PerformOperation(pObj, pDesc, nullptr, eMetaOpSerialize, Meta::GetDefaultOperation(eMetaOpSerialize),
                                            pMetaStream);
            // The finishing pass runs on the still open stream, and only after the main pass
            // succeeded.
            if (result == eMetaOp_Succeed)
                result = Meta::PerformOperation(pObj, pDesc, nullptr, eMetaOpSerializeFinish,
                                                Meta::GetDefaultOperation(eMetaOpSerializeFinish), pMetaStream);
            factory.Close(pMetaStream);
        }
        factory.Destroy(pMetaStream);
    }
    // Comes last because the serialising stream was opened over this one and must be closed and
    // destroyed first.
    pLocation->ReleaseStream(pDataStream);
    return result == eMetaOp_Succeed ? eMetaOp_Succeed : eMetaOp_Fail;
}
