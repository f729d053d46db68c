/*
 * Describes the two bank map resources, caches wave maps by owner and bank, and works out which
 * banks are to be loaded globally. One WaveMapHolder can serve several owners, kept alive by its
 * reference count. LoadSoundEventBankMaps does its work only while mBankMapsDirty is set: it
 * compares the banks the maps want with those loaded and leaves load and unload requests in the
 * State.
 */
#include "sound/front/SoundBankMaps.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/ResourceRoots.h"
#include "sound/front/SoundReference.h"
#include "sound/front/SoundSystemImpl.h"

namespace
{
// Reports success without touching the object, so the operation has no effect on either map type.
int32_t MapNothing(void*, MetaClassDescription*, MetaMemberDescription*, void*) { return eMetaOp_Succeed; }
} // namespace

META_DESCRIBE(SoundEventBankMap)
{
    b.Name("SoundEventBankMap");
    b.Extension("soundeventbankmap");
    b.Member("mBankMap", &SoundEventBankMap::mBankMap);
    b.Member("mbLoadAllBanksGlobally", &SoundEventBankMap::mbLoadAllBanksGlobally);
    b.Operation(eMetaOp22, &MapNothing);
}

META_DESCRIBE(SoundBankWaveMapEntry)
{
    b.Name("SoundBankWaveMapEntry");
    b.Member("fLengthSeconds", &SoundBankWaveMapEntry::fLengthSeconds);
    b.Member("strFileName", &SoundBankWaveMapEntry::strFileName);
}

META_DESCRIBE(SoundBankWaveMap)
{
    b.Name("SoundBankWaveMap");
    b.Extension("bankwavemap");
    b.Member("mWaveMap", &SoundBankWaveMap::mWaveMap);
    b.Operation(eMetaOp22, &MapNothing);
}

void RegisterSoundBankMapTypes()
{
    GetMetaClassDescription<SoundBankWaveMap>();
    GetMetaClassDescription<SoundEventBankMap>();
}

