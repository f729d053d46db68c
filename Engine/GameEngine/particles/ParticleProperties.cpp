/*
 * Loads, saves and frees a particle resource whose stream holds more than its described members.
 * Those members come first, then a chore and a sample block for each animation whose flags ask for
 * them, then the textures marked in a bit mask. The flags and counts from the first step thus
 * steer the later reads, and the finish pass walks the same order again. Embedded chores live in
 * the object cache, pinned until Clear lets them go, while sample blocks and textures are held by
 * raw pointers and freed here.
 */
#include "particles/ParticleProperties.h"

#include <cinttypes>
#include <cstdio>

#include "animation/AnimationMixing.h"
#include "chore/Chore.h"
#include "meta/Meta.h"
#include "particles/ParticlePropertySamples.h"
#include "render/device/R3Texture.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/ParsedResourceAddress.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

ParticleProperties::ParticleProperties() = default;

ParticleProperties::~ParticleProperties() { Clear(); }

R3Texture* ParticleProperties::GetTexture(int32_t index) const
{
    // An index outside 0 to 3 and an empty slot both give null, so callers need a single check.
    return index >= 0 && index < kTextureSlots ? mpTextures[index] : nullptr;
}

int32_t ParticleProperties::FindAnimation(const Symbol& name) const
{
    // Names are compared by CRC alone, in array order, so the index stays valid only while
    // mAnimations is unchanged.
    for (int32_t i = 0; i < mAnimations.GetSize(); ++i)
        if (mAnimations[i].mName.GetCRC() == name.GetCRC())
            return i;
    return -1;
}

// Frees what the animation records point at before the records go, since a record does not free
// its own samples or release its chore. It can run on an empty object, and the destructor relies
// on it. mName and mTextureCount keep their values.
void ParticleProperties::Clear()
{
    for (int32_t i = 0; i < mAnimations.GetSize(); ++i)
    {
        Animation& animation = mAnimations[i];
        delete animation.mpSamples;
        animation.mpSamples = nullptr;
        if (HandleObjectInfo* pInfo = animation.mhChore.GetHandleObjectInfo())
        {
            // Takes back the pin set in RegisterEmbeddedChore before the cache is asked to release
            // the chore.
            pInfo->SetNonPurgeable(false);
            if (ObjectCache* pCache = ObjectCache::Get())
                pCache->ReleaseHandle(animation.mhChore);
        }
    }
    for (R3Texture*& pTexture : mpTextures)
    {
        // The slot is emptied before the texture is destroyed, so the member does not point at a
        // dying object.
        R3Texture* pTaken = pTexture;
        pTexture = nullptr;
        R3RenderResource::Destroy(pTaken);
    }
    // The mask must go together with the slots: a set bit over a null slot makes both serialize
    // passes fail.
    mTextureFlags.mFlags = 0;
    for (int32_t i = 0; i < mAnimations.GetSize(); ++i)
        mAnimations[i].mhChore.Clear();
    mAnimations.Clear();
}

String ParticleProperties::MakeEmbeddedChoreName(const Symbol& animationName) const
{
    // The address is printed in decimal, then the name's CRC: an object at 0x1000 with CRC 255
    // gives "4096:255.chore". Two 64-bit numbers take at most 20 digits each, so with the colon
    // and the terminator 42 characters are the most needed.
    char text[64];
    std::snprintf(text, sizeof(text), "%" PRIu64 ":%llu", uint64_t(reinterpret_cast<uintptr_t>(this)),
                  static_cast<unsigned long long>(animationName.GetCRC()));
    return String(text) + ".chore";
}

// Puts a freshly read chore into the cache and returns a handle to it. An empty handle means the
// chore was not taken, and the caller still has to delete it.
Handle<Chore> ParticleProperties::RegisterEmbeddedChore(Chore* pChore, const Symbol& animationName)
{
    ObjectCache* pCache = ObjectCache::Get();
    if (!pCache)
        return Handle<Chore>();
    const String name = MakeEmbeddedChoreName(animationName);
    const ResourceAddress address = ParseResourceAddress(name.c_str(), eResourceScheme_KrCache);
    Handle<Chore> handle(pCache->AddObject(address, pChore, GetMetaClassDescription<Chore>()));
    // The name is generated and the chore's data sits inside this resource's stream, so a purged
    // chore could not be loaded again by its name. The pin keeps it until Clear.
    if (HandleObjectInfo* pInfo = handle.GetHandleObjectInfo())
        pInfo->SetNonPurgeable(true);
    return handle;
}

