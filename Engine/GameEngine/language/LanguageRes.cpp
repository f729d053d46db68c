/*
 * Implements a single line record: it picks the prefix and text for a locale, works out how long
 * the line lasts, finds its voice and animation, and answers the engine's meta operations. Text
 * lookups go through GetBestLocal or GetExactLocal, and GetLength builds on these and on the voice
 * lookup. Media come from the record's own handles or, failing that, from file names made of its
 * id or alias. While a handle refers to a record, mpRegisteredInfo ties it to the handle record,
 * and registration, unregistration and destruction must keep that record's count balanced.
 */
#include "language/LanguageRes.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "chore/ActingCommand.h"
#include "core/Console.h"
#include "core/ConsoleText.h"
#include "language/LanguageDB.h"
#include "language/LanguageHooks.h"
#include "meta/EnumWrapper.inl"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// The text getters return references, so they need an empty string that outlives the call. It is
// never freed, which keeps it usable during static destruction as well.
const String& EmptyString()
{
    static const String* sEmpty = new String();
    return *sEmpty;
}

// The fallback is the answer when there is no preference set.
float LanguageResPrefFloat(const Symbol& key, float fallback)
{
    float value = fallback;
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->GetKeyValue(key, value, true);
    return value;
}

const MetaEnumValue kRecordingStatusTable[] = {
    {"Not Recorded", 0}, {"Sent To Studio", 1}, {"Recorded", 2}, {"Delivered", 3}};
// The count must match the number of rows in the table above.
const MetaEnumValues kRecordingStatusValues = {kRecordingStatusTable, 4};
} // namespace

// mpRegisteredInfo is left out on purpose: the handle record counts one registration, and a copy
// sharing it would give that count back a second time. A new data member has to be added both here
// and in the assignment.
LanguageRes::LanguageRes(const LanguageRes& other)
    : mResName(other.mResName), mID(other.mID), mIDAlias(other.mIDAlias), mhAnimation(other.mhAnimation),
      mhVoiceData(other.mhVoiceData), mLocalData(other.mLocalData), mLengthOverride(other.mLengthOverride),
      mResolvedLocalData(other.mResolvedLocalData), mRecordingStatus(other.mRecordingStatus), mFlags(other.mFlags)
{
}

LanguageRes& LanguageRes::operator=(const LanguageRes& other)
{
    if (this == &other)
        return *this;
    // The target keeps its own registration, since its handle record refers to the object's
    // address and assignment does not change that.
    mResName = other.mResName;
    mID = other.mID;
    mIDAlias = other.mIDAlias;
    mhAnimation = other.mhAnimation;
    mhVoiceData = other.mhVoiceData;
    mLocalData = other.mLocalData;
    mLengthOverride = other.mLengthOverride;
    mResolvedLocalData = other.mResolvedLocalData;
    mRecordingStatus = other.mRecordingStatus;
    mFlags = other.mFlags;
    return *this;
}

LanguageRes::~LanguageRes()
{
    // The handle record forgets the object, so its next use finds the name again.
    if (HandleObjectInfo* pInfo = mpRegisteredInfo)
    {
        pInfo->SetNonPurgeable(false);
        pInfo->SetLoadPending();
        pInfo->mpObject = nullptr;
    }
    // This comes after the block above because it clears mpRegisteredInfo, which the block needs.
    Unregister();
}

void LanguageRes::Unregister()
{
    HandleObjectInfo* pInfo = mpRegisteredInfo;
    // Cleared before the handle record is touched, so a second call finds null and the count drops
    // once per registration.
    mpRegisteredInfo = nullptr;
    if (pInfo)
    {
        pInfo->SetNonPurgeable(false);
        pInfo->AdjustHandleCount(-1);
    }
}

