// The "particle" resource and its sample blocks: round trips through the engine's own
// serialiser, hostile counts, evaluation and the embedded chore registration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "chore/Chore.h"
#include "meta/Meta.h"
#include "particles/ParticleProperties.h"
#include "particles/ParticlePropertySamples.h"
#include "support/FuzzSeeds.h"
#include "support/ObjectImage.h"
#include "resources/HandleObjectInfo.h"
#include "support/ResourceScope.h"

namespace
{
// Gives the twelve floats the values base to base + 11, so no two in a sample are equal and a
// shifted or swapped component shows up in any comparison.
void FillSample(ParticlePropertySample& s, float base)
{
    for (int k = 0; k < 12; ++k)
        s.mValues[k] = base + float(k);
}

// The bytes of a block whose stored count says `count` but which holds `held` samples.
std::string SamplesImage(int32_t count, int32_t held)
{
    ParticlePropertySamples samples;
    // EXPECT and not ASSERT: the fatal gtest macros return without a value, which a function
    // returning std::string cannot do.
    EXPECT_TRUE(samples.Resize(held));
    std::string bytes = testsupport::WriteImage(&samples, GetMetaClassDescription<ParticlePropertySamples>());
    // The count is the first int32 after the stream header: patch the last written one.
    const size_t countAt = bytes.size() - size_t(held) * 48 - 4;
    // A sample is twelve floats, 48 bytes, and the count sits directly before the first one. With
    // held = 2 the samples take the last 96 bytes, so countAt is size - 100. Only these four bytes
    // change, so the image keeps the length of what it really holds. This relies on the samples
    // being the last thing written.
    std::memcpy(&bytes[countAt], &count, 4);
    return bytes;
}
} // namespace

using ParticleSamplesTest = ResourceScope;

TEST_F(ParticleSamplesTest, RoundTripKeepsEveryBit)
{
    ParticlePropertySamples samples;
    ASSERT_TRUE(samples.Resize(3));
    FillSample(samples.mpSampleData[0], 0.25f);
    FillSample(samples.mpSampleData[1], -7.5f);
    // The smallest denormal has just its lowest bit set, so flushing to zero or rounding anywhere
    // on the way would lose it.
    samples.mpSampleData[2].mValues[3] = std::numeric_limits<float>::denorm_min();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(samples.mpSampleData) % 32, 0u);

    const std::string bytes = testsupport::WriteImage(&samples, GetMetaClassDescription<ParticlePropertySamples>());
    ASSERT_FALSE(bytes.empty());
    ParticlePropertySamples back;
    ASSERT_TRUE(testsupport::ReadImage(bytes, &back, GetMetaClassDescription<ParticlePropertySamples>()));
    ASSERT_EQ(back.mSampleCount, 3);
    // Compares bytes and not floats, so the floats that Resize left in the third sample must
    // survive as well, and 0 and -0 would count as different.
    EXPECT_EQ(std::memcmp(back.mpSampleData, samples.mpSampleData, 3 * 48), 0);
}

