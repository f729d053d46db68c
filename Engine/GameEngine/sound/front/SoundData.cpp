/*
 * Makes a sound file loadable as a resource whose object holds a name, a location and a cached
 * length, while measuring and playing are requests to the sound system. Loading checks that the
 * file can be decoded and creates the object; registering it as an embedded object then records
 * its owner. Property lookup and chore playback both depend on that owner to find the sound's own
 * settings and its handle.
 */
#include "sound/front/SoundData.h"

#include <algorithm>

#include "Host/audio/SoundFile.h"

#include "animation/PlaybackController.h"
#include "sound/front/SoundReference.h"
#include "chore/Chore.h"
#include "chore/ChoreInst.h"
#include "language/LanguageRes.h"
#include "meta/Meta.h"
#include "resources/ObjectCache.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "resources/ResourceRoots.h"
#include "scene/Agent.h"
#include "animation/AnimatedValueTypes.h"
#include "sound/front/SoundSystem.h"
#include "streams/DataStream.h"
#include "streams/ResourceConcreteLocation.h"

SoundData::~SoundData() = default;

Symbol SoundData::GetLocationName() const { return mpLocation ? mpLocation->GetName() : Symbol(); }

// A length of 0 or less counts as unknown, so it is asked for again on each call until a positive
// one is stored. Without a sound system the stored value comes back as it is, which is -1 for a
// sound never measured.
float SoundData::GetLength(bool refresh)
{
    if ((mLength <= 0.0f || refresh) && SoundSystem::Exists())
        mLength = SoundSystem::Get()->GetSoundLength(mName, GetLocationName(), mbStreamed);
    return mLength;
}

void SoundData::QueuePreload()
{
    if (SoundSystem::Exists())
        SoundSystem::Get()->QueueSoundDataForPreload(ResourceClock::GetPreloadBatch(), mName, GetLocationName(), 0.0f, -1.0f);
}

void SoundData::Unload()
{
    if (SoundSystem::Exists())
        SoundSystem::Get()->UnloadSoundData(mName, GetLocationName());
}

Handle<PropertySet> SoundData::GetPropertySet() const
{
    const Handle<PropertySet> module = GetSoundDataModuleProperties();
    if (mpOwner)
    {
        Symbol name = mpOwner->GetObjectName();
        // The suffix goes after the whole object name, so an owner named x.wav looks for
        // x.wav.prop.
        name.Append(".prop");
        if (LocateResource(name))
        {
            Handle<PropertySet> own(name);
            // A set that merely shares the name is refused unless it derives from the module set.
            // With an empty module handle no own set is accepted, and the empty handle is
            // returned.
            if (PropertySet* pSet = own.GetObject(); pSet && !module.IsEmpty() && pSet->HasParent(module, true))
                return own;
        }
    }
    return module;
}

// An empty symbol means no bus was chosen: that is the answer for sounds that are not voice lines,
// and for a voice line without an agent when the event system is off.
Symbol SoundData::ChooseChoreBus(bool voiceLine, Agent* pAgent)
{
    if (!voiceLine)
        return Symbol();
    if (SoundSystem::Exists() && SoundSystem::Get()->IsEventSystemActive())
        return Symbol("/Voice");
    return pAgent ? pAgent->mNameSymbol : Symbol();
}

void RegisterSoundDataModuleProperties(PropertySet& set)
{
    set.SetKeyValue(Symbol("Sound Data: Volume dB"), 0.0f);
    set.SetKeyValue(Symbol("Sound Data: Reverb Wet Mix dB"), 0.0f);
    set.SetKeyValue(Symbol("Sound Data: Pitch Cents"), int32_t(0));
    set.SetKeyValue(Symbol("Sound Data: Bus Override"), Symbol());
    set.SetKeyValue(Symbol("Sound Data: Play as Stream"), false);
    set.SetKeyValue(Symbol("Sound Data: Play in 3d On Chore Agent"), false);
    set.SetKeyValue(Symbol("Sound Data: Enable Low Pass Filter"), false);
    set.SetKeyValue(Symbol("Sound Data: Enable High Pass Filter"), false);
    // Both filters start disabled, and the cutoffs sit at the ends of the range, so enabling one
    // without setting its cutoff changes next to nothing audible.
    set.SetKeyValue(Symbol("Sound Data: Low Pass Filter Cutoff Frequence"), 22000.0f);
    set.SetKeyValue(Symbol("Sound Data: High Pass Filter Cutoff Frequence"), 0.0f);
    set.SetKeyValue(Symbol("Sound Data: Snapshot Override"), Handle<SoundBusSnapshot::Snapshot>());
}

