/*
 * Works out which agents lie under a screen position by testing a world segment against their
 * boxes. SetAgent fills an entry's box from the agent's properties; a pick then describes its
 * position in a SegmentSource, and ScanHits walks the one shared list, filters by agent, scene and
 * priority, and has TestEntry bring the segment into the node's space for SegmentHitsBox. The list
 * keeps game-selectable entries ahead of the others, and scans limited to them depend on that
 * order. Install connects the picks to the window and the boxes to triggers and text placement.
 */
#include "navigation/Selectable.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/Color.h"
#include "core/Transform.h"
#include "meta/Meta.h"
#include "resources/ModuleKeyCallback.h"
#include "platform/Cursor.h"
#include "platform/GameWindow.h"
#include "render/objects/TextPlacement.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/Trigger.h"

ENGINE_DEFINE_POOLED_CLASS(Selectable, "Selectable", 1024, 128, ePoolCategory)

namespace
{
const Symbol& ExtentsMinKey()
{
    static const Symbol sKey("Extents Min");
    return sKey;
}
const Symbol& ExtentsMaxKey()
{
    static const Symbol sKey("Extents Max");
    return sKey;
}
const Symbol& SelectionColorKey()
{
    static const Symbol sKey("Selection Color");
    return sKey;
}
const Symbol& GameSelectableKey()
{
    static const Symbol sKey("Game Selectable");
    return sKey;
}
const Symbol& ForceDrawKey()
{
    static const Symbol sKey("Selectable force draw");
    return sKey;
}

// Picking segments are finite: a logical pick ends at the screen position taken at this depth, a
// pixel pick at the reach below along its ray. A box wholly past the end is not hit.
constexpr float kLogicalDepth = 500.0f;
constexpr float kPixelReach = 10000.0f;
// Starting threshold of the picks that look for the best scene priority; a scene below it is
// skipped even when nothing else is hit. GatherAgentsAtLogicalPos starts from the lowest integer
// instead.
constexpr int32_t kLowestPriority = -10000;

bool IsBlocker(const Selectable* pEntry)
{
    static const char kPrefix[] = "blocker";
    const Agent* pAgent = pEntry->mpAgent.Get();
    // Compares the first seven characters only, with case: "blocker" and "blocker_door" match,
    // "Blocker" does not.
    return pAgent && std::strncmp(pAgent->GetName().c_str(), kPrefix, sizeof(kPrefix) - 1) == 0;
}

Transform NodeTransform(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetGlobalTransform() : Transform();
}

Vector3 ToLocal(const Transform& xf, const Vector3& p)
{
    // Undoes the translation and then the rotation, the reverse of placing a point in the world.
    // The conjugate is the inverse only for a unit rotation, and no scale is taken out.
    return (p - xf.mTrans) * xf.mRot.Conjugate();
}

// Where picking segments start: the world position of the node of the camera's agent.
Vector3 CameraOrigin(Camera* pCamera)
{
    Agent* pCameraAgent = pCamera->mpAgent.Get();
    if (pCameraAgent && pCameraAgent->mpNode)
        return pCameraAgent->mpNode->GetGlobalTransform().mTrans;
    return pCamera->GetTransform().mTrans;
}

// The world segment of one pick through one camera. Candidates of one scene share the camera,
// so the last segment is kept for the next candidate.
struct SegmentSource
{
    bool mbLogical = false;
    float mX = 0.0f;
    float mY = 0.0f;
    Camera* mpCamera = nullptr;
    Vector3 mOrigin;
    Vector3 mEnd;

