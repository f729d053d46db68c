#pragma once
// Names up to 24 localisation flags: a two-way mapping between flag names and small indexes, so
// that a set of flags fits the bits 8..31 of a word (index i is bit i + 8).
#include <cstdint>
#include "meta/Map.h"
#include "meta/Set.h"
#include "meta/Symbol.h"

template <class T>
class Handle;

class LocalizationRegistry
{
public:
    static constexpr int32_t kMaxFlags = 24;

    int32_t GetIndex(Symbol flagName) const;
    Symbol GetFlagName(int32_t index) const;
    bool Contains(Symbol flagName) const { return mFlagIndexMap.count(flagName) != 0; }
    // The lowest free index, or -1 when all 24 are taken (nothing changes then).
    int32_t AddFlag(Symbol flagName);
    // Adds every name not yet present; false when any addition failed.
    bool AddFlags(const Set<Symbol>& flagNames, bool& added);
    void RemoveIndex(int32_t index);
    void Clear();

    // The master registry, the resource "MasterLocalizationRegistry.locreg" (the language area
    // owns the type's description and defines this).
    static Handle<LocalizationRegistry> GetMasterLocalizationRegistry();

    Map<Symbol, int32_t> mFlagIndexMap;
    Map<int32_t, Symbol> mFlagIndexMapReverse;
};
