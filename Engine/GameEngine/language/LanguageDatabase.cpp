/*
 * Holds the spoken lines of the game as records in a database, with one database current at a
 * time, and works out the text, voice, animation and display time of a line. SetCurrent loads a
 * database, keeps it from being purged and sets the game language. A handle to "<id>.langres" is
 * then resolved by MetaOperation_Load to a record inside that database, so it fails while none is
 * loaded. Reading a record derives its name from its id, and that name is what the lookup
 * compares. A record registered with a handle's info holds one count on it until it is
 * unregistered or destroyed.
 */
#include "language/LanguageDatabase.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "chore/ActingCommand.h"
#include "language/LanguageHooks.h"
#include "language/LocalizeInfo.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
struct CurrentDatabase
{
    Handle<LanguageDatabase> mHandle;
    const char* mpTextLocale = "english";
};

// One shared instance, allocated once and never freed, so it can still be asked while statics are
// destroyed.
CurrentDatabase& Current()
{
    static CurrentDatabase* sCurrent = new CurrentDatabase();
    return *sCurrent;
}

float PrefFloat(const Symbol& key, float fallback)
{
    // Without a preference set the fallback comes back unchanged.
    float value = fallback;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(key, value, true);
    return value;
}

// Null both when no database is chosen and when the chosen one gives no object, so callers need a
// single test.
LanguageDatabase* LoadedCurrent()
{
    Handle<LanguageDatabase> current = Current().mHandle;
    return current.IsEmpty() ? nullptr : current.GetObject();
}
} // namespace

// ---- LanguageResource ----

LanguageResource::LanguageResource(const LanguageResource& other)
    : mId(other.mId), mPrefix(other.mPrefix), mText(other.mText), mhAnimation(other.mhAnimation),
      mhVoiceData(other.mhVoiceData), mShared(other.mShared), mAllowSharing(other.mAllowSharing),
      mbNoAnim(other.mbNoAnim), mFlags(other.mFlags), mName(other.mName), mState(other.mState),
      mLineLengthOverride(other.mLineLengthOverride), mbOverrideParsed(other.mbOverrideParsed)
{
}

// mpRegisteredInfo is not copied, here or in the copy constructor. Each registered record gives
// back one handle count, so a copied pointer would give the same count back twice. The target
// keeps its own registration.
LanguageResource& LanguageResource::operator=(const LanguageResource& other)
{
    if (this == &other)
        return *this;
    mId = other.mId;
    mPrefix = other.mPrefix;
    mText = other.mText;
    mhAnimation = other.mhAnimation;
    mhVoiceData = other.mhVoiceData;
    mShared = other.mShared;
    mAllowSharing = other.mAllowSharing;
    mbNoAnim = other.mbNoAnim;
    mFlags = other.mFlags;
    mName = other.mName;
    mState = other.mState;
    mLineLengthOverride = other.mLineLengthOverride;
    mbOverrideParsed = other.mbOverrideParsed;
    return *this;
}

LanguageResource::~LanguageResource()
{
    // A handle to "<id>.langres" must not keep pointing into a database that is gone.
    if (HandleObjectInfo* pInfo = mpRegisteredInfo)
    {
        pInfo->SetLoadPending();
        pInfo->mpObject = nullptr;
    }
    // Comes last because it gives up this record's count on the info, which is still written to
    // above.
    Unregister();
}

void LanguageResource::Unregister()
{
    HandleObjectInfo* pInfo = mpRegisteredInfo;
    // Cleared before the count drops, so a repeated call finds null and the count is given back
    // once.
    mpRegisteredInfo = nullptr;
    if (pInfo)
        pInfo->AdjustHandleCount(-1);
}

void LanguageResource::MarkModified()
{
    mState |= kStateModified;
    // The line length override comes from the text, so a change makes GetDisplayLength parse it
    // again.
    mbOverrideParsed = false;
}

void LanguageResource::NormalizeLineEndings(String& text)
{
    // The pair has to go first: with the single "\r" replaced before it, "a\r\nb" would end up
    // with two line breaks.
    text.ReplaceAll("\r\n", "\n");
    text.ReplaceAll("\r", "\n");
}

void LanguageResource::SetText(const String& text)
{
    mText = text;
    // Stored text thus has "\n" as its one line ending, whatever the caller passed in.
    NormalizeLineEndings(mText);
    mText.Trim();
    MarkModified();
}

void LanguageResource::SetAnimation(const Handle<Animation>& animation)
{
    mhAnimation = animation;
    MarkModified();
}

void LanguageResource::SetShared(bool shared)
{
    mShared = shared;
    MarkModified();
}

