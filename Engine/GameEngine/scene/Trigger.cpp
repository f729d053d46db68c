#include "scene/Trigger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/BoundingBox.h"
#include "core/Color.h"
#include "core/FunctionBase.h"
#include "core/Geometry.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "meta/ValueTypes.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Node.h"
#include "scene/Scene.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"

META_DESCRIBE(Trigger)
{
    b.Name("Trigger");
    b.Member("mEnteredCallback", &Trigger::mEnteredCallback);
    b.Member("mExitedCallback", &Trigger::mExitedCallback);
    b.Member("mTargetName", &Trigger::mTargetName);
    b.Member("mbEnabled", &Trigger::mbEnabled);
}

namespace
{
TriggerSelectables* spSelectables = nullptr;

enum TriggerKey
{
    eKey_Entered,
    eKey_Exited,
    eKey_Target,
    eKey_Enabled,
};

const Symbol& Key(TriggerKey key)
{
    static const Symbol sKeys[] = {Symbol("Trigger Entered Callback"), Symbol("Trigger Exited Callback"),
                                   Symbol("Trigger Target Name"), Symbol("Trigger Enabled")};
    return sKeys[key];
}

// Calls the global script function when it exists, as a new script thread, with the agents as
// arguments (null entries end the list). Answers whether any script may have run: the function
// did, or the globals' metatable could have while looking it up.
bool CallGlobal(const char* name, Agent* pFirst, Agent* pSecond)
{
    lua_State* L = ScriptManager::GetState();
    if (!L || !*name)
        return false;
    const int top = lua_gettop(L);
    lua_pushglobaltable(L);
    const bool hooked = lua_getmetatable(L, -1) != 0;
    lua_settop(L, top);
    lua_getglobal(L, name);
    if (!lua_isfunction(L, -1))
    {
        lua_settop(L, top);
        return hooked;
    }
    const int function = lua_gettop(L);
    for (Agent* pAgent : {pFirst, pSecond})
    {
        if (!pAgent)
            break;
        if (!SceneScript::PushValue(L, pAgent, GetMetaClassDescription<Agent>()))
            lua_pushnil(L);
    }
    ScriptManager::CallFunction(L, function);
    lua_settop(L, top);
    return true;
}

Transform WorldTransformOf(Agent* pAgent)
{
    return pAgent && pAgent->mpNode ? pAgent->mpNode->GetGlobalTransform() : Transform();
}

// How far a box may stray from where it stood when the near lists were made before they are all
// made anew. A near list holds what lay within its pair's reach plus four times this; the two
// boxes of a pair stray at most three times this from where the list was made (the list may be
// younger than the anchors), so what the list left out still fails the quick rejection, by far
// more than any rounding.
constexpr float kDrift = 0.1f;

// No farther than kDrift (this is false for values that are not finite).
bool WithinDrift(const Vector3& now, const Vector3& anchor)
{
    return (now - anchor).LengthSquared() <= kDrift * kDrift;
}

// The selectables as one pass sees them while no callback runs: list order, agents, scenes,
// hidden flags and boxes placed where their agents stand. Made at the first trigger of a pass
// that needs it and again after any callback that may have run script (a script may move, hide,
// add or remove anything). The placements and the anchors of the near lists outlive the pass.
struct PassEntry
{
    Selectable* mpSelectable = nullptr;
    Agent* mpAgent = nullptr;
    Scene* mpScene = nullptr;
    bool mbHidden = false;
};

class PassIndex
{
public:
    void Invalidate() { mbValid = false; }