namespace
{
// The read callback handed to the header check; a failed read counts as 0 bytes.
size_t ReadSoundFileBytes(void* pContext, uint64_t offset, void* pDst, size_t n)
{
    DataStreamOp op;
    op.mpBuffer = pDst;
    // The stream takes a 32-bit size. Without the limit a request of 0x100000000 bytes would wrap
    // to 0; with it the read is merely short, and the returned count says so.
    op.mSize = uint32_t(std::min<size_t>(n, 0xFFFFFFFFu));
    op.mOffset = offset;
    if (!static_cast<DataStream*>(pContext)->Read(op))
        return 0;
    return op.mCompleted;
}

// The samples are decoded on the audio thread, long after the load said the sound was there;
// a file that would never decode fails its load instead. Only the headers are read.
std::string SoundFileFailure(ResourceConcreteLocation* pLocation, const Symbol& name)
{
    Ptr<DataStream> stream = pLocation->OpenStream(name, eResourceStream_Read, 0);
    if (!stream)
        return "the file cannot be opened";
    // An empty result means the file passed. The callback gets the stream as a bare pointer, which
    // the local reference keeps alive during the call.
    return HostAudio::CheckSoundFile(stream->GetSize(), &ReadSoundFileBytes, stream.Get());
}

// Serves three kinds of request. Loading creates the object; an existence query succeeds even for
// a missing file and answers through mbFound; any other mode fails when the file is missing.
int32_t LoadSoundData(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pRequest = static_cast<ResourceLoadRequest*>(pUserData);
    if (!pRequest)
        return eMetaOp_Fail;
    if (pRequest->mpStream)
    {
        // No bytes are read here: decoding happens on the audio thread.
        pRequest->mpStream = nullptr;
    }
    Ptr<ResourceConcreteLocation> location;
    bool found = false;
    // A location given by the request is the only one asked; the general search runs only when
    // none was given.
    if (ResourceConcreteLocation* pGiven = pRequest->mLocation.Get())
    {
        found = pGiven->HasResource(pRequest->mName);
        location = pGiven;
    }
    else
    {
        location = LocateResource(pRequest->mName);
        found = location != nullptr;
    }
    if (pRequest->mMode == ResourceLoadRequest::eMode_Load)
    {
        if (!found)
            return eMetaOp_Fail;
        // Set before the header check, so a file that is there but cannot be decoded is told apart
        // from a missing one: mbFound is true and mFailure holds the reason.
        pRequest->mbFound = true;
        pRequest->mFailure = SoundFileFailure(location.Get(), pRequest->mName);
        if (!pRequest->mFailure.empty())
            return eMetaOp_Fail;
        // The new object has no owner and no measured length yet; the request carries it to the
        // caller as a bare pointer.
        auto* pData = new SoundData();
        pData->mName = pRequest->mName;
        pData->mpLocation = location;
        pRequest->mpObject = pData;
        pRequest->mbFound = true;
        return eMetaOp_Succeed;
    }
    pRequest->mbFound = found;
    if (pRequest->mMode == ResourceLoadRequest::eMode_Exists)
        return eMetaOp_Succeed;
    return found ? eMetaOp_Succeed : eMetaOp_Fail;
}

// Measures on first use, so this can call into the sound system. A null object gives 0, and the
// operation succeeds either way.
int32_t SoundDataLength(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pData = static_cast<SoundData*>(pObj);
    float length = pData ? pData->GetLength(false) : 0.0f;
    if (pUserData)
        *static_cast<float*>(pUserData) = length;
    return eMetaOp_Succeed;
}

int32_t SoundDataRegister(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    // The default registration runs first, and the owner is recorded only if it succeeded. The
    // owner is a plain pointer that keeps nothing alive.
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpRegisterEmbedded))
        result = fallback(pObj, pDesc, pMember, pUserData);
    if (result == eMetaOp_Succeed && pObj)
        static_cast<SoundData*>(pObj)->mpOwner = static_cast<HandleObjectInfo*>(pUserData);
    return result;
}

// Reports nothing to load along with the sound; its property set is looked up by name when asked
// for.
int32_t SoundDataNoDependants(void*, MetaClassDescription*, MetaMemberDescription*, void*) { return eMetaOp_Succeed; }

// The answer is written as a float, so the caller must pass the address of one.
int32_t SoundDataZero(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<float*>(pUserData) = 0.0f;
    return eMetaOp_Succeed;
}

// Unlike the operation above, the answer is an int32_t.
int32_t SoundDataTwo(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<int32_t*>(pUserData) = 2;
    return eMetaOp_Succeed;
}

