#pragma once
// A phoneme table ("ptable"): which animation or chore shapes the mouth for each phoneme, how
// strongly (per entry and for the whole table) and how fast. Lip sync reads it by handle. Its
// description is declared with the animated value types, which name it by handle.
#include "animation/AnimatedValueTypes.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Set.h"
#include "meta/Symbol.h"
#include "scene/AnimOrChore.h"

class Agent;
class Animation;
class PlaybackController;

class PhonemeTable
{
public:
    struct PhonemeEntry
    {
        AnimOrChore mAnimation;
        float mContributionScalar = 1.0f;
        float mTimeScalar = 1.0f;
    };

    // The empty name, scaler 1 and the twelve phonemes of a new table, each without animation.
    PhonemeTable();

    void SetAnimation(const Symbol& phoneme, const HandleBase& animation);
    void SetChore(const Symbol& phoneme, const HandleBase& chore);
    // The entry's animation length, else its chore's, else 0 (also without an entry).
    float GetPhonemeLength(const Symbol& phoneme) const;
    // Every phoneme whose animation or chore can be loaded.
    void CollectLoadablePhonemes(Set<Symbol>* pOut) const;
    // The animation that moves the agent's mouth for the phoneme under the controller: the
    // entry's animation (the controller keeps it locked), else the agent's part of the entry's
    // chore (played by a chore instance the controller owns); null when neither loads.
    Ptr<Animation> GetPhonemeAnimation(const Symbol& phoneme, const Ptr<Agent>& agent,
                                       const Ptr<PlaybackController>& controller) const;

    // The chore part of that lookup: gives the controller a chore instance of the chore and
    // answers the animation of the agent's chore agent (else of the one named "default"). Chore
    // instances live above this area, which installs it; unset, a chore entry gives null.
    using ChoreAnimationSource = Animation* (*)(void* pChore, Agent* pAgent, PlaybackController* pController);
    static void SetChoreAnimationSource(ChoreAnimationSource source);

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_SetName(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData);

    String mName;
    float mContributionScaler = 1.0f;
    Map<Symbol, PhonemeEntry> mAnimations;
};

META_DESCRIBED(PhonemeTable::PhonemeEntry);
