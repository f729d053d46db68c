#pragma once
// How other data refers to a line of the newer language system: only the record id is kept,
// and every getter looks the record up again, so it follows the loaded databases and the game
// language of the moment.
#include <cstdint>

#include "core/String.h"
#include "language/LocalizeInfo.h"
#include "meta/MetaFwd.h"
#include "meta/ValueTypes.h"

class LanguageRes;

class LanguageResProxy
{
public:
    LanguageResProxy() = default;
    explicit LanguageResProxy(uint32_t id) : mID(id) {}
    LanguageResProxy(const LanguageResProxy& other) = default;
    LanguageResProxy& operator=(const LanguageResProxy& other) = default;
    ~LanguageResProxy() { mID = 0; }

    // Null for id 0; tag receives the holding database's current tag (else stays as it was).
    LanguageRes* Resolve(bool followAlias, LocalizeInfo& tag) const;
    const String& GetText(bool followAlias) const;
    const String& GetPrefix(bool followAlias) const;
    const Flags& GetFlags(bool followAlias) const;

    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_ToString(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    uint32_t mID = 0;
};

META_DESCRIBED(LanguageResProxy);