    void Build(TriggerSelectables& selectables)
    {
        // The entries as the last index stood, to see which changed.
        ++mBuild;
        mEntries.swap(mPrevEntries);
        mEntries.clear();
        mUnbounded.clear();
        mbCellsValid = false;
        mbSlotsValid = false;
        bool anchored = true;
        for (Selectable* p = selectables.GetFirst(); p; p = selectables.GetNext(p))
        {
            PassEntry entry;
            entry.mpSelectable = p;
            entry.mpAgent = selectables.GetAgent(p);
            const int32_t index = int32_t(mEntries.size());
            // Kept by list position: the list seldom changes, and a miss only places anew.
            if (size_t(index) >= mMemo.size())
                mMemo.emplace_back();
            bool bounded = false;
            bool changed = false;
            if (entry.mpAgent)
            {
                entry.mpScene = entry.mpAgent->GetScene();
                entry.mbHidden = entry.mpAgent->mbHidden;
                changed = mMemo[size_t(index)].Place(selectables.GetBox(p), WorldTransformOf(entry.mpAgent));
                bounded = IsBounded(mMemo[size_t(index)].Get());
                if (!bounded)
                    mUnbounded.push_back(index);
            }
            anchored = anchored && size_t(index) < mAnchors.size() && Holds(mAnchors[size_t(index)], p, bounded, index);
            if (size_t(index) >= mPrevEntries.size() || !SameEntry(mPrevEntries[size_t(index)], entry))
                changed = true;
            if (size_t(index) >= mChanged.size())
                mChanged.push_back(mBuild);
            else if (changed)
                mChanged[size_t(index)] = mBuild;
            mEntries.push_back(entry);
        }
        if (!anchored || mAnchors.size() != mEntries.size())
        {
            // Every near list is made anew from here.
            ++mEpoch;
            mAnchors.clear();
            for (int32_t i = 0; i < int32_t(mEntries.size()); ++i)
            {
                const PassEntry& entry = mEntries[size_t(i)];
                const PlacedBox& placed = Placed(i);
                const bool bounded = entry.mpAgent && IsBounded(placed);
                mAnchors.push_back({entry.mpSelectable, bounded ? placed.mTrans : Vector3(), bounded ? placed.mRadius : 0.0f, bounded});
            }
        }
        mbValid = true;
    }

    bool IsValid() const { return mbValid; }
    // The index's number, one more at every build (the first is 1).
    uint64_t GetBuild() const { return mBuild; }
    // By list position, the build from which the entry (its selectable, agent, scene, hidden
    // flag and placement) has stood as it stands.
    const uint64_t* Changed() const { return mChanged.data(); }
    const PassEntry& Entry(int32_t index) const { return mEntries[size_t(index)]; }
    // The entries and their placements by list position, for a walk that runs no script.
    const PassEntry* Entries() const { return mEntries.data(); }
    const TriggerPlacedBox* Placements() const { return mMemo.data(); }
    const PlacedBox& Placed(int32_t index) const { return mMemo[size_t(index)].Get(); }
    // The list successor of an entry, as the list stood when the index was made.
    Selectable* Next(int32_t index) const
    {
        return size_t(index) + 1 < mEntries.size() ? mEntries[size_t(index) + 1].mpSelectable : nullptr;
    }

    // The list position of a selectable, -1 when it is not in the list. hint: where it stood
    // last time (a guess, checked before use, kept up to date here).
    inline int32_t IndexOf(const Selectable* p, int32_t& hint)
    {
        if (hint >= 0 && size_t(hint) < mEntries.size() && mEntries[size_t(hint)].mpSelectable == p)
            return hint;
        return Search(p, hint);
    }

private:
    int32_t Search(const Selectable* p, int32_t& hint)
    {
        if (!mbSlotsValid)
        {
            mSlots.clear();
            for (int32_t i = 0; i < int32_t(mEntries.size()); ++i)
                mSlots.push_back({mEntries[size_t(i)].mpSelectable, i});
            std::sort(mSlots.begin(), mSlots.end(), [](const Slot& a, const Slot& b) { return a.mpSelectable < b.mpSelectable; });
            mbSlotsValid = true;
        }
        auto at = std::lower_bound(mSlots.begin(), mSlots.end(), p,
                                   [](const Slot& s, const Selectable* q) { return s.mpSelectable < q; });
        hint = at != mSlots.end() && at->mpSelectable == p ? at->mIndex : -1;
        return hint;
    }

public:

