/*
 * Copies a line's fields out of a language database into the proxy's cache, so they can be read
 * without touching the record. Fill does the copying; the refresh methods differ in which database
 * they ask and in what they leave behind when the id is absent. Only the id is described for
 * serialization, so the cache is rebuilt once loading finishes.
 */
#include "language/LanguageResourceProxy.h"

#include "language/LanguageDatabase.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "streams/MetaSerialize.h"

namespace
{
LanguageDatabase* LoadedDatabase(const Handle<LanguageDatabase>& database)
{
    return database.IsEmpty() ? nullptr : database.GetObject();
}
} // namespace

LanguageResource* LanguageResourceProxy::Resolve() const
{
    LanguageDatabase* pDatabase = LoadedDatabase(LanguageDatabase::GetCurrent());
    return pDatabase ? pDatabase->FindResource(mLangID) : nullptr;
}

void LanguageResourceProxy::Fill(const LanguageResource& record)
{
    mCache.mPrefix = record.GetPrefix();
    mCache.mText = record.GetText();
    mCache.mbShared = record.mShared;
    mCache.mbAllowSharing = record.mAllowSharing;
    mCache.mhAnimation = record.mhAnimation;
    mCache.mhVoice = record.mhVoiceData;
    mCache.mbNoAnim = record.mbNoAnim;
    mCache.mFlags = record.mFlags;
}

// With no database loaded the cache keeps its old fields. With one loaded that lacks the id, the
// cache is reset to defaults, so fields from an earlier language don't linger.
void LanguageResourceProxy::Refresh()
{
    LanguageDatabase* pDatabase = LoadedDatabase(LanguageDatabase::GetCurrent());
    if (!pDatabase)
        return;
    if (LanguageResource* pRecord = pDatabase->FindResource(mLangID))
    {
        Fill(*pRecord);
        return;
    }
    mCache = ModRes();
}

void LanguageResourceProxy::RefreshFrom(const Handle<LanguageDatabase>& database)
{
    LanguageDatabase* pDatabase = LoadedDatabase(database);
    if (!pDatabase)
        pDatabase = LoadedDatabase(LanguageDatabase::GetCurrent());
    if (!pDatabase)
        return;
    if (LanguageResource* pRecord = pDatabase->FindResource(mLangID))
        Fill(*pRecord);
}

const String& LanguageResourceProxy::GetPrefix(bool refresh)
{
    if (refresh)
        Refresh();
    return mCache.mPrefix;
}

// The reference points into the cache, so a later refresh changes the text behind it.
const String& LanguageResourceProxy::GetText(bool refresh)
{
    if (refresh)
        Refresh();
    return mCache.mText;
}

bool LanguageResourceProxy::GetShared()
{
    Refresh();
    return mCache.mbShared;
}

void LanguageResourceProxy::Detach()
{
    // Without a record to copy, the proxy stays attached and keeps its id.
    if (!Resolve())
        return;
    // The last copy must be taken before the id is cleared, because the lookup uses that id.
    Refresh();
    mLangID = -1;
    mState |= kStateDetached;
}

int32_t LanguageResourceProxy::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc,
                                                             MetaMemberDescription* pMember, void* pUserData)
{
    const int32_t result = Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed || !pObj)
        return result;
    // An empty handle makes RefreshFrom fall back to the current database.
    static_cast<LanguageResourceProxy*>(pObj)->RefreshFrom(Handle<LanguageDatabase>());
    return eMetaOp_Succeed;
}

META_DESCRIBE(LanguageResourceProxy)
{
    b.Name("LanguageResourceProxy");
    b.Member("mLangID", &LanguageResourceProxy::mLangID);
    b.Operation(eMetaOpSerializeFinish, &LanguageResourceProxy::MetaOperation_SerializeFinish);
}
