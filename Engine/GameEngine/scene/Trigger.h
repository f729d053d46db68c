#pragma once
// A trigger watches the selection box of its own agent and calls script functions when other
// selectables of its scene (or one named target agent) enter or leave it. Every trigger agent
// is also a selectable: the module's default set has the selectable module's set as parent.
// The per-frame pass walks every trigger in creation order. Main thread only.
#include <cstdint>
#include <vector>

#include "core/LinkedList.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"
#include "scene/ScenePtr.h"

class Agent;
class PropertySet;
class Selectable;
struct BoundingBox;

// What the trigger pass needs of the selectables, which live above the scene area (the
// navigation area installs the real one). Without one the pass tests nothing.
class TriggerSelectables
{
public:
    virtual ~TriggerSelectables() = default;
    // The selectable attached to the agent's node under the empty name; null when none.
    virtual Selectable* Find(Agent* pAgent) = 0;
    // The global selectable list, in creation order.
    virtual Selectable* GetFirst() = 0;
    virtual Selectable* GetNext(Selectable* pSelectable) = 0;
    virtual Agent* GetAgent(Selectable* pSelectable) = 0;
    virtual BoundingBox GetBox(Selectable* pSelectable) = 0;
};

class Trigger : public LinkedListNode<Trigger>
{
public:
    Trigger();
    ~Trigger();
    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

    // Binds the trigger keys of the agent's property set and takes their current values.
    void SetAgent(const Ptr<Agent>& agent);

    // The per-frame pass over every enabled trigger.
    static void UpdateAll();
    // An agent being destroyed leaves every other trigger without an exit callback.
    static void ForgetAgent(Agent* pAgent);
    // Every trigger forgets what is inside it, without callbacks.
    static void ClearAllInside();

    // The module's attach step and its default set ("module_trigger.prop").
    static void AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    static void WriteModuleDefaults(PropertySet& set);
    // The trigger of an agent, null when it has none.
    static Trigger* Find(Agent* pAgent);
    static LinkedList<Trigger>& GetList();

    static void SetSelectables(TriggerSelectables* pSelectables);
    static TriggerSelectables* GetSelectables();

    // Describes the type and hooks agent destruction.
    static void Install();

    bool IsInside(const Selectable* pSelectable) const;
    const std::vector<Selectable*>& GetInside() const { return mInside; }

    Ptr<Agent> mpAgent;
    String mEnteredCallback;
    String mExitedCallback;
    String mTargetName;
    bool mbEnabled = true;

private:
    void SetEnteredCallback(const String& name) { mEnteredCallback = name; }
    void SetExitedCallback(const String& name) { mExitedCallback = name; }
    void SetTargetName(const String& name) { mTargetName = name; }
    void SetEnabled(bool enabled) { mbEnabled = enabled; }

    struct OwnBox;
    void Update(TriggerSelectables& selectables);
    // Each answers true when a script may have run (a callback was found, or the globals'
    // metatable could have run one looking for it): the caller must then look at the world anew.
    bool Test(TriggerSelectables& selectables, const OwnBox& own, Selectable* pCandidate);
    // The candidate came inside (or left): the list of those inside follows, then the callback.
    bool ApplyChange(TriggerSelectables& selectables, Selectable* pCandidate, bool inside,
                     std::vector<Selectable*>::iterator found);
    bool Fire(TriggerSelectables& selectables, Selectable* pCandidate, bool entry);

    // Selectables inside, in order of entry. Plain pointers: a selectable lives as long as its
    // agent's node, and an agent leaves every trigger before its node's objects go.
    std::vector<Selectable*> mInside;
    // Where those inside stood in the pass's list last time: guesses that spare a search.
    std::vector<int32_t> mInsideHints;
};

META_DESCRIBED(Trigger);