    void Get(Camera* pCamera, Vector3& origin, Vector3& end)
    {
        // The cache is keyed by the camera alone, so the mode and position must be set before the
        // first call and left alone afterwards. A change of either would keep returning the old
        // segment.
        if (pCamera != mpCamera)
        {
            mpCamera = pCamera;
            mOrigin = CameraOrigin(pCamera);
            if (mbLogical)
                mEnd = pCamera->GetWorldPosFromScreenPos(mX, mY, kLogicalDepth);
            else
            {
                // The ray call takes whole pixels, so the viewport position is truncated: 12.7
                // becomes 12.
                const Vector2 pixel = pCamera->WindowToViewportPos(Vector2(mX, mY));
                mEnd = mOrigin + pCamera->GetRayDirectionThroughPixel(int32_t(pixel.x), int32_t(pixel.y)) * kPixelReach;
            }
        }
        origin = mOrigin;
        end = mEnd;
    }
};

SegmentSource PixelSource(int32_t x, int32_t y)
{
    SegmentSource source;
    source.mX = float(x);
    source.mY = float(y);
    return source;
}

SegmentSource LogicalSource(float x, float y)
{
    SegmentSource source;
    source.mbLogical = true;
    source.mX = x;
    source.mY = y;
    return source;
}

// The candidate filter of the list scans: the camera of the entry's scene, or null to skip it.
Camera* CandidateCamera(Selectable* pEntry, Scene* pOnlyScene)
{
    Agent* pAgent = pEntry->mpAgent.Get();
    if (!pAgent || pAgent->mbHidden)
        return nullptr;
    Scene* pScene = pAgent->GetScene();
    if (!pScene || pScene->mbHidden || (pOnlyScene && pOnlyScene != pScene))
        return nullptr;
    Camera* pCamera = pAgent->GetCamera();
    // An agent never counts as a candidate for its own camera, and a scene with input disabled
    // yields no candidates at all.
    if (!pCamera || pCamera->mpAgent.Get() == pAgent || !pScene->mbInputEnabled)
        return nullptr;
    return pCamera;
}

// The segment of the entry's scene camera against the entry's box; t of the entry point.
bool TestEntry(Selectable* pEntry, Camera* pCamera, SegmentSource& source, float& t)
{
    Vector3 origin, end;
    source.Get(pCamera, origin, end);
    const Transform xf = NodeTransform(pEntry->mpAgent.Get());
    // Both ends are moved into the node's space so that the box can stay axis-aligned. Rotation
    // and translation keep proportions along the segment, so t means the same in world space and
    // can be compared between entries.
    if (!Selectable::SegmentHitsBox(pEntry->mBoundingBox, ToLocal(xf, origin), ToLocal(xf, end), source.mbLogical, t))
        return false;
    // An undefined entry point orders nothing.
    return t == t;
}

// The list scan: each entry that passes the candidate filter, is not below minPriority (read
// at each entry: the caller may raise it) and is hit from source goes to onHit(entry, priority,
// t). Game-selectable entries come first, so the scan for those alone ends at the first other.
template <class OnHit>
void ScanHits(SegmentSource& source, bool gameSelectableOnly, Scene* pScene, const int32_t& minPriority, OnHit&& onHit)
{
    for (Selectable* pEntry = Selectable::GetList().GetHead(); pEntry; pEntry = pEntry->mpNext)
    {
        // Stopping is correct only because LinkIntoList keeps all game-selectable entries in one
        // run at the head.
        if (gameSelectableOnly && !pEntry->mbGameSelectable)
            break;
        Camera* pCamera = CandidateCamera(pEntry, pScene);
        if (!pCamera)
            continue;
        const int32_t priority = pEntry->mpAgent->GetScene()->GetRenderPriority();
        // Comes before the box test, so once a hit has raised the threshold, entries of lower
        // scenes cost no geometry work. Equal priority still passes.
        if (priority < minPriority)
            continue;
        float t = 0.0f;
        if (!TestEntry(pEntry, pCamera, source, t))
            continue;
        onHit(pEntry, priority, t);
    }
}

// The one-agent test: no filter, true at the first plane that passes.
bool HitsOne(Selectable* pSelectable, SegmentSource source)
{
    // A null entry, an entry without an agent and an agent without a camera all count as no hit,
    // so callers may pass on a failed lookup unchecked. Hidden agents and scenes with input
    // disabled are still tested here.
    Agent* pAgent = pSelectable ? pSelectable->mpAgent.Get() : nullptr;
    Camera* pCamera = pAgent ? pAgent->GetCamera() : nullptr;
    if (!pCamera)
        return false;
    float t = 0.0f;
    return TestEntry(pSelectable, pCamera, source, t);
}

Agent* AgentOf(WeakPointerID* pObject)
{
    return dynamic_cast<Agent*>(pObject);
}

// The window's picks go through the selectables; a filter names a scene.
class SelectablePicker final : public GameWindowPicker
{
public:
    WeakPointerID* PickAgent(int32_t x, int32_t y, int32_t flag, const void* filter) override
    {
        // The filter arrives untyped and is cast without a check, so it must point to a Scene or
        // be null, which admits every scene. Any nonzero flag limits the pick to game-selectable
        // entries.
        Selectable* pPicked = Selectable::PickAgent(x, y, flag != 0, static_cast<Scene*>(const_cast<void*>(filter)));
        return pPicked ? pPicked->mpAgent.Get() : nullptr;
    }
    WeakPointerID* PickAgentAtLogical(float x, float y, const void* filter) override
    {
        Selectable* pPicked =
            Selectable::PickAgentAtLogicalPos(x, y, true, static_cast<Scene*>(const_cast<void*>(filter)));
        return pPicked ? pPicked->mpAgent.Get() : nullptr;
    }
    bool HitTest(WeakPointerID* agent, int32_t x, int32_t y) override
    {
        // An object that is not an agent casts to null, finds no entry and ends as no hit.
        return Selectable::IsHitAtPixel(Selectable::FindFirstInList(AgentOf(agent)), x, y);
    }
    bool HitTestLogical(WeakPointerID* agent, float x, float y) override
    {
        return Selectable::IsHitAtLogicalPos(Selectable::FindFirstInList(AgentOf(agent)), x, y);
    }
};

// The triggers walk the list as it stands and read the box as stored.
class SelectableListForTriggers final : public TriggerSelectables
{
public:
    Selectable* Find(Agent* pAgent) override { return Selectable::Find(pAgent); }
    Selectable* GetFirst() override { return Selectable::GetList().GetHead(); }
    Selectable* GetNext(Selectable* pSelectable) override { return pSelectable ? pSelectable->mpNext : nullptr; }
    Agent* GetAgent(Selectable* pSelectable) override { return pSelectable ? pSelectable->mpAgent.Get() : nullptr; }
    BoundingBox GetBox(Selectable* pSelectable) override
    {
        return pSelectable ? pSelectable->mBoundingBox : BoundingBox();
    }
};

// Install registers the addresses of these two objects, so they must stay alive as long as the
// window and the triggers may call them.
SelectablePicker sPicker;
SelectableListForTriggers sTriggerList;

// The lifecycle: New and Delete go through the "Selectable" pool.
void* NewSelectable()
{
    return new Selectable();
}
void DeleteSelectable(void* pObj)
{
    delete static_cast<Selectable*>(pObj);
}
void ConstructSelectable(void* pObj)
{
    // The default constructor also links the object into the shared list, so storage filled here
    // must go through the destructor before it is reused; otherwise the list keeps a dangling
    // entry.
    if (pObj)
        new (pObj) Selectable();
}
void CopyConstructSelectable(void* pDest, const void* pSrc)
{
    if (pDest && pSrc)
        new (pDest) Selectable(*static_cast<const Selectable*>(pSrc));
}
void DestroySelectable(void* pObj)
{
    if (pObj)
        static_cast<Selectable*>(pObj)->~Selectable();
}
constexpr MetaLifecycleTable kSelectableLifecycle = {
    &NewSelectable, &DeleteSelectable, &ConstructSelectable, &CopyConstructSelectable, &DestroySelectable, nullptr,
};
} // namespace

