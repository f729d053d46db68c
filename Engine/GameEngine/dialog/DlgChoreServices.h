#pragma once
// What the dialog runtime asks of the chore and idle systems. Each routine is null until its
// system fills it (tests use fakes); a null routine makes a node act as if the chore or idle were
// missing: the node completes without playing anything.
#include <cstdint>
#include <vector>

#include "meta/Map.h"
#include "meta/Symbol.h"
#include "resources/Handle.h"

class Chore;
class PlaybackController;

struct DlgChoreServices
{
    // Whether the chore is there to play (loading it when its load is pending).
    bool (*mpLoadChore)(const Handle<Chore>& chore) = nullptr;
    // The chore's flag word (bit value 2: it fades in).
    uint32_t (*mpGetChoreFlags)(const Handle<Chore>& chore) = nullptr;
    // Plays the chore on the controller at the priority, agent names through the remap when given.
    void (*mpCreateChoreInstance)(const Handle<Chore>& chore, int32_t priority, const Map<String, String>* pRemap,
                                  PlaybackController* pController) = nullptr;
    // Appends the key times of the chore's "Chore Crossfade" value, held by the resource of its
    // ".scene" agent (a later such agent's value comes after an earlier one's).
    void (*mpGetCrossfadeKeys)(const Handle<Chore>& chore, std::vector<float>& out) = nullptr;
    // A new empty chore registered as a run-time resource under a generated name, knowing its own
    // handle; empty when it cannot be made.
    Handle<Chore> (*mpMakeGeneratedChore)() = nullptr;
    // The controller takes the chore under the name and destroys it with itself.
    void (*mpAttachChore)(PlaybackController* pController, const Handle<Chore>& chore, const Symbol& name) = nullptr;
    // The chore the controller holds under the name gives up its run-time handle.
    void (*mpReleaseAttachedChore)(PlaybackController* pController, const Symbol& name) = nullptr;
    // Idles: plays the idle chore in the slot of the named group (made when missing; style 1 and
    // time -1 take the idle's own defaults); stops every idle of a group.
    void (*mpPlayIdle)(const Symbol& group, int32_t slot, const Handle<Chore>& idle, int32_t style, float seconds) = nullptr;
    void (*mpStopIdleGroup)(const Symbol& group, int32_t style, float seconds) = nullptr;
};

void SetDlgChoreServices(const DlgChoreServices& services);
const DlgChoreServices& GetDlgChoreServices();
