#pragma once
// Fills the dialog runtime's chore services from the chore area (idles stay with the idle
// system, which comes later).
#include "meta/MetaFwd.h"
#include "resources/Handle.h"

class Chore;

// A chore a controller holds under a name: the controller owns the chore (a generated one has
// no other owner: its record is auto-release and never deletes it) and destroys it with itself.
struct AttachedChore
{
    AttachedChore() = default;
    AttachedChore(const AttachedChore&) = delete;
    AttachedChore& operator=(const AttachedChore&) = delete;
    virtual ~AttachedChore();
    Handle<Chore> mhChore;
    Chore* mpOwned = nullptr;
};

void InstallDlgChoreProvider();

META_DESCRIBED(AttachedChore);
