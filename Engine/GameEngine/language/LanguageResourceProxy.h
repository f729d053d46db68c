#pragma once
// How legacy dialogs and timed text refer to a line of the older language database: the record
// id, plus a cache of the record's fields read from the current database on demand. After the
// database changes, a refresh gives the new language's fields for the same id.
#include <cstdint>

#include "core/String.h"
#include "language/LanguageModRes.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"

class LanguageDatabase;
class LanguageResource;

class LanguageResourceProxy
{
public:
    using ModRes = LanguageModRes;
    static constexpr uint32_t kStateDetached = 0x2;

    LanguageResourceProxy() = default;
    LanguageResourceProxy(const LanguageResourceProxy& other) : mLangID(other.mLangID), mCache(other.mCache) {}
    // The target keeps its own state word.
    LanguageResourceProxy& operator=(const LanguageResourceProxy& other)
    {
        mLangID = other.mLangID;
        mCache = other.mCache;
        return *this;
    }

    LanguageResource* Resolve() const;
    bool HasResource() const { return Resolve() != nullptr; }
    void Refresh();
    // Reads the given database when it loads, else the current one; an absent id leaves the
    // cache as it is.
    void RefreshFrom(const Handle<LanguageDatabase>& database);
    const String& GetPrefix(bool refresh);
    const String& GetText(bool refresh);
    bool GetShared();
    void Detach();

    uint32_t GetState() const { return mState; }
    const ModRes& GetCache() const { return mCache; }

    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    int32_t mLangID = -1;

private:
    void Fill(const LanguageResource& record);

    uint32_t mState = 0;
    ModRes mCache;
};

META_DESCRIBED(LanguageResourceProxy);