    // Marks, by list position, every entry whose box could overlap own's (the entries of the
    // trigger's near list, made anew when stale, and those of no finite placement) and every
    // entry of the selectables listed in inside (in wasInside as well). False when own's
    // placement is not finite: the caller then tests every entry.
    // hints: where each of inside stood in the list last time, as IndexOf takes them.
    bool Gather(const PlacedBox& own, Trigger::NearList& near, const std::vector<Selectable*>& inside,
                std::vector<int32_t>& hints, std::vector<uint64_t>& candidates, std::vector<uint64_t>& wasInside)
    {
        if (!IsBounded(own))
            return false;
        if (near.mEpoch != mEpoch || !WithinDrift(own.mTrans, near.mAnchor) || !SameBits(own.mRadius, near.mRadius))
            MakeNear(own, near);
        candidates.assign(near.mBits.begin(), near.mBits.end());
        wasInside.assign(candidates.size(), 0);
        auto mark = [](std::vector<uint64_t>& bits, int32_t index) { bits[size_t(index) / 64] |= uint64_t(1) << (index % 64); };
        for (int32_t index : mUnbounded)
            mark(candidates, index);
        hints.resize(inside.size(), -1);
        for (size_t i = 0; i < inside.size(); ++i)
        {
            const int32_t index = IndexOf(inside[i], hints[i]);
            if (index >= 0)
            {
                mark(candidates, index);
                mark(wasInside, index);
            }
        }
        return true;
    }

private:
    struct NearKey
    {
        Vector3 mTrans;
        float mRadius;
        int32_t mIndex;
    };
    struct Slot
    {
        Selectable* mpSelectable;
        int32_t mIndex;
    };
    // Where an entry stood when the near lists were made.
    struct Anchor
    {
        Selectable* mpSelectable;
        Vector3 mTrans;
        float mRadius;
        bool mbBounded;
    };

    static bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

    static bool SameEntry(const PassEntry& a, const PassEntry& b)
    {
        return a.mpSelectable == b.mpSelectable && a.mpAgent == b.mpAgent && a.mpScene == b.mpScene &&
               a.mbHidden == b.mbHidden;
    }

    bool Holds(const Anchor& anchor, const Selectable* p, bool bounded, int32_t index) const
    {
        if (anchor.mpSelectable != p || anchor.mbBounded != bounded)
            return false;
        if (!bounded)
            return true;
        const PlacedBox& placed = Placed(index);
        return SameBits(placed.mRadius, anchor.mRadius) && WithinDrift(placed.mTrans, anchor.mTrans);
    }

    // The near list of own: every finite entry within the pair's reach plus four drifts, marked
    // by list position. The margin stays well above the rounding of the quick rejection.
    void MakeNear(const PlacedBox& own, Trigger::NearList& near)
    {
        EnsureCells();
        near.mBits.assign((mEntries.size() + 63) / 64, 0);
        auto test = [&](const NearKey& key) {
            const float pairReach = (own.mRadius + key.mRadius + 4.0f * kDrift) * 1.0001f + 1e-4f;
            if (std::sqrt((key.mTrans - own.mTrans).LengthSquared()) <= pairReach)
                near.mBits[size_t(key.mIndex) / 64] |= uint64_t(1) << (key.mIndex % 64);
        };
        if (mColumns > 0)
        {
            // No binned entry is wider than mCellRadius, so one this far off in x or z fails
            // the test; the cells are monotone in each coordinate, so none in range is missed.
            const float reach = (own.mRadius + mCellRadius + 4.0f * kDrift) * 1.0001f + 1e-4f;
            int x0, x1, z0, z1;
            CellSpan(own.mTrans.x - reach, own.mTrans.x + reach, mMinX, mColumns, x0, x1);
            CellSpan(own.mTrans.z - reach, own.mTrans.z + reach, mMinZ, mRows, z0, z1);
            for (int z = z0; z <= z1; ++z)
            {
                const uint32_t* starts = &mCellStarts[size_t(z * mColumns)];
                for (uint32_t i = starts[x0]; i < starts[x1 + 1]; ++i)
                    test(mBinned[i]);
            }
        }
        for (const NearKey& key : mLarge)
            test(key);
        near.mEpoch = mEpoch;
        near.mAnchor = own.mTrans;
        near.mRadius = own.mRadius;
    }