META_DESCRIBE(Selectable)
{
    b.Name("Selectable");
    b.Lifecycle(&kSelectableLifecycle);
    b.Member("mbGameSelectable", &Selectable::mbGameSelectable);
    b.Member("mSelectionOrder", &Selectable::mSelectionOrder);
    b.Member("mBoundingBox", &Selectable::mBoundingBox);
}

LinkedList<Selectable>& Selectable::GetList()
{
    // Built on the first call, so it exists before the first entry links itself, whatever the
    // order of static initialization.
    static LinkedList<Selectable> sList;
    return sList;
}

Selectable::Selectable()
{
    LinkIntoList();
}

// The copy takes over the box, agent and cached hull, but it is not linked into the list and binds
// no keys. Scans therefore do not meet it, and property changes do not update it.
Selectable::Selectable(const Selectable& other)
    : WeakPointerID(), LinkedListNode<Selectable>(), mBoundingBox(other.mBoundingBox), mpAgent(other.mpAgent),
      mSelectionOrder(other.mSelectionOrder), mbGameSelectable(other.mbGameSelectable),
      mScreenHullFrame(other.mScreenHullFrame), mScreenHullCount(other.mScreenHullCount), mbOnScreen(other.mbOnScreen)
{
    for (int32_t i = 0; i < kMaxHullPoints; ++i)
        mScreenHull[i] = other.mScreenHull[i];
}

