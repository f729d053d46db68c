/*
 * Maps language names to small indices, packs an index and flag bits into one tag word, and scores
 * tags against each other. The current tag is built from two sources: the game language preference
 * gives the low byte, and the enabled patch sets that aren't languages give the flags through the
 * registry. Changing the preference goes through SetGameLanguage, and the next tag built picks up
 * the new text because the cached index is checked against it.
 */
#include "language/LocalizeInfo.h"

#include <bit>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/MetaOperations.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/Handle.h"
#include "resources/PropertySet.h"
#include "resources/ResourcePatchSet.h"

namespace
{
// The position sets the index stored in a tag's low byte (english is 1, traditional_chinese is
// 15), so reordering the names changes what existing tags mean.
const char* const kLanguageNames[] = {"english", "german",  "french",    "italian", "japanese",
                                      "korean",  "polish",  "russian",   "czech",   "spanish",
                                      "portuguese", "dutch", "hungarian", "chinese", "traditional_chinese"};
constexpr int32_t kLanguageCount = int32_t(sizeof(kLanguageNames) / sizeof(kLanguageNames[0]));

// Filled once on first use; Symbol makes the lookup ignore ASCII case.
const Map<Symbol, int32_t>& LanguageIndexMap()
{
    static const Map<Symbol, int32_t>* sMap = [] {
        auto* pMap = new Map<Symbol, int32_t>();
        // Indices start at 1 because 0 is the answer for an unknown name.
        for (int32_t i = 0; i < kLanguageCount; ++i)
            (*pMap)[Symbol(kLanguageNames[i])] = i + 1;
        return pMap;
    }();
    return *sMap;
}

// Bytes outside A to Z are left alone, so multi-byte characters survive unchanged.
String LocalizeInfoLowerAscii(const String& text)
{
    String lower(text);
    for (char& c : lower)
    {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}
} // namespace

bool LocalizeInfo::HasFlag(int32_t index) const
{
    if (index < 0 || index >= kLocalizeFlagCount)
        return false;
    // Flags sit above the language byte: index 0 is bit 8 (0x100). The range check above also
    // keeps the shift within the 32-bit word.
    return (mFlags.mFlags & (1u << (index + 8))) != 0;
}

void LocalizeInfo::SetFlag(int32_t index, bool on)
{
    if (index < 0 || index >= kLocalizeFlagCount)
        return;
    const uint32_t bit = 1u << (index + 8);
    mFlags.mFlags = on ? (mFlags.mFlags | bit) : (mFlags.mFlags & ~bit);
}

// A language match gives 100. If at least one flag is shared, every flag of this tag adds a point,
// not just the shared ones: 0x301 against a wanted 0x101 scores 100 + 2 = 102, while 0x302 against
// it scores 2. With 24 flag bits at most, flags can't outweigh the language.
int32_t LocalizeInfo::GetMatchScore(const LocalizeInfo& wanted) const
{
    int32_t score = (mFlags.mFlags & 0xFFu) == (wanted.mFlags.mFlags & 0xFFu) ? 100 : 0;
    const uint32_t mine = mFlags.mFlags & ~0xFFu;
    if ((mine & wanted.mFlags.mFlags & ~0xFFu) != 0)
        score += std::popcount(mine);
    return score;
}

namespace
{
// The index of the current game language. Every text lookup asks for it; the preference seldom
// changes, so the index of the last text seen is kept and the text compared instead of copying
// it, making its symbol and searching the language names again.
int32_t CurrentLanguageIndex()
{
    thread_local std::string tName;
    // -1 means no lookup has been made yet. It is needed because an empty preference equals the
    // initial empty name and would otherwise look like a cache hit. Being per thread, the pair
    // needs no lock.
    thread_local int32_t tIndex = -1;
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    const String* pValue = pPrefs ? pPrefs->GetKeyValuePointer<String>(EngineKeys::kGameLanguage, true) : nullptr;
    const std::string_view text = pValue ? std::string_view(*pValue) : std::string_view();
    if (tIndex < 0 || text != std::string_view(tName))
    {
        tName.assign(text);
        tIndex = GetLanguageIndex(Symbol(String(text)));
    }
    return tIndex;
}
} // namespace

void LocalizeInfo::SetFromCurrent(const LocalizationRegistry& registry)
{
    // The word is cleared first because the patch-set step only turns flags on; a set disabled
    // since the last call would otherwise keep its bit.
    mFlags.mFlags = 0;
    SetLanguage(CurrentLanguageIndex());
    SetFlagsFromPatchSets(registry);
}

void LocalizeInfo::SetFlagsFromPatchSets(const LocalizationRegistry& registry)
{
    if (registry.mFlagIndexMap.empty())
        return;
    std::set<Symbol> names;
    ResourcePatchSet::GetSetNames(names, nullptr);
    const Map<Symbol, int32_t>& languages = LanguageIndexMap();
    for (Symbol name : names)
    {
        // Language sets are skipped since the low byte already stands for the language.
        if (languages.count(name) != 0)
            continue;
        Ptr<ResourcePatchSet> set = ResourcePatchSet::Find(name);
        if (!set || !set->IsEnabled())
            continue;
        // A negative index means the registry gives this set no flag, so it leaves the tag alone.
        const int32_t index = registry.GetIndex(name);
        if (index >= 0)
            SetFlag(index, true);
    }
}

namespace
{
// Lets a tag be converted from a language name held as a Symbol. The whole word is replaced, so
// earlier flags are lost, and an unknown name becomes 1 (english) instead of 0. Other source types
// go to the default conversion.
int32_t ConvertLanguageName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    auto* pInfo = static_cast<MetaConvertFromInfo*>(pUserData);
    if (pObj && pInfo && pInfo->mpFrom && pInfo->mpFromDescription == GetMetaClassDescription<Symbol>())
    {
        const int32_t index = GetLanguageIndex(*static_cast<const Symbol*>(pInfo->mpFrom));
        static_cast<LocalizeInfo*>(pObj)->mFlags.mFlags = uint32_t(index != 0 ? index : 1);
        return eMetaOp_Succeed;
    }
    MetaOperation fallback = Meta::GetDefaultOperation(eMetaOpConvertFrom);
    return fallback ? fallback(pObj, pDesc, pMember, pUserData) : eMetaOp_Fail;
}

// The call runs during static initialisation; the comma expression merely gives the constant a
// value to hold.
const bool kLanguageConversionInstalled = (LocalizeInfo::SetLanguageConversion(&ConvertLanguageName), true);
} // namespace