// A resolved record has a single local and returns it whatever locale is wanted. Otherwise the
// highest score wins, and the earlier entry wins a tie: scores 1, 3, 3 give the second entry. The
// first entry is accepted at any score, so the result is null only when mLocalData is empty.
LanguageResLocal* LanguageRes::GetBestLocal(const LocalizeInfo& wanted)
{
    if (mFlags.mFlags & eLanguageResFlag_Resolved)
        return &mResolvedLocalData;
    LanguageResLocal* pBest = nullptr;
    int32_t bestScore = 0;
    for (LanguageResLocal& local : mLocalData)
    {
        const int32_t score = local.mLocalInfo.GetMatchScore(wanted);
        if (!pBest || score > bestScore)
        {
            pBest = &local;
            bestScore = score;
        }
    }
    return pBest;
}

LanguageResLocal* LanguageRes::GetExactLocal(const LocalizeInfo& wanted)
{
    // For a resolved record mLocalData is not searched, so a different locale gives null even if
    // an entry for it exists there.
    if (mFlags.mFlags & eLanguageResFlag_Resolved)
        return mResolvedLocalData.mLocalInfo == wanted ? &mResolvedLocalData : nullptr;
    for (LanguageResLocal& local : mLocalData)
    {
        if (local.mLocalInfo == wanted)
            return &local;
    }
    return nullptr;
}

const String& LanguageRes::GetPrefix(const LocalizeInfo& wanted, bool exact)
{
    LanguageResLocal* pLocal = exact ? GetExactLocal(wanted) : GetBestLocal(wanted);
    return pLocal ? pLocal->mPrefix : EmptyString();
}

const String& LanguageRes::GetText(const LocalizeInfo& wanted, bool exact)
{
    LanguageResLocal* pLocal = exact ? GetExactLocal(wanted) : GetBestLocal(wanted);
    return pLocal ? pLocal->mText : EmptyString();
}

// Estimates reading time from the stored text, including any braces and markup. With the fallback
// values, 10 characters give 0.75 seconds and are raised to the minimum of 1, while 40 characters
// give 3 seconds. A record without a local gets the minimum.
float LanguageRes::GetLengthFromText(const LocalizeInfo& wanted)
{
    LanguageResLocal* pLocal = GetBestLocal(wanted);
    const float letters = pLocal ? float(pLocal->mText.size()) : 0.0f;
    const float perLetter = LanguageResPrefFloat(EngineKeys::kTimedTextSecondsPerLetter, 0.075f);
    const float minimum = LanguageResPrefFloat(EngineKeys::kTimedTextMinSeconds, 1.0f);
    const float length = perLetter * letters;
    return minimum - length >= 0.0f ? minimum : length;
}

void LanguageRes::ApplyLineLengthTag(const LocalizeInfo& wanted)
{
    // Written so that a NaN override (read from a file) counts as set, not as zero.
    if (!(mFlags.mFlags & eLanguageResFlag_IsSilent) || !(std::fabs(mLengthOverride) <= 0.000001f))
        return;
    LanguageResLocal* pLocal = GetBestLocal(wanted);
    const auto parse = GetLanguageHooks().mpParseActingCommand;
    if (!pLocal || !parse)
        return;
    std::vector<String> pieces;
    // A line may hold several braced pieces, and each is parsed on its own with the prefix as its
    // actor.
    String::ExtractDelimited(pLocal->mText.c_str(), pieces, "{", "}");
    for (String& piece : pieces)
    {
        piece.Trim();
        LanguageActingCommand command;
        // Pieces that do not parse or are of another kind are skipped. The first silent command
        // ends the search, even when it brings no usable length.
        if (!parse(piece, pLocal->mPrefix, command) || command.mKind != LanguageActingCommand::kKindSilent)
            continue;
        if (!command.mLineLength.empty())
        {
            const float value = ActingParameterToFloat(command.mLineLength.c_str());
            // Zero, negative and NaN values are refused, so the override stays unset and GetLength
            // goes on to its other sources. A parsed value of 2.5 is stored in the record, and
            // later calls then return at the first test.
            if (value > 0.0f)
                mLengthOverride = value;
        }
        return;
    }
}