int32_t ParticleProperties::MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                  void* pUserData)
{
    // The new name arrives as a String in pUserData. When either pointer is null nothing changes,
    // and the operation still reports success.
    if (pObj && pUserData)
        static_cast<ParticleProperties*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

int32_t ParticleProperties::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc,
                                                    MetaMemberDescription* pMember, void* pUserData)
{
    auto& self = *static_cast<ParticleProperties*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    const bool reading = stream.IsRead();
    // The default pass handles the described members only. When reading, it fills mTextureCount,
    // mTextureFlags and mAnimations, which decide what is expected in the stream from here on.
    int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    // There are four slots: a file naming any other count is broken.
    if (reading && (self.mTextureCount < 0 || self.mTextureCount > kTextureSlots))
        return eMetaOp_Fail;
    // Only reading stops here. When writing, a failure is kept in result and the remaining parts
    // are still written.
    if (reading && result == eMetaOp_Fail)
        return eMetaOp_Fail;

    MetaClassDescription* pChoreDesc = GetMetaClassDescription<Chore>();
    MetaClassDescription* pSamplesDesc = GetMetaClassDescription<ParticlePropertySamples>();
    for (int32_t i = 0; i < self.mAnimations.GetSize(); ++i)
    {
        Animation& animation = self.mAnimations[i];
        if (animation.mDataFlags.mFlags & eData_Chore)
        {
            if (reading)
            {
                // The chore belongs to this function until registration succeeds, so both failure
                // branches delete it through the description that made it.
                auto* pChore = static_cast<Chore*>(pChoreDesc->New());
                if (!pChore || Meta::PerformSerialize(pChore, pChoreDesc, nullptr, stream) == eMetaOp_Fail)
                {
                    if (pChore)
                        pChoreDesc->Delete(pChore);
                    result = eMetaOp_Fail;
                }
                else
                {
                    animation.mhChore = self.RegisterEmbeddedChore(pChore, animation.mName);
                    if (animation.mhChore.IsEmpty())
                    {
                        pChoreDesc->Delete(pChore);
                        result = eMetaOp_Fail;
                    }
                }
            }
            else
            {
                // When writing, a chore flag without a chore object is a failure, because a reader
                // would expect the block that the flag announces.
                Chore* pChore = animation.mhChore.GetObject();
                if (!pChore || Meta::PerformSerialize(pChore, pChoreDesc, nullptr, stream) == eMetaOp_Fail)
                    result = eMetaOp_Fail;
            }
        }
        if (animation.mDataFlags.mFlags & eData_Samples)
        {
            if (reading)
                animation.mpSamples = new ParticlePropertySamples();
            // A flag without its block would leave the file unreadable.
            if (!animation.mpSamples ||
                Meta::PerformSerialize(animation.mpSamples, pSamplesDesc, nullptr, stream) == eMetaOp_Fail)
                result = eMetaOp_Fail;
        }
        if (reading && result == eMetaOp_Fail)
            return result; // what follows would be read from the wrong place
    }

    MetaClassDescription* pTextureDesc = GetMetaClassDescription<R3Texture>();
    // When reading, the count was already checked to be 0 to 4. When writing it was not, so the
    // upper bound keeps the loop inside the array.
    const int32_t slots = self.mTextureCount < kTextureSlots ? self.mTextureCount : kTextureSlots;
    for (int32_t slot = 0; slot < slots; ++slot)
    {
        // A slot with a clear bit takes no room in the stream. With a mask of 5 (binary 101) and a
        // count of 4, slots 0 and 2 are handled and 1 and 3 skipped; with a count of 2, only slot
        // 0 is.
        if (!(self.mTextureFlags.mFlags & (1u << slot)))
            continue;
        // A texture already in the slot is read into again; replacing the pointer would lose the
        // old object.
        if (reading && !self.mpTextures[slot])
            self.mpTextures[slot] = new R3Texture();
        if (!self.mpTextures[slot] ||
            Meta::PerformSerialize(self.mpTextures[slot], pTextureDesc, nullptr, stream) == eMetaOp_Fail)
        {
            result = eMetaOp_Fail;
            // Without this texture's full data the position of the next one is unknown, so reading
            // ends. Writing goes on and reports the failure at the end.
            if (reading)
                return result;
        }
    }
    return result;
}