Handle<Animation> LanguageResource::GetAnimation() const
{
    if (!mhAnimation.IsEmpty() && !mhAnimation.GetObjectName().IsEmpty())
        return mhAnimation;
    // The line's own file is optional (a line without one moves the mouth some other way): an
    // absent one is no handle rather than a failed load.
    Handle<Animation> animation(ResourceAddressRegistry::NameSymbol((String(mId) + ".anm").c_str()));
    HandleObjectInfo* pInfo = animation.GetHandleObjectInfo();
    if (!pInfo || !pInfo->LoadIfPresent())
        return Handle<Animation>();
    return animation;
}

Handle<SoundData> LanguageResource::GetVoiceData() const
{
    if (!mhVoiceData.IsEmpty() && !mhVoiceData.GetObjectName().IsEmpty())
        return mhVoiceData;
    // Optional as the animation is: a text-only line has no voice file.
    Handle<SoundData> voice(ResourceAddressRegistry::NameSymbol((String(mId) + ".wav").c_str()));
    HandleObjectInfo* pInfo = voice.GetHandleObjectInfo();
    if (pInfo && pInfo->LoadIfPresent())
        return voice;
    // Here the member is empty or has no object name, so callers see a handle without a usable
    // voice.
    return mhVoiceData;
}

// The length of the voice alone. Zero stands for no voice, a voice that fails to load, or no
// length hook installed; GetDisplayLength is the one that falls back to the text.
float LanguageResource::GetLength() const
{
    Handle<SoundData> voice = GetVoiceData();
    const auto length = GetLanguageHooks().mpGetSoundDataLength;
    if (voice.IsEmpty() || !voice.EnsureLoaded() || !length)
        return 0.0f;
    return length(voice);
}

// Picks the first source that applies: a length written in a silent line's own commands, then the
// voice, then an estimate from the size of the text.
float LanguageResource::GetDisplayLength()
{
    if ((mFlags.mFlags & eFlag_IsSilent) && !mbOverrideParsed)
    {
        // A negative value means no override. It is set before parsing so that a length from an
        // earlier text does not survive.
        mLineLengthOverride = -1.0f;
        if (const auto parse = GetLanguageHooks().mpParseActingCommand)
        {
            std::vector<String> pieces;
            // Commands stand between braces within the text; each piece is parsed on its own, and
            // one that is not a silent command with a line length is skipped.
            String::ExtractDelimited(mText.c_str(), pieces, "{", "}");
            for (String& piece : pieces)
            {
                piece.Trim();
                LanguageActingCommand command;
                if (!parse(piece, mPrefix, command) || !command.mbHasParameters ||
                    command.mKind != LanguageActingCommand::kKindSilent || command.mLineLength.empty())
                    continue;
                const float value = ActingParameterToFloat(command.mLineLength.c_str());
                // Zero and negative lengths are ignored, and a later command replaces an earlier
                // one: 2 followed by 3.5 gives 3.5.
                if (value > 0.0f)
                    mLineLengthOverride = value;
            }
        }
        // Set even when nothing was found, so a line without an override is not parsed on each
        // call.
        mbOverrideParsed = true;
    }
    if (mLineLengthOverride > 0.0f)
        return mLineLengthOverride;
    Handle<SoundData> voice = GetVoiceData();
    if (!voice.IsEmpty() && voice.EnsureLoaded())
        return GetLength();
    const float minimum = PrefFloat(EngineKeys::kTimedTextMinSeconds, 1.0f);
    // With the fallback values 40 characters last 3 seconds, while 10 characters come to 0.75 and
    // are raised to the minimum of 1. The size is that of the whole text, commands in braces
    // included.
    const float length = float(mText.size()) * PrefFloat(EngineKeys::kTimedTextSecondsPerLetter, 0.075f);
    return length > minimum ? length : minimum;
}

// Reports success without touching the record. Script lock and unlock are bound to it, so neither
// changes anything on a record.
int32_t LanguageResource::MetaOperation_Accept(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

int32_t LanguageResource::MetaOperation_GetLength(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // Hands out the display length rather than the voice length, so a line without a voice still
    // has a duration. With a null argument nothing is written, yet the result is success.
    if (pObj && pUserData)
        *static_cast<float*>(pUserData) = static_cast<LanguageResource*>(pObj)->GetDisplayLength();
    return eMetaOp_Succeed;
}

int32_t LanguageResource::MetaOperation_Load(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pRequest = static_cast<ResourceLoadRequest*>(pUserData);
    LanguageDatabase* pDatabase = LoadedCurrent();
    if (!pRequest || !pDatabase)
        return eMetaOp_Fail;
    // Found by the name symbol in the current database; no file is opened for a record.
    LanguageResource* pRecord = pDatabase->FindResourceByName(pRequest->mName);
    if (!pRecord)
        return eMetaOp_Fail;
    // The request receives a pointer into the database's own map. The record stays owned by the
    // database, and its destructor clears the pointer held by the handle info.
    pRequest->mpObject = pRecord;
    pRequest->mbFound = true;
    return eMetaOp_Succeed;
}

int32_t LanguageResource::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData)
{
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (auto* pRecord = static_cast<LanguageResource*>(pObj))
    {
        // Done after the default operation, when mId has its value: id 1234 becomes
        // "1234.langres". FindResourceByName depends on this name.
        pRecord->mName = ResourceAddressRegistry::NameSymbol(String::Format("%d.langres", pRecord->mId).c_str());
        pRecord->mState |= kStateModified;
    }
    return result;
}