    // The finite entries binned on the ground plane (x and z), in cells a little wider than
    // most boxes; the few boxes wider than that are looked through by every list (a floor-sized
    // box would otherwise make every cell reach every other). Made when a near list is.
    void EnsureCells()
    {
        if (mbCellsValid)
            return;
        mbCellsValid = true;
        mNear.clear();
        mLarge.clear();
        mRadii.clear();
        mBinned.clear();
        mColumns = mRows = 0;
        for (int32_t i = 0; i < int32_t(mEntries.size()); ++i)
        {
            const PlacedBox& placed = Placed(i);
            if (!mEntries[size_t(i)].mpAgent || !IsBounded(placed))
                continue;
            mNear.push_back({placed.mTrans, placed.mRadius, i});
            mRadii.push_back(placed.mRadius);
        }
        if (mNear.empty())
            return;
        const size_t cut = mRadii.size() * 7 / 8;
        std::nth_element(mRadii.begin(), mRadii.begin() + ptrdiff_t(cut), mRadii.end());
        mCellRadius = mRadii[cut];
        float maxX = -INFINITY, maxZ = -INFINITY;
        mMinX = mMinZ = INFINITY;
        for (const NearKey& key : mNear)
        {
            if (key.mRadius > mCellRadius)
                continue;
            mMinX = std::min(mMinX, key.mTrans.x), maxX = std::max(maxX, key.mTrans.x);
            mMinZ = std::min(mMinZ, key.mTrans.z), maxZ = std::max(maxZ, key.mTrans.z);
        }
        // At most kMaxCells along each side; the extents are finite, so is the cell.
        constexpr int kMaxCells = 64;
        const float extent = std::max(maxX - mMinX, maxZ - mMinZ);
        mCell = std::max({2.0f * mCellRadius, extent / float(kMaxCells - 1), 1e-3f});
        mColumns = std::min(kMaxCells, int((maxX - mMinX) / mCell) + 1);
        mRows = std::min(kMaxCells, int((maxZ - mMinZ) / mCell) + 1);
        mCellStarts.assign(size_t(mColumns * mRows) + 1, 0);
        mCellOf.clear();
        for (const NearKey& key : mNear)
        {
            if (key.mRadius > mCellRadius)
            {
                mLarge.push_back(key);
                mCellOf.push_back(-1);
                continue;
            }
            int x0, x1, z0, z1;
            CellSpan(key.mTrans.x, key.mTrans.x, mMinX, mColumns, x0, x1);
            CellSpan(key.mTrans.z, key.mTrans.z, mMinZ, mRows, z0, z1);
            const int cell = z0 * mColumns + x0;
            mCellOf.push_back(cell);
            ++mCellStarts[size_t(cell) + 1];
        }
        for (size_t i = 1; i < mCellStarts.size(); ++i)
            mCellStarts[i] += mCellStarts[i - 1];
        mBinned.resize(mCellStarts.back());
        mFill.assign(mCellStarts.begin(), mCellStarts.end() - 1);
        for (size_t i = 0; i < mNear.size(); ++i)
            if (mCellOf[i] >= 0)
                mBinned[mFill[size_t(mCellOf[i])]++] = mNear[i];
    }

    // The cells from lo to hi along one side, clamped to the grid; empty (first > last) when
    // the span lies wholly outside it.
    void CellSpan(float lo, float hi, float origin, int count, int& first, int& last) const
    {
        const float top = float(count - 1);
        const float a = std::floor((lo - origin) / mCell);
        const float b = std::floor((hi - origin) / mCell);
        first = a < 0.0f ? 0 : a > top ? count : int(a);
        last = b < 0.0f ? -1 : b > top ? count - 1 : int(b);
    }

    static bool IsBounded(const PlacedBox& placed)
    {
        return std::isfinite(placed.mRadius) && std::isfinite(placed.mTrans.x) && std::isfinite(placed.mTrans.y) &&
               std::isfinite(placed.mTrans.z);
    }