TEST_F(ParticleSamplesTest, CountsTheBytesCannotHoldFailWithoutStorage)
{
    struct Case
    {
        int32_t stored;
        int32_t held;
        bool ok;
    };
    // The counts probe different ways to go out of range. {3, 2} asks for 144 bytes where 96 are
    // stored. 89478486 * 48 is 4294967328, which wraps to 32 in 32 bits and would then seem to fit
    // in the one held sample. The smallest int32 times 48 wraps to 0.
    const Case cases[] = {{0, 0, true}, {2, 2, true}, {3, 2, false}, {-1, 1, false}, {89478486, 1, false},
                          {std::numeric_limits<int32_t>::min(), 1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        ParticlePropertySamples back;
        const bool ok =
            testsupport::ReadImage(SamplesImage(c.stored, c.held), &back, GetMetaClassDescription<ParticlePropertySamples>());
        EXPECT_EQ(ok, c.ok);
        // A failed read must leave the block empty, count 0 and pointer null, and not half filled.
        // A stored count of 0 succeeds and has no storage either.
        EXPECT_EQ(back.mSampleCount, c.ok ? c.stored : 0);
        EXPECT_EQ(back.mpSampleData != nullptr, c.ok && c.stored > 0);
    }
}

TEST_F(ParticleSamplesTest, EvaluateBlendsNeighboursAndClamps)
{
    ParticlePropertySamples samples;
    ASSERT_TRUE(samples.Resize(2));
    FillSample(samples.mpSampleData[0], 0.0f);
    FillSample(samples.mpSampleData[1], 10.0f);
    struct Case
    {
        float time;
        float first; // expected value of float 0
    };
    // With two samples, time 0 is the first and 1 the second. At 0.25 float 0 is 0 + 0.25 * 10 =
    // 2.5, and since both samples add k, float k is 2.5 + k. Times outside 0 to 1 take the nearer
    // end, and NaN must give the first sample.
    const Case cases[] = {{0.0f, 0.0f},   {0.5f, 5.0f},  {0.25f, 2.5f},   {1.0f, 10.0f},
                          {1.5f, 10.0f},  {-3.0f, 0.0f}, {std::nanf(""), 0.0f}, {1e9f, 10.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.time);
        float out[12];
        samples.Evaluate(out, c.time);
        for (int k = 0; k < 12; ++k)
            EXPECT_FLOAT_EQ(out[k], c.first + float(k));
    }
}

TEST_F(ParticleSamplesTest, OneSampleHoldsAndEmptyBlockIsNeutral)
{
    ParticlePropertySamples one;
    ASSERT_TRUE(one.Resize(1));
    FillSample(one.mpSampleData[0], 3.0f);
    float out[12];
    one.Evaluate(out, 0.75f);
    // With a single sample there is no neighbour to blend with, so the time has no influence: the
    // last float is 3 + 11 = 14.
    EXPECT_FLOAT_EQ(out[11], 14.0f);

    ParticlePropertySamples empty;
    empty.Evaluate(out, 0.5f);
    // An empty block still writes all twelve floats, so a caller never reads uninitialised output.
    // These are fixed constants and not results of a blend, hence the exact comparison.
    const float neutral[12] = {0, 0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1};
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(out[k], neutral[k]) << k;
}

using ParticlePropertiesTest = ResourceScope;

TEST_F(ParticlePropertiesTest, DescriptionOrderAndCopyIsForbidden)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<ParticleProperties>();
    std::string names;
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
        names += std::string(m->mpName) + " ";
    // The loop puts a space after each name, hence the one at the end. Adding, renaming or
    // reordering a described member changes this string.
    EXPECT_EQ(names, "mName mTextureFlags mTextureCount mAnimations ");
    EXPECT_EQ(MetaClassDescription::FindByExtension("particle"), pDesc);
    EXPECT_NE(pDesc->GetOperation(eMetaOpSerializeFinish), nullptr);
    ParticleProperties fresh;
    EXPECT_EQ(fresh.mTextureCount, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fresh.GetTexture(i), nullptr);
    EXPECT_EQ(fresh.FindAnimation(Symbol("any")), -1);
}

