/*
 * Keeps the record of which lights act on a lit object for one light group, and how long each has
 * been settled. AssignLights and AssignSecondaryLights refill the slots and the two
 * spherical-harmonic lists while carrying over the state of lights already held;
 * AdvanceTransitions then counts each record down until it is baked, and MarkLightChanged turns
 * that back. An instance has at most one group, and its group place and parameter buffers have a
 * single owner: copying moves them through TakeOver, and the destructor gives up what is left.
 */
#include "scene/LightGroupInstance.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include "meta/Meta.h"
#include "scene/SceneLights.h"

namespace
{
// A function-local static is built on first use, so an instance created during static
// initialisation elsewhere still finds the name ready.
const Symbol& DefaultGroupName()
{
    static const Symbol sName("default");
    return sName;
}

// The corners are inside out, minimum above maximum, so that the first point or box merged in by
// minimum and maximum sets both of them.
BoundingBox EmptyBox()
{
    return BoundingBox(Vector3(FLT_MAX, FLT_MAX, FLT_MAX), Vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
}

// Takes entries out of a list that is replaced afterwards: for each light the first entry of it
// not taken yet, as removing every taken entry would leave it. The list is left as it is; lights
// mostly come in last time's order, so each search starts after the leading taken entries.
class EntryTaker
{
public:
    explicit EntryTaker(const DCArray<LightGroupInstance::SHLightEntry>& list) : mList(list)
    {
        // The marks are shared by all takers on a thread to save the allocation, so only one taker
        // may be in use at a time: a second one would overwrite the first one's marks.
        thread_local std::vector<char> sTaken;
        sTaken.assign(size_t(list.GetSize()), 0);
        mpTaken = sTaken.data();
    }

    // False when the light has no entry left.
    bool Take(LightInstance* light, LightGroupInstance::SHLightEntry& out)
    {
        for (int32_t i = mFirst; i < mList.GetSize(); ++i)
            if (!mpTaken[i] && mList[i].mpLight == light)
            {
                out = mList[i];
                mpTaken[i] = 1;
                // Moves past entries at the front that are taken. For A, B, C, taking A then B
                // moves the start to 2; taking C first leaves it at 0, and C is skipped by its
                // mark.
                while (mFirst < mList.GetSize() && mpTaken[mFirst])
                    ++mFirst;
                return true;
            }
        return false;
    }

private:
    const DCArray<LightGroupInstance::SHLightEntry>& mList;
    char* mpTaken = nullptr;
    int32_t mFirst = 0;
};
} // namespace

LightGroupInstance::LightGroupInstance() : mGroupName(DefaultGroupName()), mBoundingBox(EmptyBox()) {}

// The list link starts fresh and is not copied, as are the group and the buffers, which TakeOver
// moves in the body. The source is therefore changed despite the const.
LightGroupInstance::LightGroupInstance(const LightGroupInstance& other)
    : ListNode<LightGroupInstance, 0>(), mLightmapFeatures(other.mLightmapFeatures), mFeatures(other.mFeatures),
      mSHLights(other.mSHLights), mSecondarySHLights(other.mSecondarySHLights),
      mGroupName(other.mGroupName), mBoundingSphere(other.mBoundingSphere), mBoundingBox(other.mBoundingBox),
      mRenderMask(other.mRenderMask), mbChanged(other.mbChanged), mbNeedsUpdate(other.mbNeedsUpdate), mState(other.mState),
      mbLightsChanged(other.mbLightsChanged), mbToonOrdering(other.mbToonOrdering)
{
    std::copy(std::begin(other.mLights), std::end(other.mLights), mLights);
    std::copy(std::begin(other.mpExtraLights), std::end(other.mpExtraLights), mpExtraLights);
    std::copy(std::begin(other.mEvaluationFlags), std::end(other.mEvaluationFlags), mEvaluationFlags);
    std::copy(std::begin(other.mMaterialFlags), std::end(other.mMaterialFlags), mMaterialFlags);
    TakeOver(const_cast<LightGroupInstance&>(other));
}

LightGroupInstance& LightGroupInstance::operator=(const LightGroupInstance& other)
{
    // Without this, assigning an instance to itself would leave its group and destroy its own
    // buffers.
    if (this == &other)
        return *this;
    // What this instance owned goes first: its group place and its buffers.
    Unbind();
    if (const SceneRenderHooks& hooks = GetSceneRenderHooks(); hooks.mpDestroyParameterBuffer)
    {
        hooks.mpDestroyParameterBuffer(mpParameterBuffer);
        hooks.mpDestroyParameterBuffer(mpLightmapParameterBuffer);
    }
    mpParameterBuffer = mpLightmapParameterBuffer = nullptr;
    mLightmapFeatures = other.mLightmapFeatures;
    mFeatures = other.mFeatures;
    std::copy(std::begin(other.mLights), std::end(other.mLights), mLights);
    mSHLights = other.mSHLights;
    mSecondarySHLights = other.mSecondarySHLights;
    std::copy(std::begin(other.mpExtraLights), std::end(other.mpExtraLights), mpExtraLights);
    mGroupName = other.mGroupName;
    mBoundingSphere = other.mBoundingSphere;
    mBoundingBox = other.mBoundingBox;
    mRenderMask = other.mRenderMask;
    mbChanged = other.mbChanged;
    mbNeedsUpdate = other.mbNeedsUpdate;
    std::copy(std::begin(other.mEvaluationFlags), std::end(other.mEvaluationFlags), mEvaluationFlags);
    std::copy(std::begin(other.mMaterialFlags), std::end(other.mMaterialFlags), mMaterialFlags);
    mState = other.mState;
    mbLightsChanged = other.mbLightsChanged;
    mbToonOrdering = other.mbToonOrdering;
    // Comes last, when this instance has no group and no buffers of its own; TakeOver overwrites
    // those pointers without releasing anything.
    TakeOver(const_cast<LightGroupInstance&>(other));
    return *this;
}

// An instance that was copied from has neither group nor buffers left, so its end does not disturb
// the copy that took them over.
LightGroupInstance::~LightGroupInstance()
{
    Unbind();
    if (const SceneRenderHooks& hooks = GetSceneRenderHooks(); hooks.mpDestroyParameterBuffer)
    {
        hooks.mpDestroyParameterBuffer(mpParameterBuffer);
        hooks.mpDestroyParameterBuffer(mpLightmapParameterBuffer);
    }
    mpParameterBuffer = mpLightmapParameterBuffer = nullptr;
}

void LightGroupInstance::TakeOver(LightGroupInstance& from)
{
    mpParameterBuffer = from.mpParameterBuffer;
    mpLightmapParameterBuffer = from.mpLightmapParameterBuffer;
    from.mpParameterBuffer = from.mpLightmapParameterBuffer = nullptr;
    // The source's place in its group's list becomes this instance's.
    if (LightGroup* group = from.mpLightGroup)
    {
        // Swaps the entry in place instead of removing and adding, so the group's list keeps its
        // order and the lights just copied are not reset.
        group->ReplaceInstance(&from, this);
        mpLightGroup = group;
        from.mpLightGroup = nullptr;
    }
}

// Setting the group already followed is not a no-op: the instance leaves, is reset and joins
// again, losing its transitions. An instance that had no group is not reset.
void LightGroupInstance::SetLightGroup(LightGroup* group)
{
    Unbind();
    mpLightGroup = group;
    if (group)
        group->AddInstance(this);
}

void LightGroupInstance::Unbind()
{
    if (!mpLightGroup)
        return;
    mpLightGroup->RemoveInstance(this);
    mpLightGroup = nullptr;
    Reset();
}

void LightGroupInstance::Reset()
{
    for (LightSlot& slot : mLights)
        slot = LightSlot();
    mSHLights.mSize = 0;
    mSecondarySHLights.mSize = 0;
    std::fill(std::begin(mpExtraLights), std::end(mpExtraLights), nullptr);
    mbNeedsUpdate = true;
}

void LightGroupInstance::MarkLightChanged(LightInstance* light)
{
    // Set even when no record holds the light, because a changed light may now be strong enough to
    // enter.
    mbNeedsUpdate = true;
    // A changed light's record is no longer baked and waits a while before it could be again.
    auto touch = [&](float& timer, bool& baked) {
        // Only ever lengthens the wait: 2.0 goes up to 5.0, and so does a baked record's 0.
        timer = std::max(timer, kChangedTransition);
        if (baked)
        {
            baked = false;
            mbLightsChanged = true;
        }
    };
    for (LightSlot& slot : mLights)
        if (slot.mpLight && (!light || slot.mpLight == light))
        {
            // With a given light the search ends at its first record, slots before lists; with
            // null it runs through all of them.
            touch(slot.mTransition, slot.mbTransitionFinished);
            if (light)
                return;
        }
    for (DCArray<SHLightEntry>* list : {&mSHLights, &mSecondarySHLights})
        for (SHLightEntry& entry : *list)
            if (entry.mpLight && (!light || entry.mpLight == light))
            {
                touch(entry.mTransition, entry.mbTransitionFinished);
                if (light)
                    return;
            }
}

bool LightGroupInstance::HasBakedEntry() const
{
    for (const LightSlot& slot : mLights)
        if (slot.mbTransitionFinished)
            return true;
    for (const DCArray<SHLightEntry>* list : {&mSHLights, &mSecondarySHLights})
        for (const SHLightEntry& entry : *list)
            if (entry.mbTransitionFinished)
                return true;
    return false;
}

void LightGroupInstance::AssignLights(const Candidate* candidates, int32_t count)
{
    // The four heaviest above the threshold, heaviest first (equal weights keep their order).
    int32_t order[4] = {-1, -1, -1, -1};
    int32_t taken = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // Written as a negated comparison so that a NaN weight is turned away too.
        if (!(candidates[i].mWeight > 1e-6f))
            continue;
        int32_t at = taken;
        // The strict comparison stops behind an equal weight. Weights 0.2, 0.9, 0.5, 0.9, 0.3 end
        // up as candidates 1, 3, 2, 4; candidate 0 is pushed out and goes to the spherical
        // harmonics.
        while (at > 0 && candidates[order[at - 1]].mWeight < candidates[i].mWeight)
            --at;
        if (at >= 4)
            continue;
        for (int32_t k = std::min(taken, 3); k > at; --k)
            order[k] = order[k - 1];
        order[at] = i;
        taken = std::min(taken + 1, 4);
    }
    // A copy is needed because a light can change slots, and writing slot 0 may overwrite the
    // state that slot 2 is about to ask for.
    LightSlot previous[4];
    std::copy(std::begin(mLights), std::end(mLights), previous);
    for (int32_t s = 0; s < 4; ++s)
    {
        LightSlot slot;
        if (order[s] >= 0)
        {
            const Candidate& c = candidates[order[s]];
            slot.mpLight = c.mpLight;
            slot.mTransition = kEnterTransition;
            for (LightSlot& old : previous)
                if (old.mpLight && old.mpLight == c.mpLight)
                {
                    slot = old;
                    // Emptied once used, so a light offered twice does not pass its old state on
                    // twice.
                    old = LightSlot();
                    break;
                }
            // Follows the search, since taking over the old slot brings its old weight along. The
            // cap at 1 comes after the ranking, which uses the full weights.
            slot.mWeight = std::min(c.mWeight, 1.0f);
        }
        mLights[s] = slot;
    }
    // The rest fold into spherical-harmonic lighting, keeping their entries' transitions. The
    // scratch list keeps its storage, so a steady evaluation allocates nothing.
    thread_local DCArray<SHLightEntry> next;
    next.mSize = 0;
    EntryTaker taker(mSHLights);
    for (int32_t i = 0; i < count; ++i)
    {
        bool inSlot = false;
        for (int32_t s = 0; s < 4; ++s)
            inSlot = inSlot || order[s] == i;
        // Candidates below the weight threshold are not in a slot and so land in this list as
        // well.
        if (inSlot || !candidates[i].mpLight)
            continue;
        SHLightEntry entry;
        // Only the list's own entries are searched: a light that drops out of a slot starts again
        // at kEnterTransition.
        if (!taker.Take(candidates[i].mpLight, entry))
            entry = SHLightEntry{candidates[i].mpLight, kEnterTransition, false};
        next.Add(entry);
    }
    // The scratch list takes the old storage for the next object.
    mSHLights.Swap(next);
}

