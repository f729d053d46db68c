#pragma once
// The "particle" resource: named property animations that move, shape and tint a particle over
// its life (each with an embedded chore and a pre-sampled block), and up to four textures.
#include <cstdint>

#include "core/String.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/MetaFwd.h"
#include "meta/Symbol.h"
#include "meta/ValueTypes.h"
#include "resources/Handle.h"

class Chore;
class MetaStream;
class R3Texture;
class ParticlePropertySamples;

class ParticleProperties
{
public:
    static constexpr int32_t kTextureSlots = 4;

    enum DataFlags : uint32_t
    {
        eData_Chore = 1,
        eData_Samples = 2,
    };

    struct AnimationParams
    {
        Vector3 mPositionMin = Vector3(0.0f, 0.0f, 0.0f);
        Vector3 mPositionMax = Vector3(0.0f, 0.0f, 0.0f);
    };

    // The sample block and the chore's cache entry belong to the resource: an animation record
    // only forgets its pointer and drops its handle.
    struct Animation
    {
        Symbol mName;
        AnimationParams mParams;
        Flags mDataFlags;
        ParticlePropertySamples* mpSamples = nullptr;
        Handle<Chore> mhChore;
    };

    ParticleProperties();
    ~ParticleProperties();
    // A copy would share textures and sample blocks and free them twice.
    ParticleProperties(const ParticleProperties&) = delete;
    ParticleProperties& operator=(const ParticleProperties&) = delete;

    R3Texture* GetTexture(int32_t index) const;
    // Index of the first animation of that name, -1 when none.
    int32_t FindAnimation(const Symbol& name) const;
    void Clear();

    // The generated cache name of an embedded chore: unique per loaded object and animation.
    String MakeEmbeddedChoreName(const Symbol& animationName) const;

    static int32_t MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                 void* pUserData);

    String mName;
    R3Texture* mpTextures[kTextureSlots] = {};
    DCArray<Animation> mAnimations;
    Flags mTextureFlags;
    int32_t mTextureCount = kTextureSlots;

private:
    Handle<Chore> RegisterEmbeddedChore(Chore* pChore, const Symbol& animationName);
};

META_DESCRIBED(ParticleProperties);
META_DESCRIBED(ParticleProperties::Animation);
META_DESCRIBED(ParticleProperties::AnimationParams);

// Requests the descriptions of the resource and its containers and handle.
void RegisterParticlePropertiesTypes();