int32_t LanguageResource::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                         void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    // The default operation runs first and its result is what the caller gets; without one the
    // result is success.
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpRegisterEmbedded))
        result = fallback(pObj, pDesc, pMember, pUserData);
    auto* pRecord = static_cast<LanguageResource*>(pObj);
    auto* pInfo = static_cast<HandleObjectInfo*>(pUserData);
    // Registering with the same info again adds no second count. With another info the old count
    // is given back before the new one is taken, so a record holds one at most.
    if (pRecord && pInfo && pRecord->mpRegisteredInfo != pInfo)
    {
        pRecord->Unregister();
        pInfo->AdjustHandleCount(1);
        pRecord->mpRegisteredInfo = pInfo;
    }
    return result;
}

int32_t LanguageResource::MetaOperation_UnregisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                           void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpUnregisterEmbedded))
        result = fallback(pObj, pDesc, pMember, pUserData);
    auto* pRecord = static_cast<LanguageResource*>(pObj);
    // A null info means whichever one is registered. A different info leaves the registration
    // alone, as it does not belong to that caller.
    if (pRecord && pRecord->mpRegisteredInfo && (!pUserData || pUserData == pRecord->mpRegisteredInfo))
        pRecord->Unregister();
    return result;
}

// ---- LanguageDatabase ----

void LanguageDatabase::SetCurrent(const String& name)
{
    CurrentDatabase& current = Current();
    // The name's text is kept, so a database that does not load is named by it.
    Handle<LanguageDatabase> chosen{name.empty() ? Symbol() : ResourceAddressRegistry::NameSymbol(name.c_str())};
    // Choosing the database that is already current changes nothing: it is not loaded again and
    // the game language is not set again.
    if (chosen.GetHandleObjectInfo() == current.mHandle.GetHandleObjectInfo())
        return;
    // The old database must be unpinned while its handle is still here, otherwise nothing would
    // let it be purged later.
    if (HandleObjectInfo* pOld = current.mHandle.GetHandleObjectInfo())
        pOld->SetNonPurgeable(false);
    current.mHandle.Clear();
    current.mHandle = chosen;
    // When the load fails the new handle stays current, but the text locale and the game language
    // keep their earlier values and nothing is pinned.
    if (chosen.IsEmpty() || !chosen.EnsureLoaded())
        return;

    String base(name);
    base.RemoveExtension();
    static const char* const kLocales[] = {"german", "french", "italian", "czech", "polish", "russian", "spanish"};
    // A name outside the list gets the english locale, while the game language below is still set
    // to the name itself. "German.langdb" matches "german" whatever its case.
    current.mpTextLocale = "english";
    for (const char* locale : kLocales)
    {
        if (base.EqualsNoCase(locale))
        {
            current.mpTextLocale = locale;
            break;
        }
    }
    // Pinned because records are handed out as plain pointers into this database.
    if (HandleObjectInfo* pInfo = chosen.GetHandleObjectInfo())
        pInfo->SetNonPurgeable(true);
    SetGameLanguage(base);
}

Handle<LanguageDatabase> LanguageDatabase::GetCurrent()
{
    return Current().mHandle;
}

// Lifts the pin but keeps the database current, so lookups through it go on working while it is
// loaded.
void LanguageDatabase::UnpinCurrent()
{
    if (HandleObjectInfo* pInfo = Current().mHandle.GetHandleObjectInfo())
        pInfo->SetNonPurgeable(false);
}

void LanguageDatabase::ReleaseCurrent()
{
    // Unpinning needs the handle, so it comes before the clearing. The text locale keeps its last
    // value.
    UnpinCurrent();
    Current().mHandle.Clear();
}

const char* LanguageDatabase::GetTextLocale()
{
    // The pointer is to a string literal, so callers may keep it after the database changes.
    return Current().mpTextLocale;
}

LanguageResource* LanguageDatabase::FindResource(int32_t id)
{
    return mLanguageResources.Find(id);
}

LanguageResource* LanguageDatabase::FindResourceByName(Symbol name)
{
    // The map is ordered by id, not by name, so this is a scan of the records.
    for (auto& [id, record] : mLanguageResources)
    {
        if (record.GetName() == name)
            return &record;
    }
    return nullptr;
}