// Keeps the given order and applies no weight or limit; every light passed gets an entry.
void LightGroupInstance::AssignSecondaryLights(LightInstance* const* lights, int32_t count)
{
    thread_local DCArray<SHLightEntry> next;
    next.mSize = 0;
    EntryTaker taker(mSecondarySHLights);
    for (int32_t i = 0; i < count; ++i)
    {
        SHLightEntry entry;
        if (!taker.Take(lights[i], entry))
            entry = SHLightEntry{lights[i], kEnterTransition, false};
        next.Add(entry);
    }
    mSecondarySHLights.Swap(next);
}

void LightGroupInstance::AdvanceTransitions(float frameTime)
{
    auto run = [&](float& transition, bool& finished) {
        // A baked record is left alone, so mbChanged is raised once when it finishes and not on
        // every later frame.
        if (finished)
            return;
        // Stops at zero when the frame is longer than the time left. From 2.0, with frames of 0.5,
        // the record is finished on the fourth call.
        transition = std::max(transition - frameTime, 0.0f);
        if (transition < 1e-6f)
        {
            finished = true;
            mbChanged = true;
        }
    };
    // Empty slots are skipped: their transition is 0, so they would finish at once and
    // HasBakedEntry would report a light that is not there.
    for (LightSlot& slot : mLights)
        if (slot.mpLight)
            run(slot.mTransition, slot.mbTransitionFinished);
    for (SHLightEntry& entry : mSHLights)
        run(entry.mTransition, entry.mbTransitionFinished);
    for (SHLightEntry& entry : mSecondarySHLights)
        run(entry.mTransition, entry.mbTransitionFinished);
}

// Registers the type by name alone; no members are described.
META_DESCRIBE(LightGroupInstance)
{
    b.Name("LightGroupInstance");
}

META_DESCRIBE(LightGroupInstance::SHLightEntry)
{
    b.Name("LightGroupInstance::SHLightEntry");
}