// Gives 0 when there is no voice or when no routine for sound lengths is installed.
float LanguageRes::GetVoiceLength()
{
    Handle<SoundData> voice = GetVoiceData(true);
    const auto length = GetLanguageHooks().mpGetSoundDataLength;
    return !voice.IsEmpty() && length ? length(voice) : 0.0f;
}

float LanguageRes::GetLength(const LocalizeInfo& wanted)
{
    // Must run before the override is tested, because it may set the override from the line's
    // text.
    ApplyLineLengthTag(wanted);
    if (mLengthOverride > 0.0f)
        return mLengthOverride;
    // The recorded lengths are asked before the voice itself, so a known length spares loading the
    // sound. A result of 0 means unknown and falls through.
    if (const auto cached = GetLanguageHooks().mpGetCachedSoundLength)
    {
        // Without a named voice handle, the file name is built from the id: id 1200 with no alias
        // asks for "1200.wav", and with alias 900 for "900.wav".
        const Symbol name = mhVoiceData.IsEmpty() || mhVoiceData.GetObjectName() == Symbol::EmptySymbol
                                ? Symbol(String(MediaID(false)) + ".wav")
                                : mhVoiceData.GetObjectName();
        const float length = cached(name);
        if (length > 0.0f)
            return length;
    }
    Handle<SoundData> voice = GetVoiceData(true);
    if (!voice.IsEmpty() && voice.EnsureLoaded())
        return GetVoiceLength();
    return GetLengthFromText(wanted);
}

// An alias of 0 means none. Id 1200 with alias 900 gives 900 for both kinds of media, and an alias
// equal to the record's own id gives that id.
uint32_t LanguageRes::MediaID(bool animation) const
{
    if (animation)
        return mIDAlias != 0 && mIDAlias != mID ? mIDAlias : mID;
    return mIDAlias != 0 ? mIDAlias : mID;
}

namespace
{
// A file name made from a record's id; its text is remembered, so reports name it.
Symbol MediaName(uint32_t id, const char* extension)
{
    return ResourceAddressRegistry::NameSymbol(std::to_string(id) + extension);
}
} // namespace

bool LanguageRes::LoadIfPresent(const HandleBase& handle)
{
    HandleObjectInfo* pInfo = handle.IsEmpty() ? nullptr : handle.GetHandleObjectInfo();
    // An object already in memory is accepted without looking for its resource. Otherwise the
    // resource must exist before GetObject is called, so a line without a voice file ends here
    // quietly.
    if (!pInfo || (!handle.IsLoaded() && !pInfo->ResourceExists()))
        return false;
    return handle.GetObject() != nullptr;
}

// A voice handle set on the record is returned as it is, even with requirePresent. The check
// applies to the name made from the id: with true a missing file gives an empty handle, with false
// the handle may name a file that does not exist.
Handle<SoundData> LanguageRes::GetVoiceData(bool requirePresent)
{
    if (!mhVoiceData.IsEmpty() && mhVoiceData.GetObjectName() != Symbol::EmptySymbol)
        return mhVoiceData;
    Handle<SoundData> voice(MediaName(MediaID(false), ".wav"));
    if (requirePresent && !LoadIfPresent(voice))
        return Handle<SoundData>();
    return voice;
}

Handle<Animation> LanguageRes::GetAnimation()
{
    // The flag wins over an animation set on the record.
    if (mFlags.mFlags & eLanguageResFlag_NoAnim)
        return Handle<Animation>();
    if (!mhAnimation.IsEmpty() && mhAnimation.GetObjectName() != Symbol::EmptySymbol)
        return mhAnimation;
    // Unlike the voice, this name is not checked for presence, so a non-empty handle does not
    // prove that the animation exists.
    return Handle<Animation>(MediaName(MediaID(true), ".anm"));
}

