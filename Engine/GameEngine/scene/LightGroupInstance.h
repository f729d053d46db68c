#pragma once
// What a lit object keeps per light group it uses: the lights chosen for it (four strongest in
// slots with their transitions, the rest as spherical-harmonic entries), its bounds and the
// parameter buffers its triangle sets read the lighting from. The evaluation that fills it each
// frame belongs to the lights; these are the records and their bookkeeping.
#include <cstdint>

#include "core/BoundingBox.h"
#include "core/ListNode.h"
#include "core/Sphere.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"

class LightGroup;
class LightInstance;
class R3EffectParameterBuffer;

class LightGroupInstance : public ListNode<LightGroupInstance, 0>
{
public:
    // Transition time of a light entering a slot or a spherical-harmonic list.
    static constexpr float kEnterTransition = 2.0f;
    // A changed light's record waits at least this long.
    static constexpr float kChangedTransition = 5.0f;

    struct LightSlot
    {
        LightInstance* mpLight = nullptr;
        float mWeight = 0.0f;
        float mTransition = 0.0f;
        bool mbTransitionFinished = false;
    };

    struct SHLightEntry
    {
        LightInstance* mpLight = nullptr;
        float mTransition = 0.0f;
        bool mbTransitionFinished = false;
    };

    // A light the evaluation offers this frame, with its weight.
    struct Candidate
    {
        LightInstance* mpLight;
        float mWeight;
    };

    LightGroupInstance();
    // A copy takes the group membership and the parameter buffers over from its source (arrays
    // move their elements by copy; a list link or a buffer must never have two owners).
    LightGroupInstance(const LightGroupInstance& other);
    LightGroupInstance& operator=(const LightGroupInstance& other);
    virtual ~LightGroupInstance();

    // Leaves the group followed so far (reset), then follows the given one (null: none).
    void SetLightGroup(LightGroup* group);
    // Leaves the group followed, if any, and resets.
    void Unbind();
    // Empties the slots and both lists (storage kept), forgets the extra lights, asks for an update.
    void Reset();
    // A light of the group changed (null: all of them): the next evaluation redoes this
    // instance, and the light's record (the first that holds it) is unbaked.
    void MarkLightChanged(LightInstance* light);
    // Whether any slot or list entry is baked (left to the per-vertex lighting).
    bool HasBakedEntry() const;
    // Fills the slots with the four heaviest candidates above 1e-6 (a light keeps its slot state
    // and its transition; a newcomer starts at kEnterTransition) and the rest into the main
    // spherical-harmonic list, carrying over the entries of lights already there.
    void AssignLights(const Candidate* candidates, int32_t count);
    // Lights of the further kinds, always folded into the second spherical-harmonic list.
    void AssignSecondaryLights(LightInstance* const* lights, int32_t count);
    // Runs every transition down by the frame time; one that ends sets mbChanged.
    void AdvanceTransitions(float frameTime);

    R3EffectParameterBuffer* mpParameterBuffer = nullptr;
    R3EffectParameterBuffer* mpLightmapParameterBuffer = nullptr;
    // The effect features each block's lighting needs (diffuse, specular, SH, rim): building a
    // block only adds to its word, so a feature once needed stays for the instance's life.
    uint32_t mLightmapFeatures = 0;
    uint32_t mFeatures = 0;
    LightSlot mLights[4];
    DCArray<SHLightEntry> mSHLights;
    DCArray<SHLightEntry> mSecondarySHLights;
    LightInstance* mpExtraLights[3] = {};
    LightGroup* mpLightGroup = nullptr;
    Symbol mGroupName;
    Sphere mBoundingSphere;
    BoundingBox mBoundingBox;
    int32_t mRenderMask = 0;
    bool mbChanged = false;
    bool mbNeedsUpdate = true;
    bool mEvaluationFlags[4] = {};
    // What the mesh and the evaluation of the lights add: the material flags of the textures lit
    // by this group, the dirty bits its triangle sets take over, whether a baked light changed,
    // and toon ordering.
    bool mMaterialFlags[6] = {};
    uint32_t mState = 0xFF;
    // Starts set so that a new instance's baked vertex lighting is made once.
    bool mbLightsChanged = true;
    bool mbToonOrdering = false;

private:
    void TakeOver(LightGroupInstance& from);
};

META_DESCRIBED(LightGroupInstance);
META_DESCRIBED(LightGroupInstance::SHLightEntry);