Selectable::~Selectable()
{
    // Callbacks and list both hold this object's address, so both are released before the agent
    // pointer is dropped; the agent is what leads to the properties.
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pProps->RemoveAllCallbacks(this);
    UnlinkFromList();
    mpAgent = nullptr;
}

// Game-selectable entries go in right behind the leading blockers, the rest at the tail. With
// blockerA, door and then a non-selectable lamp in the list, a new selectable key gives blockerA,
// key, door, lamp. Names are read only at this moment, so renaming an agent later does not move
// its entry.
void Selectable::LinkIntoList()
{
    LinkedList<Selectable>& list = GetList();
    if (mbGameSelectable)
    {
        Selectable* pAt = list.GetHead();
        while (pAt && IsBlocker(pAt) && pAt->mbGameSelectable)
            pAt = pAt->mpNext;
        list.InsertBefore(pAt, this);
    }
    else
    {
        list.AddTail(this);
    }
    mbLinked = true;
}

void Selectable::UnlinkFromList()
{
    // The flag makes a second unlink do nothing, so the destructor and SetGameSelectable need not
    // know the current state.
    if (mbLinked)
        GetList().Remove(this);
    mbLinked = false;
}

void Selectable::SetGameSelectable(const bool& value)
{
    if (value == mbGameSelectable)
        return;
    // The flag is changed first because LinkIntoList reads it to choose the place. Changing it
    // without relinking would break the order that the early stop in ScanHits needs.
    mbGameSelectable = value;
    UnlinkFromList();
    LinkIntoList();
}

void Selectable::CreateModuleProps(PropertySet& set)
{
    set.SetKeyValue(ExtentsMinKey(), Vector3(-0.5f, -0.5f, -0.5f), true);
    set.SetKeyValue(ExtentsMaxKey(), Vector3(0.5f, 0.5f, 0.5f), true);
    set.SetKeyValue(SelectionColorKey(), Color(1.0f, 1.0f, 0.0f, 1.0f), true);
    set.SetKeyValue(GameSelectableKey(), true, true);
    set.SetKeyValue(ForceDrawKey(), false, true);
}

void Selectable::AttachModule(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    Selectable* pSelectable = new Selectable();
    pSelectable->SetAgent(agent);
    agent->mpNode->AddObjData(pSelectable, Symbol());
}

