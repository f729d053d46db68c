#pragma once
// One line of the newer language system: a name, an id, an optional alias to another line, the
// line's voice and animation, and its text in localised variants. Records live inside their
// database (LanguageDB); a Handle<LanguageRes> finds one by name.
#include <cstdint>

#include "core/String.h"
#include "language/LineMedia.h"
#include "language/LocalizeInfo.h"
#include "meta/DCArray.h"
#include "meta/EnumBase.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"

class HandleObjectInfo;

struct LanguageResLocal
{
    String mPrefix;
    String mText;
    LocalizeInfo mLocalInfo;
};

namespace RecordingUtils
{
struct EnumRecordingStatus : EnumBase
{
    int32_t mVal = 0; // "Not Recorded"
};
} // namespace RecordingUtils

class LanguageRes
{
public:
    enum : uint32_t
    {
        eLanguageResFlag_Synthesized = 0x1,
        eLanguageResFlag_LipsyncIgnoreText = 0x2,
        eLanguageResFlag_HideSubtitles = 0x4,
        eLanguageResFlag_IsVoiced = 0x8,
        eLanguageResFlag_IsSilent = 0x10,
        eLanguageResFlag_NoAnim = 0x20,
        eLanguageResFlag_Resolved = 0x40,
    };

    LanguageRes() = default;
    // A copy holds no handle record: the registration stays with the source.
    LanguageRes(const LanguageRes& other);
    LanguageRes& operator=(const LanguageRes& other);
    ~LanguageRes();

    LanguageResLocal* GetBestLocal(const LocalizeInfo& wanted);
    LanguageResLocal* GetExactLocal(const LocalizeInfo& wanted);
    const String& GetPrefix(const LocalizeInfo& wanted, bool exact);
    const String& GetText(const LocalizeInfo& wanted, bool exact);

    float GetLength(const LocalizeInfo& wanted);
    void ApplyLineLengthTag(const LocalizeInfo& wanted);
    float GetLengthFromText(const LocalizeInfo& wanted);
    float GetVoiceLength();

    Handle<SoundData> GetVoiceData(bool requirePresent);
    Handle<Animation> GetAnimation();
    // The handle's object, loaded when a location holds it: most lines have no voice or
    // animation file of their own, and asking for one that no location holds is no failure.
    static bool LoadIfPresent(const HandleBase& handle);

    HandleObjectInfo* GetRegisteredHandleObjectInfo() const { return mpRegisteredInfo; }

    // A handle resolving to the record through the databases (by its name).
    static Handle<LanguageRes> MakeHandle(LanguageRes* pRecord);

    // Operation 3: the line started by a playing chore (the user data is the chore's start record).
    static int32_t MetaOperation_PlayInChore(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Accept(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_GetLength(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Load(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_UnregisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    // The object cache never deletes a record: its database owns it.

    Symbol mResName;
    uint32_t mID = 0;
    uint32_t mIDAlias = 0;
    Handle<Animation> mhAnimation;
    Handle<SoundData> mhVoiceData;
    DCArray<LanguageResLocal> mLocalData;
    float mLengthOverride = 0.0f;
    LanguageResLocal mResolvedLocalData;
    RecordingUtils::EnumRecordingStatus mRecordingStatus;
    Flags mFlags;

private:
    void Unregister();
    // The id whose default file names the line's voice and animation.
    uint32_t MediaID(bool animation) const;

    HandleObjectInfo* mpRegisteredInfo = nullptr;
};

META_DESCRIBED(LanguageResLocal);
META_DESCRIBED(RecordingUtils::EnumRecordingStatus);
META_DESCRIBED(LanguageRes);
