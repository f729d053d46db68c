#pragma once
// The selectable agent module: an axis-aligned box in the agent's own frame that makes the agent
// pickable, and the one engine-wide list of live selectables. Picks turn a screen position into
// a segment from the active camera of each candidate's scene and test it against the boxes. The
// list order (game-selectable "blocker" agents first, then the other game-selectable entries,
// newest first, then the rest) decides every scan and so the winner of exact ties. Main thread
// only; nothing here locks.
#include <cstdint>
#include <set>
#include <vector>

#include "core/BoundingBox.h"
#include "core/LinkedList.h"
#include "core/MemoryPool.h"
#include "core/Ptr.h"
#include "core/Vector.h"
#include "core/WeakPtr.h"
#include "meta/MetaFwd.h"
#include "resources/Handle.h"
#include "scene/ScenePtr.h"

class Agent;
class Camera;
class PropertySet;
class Scene;
struct Transform;

class Selectable;

// One hit of a pick: the selectable (weakly) or its agent, and where along the segment the
// segment enters the box (0 at the camera, 1 at the segment's far end).
struct SelectableHit
{
    WeakPtr<Selectable> mpSelectable;
    float t = 0.0f;
};
struct AgentHit
{
    Ptr<Agent> mpAgent;
    float t = 0.0f;
};
// Hit sets ordered by t with unique keys: a record whose t equals one already present is not
// inserted, so the earlier one (earlier in the list) stays.
struct HitLess
{
    template <class H>
    bool operator()(const H& a, const H& b) const
    {
        return a.t < b.t;
    }
};
using SelectableHitSet = std::set<SelectableHit, HitLess>;
using AgentHitSet = std::set<AgentHit, HitLess>;

class Selectable : public WeakPointerID, public LinkedListNode<Selectable>
{
public:
    ENGINE_POOLED_CLASS(Selectable)

    static constexpr int32_t kMaxHullPoints = 12;

    // Zero box, no agent, game-selectable; linked into the list at once.
    Selectable();
    // Copies the box, agent, order, flag and outline cache; the copy is not in the list.
    Selectable(const Selectable& other);
    Selectable& operator=(const Selectable&) = delete;
    ~Selectable() override;

    // ---- the module ----
    // Writes the five keys with their defaults (the body of "module_selectable.prop").
    static void CreateModuleProps(PropertySet& set);
    // A selectable for an agent whose properties descend from the module's default set.
    static void AttachModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps);
    void SetAgent(const Ptr<Agent>& agent);
    void SetExtentsMin(const Vector3& value) { mBoundingBox.mMin = value; }
    void SetExtentsMax(const Vector3& value) { mBoundingBox.mMax = value; }
    void SetGameSelectable(const bool& value);

    // The selectable attached to the agent's node under the empty name; null when none.
    static Selectable* Find(const Agent* pAgent);
    // The first selectable in list order whose agent is this one; null when none.
    static Selectable* FindFirstInList(const Agent* pAgent);
    static LinkedList<Selectable>& GetList();

    // ---- picking ----
    static Selectable* PickAgent(int32_t x, int32_t y, bool gameSelectableOnly, Scene* pScene);
    static Selectable* PickGameSelectableAgent(int32_t x, int32_t y);
    static Selectable* PickAgentAtLogicalPos(float x, float y, bool gameSelectableOnly, Scene* pScene);
    static void GatherHitsAtPixel(SelectableHitSet& hits, int32_t x, int32_t y, bool gameSelectableOnly, Scene* pScene,
                                  bool clearOnHigherPriority);
    static void GatherAgentsAtLogicalPos(AgentHitSet& hits, float x, float y, bool gameSelectableOnly, Scene* pScene);
    static bool IsHitAtPixel(Selectable* pSelectable, int32_t x, int32_t y);
    static bool IsHitAtLogicalPos(Selectable* pSelectable, float x, float y);

    // The segment test against a box, both ends in the box's frame. The logical form counts an
    // origin inside the box as a hit at 0; the pixel form ignores such a box.
    static bool SegmentHitsBox(const BoundingBox& box, const Vector3& origin, const Vector3& end, bool logical,
                               float& t);

    // ---- the script-facing picks ----
    static Ptr<Agent> GetAgentAtCursor(int32_t cursorIndex, bool gameSelectableOnly);
    static Ptr<Agent> GetAgentAtScreenPos(int32_t x, int32_t y, bool gameSelectableOnly, Scene* pScene);
    static Ptr<Agent> GetAgentAtLogicalScreenPos(float x, float y, bool gameSelectableOnly, Scene* pScene);
    static void GetAgentsAtLogicalScreenPos(float x, float y, bool gameSelectableOnly, Scene* pScene,
                                            std::vector<Ptr<Agent>>& out);
    static bool IsAgentAtLogicalScreenPos(const Agent* pAgent, float x, float y);
    static bool IsAgentUnderCursor(const Agent* pAgent, int32_t cursorIndex);
    static bool IsOccluded(Agent* pAgent);

    // ---- screen outline and occlusion ----
    void UpdateScreenHull();
    // Copies the outline into points (room for kMaxHullPoints) and answers its point count.
    int32_t GetScreenHull(Vector3* points);
    bool IsOnScreen();
    static bool IsSelectionOccluded(Agent* pAgent);

    // Installs the module's attach step and default keys, the triggers' list, the window's
    // picker and the scripts' selection-box answer.
    static void Install();

    BoundingBox mBoundingBox;
    Ptr<Agent> mpAgent;
    int32_t mSelectionOrder = 0;
    bool mbGameSelectable = true;
    int32_t mScreenHullFrame = 0;
    Vector3 mScreenHull[kMaxHullPoints];
    int32_t mScreenHullCount = 0;
    bool mbOnScreen = false;

private:
    void LinkIntoList();
    void UnlinkFromList();
    bool mbLinked = false;
};

META_DESCRIBED(Selectable);

// Screen-outline helpers, kept visible for their tests.
// Sorts by x, then y (stable insertion sort).
void SortScreenPoints(Vector3* points, int32_t count);
// Monotone-chain hull of points already sorted; closed (first point repeated). out needs room for
// 2 x count + 1 points while it is built. Answers the count.
int32_t ConvexHull2D(const Vector3* sorted, int32_t count, Vector3* out);
// Even-odd rule on x and y over the closed polygon.
bool PointInPolygon2D(const Vector3& point, const Vector3* polygon, int32_t count);