    std::vector<PassEntry> mEntries;
    std::vector<PassEntry> mPrevEntries;
    std::vector<uint64_t> mChanged;
    std::vector<TriggerPlacedBox> mMemo;
    std::vector<Anchor> mAnchors;
    std::vector<NearKey> mNear;
    std::vector<NearKey> mLarge;
    std::vector<NearKey> mBinned;
    std::vector<float> mRadii;
    std::vector<int> mCellOf;
    std::vector<uint32_t> mCellStarts;
    std::vector<uint32_t> mFill;
    std::vector<int32_t> mUnbounded;
    std::vector<Slot> mSlots;
    // Near lists of another epoch are stale; none is of the first.
    uint64_t mEpoch = 1;
    uint64_t mBuild = 0;
    float mCellRadius = 0.0f;
    float mCell = 1.0f;
    float mMinX = 0.0f;
    float mMinZ = 0.0f;
    int mColumns = 0;
    int mRows = 0;
    bool mbValid = false;
    bool mbCellsValid = false;
    bool mbSlotsValid = false;
};

PassIndex sPassIndex;
std::vector<uint64_t> sCandidates;
std::vector<uint64_t> sWasInside;

// A callback may delete agents at once (its own trigger's among them). The pass keeps what it
// goes on with: the trigger testing, whether it is gone and then the trigger after it, and the
// selectable its walk tests next. The destructor and ForgetAgent keep them.
Trigger* spTesting = nullptr;
bool sbTestingGone = false;
Trigger* spAfterTesting = nullptr;
Selectable* spWalkNext = nullptr;
} // namespace

struct Trigger::OwnBox
{
    BoundingBox mBox;
    Transform mXform;
};

bool TriggerPlacedBox::Place(const BoundingBox& box, const Transform& xf)
{
    const Key key(box, xf);
    const bool sameTurnedBox = mbSet && key.SameTurnedBox(mKey);
    if (sameTurnedBox && key.SameTranslation(mKey))
        return false;
    mKey = key;
    if (sameTurnedBox)
    {
        // Only the translation moved: PlaceBox's centre is the turned centre plus the
        // translation, and its size test reads the centre and the half sizes.
        mPlaced.mTrans = xf.mTrans;
        mPlaced.mCenter = mTurnedCenter + xf.mTrans;
        bool moderate = true;
        for (float v : {mPlaced.mCenter.x, mPlaced.mCenter.y, mPlaced.mCenter.z, mPlaced.mHalf[0], mPlaced.mHalf[1],
                        mPlaced.mHalf[2]})
            moderate = moderate && std::fabs(v) < kModerate;
        mPlaced.mbAxisAligned = mbUnturned && moderate;
        return true;
    }
    mPlaced = PlaceBox(box, xf);
    mTurnedCenter = ((box.mMin + box.mMax) * 0.5f) * xf.mRot;
    const Vector3* axes = mPlaced.mAxes;
    mbUnturned = axes[0] == Vector3(1.0f, 0.0f, 0.0f) && axes[1] == Vector3(0.0f, 1.0f, 0.0f) &&
                 axes[2] == Vector3(0.0f, 0.0f, 1.0f);
    mbSet = true;
    return true;
}

LinkedList<Trigger>& Trigger::GetList()
{
    static LinkedList<Trigger> sList;
    return sList;
}

Trigger::Trigger()
{
    // Made by a callback after the testing trigger, the last one, went: the pass goes on here.
    if (sbTestingGone && !spAfterTesting)
        spAfterTesting = this;
    GetList().AddTail(this);
}