// Operation 3: the sound plays on the chore resource's controller, inside the resource's blocks.
// Lines of the newer language records go to the voice bus (or the speaker's bus).
int32_t SoundDataPlayInChore(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pData = static_cast<SoundData*>(pObj);
    auto* pInfo = static_cast<AddToChoreInstInfo*>(pUserData);
    if (!pData || !pInfo || !pInfo->mpResource || !pInfo->mpController)
        return eMetaOp_Fail;
    Ptr<PlaybackController> controller(pInfo->mpController);
    // The type of the chore resource's object decides what is a voice line: a language record is
    // one, a bare sound is not.
    const bool voiceLine = pInfo->mpResource->mhObject.GetTypeDescription() == GetMetaClassDescription<LanguageRes>();
    Ptr<Agent> agent = pInfo->mpAgentInst ? pInfo->mpAgentInst->GetAgent() : Ptr<Agent>();
    const Symbol bus = SoundData::ChooseChoreBus(voiceLine, agent.Get());
    // The choice follows the controller's length, not the sound's: 10 seconds stays unstreamed,
    // 10.5 is streamed. The flag lives on the shared sound object, so the latest chore to play it
    // decides.
    pData->SetStreamed(SoundData::ShouldStreamForChore(controller->mLength));

    // The record that holds this sound (a voice line's resource names the language record).
    HandleBase sound = pData->mpOwner ? HandleBase(pData->mpOwner) : HandleBase();
    // A sound without an owner can borrow the resource's handle only if that handle is itself a
    // sound. For a voice line it names the language record, so the reference stays empty.
    if (sound.IsEmpty() && pInfo->mpResource->mhObject.GetTypeDescription() == GetMetaClassDescription<SoundData>())
        sound = pInfo->mpResource->mhObject;
    SoundSchedulingRequest request = InitSchedulingRequestForChore(pInfo->mpResource, agent, controller, sound);
    request.mBus = bus;
    request.mbLanguage = voiceLine ? 1 : 0;
    if (SoundSystem::Exists())
    {
        // Chore preloads follow the plain ones, the earliest asked first.
        ObjectCache* pCache = ObjectCache::Get();
        // Without an object cache there is no timer to read, and the priority falls back to 0.
        const float priority = pCache ? pCache->GetPreloadTimer().mElapsed : 0.0f;
        // While the current batch is 7, this sound is queued in batch 6, whereas QueuePreload uses
        // 7.
        SoundSystem::Get()->QueueSoundDataForPreload(ResourceClock::GetPreloadBatch() - 1, pData->mName,
                                                     pData->GetLocationName(), priority, -1.0f);
        SoundSystem::Get()->PlayOnController(request);
    }
    // Without a sound system the operation still succeeds, so the chore goes on silently.
    return eMetaOp_Succeed;
}

void BuildSoundDataDescription(MetaClassDescription* pDescription) { MetaDescribeThunk<SoundData>(pDescription); }
} // namespace

// Public entry to the file-local function, so other code can run the same step that the
// description registers.
int32_t SoundData::PlayInChore(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    return SoundDataPlayInChore(pObj, pDesc, pMember, pUserData);
}

void MetaDescriber<SoundData>::Describe(MetaBuilder<SoundData>& b)
{
    b.Name("SoundData");
    b.Extension("wav");
    // Sound data goes to the sound system, never to the asynchronous load queue.
    b.Flags(0x2000000);
    b.Operation(eMetaOpLoad, &LoadSoundData);
    b.Operation(eMetaOp11, &SoundDataLength);
    b.Operation(eMetaOpRegisterEmbedded, &SoundDataRegister);
    b.Operation(eMetaOp3, &SoundData::PlayInChore);
    b.Operation(MetaOperationId(30), &SoundDataZero);
    b.Operation(eMetaOpLoadDependentResources, &SoundDataNoDependants);
    b.Operation(eMetaOp69, &SoundDataTwo);
}

// Called for its effect of having the type described; the result is dropped.
void RegisterSoundDataType() { GetMetaClassDescription<SoundData>(); }

namespace SoundResourceHooks
{
// These builders are passed on during static initialisation, by the comma expression that sets
// kHooked. The call must therefore not depend on globals of other source files being constructed
// already.
void BuildEventDataDescription(MetaClassDescription* pDescription);
void BuildSnapshotDataDescription(MetaClassDescription* pDescription);
// The sound resources are described here, not by the animation stand-ins.
const bool kHooked = (SetSoundResourceDescriptionBuilders(&BuildSoundDataDescription, &BuildEventDataDescription,
                                                          &BuildSnapshotDataDescription),
                      true);
} // namespace SoundResourceHooks