void Selectable::SetAgent(const Ptr<Agent>& agent)
{
    mpAgent = agent;
    PropertySet* pProps = LoadedAgentProps(agent);
    // Without loaded properties nothing is bound, and the box keeps its initial value without the
    // correction at the end.
    if (!pProps)
        return;
    BindModuleKey(*pProps, ExtentsMinKey(), this, &Selectable::SetExtentsMin);
    BindModuleKey(*pProps, ExtentsMaxKey(), this, &Selectable::SetExtentsMax);
    BindModuleKey(*pProps, GameSelectableKey(), this, &Selectable::SetGameSelectable);
    // Delivers the current key values through the setters, so the box is filled before its depth
    // is checked. This can also move the entry within the list through SetGameSelectable.
    pProps->CallAllCallbacks(static_cast<void*>(this));
    // A flat or inverted box would never be entered: give it a sliver of depth once.
    Vector3& mx = mBoundingBox.mMax;
    const Vector3& mn = mBoundingBox.mMin;
    // A minimum of 0.5 with a maximum of 0.2 gives a maximum of 0.501; a box already deeper than
    // 0.001 is unchanged.
    mx.x = std::fmax(mx.x, mn.x + 0.001f);
    mx.y = std::fmax(mx.y, mn.y + 0.001f);
    mx.z = std::fmax(mx.z, mn.z + 0.001f);
}

Selectable* Selectable::Find(const Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetObjData<Selectable>(Symbol()) : nullptr;
}

// Walks the whole list and compares agents, so its cost grows with the number of entries. Unlike
// Find it does not go through the agent's node.
Selectable* Selectable::FindFirstInList(const Agent* pAgent)
{
    if (!pAgent)
        return nullptr;
    for (Selectable* pEntry = GetList().GetHead(); pEntry; pEntry = pEntry->mpNext)
        if (pEntry->mpAgent.Get() == pAgent)
            return pEntry;
    return nullptr;
}

// Marks each end of the segment by the faces it lies outside of, settles the easy cases from those
// marks, and otherwise intersects only the faces crossed. For a box from -0.5 to 0.5 on all axes
// and a segment from (0, 0, -2) to (0, 0, 2), the marks are 16 and 32, the two z faces are met at
// 0.375 and 0.625, and t becomes 0.375. When the result is false, t is left as it was.
bool Selectable::SegmentHitsBox(const BoundingBox& box, const Vector3& o, const Vector3& e, bool logical, float& t)
{
    const float origin[3] = {o.x, o.y, o.z};
    const float end[3] = {e.x, e.y, e.z};
    const float lo[3] = {box.mMin.x, box.mMin.y, box.mMin.z};
    const float hi[3] = {box.mMax.x, box.mMax.y, box.mMax.z};
    // One distinct bit for each face, indexed by axis, so that a bitwise AND finds faces both ends
    // are outside of and an XOR finds those that separate them.
    static constexpr int32_t kBelow[3] = {4, 2, 16};
    static constexpr int32_t kAbove[3] = {8, 1, 32};
    auto outcode = [&](const float* p) {
        int32_t code = 0;
        for (int axis = 0; axis < 3; ++axis)
        {
            // The comparisons are strict, so a point exactly on a face counts as inside.
            if (p[axis] < lo[axis])
                code |= kBelow[axis];
            else if (p[axis] > hi[axis])
                code |= kAbove[axis];
        }
        return code;
    };
    const int32_t codeOrigin = outcode(origin);
    if (codeOrigin == 0)
    {
        // A segment that starts inside the box misses for pixel picks but hits at once for logical
        // ones. A camera standing inside a large box can thus pick past it by pixel.
        if (!logical)
            return false;
        t = 0.0f;
        return true;
    }
    const int32_t codeEnd = outcode(end);
    // An end inside the box is a hit at 1 without computing where the segment went in, so in a
    // comparison by t it ranks behind crossings found earlier on the segment.
    if (codeEnd == 0)
    {
        t = 1.0f;
        return true;
    }
    // Both ends lie beyond the same face, so no point between them can be in the box.
    if (codeOrigin & codeEnd)
        return false;
    const int32_t crossed = codeOrigin ^ codeEnd;
    // Crossings lie between 0 and 1, so 2 can only mean that none was found.
    float best = 2.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        if (!(crossed & (kBelow[axis] | kAbove[axis])))
            continue;
        // The divisor is not zero: a crossed bit on this axis means the two ends lie on different
        // sides of a face and so differ in this coordinate.
        const float r = 1.0f / (end[axis] - origin[axis]);
        for (int side = 0; side < 2; ++side)
        {
            if (!(crossed & (side == 0 ? kBelow[axis] : kAbove[axis])))
                continue;
            const float s = ((side == 0 ? lo[axis] : hi[axis]) - origin[axis]) * r;
            bool within = true;
            for (int other = 0; other < 3 && within; ++other)
            {
                if (other == axis)
                    continue;
                const float v = origin[other] + s * (end[other] - origin[other]);
                // Meeting the face's plane is not enough; the point must also lie within the box
                // on the other two axes. Edges count as inside.
                within = v >= lo[other] && v <= hi[other];
            }
            // A segment through the box meets an entry and an exit face, and the smaller value is
            // the entry.
            if (within && s < best)
                best = s;
        }
    }
    if (best == 2.0f)
        return false;
    t = best;
    return true;
}

