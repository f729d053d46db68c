#pragma once
// A localisation tag: one language (low byte) and up to 24 localisation flags (bits 8..31).
// The record and its description live here so that resources below the language area (chores)
// can carry one; the language rules (matching, the current tag, conversion from a language
// name) are the language area's.
#include <cstdint>

#include "meta/LocalizationRegistry.h"
#include "meta/MetaFwd.h"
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

    // Conversion (6); a language name converts through the routine the language area installs.
    static int32_t MetaOperation_ConvertFrom(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static void SetLanguageConversion(int32_t (*convert)(void* pObj, MetaClassDescription* pDesc,
                                                         MetaMemberDescription* pMember, void* pUserData));
};

META_DESCRIBED(LocalizeInfo);