TEST_F(ParticlePropertiesTest, SamplesTravelBehindTheirAnimationAndClearFreesThem)
{
    ParticleProperties props;
    props.mName = "written.particle";
    ParticleProperties::Animation plain;
    plain.mName = Symbol("smoke");
    ParticleProperties::Animation sampled;
    // Both animations carry the same name on purpose: the lookup after loading must return the
    // first of them, index 0.
    sampled.mName = Symbol("smoke");
    // The flag tells the serialiser that a sample block follows this animation. The plain
    // animation has no flag, so it must come back with a null mpSamples and an empty chore handle.
    sampled.mDataFlags.mFlags = ParticleProperties::eData_Samples;
    sampled.mParams.mPositionMax = Vector3(1.0f, 2.0f, 3.0f);
    sampled.mpSamples = new ParticlePropertySamples();
    ASSERT_TRUE(sampled.mpSamples->Resize(2));
    FillSample(sampled.mpSamples->mpSampleData[1], 4.0f);
    props.mAnimations.Add(plain);
    props.mAnimations.Add(sampled);
    // Bits at or above the texture count name no texture in the file.
    props.mTextureCount = 2;
    // These are bits 2 and 3, while a count of 2 covers just bits 0 and 1. The load must therefore
    // succeed without finding any texture.
    props.mTextureFlags.mFlags = 0x4 | 0x8;

    const std::string bytes = testsupport::WriteImage(&props, GetMetaClassDescription<ParticleProperties>());
    ASSERT_FALSE(bytes.empty());
    testsupport::WriteFuzzSeed("Particle", "samples", bytes);
    testsupport::WriteFuzzSeed("Particle", "truncated", bytes.substr(0, bytes.size() - 30));
    ParticleProperties back;
    ASSERT_TRUE(testsupport::ReadImage(bytes, &back, GetMetaClassDescription<ParticleProperties>()));
    EXPECT_EQ(back.mName, String("written.particle"));
    ASSERT_EQ(back.mAnimations.GetSize(), 2);
    EXPECT_EQ(back.FindAnimation(Symbol("smoke")), 0);
    EXPECT_EQ(back.mAnimations[0].mpSamples, nullptr);
    EXPECT_TRUE(back.mAnimations[0].mhChore.IsEmpty());
    ASSERT_NE(back.mAnimations[1].mpSamples, nullptr);
    EXPECT_EQ(back.mAnimations[1].mParams.mPositionMax.y, 2.0f);
    float out[12];
    back.mAnimations[1].mpSamples->Evaluate(out, 0.5f);
    // Sample 0 was left as Resize made it, and its first float is 0. Halfway to the 4 in sample 1
    // gives 2.
    EXPECT_FLOAT_EQ(out[0], 2.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back.GetTexture(i), nullptr);

    // The name stored in the file gives way to the name the resource was asked for, which this
    // operation receives as its argument.
    String loadName("asked.particle");
    EXPECT_EQ(Meta::PerformOperation(&back, GetMetaClassDescription<ParticleProperties>(), eMetaOp22, &loadName),
              eMetaOp_Succeed);
    EXPECT_EQ(back.mName, loadName);

    back.Clear();
    EXPECT_EQ(back.mTextureFlags.mFlags, 0u);
    EXPECT_EQ(back.mAnimations.GetSize(), 0);
    // Clear drops the flags and the animations but leaves the texture count as it was loaded.
    EXPECT_EQ(back.mTextureCount, 2);
    props.Clear();
}

TEST_F(ParticlePropertiesTest, TextureCountOutsideTheFourSlotsFailsToLoad)
{
    // 5 is the first value past the four slots, -1 lies below the range and 1000 far beyond it.
    // Writing accepts all three, as the check on the bytes shows, so the range is enforced by the
    // load.
    for (int32_t count : {5, -1, 1000})
    {
        SCOPED_TRACE(count);
        ParticleProperties props;
        props.mTextureCount = count;
        props.mTextureFlags.mFlags = 0xfffffff0u; // no texture in the four slots
        const std::string bytes = testsupport::WriteImage(&props, GetMetaClassDescription<ParticleProperties>());
        ASSERT_FALSE(bytes.empty());
        ParticleProperties back;
        EXPECT_FALSE(testsupport::ReadImage(bytes, &back, GetMetaClassDescription<ParticleProperties>()));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(back.GetTexture(i), nullptr);
    }
}

TEST_F(ParticlePropertiesTest, FlagWithoutItsPayloadFailsToWrite)
{
    ParticleProperties props;
    ParticleProperties::Animation broken;
    // The flag announces samples, but mpSamples stays as constructed. The writer must give up with
    // an empty image, since a reader would expect a block that is not there.
    broken.mDataFlags.mFlags = ParticleProperties::eData_Samples;
    props.mAnimations.Add(broken);
    EXPECT_TRUE(testsupport::WriteImage(&props, GetMetaClassDescription<ParticleProperties>()).empty());
}

