/*
 * Registers the stored members of two bank records under their names; the first record's
 * last-played indices are left out as run state.
 */
#include "animation/FootstepBanks.h"

META_DESCRIBE(FootSteps::FootstepBank)
{
    using B = FootSteps::FootstepBank;
    b.Name("FootSteps::FootstepBank");
    b.Member("mSounds", &B::mSounds);
    b.Member("mMaterialFootsteps", &B::mMaterialFootsteps);
}

META_DESCRIBE(Footsteps2::FootstepBank)
{
    using B = Footsteps2::FootstepBank;
    b.Name("Footsteps2::FootstepBank");
    b.Member("mEventName", &B::mEventName);
    b.Member("mMaterialMap", &B::mMaterialMap);
}
