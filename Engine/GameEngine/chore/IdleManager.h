#pragma once
// Idle groups and the process-wide idle manager. A group holds the running idles of one owner
// (a dialog run, by default) by slot number; the manager keeps the groups by name and, once per
// frame, throws away every group that plays nothing any more. Main thread only.
#include <cstdint>

#include "chore/IdleInstance.h"
#include "core/Ptr.h"
#include "meta/Map.h"
#include "meta/Periodic.h"
#include "meta/Symbol.h"

class IdleGroup;
// Groups belong to the manager; pointers to them count nothing.
inline void PtrAdjustRefCount(IdleGroup*, int) {}

class IdleGroup
{
public:
    IdleGroup() = default;
    ~IdleGroup();
    IdleGroup(const IdleGroup&) = delete;
    IdleGroup& operator=(const IdleGroup&) = delete;

    int32_t CountActive() const;
    // Style 1 and -1 seconds take each idle's own out transition.
    void StopAll(int32_t style, float seconds);
    IdleInstance* Find(int32_t slot) const;
    // A new idle for a free slot; null when the slot is taken.
    IdleInstance* CreateIfMissing(int32_t slot);
    IdleInstance* FindOrCreate(int32_t slot);
    // Destroys the slot's idle; false when there is none.
    bool Remove(int32_t slot);
    void RemoveAll();
    void Clear();

    Symbol key;
    Map<int32_t, Ptr<IdleInstance>> idles;
};

class IdleManager : public Periodic
{
public:
    IdleManager() = default;
    ~IdleManager() override;

    // The one manager: built before the engine starts, gone at process exit, so it outlives
    // engine restarts.
    static IdleManager& Get();

    // The group of that name; made (empty) when missing and bCreate is set, else null.
    IdleGroup* FindIdleGroup(const Symbol& name, bool bCreate);
    // Removes every group with no active idle.
    void Update() override;
    // Deletes every group, active or not.
    void RemoveAllGroups();

    Map<Symbol, Ptr<IdleGroup>> mIdleGroups;
};