int32_t GetLanguageIndex(Symbol name)
{
    const Map<Symbol, int32_t>& languages = LanguageIndexMap();
    auto it = languages.find(name);
    return it == languages.end() ? 0 : it->second;
}

bool IsLanguageName(const String& text)
{
    for (const char* name : kLanguageNames)
    {
        if (text.EqualsNoCase(name))
            return true;
    }
    return false;
}

String GetDefaultLanguageName()
{
    return String("english");
}

// Undoes the shift by one: 1 gives "english", while 0 and 16 both give an empty string.
const char* GetLanguageName(int32_t index)
{
    return index >= 1 && index <= kLanguageCount ? kLanguageNames[index - 1] : "";
}

String GetGameLanguage()
{
    PropertySet* pPrefs = GameEngine::GetPrefsSet();
    if (!pPrefs)
        return String();
    const String* pValue = pPrefs->GetKeyValuePointer<String>(EngineKeys::kGameLanguage, true);
    return pValue ? *pValue : String();
}

void SetGameLanguage(const String& name)
{
    const String lower = LocalizeInfoLowerAscii(name);
    const String current = GetGameLanguage();
    if (!current.empty() && current == lower)
        return;
    // The patch set is looked up by the name as given, since Symbol ignores ASCII case. "German"
    // is stored as "german" if its set exists, and as "english" if not.
    String chosen = ResourcePatchSet::Find(Symbol(name)) ? lower : GetDefaultLanguageName();
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->SetKeyValue(EngineKeys::kGameLanguage, LocalizeInfoLowerAscii(chosen));
}


// This only names the registry resource; callers get a handle to resolve, not a loaded object.
Handle<LocalizationRegistry> LocalizationRegistry::GetMasterLocalizationRegistry()
{
    static const String sName("MasterLocalizationRegistry.locreg");
    return Handle<LocalizationRegistry>(Symbol(sName));
}

META_DESCRIBE(LocalizationRegistry)
{
    b.Name("LocalizationRegistry");
    b.Extension("locreg");
    b.Member("mFlagIndexMap", &LocalizationRegistry::mFlagIndexMap);
    b.Member("mFlagIndexMapReverse", &LocalizationRegistry::mFlagIndexMapReverse);
}
