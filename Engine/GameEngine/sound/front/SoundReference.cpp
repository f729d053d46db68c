/*
 * Gives sounds a tagged reference and supplies the event and snapshot resources that exist by name
 * only, without a file. The lookup functions find such a resource in the object cache or create it
 * there, and the meta operations below let the engine load it, ask its length and play it from a
 * chore. Registration records the resource's handle information, which the chore operations later
 * use to name the sound in their scheduling request. Channel holders tie a playing sound's id to
 * the lifetime of an owner object.
 */
#include "sound/front/SoundReference.h"

#include <cstdio>

#include "animation/PlaybackController.h"
#include "scene/Agent.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "language/LanguageRes.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "scene/ObjOwner.h"
#include "sound/front/SoundData.h"
#include "sound/front/SoundSystemImpl.h"
#include "streams/ResourceAddress.h"

// The kind follows from the handle's type. For a type that is not listed, the handle is not stored
// either, so the reference never carries an object it has no kind for.
SoundReference::SoundReference(const HandleBase& handle)
{
    MetaClassDescription* pType = handle.GetTypeDescription();
    if (!pType)
        return;
    if (pType == GetMetaClassDescription<SoundData>())
        mKind = eSoundRef_SoundData;
    else if (pType == GetMetaClassDescription<SoundEventData>())
        mKind = eSoundRef_Event;
    else if (pType == GetMetaClassDescription<SoundEventSnapshotData>())
        mKind = eSoundRef_Snapshot;
    else if (pType == GetMetaClassDescription<SoundAmbience::AmbienceDefinition>())
        mKind = eSoundRef_Ambience;
    else
        return;
    mHandle = handle;
}

// Named events are compared by name, whatever their handles hold; the other kinds are the same
// sound when their handles are equal.
bool SoundReference::operator==(const SoundReference& o) const
{
    if (mKind != o.mKind)
        return false;
    if (mKind == eSoundRef_NamedEvent)
        return mEventName.mEventName == o.mEventName.mEventName;
    return mHandle == o.mHandle;
}

// Stricter than a non-empty handle: the object behind it must be obtainable too. Process tests
// IsNamedEvent beside this, so a named event can pass there without an object.
bool SoundReference::IsUsable() const { return !mHandle.IsEmpty() && mHandle.GetObject() != nullptr; }

namespace SoundNames
{
bool IsNonAgentAnimatedValue(const Symbol& name)
{
    // The symbols are static so that they are built from their strings only on the first call.
    static const Symbol kTime("time");
    static const Symbol kContribution("contribution");
    static const Symbol kLangResVolume("LangRes Volume");
    return name == kTime || name == kContribution || name == kLangResVolume || IsReservedSoundKey(name);
}

Symbol GloballyLoadedBanks() { return Symbol("GLOBALLY LOADED BANKS"); }
} // namespace SoundNames