namespace SoundSystemInternal
{
void PtrAdjustRefCount(WaveMapHolder* pHolder, int delta)
{
    // fetch_add returns the old count, so adding delta again gives the new one: an old count of 1
    // with a delta of -1 gives 0 and deletes the holder. Reading the count a second time instead
    // could pick up another thread's change.
    if (pHolder->mRefCount.fetch_add(delta, std::memory_order_acq_rel) + delta == 0)
        delete pHolder;
}

// Looks through all owners, so a map already read for one can be passed to Load as pShared for
// another.
WaveMapHolder* SoundBankWaveMapCache::FindHolder(Symbol bank) const
{
    for (const auto& [owner, banks] : mDialogBanks)
    {
        auto it = banks.find(bank);
        if (it != banks.end() && it->second)
            return it->second.Get();
    }
    return nullptr;
}

bool SoundBankWaveMapCache::Holds(Symbol owner, Symbol bank) const
{
    auto it = mDialogBanks.find(owner);
    return it != mDialogBanks.end() && it->second.count(bank) != 0;
}

// False means nothing was added: the owner already holds the bank, or its map resource could not
// be had. With pShared no resource is read and both owners share one holder.
bool SoundBankWaveMapCache::Load(Symbol owner, Symbol bank, WaveMapHolder* pShared)
{
    if (Holds(owner, bank))
        return false;
    Ptr<WaveMapHolder> holder(pShared);
    if (!holder)
    {
        // "<bank>.bank" + "wavemap": the bank's own "bankwavemap" resource.
        Handle<SoundBankWaveMap> map(bank.Concat("wavemap"));
        const SoundBankWaveMap* pMap = map.GetObject();
        if (!pMap)
            return false;
        holder = new WaveMapHolder();
        // The entries are copied, so the holder does not depend on the resource staying loaded.
        holder->mWaveMap.insert(pMap->mWaveMap.begin(), pMap->mWaveMap.end());
    }
    // Creates the owner's map if needed. Coming after the checks, it leaves no empty owner behind
    // when a load fails.
    mDialogBanks[owner][bank] = holder;
    return true;
}

bool SoundBankWaveMapCache::Unload(Symbol owner, Symbol bank)
{
    auto it = mDialogBanks.find(owner);
    if (it == mDialogBanks.end() || !it->second.erase(bank))
        return false;
    // An owner goes with its last bank. The wave map itself lives on while another owner shares
    // its holder.
    if (it->second.empty())
        mDialogBanks.erase(it);
    return true;
}

// The owner's banks come first, so its entry wins when another owner has a wave of the same name.
// The result points into a holder and is valid only as long as that holder lives.
const SoundBankWaveMapEntry* SoundBankWaveMapCache::FindWave(Symbol owner, Symbol wave) const
{
    auto search = [wave](const std::map<Symbol, Ptr<WaveMapHolder>>& banks) -> const SoundBankWaveMapEntry* {
        for (const auto& [bank, holder] : banks)
        {
            if (!holder)
                continue;
            auto it = holder->mWaveMap.find(wave);
            if (it != holder->mWaveMap.end())
                return &it->second;
        }
        return nullptr;
    };
    if (!owner.IsEmpty())
    {
        auto it = mDialogBanks.find(owner);
        if (it != mDialogBanks.end())
            if (const SoundBankWaveMapEntry* pEntry = search(it->second))
                return pEntry;
    }
    for (const auto& [name, banks] : mDialogBanks)
        if (const SoundBankWaveMapEntry* pEntry = search(banks))
            return pEntry;
    return nullptr;
}

namespace MainThread
{
void LoadSoundEventBankMaps(State& state)
{
    static std::set<String>* spNames = new std::set<String>();
    if (!state.mBankMapsDirty)
        return;
    spNames->clear();
    ResourceNameSet found;
    const String mask("*.soundeventbankmap");
    GetResourceNames(found, &mask);
    // Not every location applies the mask: the extension is checked here as well.
    static const char kExtension[] = ".soundeventbankmap";
    // sizeof counts the closing zero, so 19 - 1 gives the 18 characters of the extension.
    const size_t extension = sizeof(kExtension) - 1;
    for (const String& name : found)
        if (name.size() > extension &&
            std::equal(name.end() - std::ptrdiff_t(extension), name.end(), kExtension,
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            spNames->insert(name);
    state.mBankMapsDirty = false;
    state.mBankMapNames.clear();
    for (const String& name : *spNames)
        state.mBankMapNames.insert(Symbol(name));

    const Symbol global = SoundNames::GloballyLoadedBanks();
    // Both lookups create a missing set, which is why an empty request set is erased again at the
    // end.
    std::set<Symbol>& loaded = state.mLoadedBanks[global];
    std::set<Symbol>& requested = state.mBankLoadRequests[global];
    const Symbol master("Master Bank.bank");
    const Symbol strings("Master Bank.strings.bank");
    std::set<Symbol> wanted;
    for (const Symbol& name : state.mBankMapNames)
    {
        Handle<SoundEventBankMap> map(name);
        const SoundEventBankMap* pMap = map.GetObject();
        if (!pMap || !pMap->mbLoadAllBanksGlobally)
            continue;
        for (const auto& [group, banks] : pMap->mBankMap)
            for (int32_t i = 0; i < banks.GetSize(); ++i)
            {
                const Symbol bank = Symbol(banks[i]).Concat(".bank");
                // Every listed bank goes in, even one already loaded, because this set is
                // subtracted from the loaded ones below.
                wanted.insert(bank);
                if (bank != master && bank != strings && !loaded.count(bank))
                {
                    requested.insert(bank);
                    state.mBankRequestsDone = false;
                }
            }
    }
    // The master banks are the audio thread's own: never unloaded through the maps either.
    std::set<Symbol> stale;
    // With A, B and C loaded and B and D wanted, stale becomes A and C. The algorithm needs sorted
    // input, which the two sets provide.
    std::set_difference(loaded.begin(), loaded.end(), wanted.begin(), wanted.end(), std::inserter(stale, stale.end()));
    stale.erase(master);
    stale.erase(strings);
    // Tested first, because the lookup would otherwise create an empty unload entry for the owner.
    if (!stale.empty())
        state.mBankUnloadRequests[global].insert(stale.begin(), stale.end());
    // An owner entry with nothing asked would keep the bank pass running every frame.
    if (requested.empty())
        state.mBankLoadRequests.erase(global);
}
} // namespace MainThread
} // namespace SoundSystemInternal