// Succeeds without doing anything; several operations in the description below share it.
int32_t LanguageRes::MetaOperation_Accept(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

int32_t LanguageRes::MetaOperation_GetLength(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    float length = 0.0f;
    if (auto* pRes = static_cast<LanguageRes*>(pObj))
    {
        LanguageDB* pDatabase = nullptr;
        // The length is taken from the record the databases find for this id, with aliases
        // followed, and not from the object passed in. That lookup also supplies the database
        // whose locale is used. When nothing is found, 0 is reported and the operation still
        // succeeds.
        if (LanguageRes* pFound = LanguageDB::FindLanguageRes(pRes->mID, &pDatabase, true); pFound && pDatabase)
            length = pFound->GetLength(pDatabase->GetLocalizeInfo());
    }
    if (pUserData)
        *static_cast<float*>(pUserData) = length;
    return eMetaOp_Succeed;
}

int32_t LanguageRes::MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    auto* pRes = static_cast<LanguageRes*>(pObj);
    // An aliased record loads the media of its target instead of its own. If the target is not
    // found, there is nothing to load, and that is not treated as a failure.
    if (pRes && pRes->mIDAlias != 0)
        pRes = LanguageDB::FindLanguageRes(pRes->mIDAlias, nullptr, true);
    if (!pRes)
        return eMetaOp_Succeed;
    Handle<Animation> animation = pRes->GetAnimation();
    if (!animation.IsEmpty())
        animation.EnsureLoaded();
    Handle<SoundData> voice = pRes->GetVoiceData(true);
    if (!voice.IsEmpty())
        voice.EnsureLoaded();
    return eMetaOp_Succeed;
}

int32_t LanguageRes::MetaOperation_Load(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pRequest = static_cast<ResourceLoadRequest*>(pUserData);
    if (!pRequest)
        return eMetaOp_Fail;
    // Nothing is read from a file here: the request receives a pointer to the record inside its
    // database, which goes on owning it. The alias is not followed, so the handle gets the record
    // that was named.
    LanguageRes* pRes = LanguageDB::FindLanguageResByName(pRequest->mName, nullptr, false);
    if (!pRes)
    {
        ConsoleLogf(0, nullptr, "%s\n", ConsoleSafeText(ResourceAddressRegistry::GetNameText(pRequest->mName)).c_str());
        return eMetaOp_Fail;
    }
    pRequest->mpObject = pRes;
    pRequest->mbFound = true;
    return eMetaOp_Succeed;
}

// The default operation runs first, then the record takes one count on the handle record and makes
// it non-purgeable. Registering again under the same handle record changes nothing; otherwise the
// count would rise twice and be given back once. Under a different one, the old registration is
// released first.
int32_t LanguageRes::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                     void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpRegisterEmbedded))
        result = fallback(pObj, pDesc, pMember, pUserData);
    auto* pRes = static_cast<LanguageRes*>(pObj);
    auto* pInfo = static_cast<HandleObjectInfo*>(pUserData);
    if (pRes && pInfo && pRes->mpRegisteredInfo != pInfo)
    {
        pRes->Unregister();
        pInfo->AdjustHandleCount(1);
        pInfo->SetNonPurgeable(true);
        pRes->mpRegisteredInfo = pInfo;
    }
    return result;
}

int32_t LanguageRes::MetaOperation_UnregisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                       void* pUserData)
{
    int32_t result = eMetaOp_Succeed;
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpUnregisterEmbedded))
        result = fallback(pObj, pDesc, pMember, pUserData);
    auto* pRes = static_cast<LanguageRes*>(pObj);
    // A null pUserData releases whatever registration there is. A handle record other than the
    // registered one is ignored, so a late call for an old one cannot undo the current
    // registration.
    if (pRes && pRes->mpRegisteredInfo && (!pUserData || pUserData == pRes->mpRegisteredInfo))
        pRes->Unregister();
    return result;
}

META_DESCRIBE(LanguageResLocal)
{
    b.Name("LanguageResLocal");
    b.Flags(TypeFlag_0x8);
    b.Member("mPrefix", &LanguageResLocal::mPrefix);
    b.Member("mText", &LanguageResLocal::mText);
    b.Member("mLocalInfo", &LanguageResLocal::mLocalInfo, MemberFlag_0x20);
}