// Adds to the caller's set without emptying it first. With clearOnHigherPriority, only hits of the
// highest scene priority remain.
void Selectable::GatherHitsAtPixel(SelectableHitSet& hits, int32_t x, int32_t y, bool gameSelectableOnly, Scene* pScene,
                                   bool clearOnHigherPriority)
{
    SegmentSource source = PixelSource(x, y);
    int32_t bestPriority = kLowestPriority;
    ScanHits(source, gameSelectableOnly, pScene, bestPriority, [&](Selectable* pEntry, int32_t priority, float t) {
        if (clearOnHigherPriority && priority > bestPriority)
        {
            // For hits at priorities 0, 10 and 5 in list order, the first is stored, the second
            // empties the set and raises the threshold, and the third is skipped by ScanHits
            // before its box is tested.
            hits.clear();
            bestPriority = priority;
        }
        SelectableHit hit;
        hit.mpSelectable = pEntry;
        hit.t = t;
        hits.insert(hit);
    });
}

Selectable* Selectable::PickAgent(int32_t x, int32_t y, bool gameSelectableOnly, Scene* pScene)
{
    SelectableHitSet hits;
    GatherHitsAtPixel(hits, x, y, gameSelectableOnly, pScene, true);
    // The chosen entry is the first in the set's own order, so the ordering of SelectableHitSet
    // decides between hits of equal priority.
    return hits.empty() ? nullptr : hits.begin()->mpSelectable.Get();
}

Selectable* Selectable::PickGameSelectableAgent(int32_t x, int32_t y)
{
    return PickAgent(x, y, true, nullptr);
}

Selectable* Selectable::PickAgentAtLogicalPos(float x, float y, bool gameSelectableOnly, Scene* pScene)
{
    SegmentSource source = LogicalSource(x, y);
    int32_t bestPriority = kLowestPriority;
    float bestT = 10000000.0f;
    Selectable* pBest = nullptr;
    ScanHits(source, gameSelectableOnly, pScene, bestPriority, [&](Selectable* pEntry, int32_t priority, float t) {
        // ScanHits has already dropped lower priorities, so the second half compares only equals.
        // A hit at priority 1 and t 0.9 replaces one at priority 0 and t 0.2, and one at priority
        // 1 and t 0.5 then replaces that. Equal t keeps the entry nearer the head of the list.
        if (priority > bestPriority || t < bestT)
        {
            bestPriority = priority;
            bestT = t;
            pBest = pEntry;
        }
    });
    return pBest;
}

void Selectable::GatherAgentsAtLogicalPos(AgentHitSet& hits, float x, float y, bool gameSelectableOnly, Scene* pScene)
{
    hits.clear();
    SegmentSource source = LogicalSource(x, y);
    // No priority lies below this and the callback never raises it, so hits from scenes of every
    // priority are gathered together.
    const int32_t anyPriority = std::numeric_limits<int32_t>::min();
    ScanHits(source, gameSelectableOnly, pScene, anyPriority, [&](Selectable* pEntry, int32_t, float t) {
        AgentHit hit;
        hit.mpAgent = pEntry->mpAgent;
        hit.t = t;
        hits.insert(hit);
    });
}

