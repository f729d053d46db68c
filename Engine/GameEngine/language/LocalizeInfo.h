#pragma once
// Languages and localisation tags. A tag names one language (low byte) and up to 24
// localisation flags (bits 8..31); a line's variants are tagged, and the variant whose tag
// scores best against the current tag is the one shown. The game language is the user
// preference "Game Language", stored lower-case.
#include <cstdint>

#include "core/String.h"
#include "meta/LocalizationRegistry.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"

inline constexpr int32_t kLocalizeFlagCount = 24;

struct LocalizeInfo
{
    Flags mFlags;

    int32_t GetLanguage() const { return int32_t(mFlags.mFlags & 0xFFu); }
    void SetLanguage(int32_t index) { mFlags.mFlags = (mFlags.mFlags & ~0xFFu) | (uint32_t(index) & 0xFFu); }
    bool HasFlag(int32_t index) const;
    void SetFlag(int32_t index, bool on);
    void ClearFlags() { mFlags.mFlags &= 0xFFu; }

    // Called on a candidate: 100 for the same language, plus the number of the candidate's
    // flags when it shares at least one flag with the wanted tag.
    int32_t GetMatchScore(const LocalizeInfo& wanted) const;
    // The game language's index and the flags of the enabled patch sets the registry names.
    void SetFromCurrent(const LocalizationRegistry& registry);
    void SetFlagsFromPatchSets(const LocalizationRegistry& registry);

    friend bool operator==(const LocalizeInfo& a, const LocalizeInfo& b) { return a.mFlags.mFlags == b.mFlags.mFlags; }
    friend bool operator!=(const LocalizeInfo& a, const LocalizeInfo& b) { return !(a == b); }

    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
};

// The fixed table of fifteen lower-case language names, indices 1..15; 0 is no language.
int32_t GetLanguageIndex(Symbol name);
bool IsLanguageName(const String& text);
String GetDefaultLanguageName();
// The language name of an index, empty outside the table.
const char* GetLanguageName(int32_t index);

// "Game Language" of the user preferences (parents searched); empty when missing.
String GetGameLanguage();
// Stores the name lower-cased when a patch set of that name exists, else "english"; a value
// already stored (and not empty) changes nothing and fires no callback.
void SetGameLanguage(const String& name);

META_DESCRIBED(LocalizeInfo);
META_DESCRIBED(LocalizationRegistry);