namespace
{
// Asking twice for one name yields the same cached resource, so references made from the two
// handles compare equal. An empty handle comes back if there is no cache or the name belongs to
// another type.
template <class T>
Handle<T> FindOrMakeNamed(const Symbol& name)
{
    ObjectCache* pCache = ObjectCache::Get();
    const ResourceAddress address(name, eResourceScheme_Locator);
    if (pCache)
    {
        HandleBase found = pCache->FindHandle(address);
        if (!found.IsEmpty() && found.GetTypeDescription() == GetMetaClassDescription<T>())
            return Handle<T>(found);
        // The name is taken by a resource of another type: adding ours would hand our object
        // to that type's operations.
        if (!found.IsEmpty() && found.GetTypeDescription())
            return Handle<T>();
    }
    auto* pObject = new T();
    // Both fields get the lookup name. Callers that pass a GUID, as the sound modules do,
    // therefore get a resource whose event name is that GUID too.
    pObject->mEventName = name;
    pObject->mEventGuidName = name;
    if (!pCache)
    {
        // Nobody else holds the object at this point, so without a cache to take it, it would
        // leak.
        delete pObject;
        return Handle<T>();
    }
    return Handle<T>(pCache->AddObject(address, pObject, GetMetaClassDescription<T>()));
}

template <class T>
int32_t LoadNamed(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pRequest = static_cast<ResourceLoadRequest*>(pUserData);
    if (!pRequest)
        return eMetaOp_Fail;
    // There is no file: a stream handed in is not read.
    pRequest->mpStream = nullptr;
    // Reported in every mode, since any name is valid for these types. Only load mode also creates
    // an object; other modes just learn that the resource exists.
    pRequest->mbFound = true;
    if (pRequest->mMode == ResourceLoadRequest::eMode_Load)
    {
        auto* pObject = new T();
        pObject->mEventName = pRequest->mName;
        pObject->mEventGuidName = pRequest->mName;
        pRequest->mpObject = pObject;
    }
    return eMetaOp_Succeed;
}

// Asks the sound system each time and keeps the answer in mLength, so the last known length still
// serves when the system is gone. A null object reports 0.
int32_t EventLength(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pEvent = static_cast<SoundEventData*>(pObj);
    float length = 0.0f;
    if (pEvent)
    {
        if (SoundSystem::Exists())
            pEvent->mLength = SoundSystem::Get()->GetSoundEventLength(pEvent->mEventGuidName);
        length = pEvent->mLength;
    }
    if (pUserData)
        *static_cast<float*>(pUserData) = length;
    return eMetaOp_Succeed;
}

int32_t SnapshotLength(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<float*>(pUserData) = 0.5f;
    return eMetaOp_Succeed;
}

int32_t Accept(void*, MetaClassDescription*, MetaMemberDescription*, void*) { return eMetaOp_Succeed; }

int32_t ReportZero(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<float*>(pUserData) = 0.0f;
    return eMetaOp_Succeed;
}

// The handle of the event resource itself: its record, kept when the object was registered. The
// chore resource may hold another object (a dialog line's record plays its voice event).
template <class T>
HandleBase OwnHandle(const T* pEvent, const ChoreResource& resource)
{
    // mpAttached is untyped. The cast relies on RegisterNamed having stored the registration's
    // user data there.
    if (pEvent && pEvent->mpAttached)
        return Handle<T>(static_cast<HandleObjectInfo*>(pEvent->mpAttached));
    // The chore's handle is a fallback and is taken only if it really refers to a T. For a dialog
    // line it refers to a LanguageRes, and the result is an empty handle.
    if (resource.mhObject.GetTypeDescription() == GetMetaClassDescription<T>())
        return resource.mhObject;
    return HandleBase();
}

// Operation 3: a studio event played by a chore on its resource's controller. A dialog line's
// record names the voice file and the language id the wave maps are looked up by.
int32_t EventPlayInChore(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pUserData);
    if (!pInfo || !pInfo->mpResource || !pInfo->mpController)
        return eMetaOp_Fail;
    // Holds a reference to the controller until the request has been handed over.
    Ptr<PlaybackController> controller(pInfo->mpController);
    // A chore entry without an agent is allowed; the request is then built with a null agent.
    Ptr<Agent> agent = pInfo->mpAgentInst ? pInfo->mpAgentInst->GetAgent() : Ptr<Agent>();
    SoundSchedulingRequest request = InitSchedulingRequestForChore(
        pInfo->mpResource, agent, controller, OwnHandle(static_cast<const SoundEventData*>(pObj), *pInfo->mpResource));
    const HandleBase& object = pInfo->mpResource->mhObject;
    if (object.GetTypeDescription() == GetMetaClassDescription<LanguageRes>())
    {
        if (auto* pRecord = static_cast<LanguageRes*>(object.GetObject()))
        {
            request.mVoiceFile = pRecord->mhVoiceData.GetObjectName();
            // A non-zero alias replaces the record's own id: alias 0 with id 1200 gives 1200,
            // alias 40 with id 1200 gives 40.
            request.mLanguageId = static_cast<int32_t>(pRecord->mIDAlias ? pRecord->mIDAlias : pRecord->mID);
            if (!request.mVoiceFile.IsEmpty())
                pRecord->GetVoiceData(true);
        }
    }
    // Success is returned even without a sound system, so the chore carries on silently instead of
    // failing.
    if (SoundSystem::Exists())
        SoundSystem::Get()->PlayOnController(request);
    return eMetaOp_Succeed;
}

int32_t SnapshotPlayInChore(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pUserData);
    if (!pInfo || !pInfo->mpResource || !pInfo->mpController)
        return eMetaOp_Fail;
    Ptr<PlaybackController> controller(pInfo->mpController);
    Ptr<Agent> agent = pInfo->mpAgentInst ? pInfo->mpAgentInst->GetAgent() : Ptr<Agent>();
    SoundSchedulingRequest request = InitSchedulingRequestForChore(
        pInfo->mpResource, agent, controller, OwnHandle(static_cast<const SoundEventSnapshotData*>(pObj), *pInfo->mpResource));
    // The one setting that differs from a plain event: the snapshot is to stop with its window in
    // the chore. There is no dialog branch, as that is handled for events only.
    request.mbStopAtWindowEnd = 1;
    if (SoundSystem::Exists())
        SoundSystem::Get()->PlayOnController(request);
    return eMetaOp_Succeed;
}

