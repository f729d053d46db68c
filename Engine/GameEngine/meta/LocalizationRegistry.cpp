/*
 * Hands out small indexes to flag names and looks them up in both directions. One map goes from
 * name to index and the other back, so adding, removing and clearing must touch both. AddFlags
 * feeds AddFlag with the names still absent.
 */
#include "meta/LocalizationRegistry.h"

int32_t LocalizationRegistry::GetIndex(Symbol flagName) const
{
    auto it = mFlagIndexMap.find(flagName);
    return it == mFlagIndexMap.end() ? -1 : it->second;
}

Symbol LocalizationRegistry::GetFlagName(int32_t index) const
{
    auto it = mFlagIndexMapReverse.find(index);
    return it == mFlagIndexMapReverse.end() ? Symbol::EmptySymbol : it->second;
}

int32_t LocalizationRegistry::AddFlag(Symbol flagName)
{
    // Usage is rebuilt from the name map on each call, so removed indexes are reused: with 0, 1
    // and 3 taken, the new flag gets 2.
    bool used[kMaxFlags] = {};
    for (const auto& [name, index] : mFlagIndexMap)
    {
        // Map entries outside 0..23 are skipped to keep the write inside the array.
        if (index >= 0 && index < kMaxFlags)
            used[index] = true;
    }
    for (int32_t index = 0; index < kMaxFlags; ++index)
    {
        if (!used[index])
        {
            mFlagIndexMap[flagName] = index;
            mFlagIndexMapReverse[index] = flagName;
            return index;
        }
    }
    return -1;
}

bool LocalizationRegistry::AddFlags(const Set<Symbol>& flagNames, bool& added)
{
    added = false;
    bool ok = true;
    for (Symbol name : flagNames)
    {
        if (Contains(name))
            continue;
        // A failure doesn't stop the loop, so added can be true although the result is false.
        if (AddFlag(name) < 0)
            ok = false;
        else
            added = true;
    }
    return ok;
}

void LocalizationRegistry::RemoveIndex(int32_t index)
{
    auto it = mFlagIndexMapReverse.find(index);
    if (it != mFlagIndexMapReverse.end())
    {
        auto named = mFlagIndexMap.find(it->second);
        // The name is erased only if it still maps to this index; if index 2 names a flag that
        // maps to 5, that flag keeps its entry.
        if (named != mFlagIndexMap.end() && named->second == index)
            mFlagIndexMap.erase(named);
        mFlagIndexMapReverse.erase(it);
    }
    // A name mapped to the index without its reverse entry goes too.
    for (auto named = mFlagIndexMap.begin(); named != mFlagIndexMap.end();)
        named = named->second == index ? mFlagIndexMap.erase(named) : std::next(named);
}

void LocalizationRegistry::Clear()
{
    mFlagIndexMap.clear();
    mFlagIndexMapReverse.clear();
}
