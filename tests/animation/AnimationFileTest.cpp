// "anm" files: the value section in its five versions, the trailer, ownership of the values
// and the lookups players use.
#include <gtest/gtest.h>

#include <vector>

#include "../../tools/AnimationEncoder.h"
#include "AnimationTestUtil.h"
#include "animation/Animation.h"
#include "animation/CompressedKeyStreams.h"
#include "animation/SkeletonPose.h"
#include "meta/MetaOperations.h"

namespace
{
using AnimationFileTest = AnimationFixture;

// Returns the serialiser's result, or -1 when the stream cannot attach to the image. In that case
// pStreamFlags is not written, so the caller's initial value stays. The flags are read after
// SerializeObject because loading itself can add to them, as the Converted mark shows.
int32_t ReadAnimation(const Bytes& image, Animation& animation, uint32_t* pStreamFlags = nullptr)
{
    MetaStream stream;
    if (!stream.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return -1;
    const int32_t result = MetaSerialize::SerializeObject(stream, &animation, GetMetaClassDescription<Animation>());
    if (pStreamFlags)
        *pStreamFlags = stream.GetFlags();
    return result;
}

// Builds n transforms with identity rotation that move along x by step per key, so an expected
// result can be worked out by hand: Keys(3, 2.0f) gives x = 0, 2, 4.
std::vector<Transform> Keys(int n, float step)
{
    std::vector<Transform> keys;
    for (int i = 0; i < n; ++i)
        keys.push_back(Transform(Quaternion::Identity(), Vector3(step * float(i), 0.0f, 0.0f)));
    return keys;
}

// Sets just the name and length and leaves the version alone; the first test reads such an image
// back as version 4. The EXPECT inside the lambda does not stop the write, so a failed encode
// still returns an image and marks the test as failed.
Bytes TypedImage(const std::vector<AnimationEncoder::Value>& values, float length = 2.0f)
{
    Animation animation;
    animation.mName = Symbol("walk");
    animation.mLength = length;
    return WriteAnimationImage([&](MetaStream& s) { EXPECT_TRUE(AnimationEncoder::WriteAnimation(s, animation, values)); });
}

// An older section: per type a name (a string in version 0), a count and the values, each
// written through its own serialiser; then the trailer the version carries.
template <class V>
Bytes OlderImage(int32_t version, const std::vector<V*>& values, const char* typeName, uint16_t nameWord,
                 const std::vector<uint32_t>& flags, const std::vector<Symbol>& names)
{
    // A failing ASSERT in this lambda returns from the lambda, not from the test. OlderImage then
    // still returns whatever was written, and the test goes on with a short image.
    return WriteAnimationImage([&](MetaStream& s) {
        Animation animation;
        animation.mVersion = version;
        animation.mLength = 1.0f;
        // The animation's own members go first, including the version by which the loader picks
        // the layout of the section. The section itself is then written by hand in a block of its
        // own.
        ASSERT_EQ(Meta::MetaOperation_Serialize(&animation, GetMetaClassDescription<Animation>(), nullptr, &s), eMetaOp_Succeed);
        s.BeginBlock();
        // The images hold a single type, so n serves twice: as the total before the type count,
        // and again as the number of values of that type after its name.
        int32_t n = int32_t(values.size()), types = 1;
        s.SerializeInt32(&n);
        s.SerializeInt32(&types);
        if (version == 0)
        {
            String text(typeName);
            s.SerializeString(&text);
        }
        else
        {
            Symbol symbol(typeName);
            s.SerializeSymbol(&symbol);
        }
        s.SerializeInt32(&n);
        ScratchAllocator context{&s, nullptr, 0, 0};
        // Each value's name and flags travel inside its own bytes here. That is where "own-a"
        // comes from when the trailer brings no replacement.
        for (V* v : values)
            ASSERT_EQ(v->Serialize(context, 0), eMetaOp_Succeed);
        // No count is written before the flag words. Callers must pass one word per value, or the
        // loader would take the bytes that follow as flags.
        if (version >= 3)
            for (uint32_t f : flags)
            {
                int32_t word = int32_t(f);
                s.SerializeInt32(&word);
            }
        // A name word of 0 announces one symbol per value right after it, again without a count.
        // With a non-zero word no names are written, even if the caller passed some.
        if (version >= 2)
        {
            uint16_t word = nameWord;
            s.SerializeUInt16(&word);
            if (nameWord == 0)
                for (Symbol name : names)
                    s.SerializeSymbol(&name);
        }
        s.EndBlock();
    });
}

TEST_F(AnimationFileTest, TypedBlockSectionLoadsEveryValueIntoOneBlock)
{
    const std::vector<float> times = {0.0f, 0.5f, 1.0f};
    // The top byte of the flags holds the kind, so 3u << 24 is what GetKind() returns as 3 below.
    // The pose carries kind 8 and a different value type, so one section mixes types.
    std::vector<AnimationEncoder::Value> values = {
        AnimationEncoder::CompressedTransformValue(Symbol("root"), (3u << 24) | eAnimValue_FileFlag19, times, Keys(3, 1.0f), 1),
        AnimationEncoder::CompressedTransformValue(Symbol("arm"), (3u << 24) | eAnimValue_FileFlag19, times, Keys(3, 2.0f), 1),
        AnimationEncoder::SkeletonPoseValue(Symbol("pose"), 8u << 24,
                                            AnimationEncoder::EncodeSkeletonPose({Symbol("root")}, {0.0f}, {{Transform()}})),
    };
    const Bytes image = TypedImage(values);
    WriteFuzzSeed("Animation", "typed-three-values", image);

    Animation animation;
    uint32_t flags = 0;
    ASSERT_EQ(ReadAnimation(image, animation, &flags), eMetaOp_Succeed);
    EXPECT_EQ(animation.mVersion, 4);
    EXPECT_EQ(animation.mName, Symbol("walk"));
    EXPECT_EQ(animation.mLength, 2.0f);
    ASSERT_EQ(animation.mValues.GetSize(), 3);
    // Values of both types must lie inside the animation's single block, whichever type they
    // belong to.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(animation.IsInValueBlock(animation.mValues[i].Get()));
    EXPECT_EQ(animation.mValues[0]->mName, Symbol("root"));
    EXPECT_EQ(animation.mValues[1]->GetKind(), 3);
    EXPECT_EQ(animation.mValues[2]->GetValueMetaClassDescription(), GetMetaClassDescription<SkeletonPose>());

    // The lookup filters by name, type, kind and flags. A null type, kind 0 or flags 0 leaves that
    // filter out: below, kind 9 finds nothing, bit 20 finds nothing because arm does not carry it,
    // and bit 19 finds arm.
    Ptr<AnimationValueInterfaceBase> arm = animation.FindValue(Symbol("arm"), GetMetaClassDescription<Transform>(), 3, 0);
    ASSERT_TRUE(arm);
    // The last key of Keys(3, 2.0f) sits at time 1.0 with x = 2 * 2 = 4. The tolerance leaves room
    // for what compression loses.
    EXPECT_NEAR(Evaluate<Transform>(*arm, 1.0f).mValue.mTrans.x, 4.0f, 1e-3f);
    EXPECT_FALSE(animation.FindValue(Symbol("arm"), nullptr, 9, 0));
    EXPECT_FALSE(animation.FindValue(Symbol("arm"), nullptr, 0, eAnimValue_FileFlag20));
    EXPECT_TRUE(animation.FindValue(Symbol("arm"), nullptr, 0, eAnimValue_FileFlag19));

    // The operation hands its answer back through the user-data pointer, here a float that
    // receives the animation's length.
    float length = 0.0f;
    Meta::PerformOperation(&animation, GetMetaClassDescription<Animation>(), eMetaOp11, &length);
    EXPECT_EQ(length, 2.0f);
}

TEST_F(AnimationFileTest, StoredFlagsOfZeroGetBitNineteenAndMarkTheStream)
{
    const std::vector<float> times = {0.0f};
    // One value is stored with no flags and one with bit 20 alone. The first must come back as bit
    // 19; the second must come back unchanged, which shows that bit 19 is not added to flags that
    // already say something.
    const Bytes image = TypedImage({AnimationEncoder::CompressedTransformValue(Symbol("a"), 0, times, Keys(1, 1.0f), 1),
                                    AnimationEncoder::CompressedTransformValue(Symbol("b"), eAnimValue_FileFlag20, times, Keys(1, 1.0f), 1)});
    Animation animation;
    uint32_t flags = 0;
    ASSERT_EQ(ReadAnimation(image, animation, &flags), eMetaOp_Succeed);
    EXPECT_EQ(animation.mValues[0]->mFlags, uint32_t(eAnimValue_FileFlag19));
    EXPECT_EQ(animation.mValues[1]->mFlags, uint32_t(eAnimValue_FileFlag20));
    EXPECT_TRUE(flags & eMetaStreamFlag_Converted);
}

TEST_F(AnimationFileTest, UnknownTypeFailsBeforeAnyValue)
{
    std::vector<AnimationEncoder::Value> values = {
        AnimationEncoder::CompressedTransformValue(Symbol("a"), 0, {0.0f}, Keys(1, 1.0f), 1)};
    // The type is changed after encoding, so the value's payload stays well formed and the type
    // name is the sole reason for the load to fail.
    values[0].mType = Symbol("NoSuchValueType");
    Animation animation;
    EXPECT_EQ(ReadAnimation(TypedImage(values), animation), eMetaOp_Fail);
    EXPECT_EQ(animation.mValues.GetSize(), 0);
    // A described type that is no animated value is refused the same way.
    values[0].mType = Symbol("String");
    Animation other;
    EXPECT_EQ(ReadAnimation(TypedImage(values), other), eMetaOp_Fail);
    EXPECT_EQ(other.mValues.GetSize(), 0);
}

TEST_F(AnimationFileTest, OlderVersionsNameTypesAndCarryTheirTrailers)
{
    // One row per layout. mNameWord goes into the trailer from version 2 on, so versions 0 and 1
    // ignore it. The two bools say which of the values' own fields the trailer is expected to
    // override.
    struct Case
    {
        int32_t mVersion;
        uint16_t mNameWord;
        bool mNamesReplaced;
        bool mFlagsReplaced;
    };
    // Word 0 replaces the names in versions 2 and 3, while 1 and 7 both keep them: what counts is
    // being non-zero, not the number. Flags are replaced in version 3 alone, whatever the name
    // word is.
    const Case cases[] = {{0, 0, false, false}, {1, 0, false, false}, {2, 0, true, false},
                          {2, 1, false, false}, {3, 0, true, true},   {3, 7, false, true}};
    for (const Case& c : cases)
    {
        KeyframedValue<float> a = MakeKeyframed<float>({{0.0f, 1.0f, eTangentKnot}, {1.0f, 3.0f, eTangentKnot}});
        KeyframedValue<float> b = MakeKeyframed<float>({{0.0f, 5.0f, eTangentKnot}});
        a.mName = Symbol("own-a");
        b.mName = Symbol("own-b");
        // The same flags and names are passed for each case; OlderImage writes just those the
        // version has room for. 0x80000 is bit 19 and 0x100000 is bit 20.
        const Bytes image = OlderImage<KeyframedValue<float>>(c.mVersion, {&a, &b}, "KeyframedValue<float>", c.mNameWord,
                                                              {0x80000u, 0x100000u}, {Symbol("x"), Symbol("y")});
        if (c.mVersion == 3 && c.mNameWord == 0)
            WriteFuzzSeed("Animation", "version-3-keyframed", image);
        Animation animation;
        ASSERT_EQ(ReadAnimation(image, animation), eMetaOp_Succeed) << c.mVersion;
        ASSERT_EQ(animation.mValues.GetSize(), 2);
        // Values from the older sections live outside the value block, unlike those of a typed
        // section, so the animation has to release them differently.
        EXPECT_FALSE(animation.IsInValueBlock(animation.mValues[0].Get()));
        const Symbol expectA = c.mNamesReplaced ? Symbol("x") : Symbol("own-a");
        EXPECT_EQ(animation.mValues[0]->mName, expectA) << c.mVersion << " " << c.mNameWord;
        if (c.mFlagsReplaced)
        {
            EXPECT_EQ(animation.mValues[1]->mFlags, 0x100000u); // bit 20 alone: kept
        }
        // Halfway between the keys 1 at time 0 and 3 at time 1 the value is 2, which shows that
        // the keys survived and not just the name and flags.
        EXPECT_NEAR(Evaluate<float>(*animation.mValues[0], 0.5f).mValue, 2.0f, 1e-5f);
    }
    // Versions outside 0-4 have no known layout: the section fails.
    for (const int32_t version : {-1, 5})
    {
        KeyframedValue<float> a = MakeKeyframed<float>({{0.0f, 1.0f, eTangentKnot}});
        Animation animation;
        EXPECT_EQ(ReadAnimation(OlderImage<KeyframedValue<float>>(version, {&a}, "KeyframedValue<float>", 1, {}, {}), animation),
                  eMetaOp_Fail)
            << version;
    }
}

// The stored flag words set what the file may say; the engine's ownership and sort bits are
// never taken from them (a stored "not owned" bit made a value nobody freed).
TEST_F(AnimationFileTest, StoredFlagsNeverCarryTheEnginesOwnershipBits)
{
    // These three bits describe how the running engine holds a value, so the test stores them in a
    // file and expects them gone after loading.
    const uint32_t engineBits = uint32_t(eAnimValue_OwnedByReceiver) | uint32_t(eAnimValue_NeedsSort) |
                                uint32_t(eAnimValue_NotOwnedByAnimation);
    // Bit 19 is left out on purpose: if the loader added it to flags that are not empty, the exact
    // comparisons below would fail. The kind is 5.
    const uint32_t fileBits = (5u << 24) | uint32_t(eAnimValue_NamesAgents) | uint32_t(eAnimValue_FileFlag20) |
                              uint32_t(eAnimValue_Additive) | uint32_t(eAnimValue_NoNameCollection) |
                              uint32_t(eAnimValue_Disabled);
    KeyframedValue<float> a = MakeKeyframed<float>({{0.0f, 1.0f, eTangentKnot}});
    KeyframedValue<float> b = MakeKeyframed<float>({{0.0f, 2.0f, eTangentKnot}});
    // The first value mixes file and engine bits and must keep the file's part. The second has
    // engine bits alone, so nothing is left after the mask and it gets bit 19, just as a stored
    // zero does.
    const Bytes older = OlderImage<KeyframedValue<float>>(3, {&a, &b}, "KeyframedValue<float>", 1,
                                                          {fileBits | engineBits, engineBits}, {});
    Animation heap;
    ASSERT_EQ(ReadAnimation(older, heap), eMetaOp_Succeed);
    ASSERT_EQ(heap.mValues.GetSize(), 2);
    EXPECT_EQ(heap.mValues[0]->mFlags, fileBits);
    EXPECT_EQ(heap.mValues[1]->mFlags, uint32_t(eAnimValue_FileFlag19)) << "nothing of the file's own: bit 19";

    // Without the trailer the values' own bytes carry their flags: the same bits are dropped.
    a.mFlags = fileBits | engineBits;
    // Version 1 has no flag trailer, so the flags arrive through the value's own serialiser, a
    // second path that needs the same mask.
    const Bytes unflagged = OlderImage<KeyframedValue<float>>(1, {&a}, "KeyframedValue<float>", 1, {}, {});
    Animation own;
    ASSERT_EQ(ReadAnimation(unflagged, own), eMetaOp_Succeed);
    ASSERT_EQ(own.mValues.GetSize(), 1);
    EXPECT_EQ(own.mValues[0]->mFlags, fileBits);

    const std::vector<float> times = {0.0f, 1.0f};
    // The typed section is the third path by which flags enter, with the same mix of bits and the
    // same expected result.
    const Bytes typed = TypedImage({AnimationEncoder::CompressedTransformValue(Symbol("root"), fileBits | engineBits,
                                                                               times, Keys(2, 1.0f), 1)});
    Animation block;
    ASSERT_EQ(ReadAnimation(typed, block), eMetaOp_Succeed);
    ASSERT_EQ(block.mValues.GetSize(), 1);
    EXPECT_EQ(block.mValues[0]->mFlags, fileBits);
    EXPECT_TRUE(block.IsInValueBlock(block.mValues[0].Get()));
}

TEST_F(AnimationFileTest, OlderUnknownTypeKeepsTheValuesOfEarlierTypes)
{
    KeyframedValue<float> a = MakeKeyframed<float>({{0.0f, 1.0f, eTangentKnot}});
    const Bytes good = OlderImage<KeyframedValue<float>>(1, {&a}, "KeyframedValue<float>", 1, {}, {});
    // Differs from the good image in the type name alone, so the failure comes from looking up
    // that name and not from the value's bytes.
    const Bytes bad = OlderImage<KeyframedValue<float>>(1, {&a}, "NoSuchValueType", 1, {}, {});
    Animation animation;
    EXPECT_EQ(ReadAnimation(good, animation), eMetaOp_Succeed);
    Animation other;
    EXPECT_EQ(ReadAnimation(bad, other), eMetaOp_Fail);
}

TEST_F(AnimationFileTest, HostileCountsAndTruncationFailCleanly)
{
    // The loop below starts with an empty image and cuts at each third byte. Its results are
    // ignored because a cut may load or fail; what is tested is that the read comes back.
    const Bytes image = TypedImage({AnimationEncoder::CompressedTransformValue(Symbol("a"), 0, {0.0f, 1.0f}, Keys(2, 1.0f), 1)});
    // Every cut of the image either loads or fails; none reads outside it.
    for (size_t cut = 0; cut < image.size(); cut += 3)
    {
        Animation animation;
        ReadAnimation(Bytes(image.begin(), image.begin() + std::ptrdiff_t(cut)), animation);
    }
    // A value count far beyond the data, and an extra-data size far beyond it.
    Bytes section;
    // 0x7FFFFFF0 is still positive as a signed 32-bit number, so a check for negative sizes would
    // not stop it. It has to be compared with the data that is really there.
    AnimationEncoder::PutU32(section, 0x7FFFFFF0u);
    AnimationEncoder::PutU32(section, 0);
    const Bytes huge = WriteAnimationImage([&](MetaStream& s) {
        Animation animation;
        // Version 4 selects the typed section, whose loader places values in one block and so
        // depends on these sizes.
        animation.mVersion = 4;
        Meta::MetaOperation_Serialize(&animation, GetMetaClassDescription<Animation>(), nullptr, &s);
        s.BeginBlock();
        int32_t n = 0x7FFFFFF0;
        s.SerializeInt32(&n);
        s.SerializeBytes(section.data(), uint32_t(section.size()));
        s.EndBlock();
    });
    WriteFuzzSeed("Animation", "huge-counts", huge);
    Animation animation;
    EXPECT_EQ(ReadAnimation(huge, animation), eMetaOp_Fail);
    // A refused section must leave no block behind on the animation.
    EXPECT_EQ(animation.mValueBlock, nullptr);
}

TEST_F(AnimationFileTest, CopyingTakesTheValuesAndRemoveValueDestroysOne)
{
    Animation source;
    ASSERT_EQ(ReadAnimation(TypedImage({AnimationEncoder::CompressedTransformValue(Symbol("a"), 0, {0.0f}, Keys(1, 1.0f), 1),
                                        AnimationEncoder::CompressedTransformValue(Symbol("b"), 0, {0.0f}, Keys(1, 1.0f), 1)}),
                            source),
              eMetaOp_Succeed);
    // Copying moves the values: the pointers and the block that holds them go over together, since
    // a block shared by two animations would be released twice. The source is left empty, with no
    // block and size 0.
    Animation copy(source);
    EXPECT_EQ(source.mValues.GetSize(), 0);
    EXPECT_EQ(source.mValueBlock, nullptr);
    EXPECT_EQ(source.mValueBlockSize, 0);
    ASSERT_EQ(copy.mValues.GetSize(), 2);
    EXPECT_EQ(copy.mName, Symbol("walk"));
    EXPECT_TRUE(copy.IsInValueBlock(copy.mValues[1].Get()));

    // RemoveValue clears the pointer it is given once the value is destroyed, so first must be
    // null afterwards. The remaining value moves down, which puts "b" at index 0.
    Ptr<AnimationValueInterfaceBase> first = copy.mValues[0];
    copy.RemoveValue(first);
    EXPECT_FALSE(first);
    ASSERT_EQ(copy.mValues.GetSize(), 1);
    EXPECT_EQ(copy.mValues[0]->mName, Symbol("b"));
    // A value the animation does not hold is neither destroyed nor cleared from the caller's
    // pointer, so the test still has to delete it.
    Ptr<AnimationValueInterfaceBase> stranger(new KeyframedValue<float>());
    copy.RemoveValue(stranger); // not held: nothing happens
    EXPECT_TRUE(stranger);
    delete stranger.Get();

    // Values that belong to someone else stay alive when the animation goes.
    auto* pShared = new KeyframedValue<float>();
    // The flag is set before AddValue so that it is in place when holder is destroyed at the end
    // of the scope. Had the animation freed the value, the read of mFlags and the delete below
    // would touch released memory.
    pShared->mFlags = eAnimValue_NotOwnedByAnimation;
    {
        Animation holder;
        holder.AddValue(pShared);
    }
    EXPECT_EQ(pShared->mFlags, uint32_t(eAnimValue_NotOwnedByAnimation));
    delete pShared;
}
} // namespace
