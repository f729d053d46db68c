/*
 * Maps phoneme symbols to an animation or a chore with scalars, and hands out what to play for a
 * phoneme. Lookups prefer the animation and turn to the chore only when the animation handle
 * yields no object; a chore becomes an animation through a replaceable source function. The static
 * operations hook the table into serialisation, naming and loading of the resources its entries
 * refer to.
 */
#include "animation/PhonemeTable.h"

#include "core/Seams.h"
#include "animation/Animation.h"
#include "animation/PlaybackController.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "scene/Agent.h"

namespace
{
// While this is null, an entry that has only a chore yields no animation.
PhonemeTable::ChoreAnimationSource sChoreAnimationSource = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sPhonemeTableSeams("PhonemeTable", {
    SEAM_VARIABLE("SetChoreAnimationSource", sChoreAnimationSource),
});
} // namespace

META_DESCRIBE(PhonemeTable::PhonemeEntry)
{
    b.Name("PhonemeTable::PhonemeEntry");
    b.Member("mAnimation", &PhonemeTable::PhonemeEntry::mAnimation);
    b.Member("mContributionScalar", &PhonemeTable::PhonemeEntry::mContributionScalar);
    b.Member("mTimeScalar", &PhonemeTable::PhonemeEntry::mTimeScalar);
}

META_DESCRIBE(PhonemeTable)
{
    b.Name("PhonemeTable");
    b.Extension("ptable");
    b.Operation(eMetaOpSerialize, &PhonemeTable::MetaOperation_Serialize);
    b.Operation(eMetaOp22, &PhonemeTable::MetaOperation_SetName);
    b.Operation(eMetaOpLoadDependentResources, &PhonemeTable::MetaOperation_LoadDependentResources);
    b.Operation(eMetaOp54, &PhonemeTable::MetaOperation_Operation54);
    b.Member("mName", &PhonemeTable::mName, 0x20);
    b.Member("mContributionScaler", &PhonemeTable::mContributionScaler);
    b.Member("mAnimations", &PhonemeTable::mAnimations);
}

// A new table starts with empty entries under these twelve keys. "Default" is an ordinary key
// here: the lookups below do not fall back to it.
PhonemeTable::PhonemeTable()
{
    for (const char* phoneme : {"AA", "EE", "I", "O", "U", "MM", "FV", "TH", "LL", "NN", "SH", "Default"})
        mAnimations[Symbol(phoneme)] = PhonemeEntry();
}

// Indexing creates the entry when the phoneme is new, so setting is also how a table gains further
// phonemes.
void PhonemeTable::SetAnimation(const Symbol& phoneme, const HandleBase& animation)
{
    mAnimations[phoneme].mAnimation.SetAnimation(animation);
}

void PhonemeTable::SetChore(const Symbol& phoneme, const HandleBase& chore)
{
    mAnimations[phoneme].mAnimation.SetChore(chore);
}

// Uses find rather than indexing, so asking for an unknown phoneme returns 0 and leaves the table
// unchanged.
float PhonemeTable::GetPhonemeLength(const Symbol& phoneme) const
{
    const auto it = mAnimations.find(phoneme);
    return it == mAnimations.end() ? 0.0f : it->second.mAnimation.GetLength();
}

// Adds to the set without clearing it, so results from several tables can be gathered in one; a
// null set is ignored.
void PhonemeTable::CollectLoadablePhonemes(Set<Symbol>* pOut) const
{
    if (!pOut)
        return;
    for (const auto& entry : mAnimations)
        if (entry.second.mAnimation.EnsureLoaded())
            pOut->insert(entry.first);
}

void PhonemeTable::SetChoreAnimationSource(ChoreAnimationSource source)
{
    sChoreAnimationSource = source;
}

// Null means that the phoneme is unknown, that neither handle gives an object, or that a chore was
// found without a source or controller to convert it.
Ptr<Animation> PhonemeTable::GetPhonemeAnimation(const Symbol& phoneme, const Ptr<Agent>& agent,
                                                 const Ptr<PlaybackController>& controller) const
{
    const auto it = mAnimations.find(phoneme);
    if (it == mAnimations.end())
        return nullptr;
    const AnimOrChore& value = it->second.mAnimation;
    if (void* pAnimation = value.mhAnim.GetObject())
    {
        // The lock is placed on the caller's controller, so a call without one still gets the
        // animation but registers no lock for it.
        if (controller)
            controller->AddResourceLock(value.mhAnim.GetHandleObjectInfo());
        return Ptr<Animation>(static_cast<Animation*>(pAnimation));
    }
    if (void* pChore = value.mhChore.GetObject())
        if (sChoreAnimationSource && controller)
            return Ptr<Animation>(sChoreAnimationSource(pChore, agent.Get(), controller.Get()));
    return nullptr;
}

// Runs the default serialisation and narrows its result to success or failure, so callers cannot
// tell running out of memory from other errors.
int32_t PhonemeTable::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                              void* pUserData)
{
    MetaOperation serialize = Meta::GetDefaultOperation(eMetaOpSerialize);
    const int32_t result = serialize ? serialize(pObj, pDesc, pMember, pUserData) : eMetaOp_Fail;
    return result == eMetaOp_Succeed ? eMetaOp_Succeed : eMetaOp_Fail;
}

// After a load: the table takes the name it was loaded under.
int32_t PhonemeTable::MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The user data must point to a String; null keeps the present name.
    if (pUserData)
        static_cast<PhonemeTable*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

// Reports success even when a handle gives no object, so a missing animation or chore does not
// fail the load of the table.
int32_t PhonemeTable::MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    for (const auto& entry : static_cast<PhonemeTable*>(pObj)->mAnimations)
    {
        // The animation when it loads, else the chore.
        const AnimOrChore& value = entry.second.mAnimation;
        if (!value.mhAnim.IsEmpty() && value.mhAnim.GetObject())
            continue;
        // The object is fetched for the effect of the call alone; the pointer is dropped.
        if (!value.mhChore.IsEmpty())
            (void)value.mhChore.GetObject();
    }
    return eMetaOp_Succeed;
}

// The user data is read as a float, with 0 standing in for null, and passed to each entry; the
// entries' own results are ignored.
int32_t PhonemeTable::MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    for (const auto& entry : static_cast<PhonemeTable*>(pObj)->mAnimations)
        (void)entry.second.mAnimation.Operation54(pUserData ? *static_cast<const float*>(pUserData) : 0.0f);
    return eMetaOp_Succeed;
}
