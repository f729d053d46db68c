/*
 * Turns a stored line id into text, prefix or flags by searching the loaded databases on each
 * call. The getters go through Resolve, which also yields the localisation tag of the database
 * holding the line; text and prefix then use that tag to pick a variant. A line that can't be
 * found gives a shared empty value.
 */
#include "language/LanguageResProxy.h"

#include "language/LanguageDB.h"
#include "language/LanguageRes.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"

namespace
{
// Allocated once and not deleted, so the returned reference stays valid even while other statics
// are destroyed at exit.
const String& EmptyText()
{
    static const String* sEmpty = new String();
    return *sEmpty;
}

const Flags& NoFlags()
{
    static const Flags sNone;
    return sNone;
}
} // namespace

LanguageRes* LanguageResProxy::Resolve(bool followAlias, LocalizeInfo& tag) const
{
    if (mID == 0)
        return nullptr;
    LanguageDB* pDatabase = nullptr;
    LanguageRes* pRes = LanguageDB::FindLanguageRes(mID, &pDatabase, followAlias);
    if (pDatabase)
        tag = pDatabase->GetLocalizeInfo();
    return pRes;
}

const String& LanguageResProxy::GetText(bool followAlias) const
{
    LocalizeInfo tag;
    LanguageRes* pRes = Resolve(followAlias, tag);
    // Passing false accepts the best-scoring variant instead of demanding an exact tag match.
    return pRes ? pRes->GetText(tag, false) : EmptyText();
}

const String& LanguageResProxy::GetPrefix(bool followAlias) const
{
    LocalizeInfo tag;
    LanguageRes* pRes = Resolve(followAlias, tag);
    return pRes ? pRes->GetPrefix(tag, false) : EmptyText();
}

const Flags& LanguageResProxy::GetFlags(bool followAlias) const
{
    LocalizeInfo tag;
    LanguageRes* pRes = Resolve(followAlias, tag);
    return pRes ? pRes->mFlags : NoFlags();
}

int32_t LanguageResProxy::MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                 void* pUserData)
{
    if (MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpStateCrc))
        fallback(pObj, pDesc, pMember, pUserData);
    return eMetaOp_Succeed;
}

// Follows aliases, so an aliased line prints its target's text; an id that resolves to nothing
// writes an empty string and still succeeds.
int32_t LanguageResProxy::MetaOperation_ToString(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (!pObj || !pUserData)
        return eMetaOp_Fail;
    *static_cast<String*>(pUserData) = static_cast<LanguageResProxy*>(pObj)->GetText(true);
    return eMetaOp_Succeed;
}

META_DESCRIBE(LanguageResProxy)
{
    b.Name("LanguageResProxy");
    b.Member("mID", &LanguageResProxy::mID);
    b.Operation(eMetaOpStateCrc, &LanguageResProxy::MetaOperation_StateCrc);
    b.Operation(eMetaOpToString, &LanguageResProxy::MetaOperation_ToString);
}
