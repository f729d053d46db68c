#pragma once
// Fills the dialog runtime's chore services from the chore area (idles stay with the idle
// system, which comes later).
#include "meta/MetaFwd.h"
#include "resources/Handle.h"

class Chore;

// A chore a controller holds under a name: the controller's object keeps the chore's record.
struct AttachedChore
{
    virtual ~AttachedChore() = default;
    Handle<Chore> mhChore;
};

void InstallDlgChoreProvider();

META_DESCRIBED(AttachedChore);