// Runs the default registration first and returns its result, then keeps the user data in
// mpAttached for OwnHandle. A null object skips only the second step.
template <class T>
int32_t RegisterNamed(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpRegisterEmbedded))
        result = fallback(pObj, pDesc, pMember, pUserData);
    if (pObj)
        static_cast<T*>(pObj)->mpAttached = pUserData;
    return result;
}
} // namespace

Handle<SoundEventData> GetSoundEventData(const Symbol& name) { return FindOrMakeNamed<SoundEventData>(name); }
Handle<SoundEventSnapshotData> GetSoundEventSnapshotData(const Symbol& name)
{
    return FindOrMakeNamed<SoundEventSnapshotData>(name);
}

// Destroying the holder stops its sound, which is how removal from the owner ends playback. An id
// of -1 means there is nothing to stop, and the Exists test covers holders that outlive the sound
// system.
SoundSystem::Implementation::ChannelHolder::~ChannelHolder()
{
    if (mId >= 0 && SoundSystem::Exists())
        SoundSystem::Get()->Stop(mId);
}

void AttachChannelHolder(ObjOwner& owner, int32_t id)
{
    auto* pHolder = new SoundSystem::Implementation::ChannelHolder();
    pHolder->mId = id;
    char name[40];
    // The address makes the name unique among living holders, so one owner can carry several.
    std::snprintf(name, sizeof(name), "anon%p", static_cast<void*>(pHolder));
    if (!owner.AddObjDataFirst(pHolder, GetMetaClassDescription<SoundSystem::Implementation::ChannelHolder>(),
                               Symbol(name)))
    {
        // The id is cleared before the delete because the destructor would otherwise stop a sound
        // that is still meant to play, only without a holder.
        pHolder->mId = -1;
        delete pHolder;
    }
}

// Returns the first holder in the list. As holders are added at the front, that is the one
// attached last. The result is -1 if there is no holder or its entry has no object.
int32_t GetChannelHolderId(const ObjOwner& owner)
{
    MetaClassDescription* pType = GetMetaClassDescription<SoundSystem::Implementation::ChannelHolder>();
    for (const ObjOwner::ObjData* p = owner.GetFirstObjData(); p; p = p->mpNext)
        if (p->mpType == pType)
            return p->mpObject ? static_cast<const SoundSystem::Implementation::ChannelHolder*>(p->mpObject)->mId : -1;
    return -1;
}

void MetaDescriber<SoundEventData>::Describe(MetaBuilder<SoundEventData>& b)
{
    b.Name("SoundEventData");
    // Never located by name, never queued for asynchronous loading.
    b.Flags(0x1000000 | 0x2000000);
    // Replaces reading from a file: the object is made from the requested name alone.
    b.Operation(eMetaOpLoad, &LoadNamed<SoundEventData>);
    b.Operation(eMetaOp11, &EventLength);
    // Needed for chore playback, since this is the step that records the handle information
    // OwnHandle looks for.
    b.Operation(eMetaOpRegisterEmbedded, &RegisterNamed<SoundEventData>);
    b.Operation(eMetaOp2, &Accept);
    b.Operation(eMetaOp3, &EventPlayInChore);
    b.Operation(MetaOperationId(30), &ReportZero);
}

void MetaDescriber<SoundEventSnapshotData>::Describe(MetaBuilder<SoundEventSnapshotData>& b)
{
    b.Name("SoundEventSnapshotData");
    b.Operation(eMetaOpLoad, &LoadNamed<SoundEventSnapshotData>);
    // A snapshot has no length of its own to ask for, so this operation answers with a fixed 0.5.
    b.Operation(eMetaOp11, &SnapshotLength);
    b.Operation(eMetaOpRegisterEmbedded, &RegisterNamed<SoundEventSnapshotData>);
    b.Operation(eMetaOp2, &Accept);
    b.Operation(eMetaOp3, &SnapshotPlayInChore);
    b.Operation(MetaOperationId(30), &ReportZero);
}

META_DESCRIBE(SoundSystem::Implementation::ChannelHolder)
{
    b.Name("SoundSystem::Implementation::ChannelHolder");
    b.Member("mId", &SoundSystem::Implementation::ChannelHolder::mId);
}

namespace SoundResourceHooks
{
void BuildEventDataDescription(MetaClassDescription* pDescription) { MetaDescribeThunk<SoundEventData>(pDescription); }
void BuildSnapshotDataDescription(MetaClassDescription* pDescription)
{
    MetaDescribeThunk<SoundEventSnapshotData>(pDescription);
}
} // namespace SoundResourceHooks

// The returned descriptions are not used; requesting them is the whole purpose of the calls.
void RegisterSoundReferenceTypes()
{
    GetMetaClassDescription<SoundEventData>();
    GetMetaClassDescription<SoundEventSnapshotData>();
    GetMetaClassDescription<SoundSystem::Implementation::ChannelHolder>();
}
