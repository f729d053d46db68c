/*
 * Owns the idles and groups through plain new and delete, because the Ptr type used in both maps
 * counts nothing for them. Every removal therefore takes the raw pointer, erases the map entry and
 * deletes the object itself. Deleting a group deletes its idles, and each idle kills its
 * controllers without a fade, so callers wanting a fade use StopAll and let Update collect the
 * group once it is silent.
 */
#include "chore/IdleManager.h"

#include "meta/DCArray.h"

// ---- IdleGroup ----

IdleGroup::~IdleGroup()
{
    Clear();
}

int32_t IdleGroup::CountActive() const
{
    int32_t count = 0;
    for (const auto& entry : idles)
        if (entry.second && entry.second->IsActive())
            ++count;
    return count;
}

void IdleGroup::StopAll(int32_t style, float seconds)
{
    for (auto& entry : idles)
        if (entry.second)
            entry.second->Stop(style, seconds);
}

IdleInstance* IdleGroup::Find(int32_t slot) const
{
    const auto it = idles.find(slot);
    return it == idles.end() ? nullptr : it->second.Get();
}

IdleInstance* IdleGroup::CreateIfMissing(int32_t slot)
{
    if (idles.find(slot) != idles.end())
        return nullptr;
    auto* pIdle = new IdleInstance(slot);
    idles[slot] = Ptr<IdleInstance>(pIdle);
    return pIdle;
}

IdleInstance* IdleGroup::FindOrCreate(int32_t slot)
{
    IdleInstance* pIdle = Find(slot);
    return pIdle ? pIdle : CreateIfMissing(slot);
}

// The entry is erased before the delete, so the map never holds a pointer to a dead idle.
bool IdleGroup::Remove(int32_t slot)
{
    const auto it = idles.find(slot);
    if (it == idles.end())
        return false;
    IdleInstance* pIdle = it->second.Get();
    idles.erase(it);
    delete pIdle;
    return true;
}

void IdleGroup::RemoveAll()
{
    // The slot numbers are copied first because Remove erases from the map being walked.
    DCArray<int32_t> slots;
    for (const auto& entry : idles)
        slots.Add(entry.first);
    for (int32_t slot : slots)
        Remove(slot);
}

void IdleGroup::Clear()
{
    RemoveAll();
    idles.clear();
}

// ---- IdleManager ----

namespace
{
// Built during static initialisation, before the engine starts.
IdleManager sIdleManager;
} // namespace

IdleManager& IdleManager::Get()
{
    return sIdleManager;
}

IdleManager::~IdleManager()
{
    RemoveAllGroups();
}

// A group made here is empty and counts as inactive, so the next Update deletes it unless an idle
// has started by then. The pointer should not be kept across frames without an active idle.
IdleGroup* IdleManager::FindIdleGroup(const Symbol& name, bool bCreate)
{
    const auto it = mIdleGroups.find(name);
    if (it != mIdleGroups.end())
        return it->second.Get();
    if (!bCreate)
        return nullptr;
    auto* pGroup = new IdleGroup();
    mIdleGroups[name] = Ptr<IdleGroup>(pGroup);
    return pGroup;
}

void IdleManager::Update()
{
    // Collected first, so that the walk never meets an erased entry.
    DCArray<Symbol> idle;
    for (const auto& entry : mIdleGroups)
        if (!entry.second || entry.second->CountActive() == 0)
            idle.Add(entry.first);
    for (const Symbol& name : idle)
    {
        const auto it = mIdleGroups.find(name);
        if (it == mIdleGroups.end())
            continue;
        IdleGroup* pGroup = it->second.Get();
        it->second = nullptr;
        delete pGroup;
        mIdleGroups.erase(name);
    }
}

// Takes the first entry afresh on each turn, so no iterator has to survive an erase.
void IdleManager::RemoveAllGroups()
{
    while (!mIdleGroups.empty())
    {
        const auto it = mIdleGroups.begin();
        IdleGroup* pGroup = it->second.Get();
        mIdleGroups.erase(it);
        delete pGroup;
    }
}