TEST_F(ParticlePropertiesTest, EmbeddedChoresAreCachedUnderNamesOfTheirOwn)
{
    ParticleProperties props;
    ParticleProperties::Animation animated;
    animated.mName = Symbol("spin");
    animated.mDataFlags.mFlags = ParticleProperties::eData_Chore | ParticleProperties::eData_Samples;
    // The block has no samples, yet it counts as a payload: the loaded animation must have a block
    // of its own, and not a null pointer.
    animated.mpSamples = new ParticlePropertySamples();
    props.mAnimations.Add(animated);
    // The writer needs a chore behind the handle: cache one under a name of its own.
    auto* pChore = new Chore();
    props.mAnimations[0].mhChore =
        Handle<Chore>(mpCache->AddObject(ResourceAddress(Symbol("source.chore"), eResourceScheme_KrCache), pChore,
                                         GetMetaClassDescription<Chore>()));
    ASSERT_NE(props.mAnimations[0].mhChore.GetObject(), nullptr);
    const std::string bytes = testsupport::WriteImage(&props, GetMetaClassDescription<ParticleProperties>());
    ASSERT_FALSE(bytes.empty());
    testsupport::WriteFuzzSeed("Particle", "chore", bytes);

    ParticleProperties first;
    ParticleProperties second;
    // The same bytes are loaded twice while both objects are alive. Each load must register its
    // chore under a different name, or the second would meet the first one's entry in the cache.
    ASSERT_TRUE(testsupport::ReadImage(bytes, &first, GetMetaClassDescription<ParticleProperties>()));
    ASSERT_TRUE(testsupport::ReadImage(bytes, &second, GetMetaClassDescription<ParticleProperties>()));
    const Handle<Chore>& a = first.mAnimations[0].mhChore;
    const Handle<Chore>& b = second.mAnimations[0].mhChore;
    ASSERT_NE(a.GetObject(), nullptr);
    ASSERT_NE(b.GetObject(), nullptr);
    EXPECT_NE(a.GetObjectName(), b.GetObjectName());
    EXPECT_TRUE(a.GetHandleObjectInfo()->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    EXPECT_NE(first.mAnimations[0].mpSamples, nullptr);
    const std::string name = first.MakeEmbeddedChoreName(Symbol("spin")).c_str();
    // ".chore" is six characters long. substr throws when the start lies past the end, so this
    // also needs a name of at least that length.
    EXPECT_EQ(name.substr(name.size() - 6), ".chore");
    EXPECT_EQ(name.find(':') != std::string::npos, true);

    first.Clear();
    second.Clear();
    props.Clear();
}

TEST_F(ParticleSamplesTest, SamplesReadBackFromTheJsonDocumentTheEngineWrites)
{
    ParticlePropertySamples samples;
    ASSERT_TRUE(samples.Resize(2));
    FillSample(samples.mpSampleData[0], 1.5f);
    FillSample(samples.mpSampleData[1], -3.0f);
    const std::string text = testsupport::WriteJsonImage(&samples, GetMetaClassDescription<ParticlePropertySamples>());
    ASSERT_FALSE(text.empty());
    ParticlePropertySamples back;
    ASSERT_EQ(testsupport::ReadJsonImage(text, &back, GetMetaClassDescription<ParticlePropertySamples>()), eMetaOp_Succeed);
    ASSERT_EQ(back.mSampleCount, 2);
    EXPECT_EQ(std::memcmp(back.mpSampleData, samples.mpSampleData, 2 * 48), 0);

    // A count the document's bytes cannot hold takes no storage.
    std::string inflated = text;
    const size_t at = inflated.find(":2");
    ASSERT_NE(at, std::string::npos) << inflated;
    // 89478485 * 48 is 4294967280, 16 short of 2^32. Unlike the count in the binary test it does
    // not wrap as an unsigned 32-bit size, so the refusal has to hold for a plainly huge request
    // too.
    inflated.replace(at, 2, ":89478485");
    ParticlePropertySamples refused;
    EXPECT_EQ(testsupport::ReadJsonImage(inflated, &refused, GetMetaClassDescription<ParticlePropertySamples>()), eMetaOp_Fail);
    EXPECT_EQ(refused.mSampleCount, 0);
    EXPECT_EQ(refused.mpSampleData, nullptr);
}