Trigger::~Trigger()
{
    if (this == spTesting)
    {
        sbTestingGone = true;
        spAfterTesting = mpNext;
    }
    else if (sbTestingGone && this == spAfterTesting)
        spAfterTesting = mpNext;
    if (PropertySet* pProps = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pProps->RemoveAllCallbacks(this);
    GetList().Remove(this);
}

void Trigger::SetAgent(const Ptr<Agent>& agent)
{
    mTestedBuild = 0;
    if (PropertySet* pOld = mpAgent ? mpAgent->GetAgentProps() : nullptr)
        pOld->RemoveAllCallbacks(this);
    mpAgent = agent;
    PropertySet* pProps = agent ? agent->GetAgentProps() : nullptr;
    if (!pProps)
        return;
    pProps->AddKeyCallback(Key(eKey_Entered), MakeMethodCallback(this, &Trigger::SetEnteredCallback));
    pProps->AddKeyCallback(Key(eKey_Exited), MakeMethodCallback(this, &Trigger::SetExitedCallback));
    pProps->AddKeyCallback(Key(eKey_Target), MakeMethodCallback(this, &Trigger::SetTargetName));
    pProps->AddKeyCallback(Key(eKey_Enabled), MakeMethodCallback(this, &Trigger::SetEnabled));
    pProps->CallAllCallbacks(this);
}

bool Trigger::IsInside(const Selectable* pSelectable) const
{
    return std::find(mInside.begin(), mInside.end(), pSelectable) != mInside.end();
}

void Trigger::UpdateAll()
{
    TriggerSelectables* pSelectables = spSelectables;
    if (!pSelectables)
        return;
    sPassIndex.Invalidate();
    for (Trigger* pTrigger = GetList().GetHead(); pTrigger;)
    {
        if (!pTrigger->mbEnabled)
        {
            pTrigger = pTrigger->mpNext;
            continue;
        }
        spTesting = pTrigger;
        sbTestingGone = false;
        spAfterTesting = nullptr;
        pTrigger->Update(*pSelectables);
        Trigger* pNext = sbTestingGone ? spAfterTesting : pTrigger->mpNext;
        spTesting = nullptr;
        sbTestingGone = false;
        spAfterTesting = nullptr;
        spWalkNext = nullptr;
        pTrigger = pNext;
    }
}

void Trigger::Update(TriggerSelectables& selectables)
{
    // Set again only by a walk of the marks that ends without a callback. It holds only for the
    // agent it was made with (mpAgent may be set without SetAgent).
    Agent* pOwnAgent = mpAgent.Get();
    const uint64_t tested = pOwnAgent == mpTestedAgent ? mTestedBuild : 0;
    mTestedBuild = 0;
    if (!pOwnAgent)
        return;
    Selectable* pOwn = selectables.Find(pOwnAgent);
    if (!pOwn)
        return;
    Scene* pScene = pOwnAgent->GetScene();
    if (!mTargetName.empty())
    {
        if (!pScene)
            return;
        Scene::AgentInfo* pInfo = pScene->FindAgentInfo(Symbol(mTargetName));
        if (!pInfo || !pInfo->mpAgent || pInfo->mpAgent.Get() == pOwnAgent)
            return;
        if (Selectable* pTarget = selectables.Find(pInfo->mpAgent.Get()))
            if (Test(selectables, OwnBox{selectables.GetBox(pOwn), WorldTransformOf(pOwnAgent)}, pTarget))
                sPassIndex.Invalidate();
        return;
    }
    if (!sPassIndex.IsValid())
        sPassIndex.Build(selectables);
    // The own box as the index placed it (the same box and transform), unless the list does
    // not hold it for this agent.
    PlacedBox ownPlaced;
    const int32_t ownIndex = sPassIndex.IndexOf(pOwn, mOwnHint);
    const bool ownIndexed = ownIndex >= 0 && sPassIndex.Entry(ownIndex).mpAgent == pOwnAgent;
    if (ownIndexed)
        ownPlaced = sPassIndex.Placed(ownIndex);
    else
        ownPlaced = PlaceBox(selectables.GetBox(pOwn), WorldTransformOf(pOwnAgent));
    // Callbacks run after each test, so the own box is read anew after any of them fired.
    OwnBox own;
    Selectable* pCandidate = nullptr;
    if (sPassIndex.Gather(ownPlaced, mNear, mInside, mInsideHints, sCandidates, sWasInside))
    {
        // The entries left out are not inside now and were not before: testing them changes
        // nothing. Until a callback fires, the rest are tested in list order as the walk would;
        // nothing reads the marks after a callback (the walk below takes over). The own entry
        // (the one of pOwn) is never tested. No script runs until a callback fires, so the index
        // and the marks stay where they are until then.
        if (ownIndex >= 0)
            sCandidates[size_t(ownIndex) / 64] &= ~(uint64_t(1) << (ownIndex % 64));
        const PassEntry* entries = sPassIndex.Entries();
        const TriggerPlacedBox* placements = sPassIndex.Placements();
        const uint64_t* marks = sCandidates.data();
        const uint64_t* marksInside = sWasInside.data();
        const size_t words = sCandidates.size();
        // The last walk of the marks ended without a callback at build `tested`, every entry it
        // tested then marked inside or not as it answered, and the inside list has not changed
        // since. An entry that has not changed since that build, against an own entry that has
        // not either, gives the same answer again: the marks hold it, so it is passed over.
        const uint64_t* changed = sPassIndex.Changed();
        const uint64_t settled = ownIndexed && tested != 0 && changed[ownIndex] <= tested ? tested : 0;
        bool fired = false;
        for (size_t word = 0; word < words && !fired; ++word)
        {
            const uint64_t wasInsideBits = marksInside[word];
            for (uint64_t bits = marks[word]; bits; bits &= bits - 1)
            {
                const unsigned bit = unsigned(__builtin_ctzll(bits));
                const int32_t index = int32_t(word * 64 + bit);
                const PassEntry& entry = entries[index];
                if (entry.mpScene != pScene || !entry.mpAgent || changed[index] <= settled)
                    continue;
                const bool wasInside = (wasInsideBits >> bit) & 1u;
                const bool inside = !entry.mbHidden && TriggerPlacedBox::Overlap(ownPlaced, placements[index].Get());
                if (inside == wasInside)
                    continue;
                Selectable* pChanged = entry.mpSelectable;
                spWalkNext = sPassIndex.Next(index);
                // A callback that found no script changed nothing: the walk over the marks goes on.
                if (!ApplyChange(selectables, pChanged, inside, std::find(mInside.begin(), mInside.end(), pChanged)))
                    continue;
                // Its script deleted this trigger's agent: nothing of the trigger is left to test.
                if (sbTestingGone)
                    return;
                pCandidate = spWalkNext;
                sPassIndex.Invalidate();
                own.mBox = selectables.GetBox(pOwn);
                own.mXform = WorldTransformOf(pOwnAgent);
                fired = true;
                break;
            }
        }
        if (!fired)
        {
            if (ownIndexed)
            {
                mTestedBuild = sPassIndex.GetBuild();
                mpTestedAgent = pOwnAgent;
            }
            return;
        }
    }
    else
    {
        own.mBox = selectables.GetBox(pOwn);
        own.mXform = WorldTransformOf(pOwnAgent);
        pCandidate = selectables.GetFirst();
    }
    // The list walk, from the start or from where a callback left the walk above.
    for (; pCandidate;)
    {
        // Read before testing: a callback may add selectables (they join at the end), or
        // delete this one (ForgetAgent then moves the walk on past the ones that go).
        spWalkNext = selectables.GetNext(pCandidate);
        if (pCandidate != pOwn)
        {
            Agent* pAgent = selectables.GetAgent(pCandidate);
            if (pAgent && pAgent->GetScene() == pScene && Test(selectables, own, pCandidate))
            {
                if (sbTestingGone)
                    return;
                sPassIndex.Invalidate();
                own.mBox = selectables.GetBox(pOwn);
                own.mXform = WorldTransformOf(pOwnAgent);
            }
        }
        pCandidate = spWalkNext;
    }
}

bool Trigger::Test(TriggerSelectables& selectables, const OwnBox& own, Selectable* pCandidate)
{
    Agent* pAgent = selectables.GetAgent(pCandidate);
    if (!pAgent)
        return false;
    const auto found = std::find(mInside.begin(), mInside.end(), pCandidate);
    const bool wasInside = found != mInside.end();
    bool inside = false;
    if (!pAgent->mbHidden)
        inside = OrientedBoxesIntersect(own.mBox, own.mXform, selectables.GetBox(pCandidate), WorldTransformOf(pAgent));
    if (inside == wasInside)
        return false;
    return ApplyChange(selectables, pCandidate, inside, found);
}

bool Trigger::ApplyChange(TriggerSelectables& selectables, Selectable* pCandidate, bool inside,
                          std::vector<Selectable*>::iterator found)
{
    if (inside)
        mInside.push_back(pCandidate);
    else
        mInside.erase(found);
    return Fire(selectables, pCandidate, inside);
}

bool Trigger::Fire(TriggerSelectables& selectables, Selectable* pCandidate, bool entry)
{
    Agent* pAgent = selectables.GetAgent(pCandidate);
    Ptr<Agent> own = mpAgent;
    if (!pAgent || !own)
        return false;
    const String& name = entry ? mEnteredCallback : mExitedCallback;
    if (!name.empty())
    {
        if (!mTargetName.empty())
            return CallGlobal(name.c_str(), own.Get(), nullptr);
        return CallGlobal(name.c_str(), pAgent, own.Get());
    }
    // Most default names name no function: built on the stack when they fit.
    const String& first = pAgent->GetName();
    const String& second = own->GetName();
    const char* event = entry ? "Entered" : "Exited";
    const size_t eventLength = std::strlen(event);
    const size_t length = first.size() + eventLength + second.size();
    char buffer[160];
    if (length < sizeof(buffer))
    {
        std::memcpy(buffer, first.c_str(), first.size());
        std::memcpy(buffer + first.size(), event, eventLength);
        std::memcpy(buffer + first.size() + eventLength, second.c_str(), second.size());
        buffer[length] = 0;
        return CallGlobal(buffer, nullptr, nullptr);
    }
    String defaultName = first;
    defaultName += event;
    defaultName += second;
    return CallGlobal(defaultName.c_str(), nullptr, nullptr);
}

void Trigger::ForgetAgent(Agent* pAgent)
{
    // The inside lists change: every trigger tests everything again.
    for (Trigger* pTrigger = GetList().GetHead(); pTrigger; pTrigger = pTrigger->mpNext)
        pTrigger->mTestedBuild = 0;
    TriggerSelectables* pSelectables = spSelectables;
    if (!pAgent || !pSelectables)
        return;
    // Deleted by a callback of the pass: the walk goes on after its selectables.
    while (spWalkNext && pSelectables->GetAgent(spWalkNext) == pAgent)
        spWalkNext = pSelectables->GetNext(spWalkNext);
    Selectable* pSelectable = pSelectables->Find(pAgent);
    if (!pSelectable)
        return;
    for (Trigger* pTrigger = GetList().GetHead(); pTrigger; pTrigger = pTrigger->mpNext)
    {
        if (pTrigger->mpAgent.Get() == pAgent)
            continue;
        std::vector<Selectable*>& inside = pTrigger->mInside;
        inside.erase(std::remove(inside.begin(), inside.end(), pSelectable), inside.end());
    }
}

void Trigger::ClearAllInside()
{
    for (Trigger* pTrigger = GetList().GetHead(); pTrigger; pTrigger = pTrigger->mpNext)
    {
        pTrigger->mInside.clear();
        pTrigger->mTestedBuild = 0;
    }
}

Trigger* Trigger::Find(Agent* pAgent)
{
    if (!pAgent || !pAgent->mpNode)
        return nullptr;
    return pAgent->mpNode->GetObjData<Trigger>(Symbol());
}

void Trigger::AttachToAgent(const Ptr<Agent>& agent, const Handle<PropertySet>& moduleProps)
{
    if (!AgentUsesModule(agent, moduleProps) || !agent->mpNode)
        return;
    Trigger* pTrigger = new (std::nothrow) Trigger();
    if (!pTrigger)
        return;
    pTrigger->SetAgent(agent);
    agent->mpNode->AddObjData(pTrigger, Symbol());
}

void Trigger::WriteModuleDefaults(PropertySet& set)
{
    set.SetKeyValue(Symbol("Game Selectable"), false);
    set.SetKeyValue(Symbol("Selection Color"), Color(1.0f, 0.25f, 0.25f, 1.0f));
    set.SetKeyValue(Symbol("Extents Max"), Vector3(0.5f, 0.25f, 0.5f));
    set.SetKeyValue(Symbol("Extents Min"), Vector3(-0.5f, 0.0f, -0.5f));
    set.SetKeyValue(Key(eKey_Entered), String());
    set.SetKeyValue(Key(eKey_Exited), String());
    set.SetKeyValue(Key(eKey_Target), String());
    set.SetKeyValue(Key(eKey_Enabled), true);
}

void Trigger::SetSelectables(TriggerSelectables* pSelectables)
{
    spSelectables = pSelectables;
}

TriggerSelectables* Trigger::GetSelectables()
{
    return spSelectables;
}

void Trigger::Install()
{
    GetMetaClassDescription<Trigger>();
    Agent::Hooks hooks = Agent::GetHooks();
    hooks.mpForgetAgent = &Trigger::ForgetAgent;
    Agent::SetHooks(hooks);
}