bool Selectable::IsHitAtPixel(Selectable* pSelectable, int32_t x, int32_t y)
{
    return HitsOne(pSelectable, PixelSource(x, y));
}

bool Selectable::IsHitAtLogicalPos(Selectable* pSelectable, float x, float y)
{
    return HitsOne(pSelectable, LogicalSource(x, y));
}

Ptr<Agent> Selectable::GetAgentAtCursor(int32_t cursorIndex, bool gameSelectableOnly)
{
    const Cursor* pCursor = Cursor::Get(cursorIndex);
    if (!pCursor)
        return Ptr<Agent>();
    const PixelPoint p = pCursor->GetPosition();
    return GetAgentAtScreenPos(p.x, p.y, gameSelectableOnly, nullptr);
}

Ptr<Agent> Selectable::GetAgentAtScreenPos(int32_t x, int32_t y, bool gameSelectableOnly, Scene* pScene)
{
    // Pixel positions belong to the game window, so without one the answer is an empty pointer.
    // The logical variant has no such condition.
    if (!GameWindow::Get())
        return Ptr<Agent>();
    Selectable* pPicked = PickAgent(x, y, gameSelectableOnly, pScene);
    return pPicked ? pPicked->mpAgent : Ptr<Agent>();
}

Ptr<Agent> Selectable::GetAgentAtLogicalScreenPos(float x, float y, bool gameSelectableOnly, Scene* pScene)
{
    Selectable* pPicked = PickAgentAtLogicalPos(x, y, gameSelectableOnly, pScene);
    return pPicked ? pPicked->mpAgent : Ptr<Agent>();
}

void Selectable::GetAgentsAtLogicalScreenPos(float x, float y, bool gameSelectableOnly, Scene* pScene,
                                             std::vector<Ptr<Agent>>& out)
{
    AgentHitSet hits;
    GatherAgentsAtLogicalPos(hits, x, y, gameSelectableOnly, pScene);
    // Earlier contents of out are replaced even when nothing is hit; the agents follow the order
    // of the set.
    out.clear();
    for (const AgentHit& hit : hits)
        out.push_back(hit.mpAgent);
}

bool Selectable::IsAgentAtLogicalScreenPos(const Agent* pAgent, float x, float y)
{
    // An agent without an entry, or a null one, gives a null lookup, which the hit test answers
    // with false.
    return IsHitAtLogicalPos(FindFirstInList(pAgent), x, y);
}

bool Selectable::IsAgentUnderCursor(const Agent* pAgent, int32_t cursorIndex)
{
    const Cursor* pCursor = Cursor::Get(cursorIndex);
    if (!pCursor)
        return false;
    const PixelPoint p = pCursor->GetPosition();
    return IsHitAtPixel(FindFirstInList(pAgent), p.x, p.y);
}

bool Selectable::IsOccluded(Agent* pAgent)
{
    // An agent without a selectable is reported as not occluded, and the occlusion test is not run
    // for it.
    return Find(pAgent) && IsSelectionOccluded(pAgent);
}

void Selectable::Install()
{
    GetMetaClassDescription<Selectable>();
    SetAgentModuleAttach("Selectable", &Selectable::AttachModule);
    SetAgentModuleDefaults("module_selectable.prop", &Selectable::CreateModuleProps);
    Trigger::SetSelectables(&sTriggerList);
    GameWindow::SetPicker(&sPicker);
    // Text objects pin their anchor to the agent's box.
    GetTextPlacementServices().mpGetSelectionBox = [](void* pAgent, BoundingBox& out) {
        // The pointer comes in untyped and is cast directly, so it must have been an Agent pointer
        // when it was turned into void. Without a selectable, out is not written and the result is
        // false.
        const Selectable* pSelectable = Selectable::Find(static_cast<Agent*>(pAgent));
        if (pSelectable)
            out = pSelectable->mBoundingBox;
        return pSelectable != nullptr;
    };
}
