#pragma once
// The older language system: one database file per language ("langdb"), one of them current,
// chosen by the preference "Game Language Database". Its lines are records ("langres") named
// by their decimal id; a handle to "<id>.langres" resolves inside the current database.
#include <cstdint>

#include "core/Ptr.h"
#include "core/String.h"
#include "language/LineMedia.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"

class HandleObjectInfo;

class LanguageResource
{
public:
    enum : uint32_t
    {
        eFlag_Synthesized = 0x1,
        eFlag_LipsyncIgnoreText = 0x2,
        eFlag_HideSubtitles = 0x4,
        eFlag_IsVoiced = 0x8,
        eFlag_IsSilent = 0x10,
    };
    static constexpr uint32_t kStateModified = 0x2;

    LanguageResource() = default;
    // A copy has no lip-sync object and no handle record of its own.
    LanguageResource(const LanguageResource& other);
    LanguageResource& operator=(const LanguageResource& other);
    ~LanguageResource();

    String GetPrefix() const { return mPrefix; }
    String GetText() const { return mText; }
    Handle<Animation> GetAnimationHandle() const { return mhAnimation; }
    Handle<SoundData> GetVoiceHandle() const { return mhVoiceData; }
    bool GetShared() const { return mShared; }
    bool GetAllowSharing() const { return mAllowSharing; }
    Symbol GetName() const { return mName; }
    uint32_t GetState() const { return mState; }

    void SetText(const String& text);
    void SetAnimation(const Handle<Animation>& animation);
    void SetShared(bool shared);

    Handle<Animation> GetAnimation() const;
    Handle<SoundData> GetVoiceData() const;
    float GetLength() const;
    float GetDisplayLength();

    // "\r\n", then a lone "\r", become "\n".
    static void NormalizeLineEndings(String& text);

    // Operation 3: the line started by a playing chore (the user data is the chore's start record).
    static int32_t MetaOperation_PlayInChore(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Accept(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_GetLength(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Load(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_UnregisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    int32_t mId = 0;
    String mPrefix;
    String mText;
    Handle<Animation> mhAnimation;
    Handle<SoundData> mhVoiceData;
    bool mShared = false;
    bool mAllowSharing = true;
    bool mbNoAnim = false;
    Flags mFlags;
    Ptr<PtrBase> mpLipsyncAnimation;

private:
    void MarkModified();
    void Unregister();

    Symbol mName;
    uint32_t mState = 0;
    float mLineLengthOverride = -1.0f;
    bool mbOverrideParsed = false;
    // The handle record this record was loaded under; it forgets the record when it goes.
    HandleObjectInfo* mpRegisteredInfo = nullptr;
};

class LanguageDatabase
{
public:
    LanguageDatabase() = default;
    LanguageDatabase(const LanguageDatabase& other) = default;
    LanguageDatabase& operator=(const LanguageDatabase& other) = default;

    // The change callback of "Game Language Database".
    static void SetCurrent(const String& name);
    static Handle<LanguageDatabase> GetCurrent();
    // Releases the current database (engine shutdown).
    static void ReleaseCurrent();
    // Lets the current database be unloaded again; it stays current.
    static void UnpinCurrent();
    // The character-classification locale chosen with the current database; it is recorded,
    // never made the process locale.
    static const char* GetTextLocale();

    LanguageResource* FindResource(int32_t id);
    LanguageResource* FindResourceByName(Symbol name);
    LanguageResource* FindResourceByFile(const String& file);
    // Records are never made at run time: always null.
    LanguageResource* AddResource(int32_t id);

    static int32_t MetaOperation_Accept(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    Map<int32_t, LanguageResource> mLanguageResources;
    String mName;
};

META_DESCRIBED(LanguageResource);
META_DESCRIBED(LanguageDatabase);
