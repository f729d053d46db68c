#pragma once
// A trigger watches the selection box of its own agent and calls script functions when other
// selectables of its scene (or one named target agent) enter or leave it. Every trigger agent
// is also a selectable: the module's default set has the selectable module's set as parent.
// The per-frame pass walks every trigger in creation order. Main thread only.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/LinkedList.h"
#include "core/Geometry.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "core/Vector.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"
#include "scene/ScenePtr.h"

class Agent;
class PropertySet;
class Selectable;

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

// A box placed as PlaceBox places it, kept from one placement to the next: the same bits keep
// the placement, a new translation alone only moves it. Overlap answers as PlacedBoxesIntersect,
// to the bit, without the call where the answer is quick. The trigger pass's own helpers.
class TriggerPlacedBox
{
public:
    // True when the placement changed (false when the bits were the same as last time).
    bool Place(const BoundingBox& box, const Transform& xf);
    const PlacedBox& Get() const { return mPlaced; }
    static bool Overlap(const PlacedBox& a, const PlacedBox& b)
    {
        // The same operations on the same values as the full test's quick rejection and, for two
        // unturned boxes, its three axis tests.
        if (std::sqrt((a.mTrans - b.mTrans).LengthSquared()) >= a.mRadius + b.mRadius)
            return false;
        if (!a.mbAxisAligned || !b.mbAxisAligned)
            return PlacedBoxesIntersect(a, b);
        const Vector3 delta = b.mCenter - a.mCenter;
        return !(std::fabs(delta.x) > a.mHalf[0] + b.mHalf[0]) && !(std::fabs(delta.y) > a.mHalf[1] + b.mHalf[1]) &&
               !(std::fabs(delta.z) > a.mHalf[2] + b.mHalf[2]);
    }

    // PlaceBox's bound on the centre and half sizes of boxes it tests on x, y and z alone.
    static constexpr float kModerate = 1e18f;

private:
    // The bits a placement is made from: the box (three words), the turn (two), then the
    // translation and four zero bytes.
    struct Key
    {
        static_assert(sizeof(BoundingBox) == 6 * sizeof(float) && sizeof(Transform) == 7 * sizeof(float));
        uint64_t mWords[7] = {};

        Key() = default;
        Key(const BoundingBox& box, const Transform& xf)
        {
            std::memcpy(mWords, &box, sizeof(box));
            std::memcpy(mWords + 3, &xf, sizeof(xf));
        }
        bool SameTurnedBox(const Key& o) const
        {
            return ((mWords[0] ^ o.mWords[0]) | (mWords[1] ^ o.mWords[1]) | (mWords[2] ^ o.mWords[2]) |
                    (mWords[3] ^ o.mWords[3]) | (mWords[4] ^ o.mWords[4])) == 0;
        }
        bool SameTranslation(const Key& o) const
        {
            return ((mWords[5] ^ o.mWords[5]) | (mWords[6] ^ o.mWords[6])) == 0;
        }
    };

    Key mKey;
    PlacedBox mPlaced;
    // The box's centre turned, before the translation is added.
    Vector3 mTurnedCenter;
    // The axes are exactly x, y and z.
    bool mbUnturned = false;
    bool mbSet = false;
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

    // The pass's list of what lies near the trigger's box (a bit per list position), kept from
    // frame to frame while nothing strays far from where it stood when the list was made.
    struct NearList
    {
        std::vector<uint64_t> mBits;
        uint64_t mEpoch = 0;
        Vector3 mAnchor;
        float mRadius = 0.0f;
    };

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
    // Where the trigger's own selectable stood in that list last time (a guess, as above).
    int32_t mOwnHint = -1;
    NearList mNear;
    // The pass index's build at which the last walk of the marks ended without a callback; 0
    // when there is none to go by (a callback fired, the inside list changed from outside).
    uint64_t mTestedBuild = 0;
    // The own agent of that walk.
    const Agent* mpTestedAgent = nullptr;
};

META_DESCRIBED(Trigger);