// Passes the finish step on to the parts that the default pass does not know, using the same flags
// and mask as MetaOperation_Serialize. A flagged part that is missing counts as a failure.
int32_t ParticleProperties::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc,
                                                          MetaMemberDescription* pMember, void* pUserData)
{
    auto& self = *static_cast<ParticleProperties*>(pObj);
    bool ok = Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData) == eMetaOp_Succeed;
    MetaClassDescription* pChoreDesc = GetMetaClassDescription<Chore>();
    MetaClassDescription* pSamplesDesc = GetMetaClassDescription<ParticlePropertySamples>();
    for (int32_t i = 0; i < self.mAnimations.GetSize(); ++i)
    {
        Animation& animation = self.mAnimations[i];
        if (animation.mDataFlags.mFlags & eData_Chore)
        {
            Chore* pChore = animation.mhChore.GetObject();
            // ok stands last so that the finish call still runs after an earlier failure. If ok is
            // already false and this chore succeeds, the result is true && true && false: the
            // chore is finished and the failure is kept.
            ok = pChore && Meta::PerformSerializeFinish(pChore, pChoreDesc, nullptr, pUserData) == eMetaOp_Succeed && ok;
        }
        if (animation.mDataFlags.mFlags & eData_Samples)
            ok = animation.mpSamples &&
                 Meta::PerformSerializeFinish(animation.mpSamples, pSamplesDesc, nullptr, pUserData) == eMetaOp_Succeed &&
                 ok;
    }
    MetaClassDescription* pTextureDesc = GetMetaClassDescription<R3Texture>();
    const int32_t count = self.mTextureCount < kTextureSlots ? self.mTextureCount : kTextureSlots;
    for (int32_t slot = 0; slot < count; ++slot)
        if (self.mTextureFlags.mFlags & (1u << slot))
            ok = self.mpTextures[slot] &&
                 Meta::PerformSerializeFinish(self.mpTextures[slot], pTextureDesc, nullptr, pUserData) == eMetaOp_Succeed &&
                 ok;
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

META_DESCRIBE(ParticleProperties::AnimationParams)
{
    b.Name("ParticleProperties::AnimationParams");
    b.Member("mPositionMin", &ParticleProperties::AnimationParams::mPositionMin);
    b.Member("mPositionMax", &ParticleProperties::AnimationParams::mPositionMax);
}

// mpSamples and mhChore are not described, so the default pass leaves them out and
// MetaOperation_Serialize handles them by mDataFlags. A new member that needs saving must be
// listed here or handled there.
META_DESCRIBE(ParticleProperties::Animation)
{
    b.Name("ParticleProperties::Animation");
    b.Member("mName", &ParticleProperties::Animation::mName);
    b.Member("mParams", &ParticleProperties::Animation::mParams);
    b.Member("mDataFlags", &ParticleProperties::Animation::mDataFlags);
}

META_DESCRIBE(ParticleProperties)
{
    b.Name("ParticleProperties");
    b.Extension("particle");
    b.Member("mName", &ParticleProperties::mName);
    b.Member("mTextureFlags", &ParticleProperties::mTextureFlags);
    b.Member("mTextureCount", &ParticleProperties::mTextureCount);
    b.Member("mAnimations", &ParticleProperties::mAnimations);
    // These handlers take the place of the default ones for this type; the two serialize handlers
    // call the default themselves before their own work.
    b.Operation(eMetaOp22, &ParticleProperties::MetaOperation_SetName);
    b.Operation(eMetaOpSerialize, &ParticleProperties::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &ParticleProperties::MetaOperation_SerializeFinish);
}

// Runs once at installation and again as a game type registration, so everything in it must bear
// being repeated.
void RegisterParticlePropertiesTypes()
{
    GetMetaClassDescription<ParticleProperties>();
    GetMetaClassDescription<ParticlePropertySamples>();
    GetMetaClassDescription<DCArray<ParticleProperties::Animation>>();
    AnimationMixing::RegisterHandleMixer<ParticleProperties>();
}