namespace
{
// The leading decimal number of a text as a 32-bit long reads it: past the int32 range it stops
// at the limit (a 64-bit long would let it wrap into another id when narrowed).
int32_t FileNameToInt32(const char* text)
{
    // Parsing stops at the first character that is no digit: "1234.wav" gives 1234, and
    // "hello.wav" gives 0.
    const long long value = std::strtoll(text, nullptr, 10);
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
}
} // namespace

LanguageResource* LanguageDatabase::FindResourceByFile(const String& file)
{
    const Symbol fileName(file);
    const int32_t number = FileNameToInt32(file.c_str());
    for (auto& [id, record] : mLanguageResources)
    {
        if ((!record.mhAnimation.IsEmpty() && record.mhAnimation.GetObjectName() == fileName) ||
            (!record.mhVoiceData.IsEmpty() && record.mhVoiceData.GetObjectName() == fileName) ||
            (number != 0 && number == record.mId))
            return &record;
    }
    return nullptr;
}

// Adds nothing and returns null for any id, so callers must be ready for null.
LanguageResource* LanguageDatabase::AddResource(int32_t)
{
    return nullptr;
}

int32_t LanguageDatabase::MetaOperation_Accept(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

namespace {

// Records live only inside their database: the description neither makes nor frees one.
void* NoNewRecord()
{
    return nullptr;
}
// Handles receive pointers into the database's map, and deleting one through the description would
// free memory the map owns.
void NoDeleteRecord(void*) {}

// Construction, copying and destruction in place keep their usual functions; it is just creating
// and freeing on the heap that is disabled.
constexpr MetaLifecycleTable kLanguageResourceLifecycle = {
    &NoNewRecord,
    &NoDeleteRecord,
    MetaLifecycle<LanguageResource>::kTable.Construct,
    MetaLifecycle<LanguageResource>::kTable.CopyConstruct,
    MetaLifecycle<LanguageResource>::kTable.Destroy,
    nullptr,
};

} // namespace

// mName, mState and the parsed length override are not described. The name is derived from the id
// after a read, and the override from the text when it is first needed.
META_DESCRIBE(LanguageResource)
{
    b.Name("LanguageResource");
    b.Extension("langres");
    // Never queued for asynchronous loading: a record is resolved through its database.
    b.Flags(0x2000000);
    b.Lifecycle(&kLanguageResourceLifecycle);
    b.Member("mId", &LanguageResource::mId);
    b.Member("mPrefix", &LanguageResource::mPrefix);
    b.Member("mText", &LanguageResource::mText);
    b.Member("mhAnimation", &LanguageResource::mhAnimation);
    b.Member("mhVoiceData", &LanguageResource::mhVoiceData);
    b.Member("mShared", &LanguageResource::mShared);
    b.Member("mAllowSharing", &LanguageResource::mAllowSharing);
    b.Member("mbNoAnim", &LanguageResource::mbNoAnim);
    b.Member("mpLipsyncAnimation", &LanguageResource::mpLipsyncAnimation);
    b.Member("mFlags", &LanguageResource::mFlags)
        .FlagBit("Synthesized", LanguageResource::eFlag_Synthesized)
        .FlagBit("Lipsync ignore text", LanguageResource::eFlag_LipsyncIgnoreText)
        .FlagBit("Hide Subtitles", LanguageResource::eFlag_HideSubtitles)
        .FlagBit("Is Voiced", LanguageResource::eFlag_IsVoiced)
        .FlagBit("Is Silent", LanguageResource::eFlag_IsSilent);
    b.Operation(eMetaOp2, &LanguageResource::MetaOperation_Accept);
    b.Operation(eMetaOp3, &LanguageResource::MetaOperation_PlayInChore);
    b.Operation(eMetaOpScriptLock, &LanguageResource::MetaOperation_Accept);
    b.Operation(eMetaOpScriptUnlock, &LanguageResource::MetaOperation_Accept);
    b.Operation(eMetaOp11, &LanguageResource::MetaOperation_GetLength);
    b.Operation(eMetaOpLoad, &LanguageResource::MetaOperation_Load);
    b.Operation(eMetaOpSerialize, &LanguageResource::MetaOperation_Serialize);
    b.Operation(eMetaOpRegisterEmbedded, &LanguageResource::MetaOperation_RegisterEmbedded);
    b.Operation(eMetaOpUnregisterEmbedded, &LanguageResource::MetaOperation_UnregisterEmbedded);
}

META_DESCRIBE(LanguageDatabase)
{
    b.Name("LanguageDatabase");
    b.Extension("langdb");
    b.Member("mLanguageResources", &LanguageDatabase::mLanguageResources);
    b.Member("mName", &LanguageDatabase::mName);
    b.Operation(eMetaOp16, &LanguageDatabase::MetaOperation_Accept);
}