META_DESCRIBE(RecordingUtils::EnumRecordingStatus)
{
    DescribeEnumWrapper(b, "RecordingUtils::EnumRecordingStatus", kRecordingStatusValues);
}

namespace {

// Records live only inside language databases: the description neither makes nor frees one.
void* NoNew()
{
    return nullptr;
}
void NoDelete(void*) {}

// The entries are positional. Construct, copy and destroy remain the usual ones, so containers can
// hold records by value; just creating and freeing single objects is replaced.
constexpr MetaLifecycleTable kLanguageResLifecycle = {
    &NoNew,
    &NoDelete,
    MetaLifecycle<LanguageRes>::kTable.Construct,
    MetaLifecycle<LanguageRes>::kTable.CopyConstruct,
    MetaLifecycle<LanguageRes>::kTable.Destroy,
    nullptr,
};

} // namespace

META_DESCRIBE(LanguageRes)
{
    b.Name("LanguageRes");
    b.Extension("lang");
    // Never queued for asynchronous loading: a record is resolved through the databases.
    b.Flags(0x2000000 | TypeFlag_0x8);
    b.Lifecycle(&kLanguageResLifecycle);
    b.Member("mResName", &LanguageRes::mResName, MemberFlag_0x20);
    b.Member("mID", &LanguageRes::mID, MemberFlag_0x20);
    b.Member("mIDAlias", &LanguageRes::mIDAlias);
    b.Member("mhAnimation", &LanguageRes::mhAnimation);
    b.Member("mhVoiceData", &LanguageRes::mhVoiceData);
    b.Member("mLocalData", &LanguageRes::mLocalData, MemberFlag_0x20);
    b.Member("mLengthOverride", &LanguageRes::mLengthOverride, MemberFlag_0x20);
    b.Member("mResolvedLocalData", &LanguageRes::mResolvedLocalData, MemberFlag_0x20);
    b.Member("mRecordingStatus", &LanguageRes::mRecordingStatus, MemberFlag_0x20);
    // Flag names with spaces are the described names of the bits, so changing one here changes
    // what code looking a bit up by name will find.
    b.Member("mFlags", &LanguageRes::mFlags)
        .FlagBit("Synthesized", LanguageRes::eLanguageResFlag_Synthesized)
        .FlagBit("Lipsync ignore text", LanguageRes::eLanguageResFlag_LipsyncIgnoreText)
        .FlagBit("Hide Subtitles", LanguageRes::eLanguageResFlag_HideSubtitles)
        .FlagBit("Is Voiced", LanguageRes::eLanguageResFlag_IsVoiced)
        .FlagBit("Is Silent", LanguageRes::eLanguageResFlag_IsSilent)
        .FlagBit("No Anim", LanguageRes::eLanguageResFlag_NoAnim);
    b.Operation(eMetaOp2, &LanguageRes::MetaOperation_Accept);
    b.Operation(eMetaOp3, &LanguageRes::MetaOperation_PlayInChore);
    b.Operation(eMetaOp11, &LanguageRes::MetaOperation_GetLength);
    b.Operation(eMetaOpLoadDependentResources, &LanguageRes::MetaOperation_LoadDependentResources);
    // Script locks succeed without effect, as the record's lifetime is that of its database.
    b.Operation(eMetaOpScriptLock, &LanguageRes::MetaOperation_Accept);
    b.Operation(eMetaOpScriptUnlock, &LanguageRes::MetaOperation_Accept);
    b.Operation(eMetaOpLoad, &LanguageRes::MetaOperation_Load);
    b.Operation(eMetaOpRegisterEmbedded, &LanguageRes::MetaOperation_RegisterEmbedded);
    b.Operation(eMetaOpUnregisterEmbedded, &LanguageRes::MetaOperation_UnregisterEmbedded);
    b.Operation(eMetaOpStateCrc, &Meta::MetaOperation_StateCrc);
}
