/*
 * Describes the sound records to the meta system and supplies the load operation for sound banks.
 * Snapshots, suites and reverb definitions are plain data, described member by member. A bank is
 * different: loading one only finds the file and returns a placeholder with its location and name.
 * File names carry a run-time type pointer, which their constructors set and the descriptions
 * leave out.
 */
#include "scene/SoundRecords.h"

#include "resources/ResourceRoots.h"
#include "streams/ResourceConcreteLocation.h"

// Succeeds without touching the user data, so a caller must not expect a name to have been written
// there.
int32_t SoundRecordKeepsNoName(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// The run-time word is left out here, just as the class's copy operations leave it out.
META_DESCRIBE(SoundBusSnapshot::Snapshot)
{
    b.Name("SoundBusSnapshot::Snapshot");
    b.Extension("bussnapshot");
    b.Member("mfFadeTime", &SoundBusSnapshot::Snapshot::mfFadeTime);
    b.Member("mBusVolumes", &SoundBusSnapshot::Snapshot::mBusVolumes);
    b.Operation(eMetaOp22, &SoundRecordKeepsNoName);
}

META_DESCRIBE(SoundBusSnapshot::SnapshotSuite)
{
    b.Name("SoundBusSnapshot::SnapshotSuite");
    b.Extension("snapshotsuite");
    b.Member("mSnapshotMap", &SoundBusSnapshot::SnapshotSuite::mSnapshotMap);
    b.Operation(eMetaOp22, &SoundRecordKeepsNoName);
}

META_DESCRIBE(SoundReverbDefinition)
{
    using R = SoundReverbDefinition;
    b.Name("SoundReverbDefinition");
    b.Extension("reverb");
    b.Member("mbEnabled", &R::mbEnabled);
    b.Member("mfRoomEffectLevel", &R::mfRoomEffectLevel);
    b.Member("mfRoomEffectLevelHighFrequency", &R::mfRoomEffectLevelHighFrequency);
    b.Member("mfRoomEffectLevelLowFrequency", &R::mfRoomEffectLevelLowFrequency);
    b.Member("mfDecayTime", &R::mfDecayTime);
    b.Member("mfDecayHighFrequencyRatio", &R::mfDecayHighFrequencyRatio);
    b.Member("mfReflections", &R::mfReflections);
    b.Member("mfReflectionsDelay", &R::mfReflectionsDelay);
    b.Member("mfReverb", &R::mfReverb);
    b.Member("mfReverbDelay", &R::mfReverbDelay);
    b.Member("mfHighFrequencyReference", &R::mfHighFrequencyReference);
    b.Member("mfLowFrequencyReference", &R::mfLowFrequencyReference);
    b.Member("mfDiffusion", &R::mfDiffusion);
    b.Member("mfDensity", &R::mfDensity);
    b.Operation(eMetaOp22, &SoundRecordKeepsNoName);
}

// Has no extension of its own, unlike the reverb definition above: the preset is a value held
// within other data.
META_DESCRIBE(SoundReverbPreset)
{
    b.Name("SoundReverbPreset");
    b.Member("mPreset", &SoundReverbPreset::mPreset);
}

// No members are described, since the placeholder's fields are filled by its load operation and
// not from the file's contents.
META_DESCRIBE(SoundEventBankDummy)
{
    b.Name("SoundEventBankDummy");
    b.Extension("bank");
    b.Flags(0x2000000u | 0x4000000u);
    b.Operation(eMetaOpLoad, &SoundEventBankDummy::MetaOperation_Load);
    b.Operation(eMetaOp69, &SoundEventBankDummy::MetaOperation_Operation69);
}

META_DESCRIBE(FileNameBase)
{
    b.Name("FileNameBase");
    b.Member("mFileName", &FileNameBase::mFileName);
}

// Adds nothing to the base, so a typed file name is stored exactly like an untyped one.
META_DESCRIBE(FileName<SoundEventBankDummy>)
{
    b.Name("FileName<SoundEventBankDummy>");
    b.Base<FileNameBase>();
}

// The base sets its own description first; the constructor of FileName then overwrites it with
// that of the named type.
FileNameBase::FileNameBase() : mpKind(GetMetaClassDescription<FileNameBase>()) {}

// The kind is set anew and not taken from the other object, because it follows from the type being
// built.
FileNameBase::FileNameBase(const FileNameBase& other) : mFileName(other.mFileName), mpKind(GetMetaClassDescription<FileNameBase>()) {}

int32_t SoundEventBankDummy::MetaOperation_Load(void*, MetaClassDescription* pDesc, MetaMemberDescription*, void* pUserData)
{
    ResourceLoadRequest* pRequest = static_cast<ResourceLoadRequest*>(pUserData);
    if (!pRequest)
        return eMetaOp_Fail;
    // A request that already names a location is checked against that one alone; there is no wider
    // search if the bank is not in it.
    if (ResourceConcreteLocation* pLocation = pRequest->mLocation.Get())
    {
        pRequest->mbFound = pLocation->HasResource(pRequest->mName);
    }
    else
    {
        // Detach gives up the pointer's reference and Adopt takes it over, so the location is
        // neither counted twice nor released when found goes out of scope.
        Ptr<ResourceConcreteLocation> found = LocateResource(pRequest->mName);
        pRequest->mbFound = found.Get() != nullptr;
        if (found)
            pRequest->mLocation = LocationRef::Adopt(found.Detach());
    }
    // An existence query succeeds even for a missing bank, with the answer in mbFound. A locate
    // query succeeds when the request has a location, whether given by the caller or just found.
    switch (pRequest->mMode)
    {
    case ResourceLoadRequest::eMode_Exists:
        return eMetaOp_Succeed;
    case ResourceLoadRequest::eMode_Locate:
        return pRequest->mLocation ? eMetaOp_Succeed : eMetaOp_Fail;
    default:
        break;
    }
    if (!pRequest->mbFound)
        return eMetaOp_Fail;
    // The bank file stays closed: the sound system reads banks itself.
    SoundEventBankDummy* pBank = static_cast<SoundEventBankDummy*>(pDesc ? pDesc->New() : nullptr);
    // The location and mbFound may already have been written to the request when this fails;
    // mpObject is left as it was.
    if (!pBank)
        return eMetaOp_Fail;
    pBank->mLocation = pRequest->mLocation;
    pBank->mName = pRequest->mName;
    // The new placeholder is handed over through the request, and nothing here keeps or frees it
    // afterwards.
    pRequest->mpObject = pBank;
    return eMetaOp_Succeed;
}

// Answers 1 through the user data when there is some; null is accepted and also succeeds.
int32_t SoundEventBankDummy::MetaOperation_Operation69(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<int32_t*>(pUserData) = 1;
    return eMetaOp_Succeed;
}
