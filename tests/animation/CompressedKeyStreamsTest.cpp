// Compressed tracks: key times, block-coded transforms, phoneme keys and vertex frames,
// decoded from streams our encoder (and hand-built bit images) make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "../../tools/AnimationEncoder.h"
#include "AnimationTestUtil.h"
#include "animation/CompressedKeyStreams.h"
#include "animation/KeyBitStream.h"
#include "animation/PlaybackController.h"
#include "animation/SkeletonPoseValues.h"
#include "core/FastTempStack.h"
#include "meta/ComputedValueTransform.h"
#include "platform/FrameClock.h"
#include "scene/Skeleton.h"

namespace
{
using AnimationEncoder::BitWriter;
using AnimationEncoder::PutCounted8;

struct ScratchBlock
{
    alignas(32) uint8_t mBytes[1 << 16];
};

// Loads a value from an image of its stored form, with a scratch block of its own.
template <class V>
bool LoadValue(V& value, const Bytes& image, ScratchBlock& scratch)
{
    MetaStream r;
    if (!r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return false;
    ScratchAllocator context{&r, scratch.mBytes, sizeof(scratch.mBytes), 0};
    return value.Serialize(context, 0) == eMetaOp_Succeed;
}

Bytes Stored(const Bytes& values, const Bytes& times)
{
    Bytes out;
    PutCounted8(out, values);
    PutCounted8(out, times);
    return WriteAnimationImage([&](MetaStream& s) { s.SerializeBytes(out.data(), uint32_t(out.size())); });
}

KeyTimeStream TimesOf(const Bytes& bits)
{
    KeyTimeStream times;
    times.mBits.Attach(bits.data(), uint32_t(bits.size()));
    times.Reset();
    return times;
}

Transform Turn(float degrees, Vector3 t)
{
    const float h = degrees * 3.14159265f / 360.0f;
    return Transform(Quaternion(0.0f, std::sin(h), 0.0f, std::cos(h)), t);
}

void ExpectNear(const Transform& a, const Transform& b, float tolerance)
{
    const float sign = Dot(a.mRot, b.mRot) < 0.0f ? -1.0f : 1.0f;
    EXPECT_NEAR(a.mRot.x, sign * b.mRot.x, tolerance);
    EXPECT_NEAR(a.mRot.y, sign * b.mRot.y, tolerance);
    EXPECT_NEAR(a.mRot.z, sign * b.mRot.z, tolerance);
    EXPECT_NEAR(a.mRot.w, sign * b.mRot.w, tolerance);
    EXPECT_NEAR(a.mTrans.x, b.mTrans.x, tolerance);
    EXPECT_NEAR(a.mTrans.y, b.mTrans.y, tolerance);
    EXPECT_NEAR(a.mTrans.z, b.mTrans.z, tolerance);
}

using CompressedKeyStreamsTest = AnimationFixture;

TEST(KeyTimeStreamTest, RelativeRunOfWidthZeroSpacesKeysByAThirtieth)
{
    // E = 0 (every run has width 0), run-length field 3 bits, one relative run of 3 keys.
    BitWriter w;
    w.Put(0, 3), w.Put(2, 3), w.Put(0, 4), w.Put(0, 3);
    w.Put(1, 1), w.Put(3, 3);
    KeyTimeStream times = TimesOf(w.GetBytes());
    std::vector<float> all(3);
    times.GetAllKeyTimes(all.data(), 3);
    const float third = 1.0f / 30.0f;
    EXPECT_EQ(all[0], -third + third + 1e-6f);
    EXPECT_EQ(all[1], (-third + third) + third + 1e-6f);
    EXPECT_NEAR(all[2], 2.0f / 30.0f, 1e-6f);

    // An absolute run of width 0 repeats the previous time.
    BitWriter a;
    a.Put(0, 3), a.Put(2, 3), a.Put(0, 4), a.Put(0, 3);
    a.Put(0, 1), a.Put(2, 3);
    KeyTimeStream flat = TimesOf(a.GetBytes());
    flat.GetAllKeyTimes(all.data(), 2);
    EXPECT_EQ(all[0], -third + 1e-6f);
    EXPECT_EQ(all[1], -third + 1e-6f);
}

TEST(KeyTimeStreamTest, RunLengthZeroMeansTwoHundredFiftySixKeys)
{
    BitWriter w;
    w.Put(0, 3), w.Put(7, 3), w.Put(0, 4), w.Put(0, 3);
    w.Put(1, 1), w.Put(0, 8); // one run of 256 keys, then a run header that would make keys absolute
    w.Put(0, 1), w.Put(0, 8);
    KeyTimeStream times = TimesOf(w.GetBytes());
    std::vector<float> all(258);
    times.GetAllKeyTimes(all.data(), 258);
    EXPECT_NEAR(all[255], 255.0f / 30.0f, 1e-4f);
    EXPECT_GT(all[255], all[254]);
    EXPECT_EQ(all[256], all[255]); // the second run is absolute with width 0
}

TEST(KeyTimeStreamTest, RawFloatScalesAndKeySearch)
{
    const std::vector<float> keys = {0.0f, 0.5f, 1.25f, 2.0f};
    const Bytes bits = AnimationEncoder::EncodeTimes(keys);
    EXPECT_EQ((bits[1] >> 2) & 7, 7); // T = 7: scales stored as floats
    KeyTimeStream times = TimesOf(bits);
    times.Advance(4);
    times.mPrevKeyTime = times.mNextKeyTime;
    float t0 = 0.0f, t1 = 0.0f;
    EXPECT_EQ(times.FindKeys(-1.0f, 4, t0, t1), 0);
    EXPECT_NEAR(t0, 0.0f, 1e-5f);
    EXPECT_EQ(t0, t1);
    EXPECT_EQ(times.FindKeys(1.0f, 4, t0, t1), 1);
    EXPECT_NEAR(t0, 0.5f, 1e-5f);
    EXPECT_NEAR(t1, 1.25f, 1e-5f);
    EXPECT_EQ(times.FindKeys(9.0f, 4, t0, t1), 3);
    EXPECT_NEAR(t0, 2.0f, 1e-5f);
    EXPECT_EQ(t0, t1);
    // Back before the pair: restarts from key 0.
    EXPECT_EQ(times.FindKeys(0.25f, 4, t0, t1), 0);
    EXPECT_NEAR(t1, 0.5f, 1e-5f);
}

TEST(KeyTimeStreamTest, RunScalesComeFromTheTableOrAsFloats)
{
    // E = 2, M = 2, then A and T; a first absolute run of two keys of width 2 (steps 3 and 1), then
    // a relative run of one key of width 0, which keeps the last step.
    struct Row
    {
        uint32_t mA;
        uint32_t mT;
        float mScale; // the run's scale as the header gives it
    } const rows[] = {
        {3, 3, float(5.0 * double(0.5f) / 7.0)}, // index 5 of 3 bits under the maximum 0.5
        {3, 6, float(5.0 * double(2.0f) / 7.0)}, // under the maximum 2.0
        {4, 7, 0.75f},                           // a float; A plays no part
    };
    for (const Row& row : rows)
    {
        BitWriter w;
        w.Put(2, 3), w.Put(1, 3), w.Put(row.mA, 4), w.Put(row.mT, 3);
        w.Put(0, 1), w.Put(2, 2), w.Put(2, 2);
        if (row.mT == 7)
            w.PutFloat(0.75f);
        else
            w.Put(5, row.mA);
        w.Put(3, 2), w.Put(1, 2);
        w.Put(1, 1), w.Put(0, 2), w.Put(1, 2);
        KeyTimeStream times = TimesOf(w.GetBytes());
        float all[3];
        times.GetAllKeyTimes(all, 3);
        const float first = row.mScale;
        const float second = float(1.0 / 3.0 * double(row.mScale));
        const float t0 = -1.0f / 30.0f + first;
        const float t1 = t0 + second;
        const float t2 = t1 + second;
        EXPECT_EQ(all[0], t0 + 1e-6f) << "T " << row.mT;
        EXPECT_EQ(all[1], t1 + 1e-6f) << "T " << row.mT;
        EXPECT_EQ(all[2], t2 + 1e-6f) << "T " << row.mT;
    }
}

TEST(KeyTimeStreamTest, ReadsPastTheDataGiveZeros)
{
    const uint8_t one = 0xFF;
    KeyBitStream bits;
    bits.Attach(&one, 1);
    bits.mPosition = 4;
    EXPECT_EQ(bits.ReadBits(8), 0x0Fu);
    EXPECT_EQ(bits.ReadBits(32), 0u);
    // A track that claims many keys over one byte decodes without reading outside it.
    const Bytes oneByte{0xFF}; // outlives the stream that reads it
    KeyTimeStream times = TimesOf(oneByte);
    std::vector<float> all(1000);
    times.GetAllKeyTimes(all.data(), 1000);
    EXPECT_TRUE(std::isfinite(all[999]));
}

TEST(KeyDequantizeTest, RangeEndsAreExactAndQuantizeInverts)
{
    EXPECT_EQ(DequantizeInRange(0, 7, 0.3f, 0.9f), 0.3f);
    EXPECT_EQ(DequantizeInRange(127, 7, 0.3f, 0.9f), 0.9f);
    EXPECT_EQ(DequantizeInRange(0, 0, 0.3f, 0.9f), 0.9f); // width 0: the all-ones index
    for (uint32_t q : {1u, 17u, 64u, 126u})
        EXPECT_EQ(QuantizeInRange(DequantizeInRange(q, 7, -2.0f, 5.0f), 7, -2.0f, 5.0f), q);
    EXPECT_EQ(DequantizeStep(5, 0, 3.0f, true), 0.0f);
    EXPECT_FLOAT_EQ(DequantizeStep(0, 4, 3.0f, true), -3.0f);
    EXPECT_FLOAT_EQ(DequantizeStep(15, 4, 3.0f, true), 3.0f);
    EXPECT_FLOAT_EQ(DequantizeStep(15, 4, 3.0f, false), 3.0f);
    // Unsigned: 0 and the all-ones index give the ends, others q · max / (2^bits − 1) in double.
    EXPECT_EQ(DequantizeUnsigned(0, 5, 2.5f), 0.0f);
    EXPECT_EQ(DequantizeUnsigned(31, 5, 2.5f), 2.5f);
    EXPECT_EQ(DequantizeUnsigned(7, 5, 2.5f), float(7.0 * 2.5 / 31.0));
}

TEST_F(CompressedKeyStreamsTest, TransformKeysReturnTheirKeysAndRewindOnEarlierTimes)
{
    const std::vector<float> times = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f};
    std::vector<Transform> keys;
    for (size_t i = 0; i < times.size(); ++i)
        keys.push_back(Turn(20.0f * float(i), Vector3(float(i), 0.5f * float(i * i), -1.0f)));
    ScratchBlock scratch;
    CompressedTransformKeys value;
    ASSERT_TRUE(LoadValue(value, Stored(AnimationEncoder::EncodeTransformValues(keys, 1), AnimationEncoder::EncodeTimes(times)), scratch));
    EXPECT_EQ(value.GetNumKeys(), 6);
    for (size_t i = 0; i < times.size(); ++i)
        ExpectNear(Evaluate<Transform>(value, times[i] + 1e-6f).mValue, keys[i], 2e-4f);

    const Transform first = Evaluate<Transform>(value, 2.0f).mValue;
    Evaluate<Transform>(value, 0.5f);
    const Transform again = Evaluate<Transform>(value, 2.0f).mValue;
    EXPECT_EQ(first, again);
    // Knot keys interpolate linearly between their neighbours.
    const Vector3 between = Evaluate<Transform>(value, 2.5f).mValue.mTrans;
    EXPECT_NEAR(between.x, 4.5f, 2e-3f);
    EXPECT_NEAR(between.y, 10.25f, 2e-3f);
    // Before the first key the first key, past the last the last.
    ExpectNear(Evaluate<Transform>(value, -4.0f).mValue, keys[0], 2e-4f);
    ExpectNear(Evaluate<Transform>(value, 40.0f).mValue, keys[5], 2e-4f);
    const ComputedValue<Transform> weighted = Evaluate<Transform>(value, 1.0f, 0.25f);
    EXPECT_EQ(weighted.mTransContribution, 0.25f);
    EXPECT_EQ(weighted.mRotContribution, 0.25f);
}

// Plays a track at each time in turn; with a frame each, the track never rewinds twice in a
// frame and so stays on its cursor.
uint32_t sShareClockMs = 0;
uint32_t ShareClock()
{
    return sShareClockMs;
}

std::vector<Transform> PlayAt(CompressedTransformKeys& value, const std::vector<float>& times, bool frameEach)
{
    std::vector<Transform> out;
    for (float t : times)
    {
        if (frameEach)
        {
            sShareClockMs += 33;
            FrameClock::Tick();
        }
        out.push_back(Evaluate<Transform>(value, t).mValue);
    }
    return out;
}

// Times as several agents ask them in one frame: out of order, exactly on keys (where the
// answer depends on which side the cursor came from), between equal key times, before the
// first key, past the last and not a number.
std::vector<float> SharedPlayTimes(const std::vector<float>& keyTimes)
{
    std::vector<float> times;
    const float last = keyTimes.back();
    for (int round = 0; round < 3; ++round)
        for (float f : {0.7f, 0.1f, 0.45f, 0.95f, 0.3f, 0.05f, 0.6f})
            times.push_back(last * f + 0.013f * float(round));
    for (size_t k = keyTimes.size(); k-- > 0;)
    {
        times.push_back(keyTimes[k]);
        times.push_back(keyTimes[k]);
        times.push_back(keyTimes[k] - 1e-4f);
    }
    for (float k : keyTimes)
        times.push_back(k);
    for (float t : {-2.0f, last + 5.0f, std::nanf(""), last * 0.5f, -0.0f, last, 0.0f})
        times.push_back(t);
    return times;
}

void ExpectSameBits(const std::vector<Transform>& a, const std::vector<Transform>& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_EQ(std::memcmp(&a[i], &b[i], sizeof(Transform)), 0) << what << ", call " << i;
}

// The stored track loaded twice, played at the times with its keys decoded and with its cursor
// alone: the same bits.
void ExpectSharedPlaysAsAlone(const Bytes& image, const std::vector<float>& times, const char* what)
{
    ScratchBlock scratchA, scratchB;
    CompressedTransformKeys shared, alone;
    ASSERT_TRUE(LoadValue(shared, image, scratchA));
    ASSERT_TRUE(LoadValue(alone, image, scratchB));
    const std::vector<Transform> got = PlayAt(shared, times, false);
    EXPECT_TRUE(shared.HasDecodedKeys());
    const std::vector<Transform> want = PlayAt(alone, times, true);
    EXPECT_FALSE(alone.HasDecodedKeys());
    ExpectSameBits(got, want, what);
}

// A track played at many times in one frame holds its keys decoded; every answer is the bits
// the cursor alone gives for the same calls, whatever the tangent modes.
TEST_F(CompressedKeyStreamsTest, TrackSharedAtManyTimesAnswersAsItsCursor)
{
    FrameClock::ResetState();
    FrameClock::SetTimeSource(&ShareClock);
    // Uneven keys; and keys at an even rate (a search starts where the rate puts a time) with a
    // crowd of keys late in the track and a long gap, so that the rate misses by many keys.
    std::vector<float> even;
    for (int k = 0; k <= 60; ++k)
        even.push_back(float(k) / 30.0f);
    std::vector<float> crowded = even;
    for (int k = 0; k < 20; ++k)
        crowded.push_back(2.0f + 0.001f * float(k));
    crowded.push_back(9.0f);
    for (const std::vector<float>& keyTimes :
         {std::vector<float>{0.0f, 0.2f, 0.2f, 0.5f, 0.9f, 1.0f, 1.4f, 2.0f, 2.1f, 3.0f}, even, crowded})
    {
        std::vector<Transform> keys;
        for (size_t i = 0; i < keyTimes.size(); ++i)
            keys.push_back(Turn(17.0f * float(i * i % 7), Vector3(float(i), std::sin(float(i)), 0.3f * float(i % 3))));
        std::vector<float> times = SharedPlayTimes(keyTimes);
        for (float t = -0.01f; t < keyTimes.back() + 0.1f; t += 0.0137f)
            times.push_back(t);
        for (uint32_t tangent : {0u, 1u, 2u, 3u})
        {
            const Bytes image = Stored(AnimationEncoder::EncodeTransformValues(keys, tangent), AnimationEncoder::EncodeTimes(keyTimes));
            ExpectSharedPlaysAsAlone(image, times, "tangent mode");
        }
    }
    FrameClock::SetTimeSource(nullptr);
    FrameClock::ResetState();
}

// Stored times may go down (signed relative steps): the decoded keys then follow the cursor's
// forward scan key by key.
TEST_F(CompressedKeyStreamsTest, DecodedKeysFollowTimesThatGoDown)
{
    FrameClock::ResetState();
    FrameClock::SetTimeSource(&ShareClock);
    // Signed steps of +-1 (4 bits, raw scale 1) on top of the running step: times 1.0, 1.03,
    // 0.07, 0.1, 1.13, 2.17, 1.2, 0.23.
    const uint32_t steps[] = {15, 0, 0, 15, 15, 15, 0, 0};
    BitWriter w;
    w.Put(3, 3), w.Put(7, 3), w.Put(0, 4), w.Put(7, 3);
    w.Put(1, 1), w.Put(4, 3), w.Put(8, 8), w.PutFloat(1.0f);
    for (uint32_t q : steps)
        w.Put(q, 4);
    const Bytes timeBits = w.GetBytes();
    KeyTimeStream probe = TimesOf(timeBits);
    std::vector<float> keyTimes;
    for (int k = 0; k < 8; ++k)
    {
        probe.Advance(8);
        keyTimes.push_back(probe.mNextKeyTime);
    }
    ASSERT_LT(keyTimes[2], keyTimes[1]);
    std::vector<Transform> keys;
    for (int i = 0; i < 8; ++i)
        keys.push_back(Turn(30.0f * float(i), Vector3(float(i), 0.0f, -float(i))));
    const Bytes image = Stored(AnimationEncoder::EncodeTransformValues(keys, 2), timeBits);
    std::vector<float> times = SharedPlayTimes({0.0f, 0.5f, 1.0f, 1.5f, 2.2f});
    times.insert(times.end(), keyTimes.begin(), keyTimes.end());
    times.insert(times.end(), keyTimes.rbegin(), keyTimes.rend());
    ExpectSharedPlaysAsAlone(image, times, "times going down");
    FrameClock::SetTimeSource(nullptr);
    FrameClock::ResetState();
}

// Between two knot keys the value is Quaternion::Slerp and the straight blend of the decoded
// keys, bit for bit (the decoder has its own inline copy of the slerp).
TEST_F(CompressedKeyStreamsTest, KnotSegmentsBlendTheDecodedKeysExactly)
{
    const std::vector<float> times = {0.0f, 0.5f, 1.0f, 1.75f};
    std::vector<Transform> keys;
    for (size_t i = 0; i < times.size(); ++i)
        keys.push_back(Turn(10.0f + 55.0f * float(i), Vector3(float(i), 1.0f - float(i), 0.25f * float(i))));
    ScratchBlock scratch;
    CompressedTransformKeys value;
    ASSERT_TRUE(LoadValue(value, Stored(AnimationEncoder::EncodeTransformValues(keys, 1), AnimationEncoder::EncodeTimes(times)), scratch));
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; };
    for (size_t i = 0; i + 1 < times.size(); ++i)
        for (float f : {0.1f, 0.37f, 0.5f, 0.93f})
        {
            const float t = times[i] + f * (times[i + 1] - times[i]);
            float t0 = 0.0f, t1 = 0.0f;
            value.mTimes.FindKeys(t, value.GetNumKeys(), t0, t1);
            ASSERT_LT(t0, t1);
            const Transform a = Evaluate<Transform>(value, t0).mValue;
            const Transform b = Evaluate<Transform>(value, t1).mValue;
            const float u = (t - t0 > 0.0f ? t - t0 : 0.0f) / (t1 - t0);
            Quaternion rot;
            a.mRot.Slerp(b.mRot, u, rot);
            const Vector3 trans = a.mTrans + (b.mTrans - a.mTrans) * u;
            const Transform got = Evaluate<Transform>(value, t).mValue;
            EXPECT_TRUE(same(got.mRot.x, rot.x) && same(got.mRot.y, rot.y) && same(got.mRot.z, rot.z) && same(got.mRot.w, rot.w))
                << "segment " << i << " at " << f;
            EXPECT_TRUE(same(got.mTrans.x, trans.x) && same(got.mTrans.y, trans.y) && same(got.mTrans.z, trans.z))
                << "segment " << i << " at " << f;
        }
}

// Keys more than half a turn apart (a negative dot product) blend the short way, as the sphere
// blend of the two decoded keys does, to the bit.
TEST_F(CompressedKeyStreamsTest, KnotRotationsOfANegativeDotBlendTheShortWay)
{
    const std::vector<Transform> keys = {Turn(0.0f, Vector3(0, 0, 0)), Turn(300.0f, Vector3(1, 0, 0))};
    ASSERT_LT(Dot(keys[0].mRot, keys[1].mRot), 0.0f);
    // One first-order block of two knot keys, the rotations stored with the signs given (our
    // encoder would turn the second into the first's hemisphere).
    BitWriter w;
    w.Put(2, 14);
    for (int c = 0; c < 7; ++c)
        w.Put(5, 3);
    w.Put(0, 4), w.Put(15, 4), w.Put(7, 3), w.Put(1, 2), w.Put(0, 1);
    w.Put(0, 1);
    for (int c = 0; c < 7; ++c)
        w.Put(16, 5);
    w.Put(2, 8);
    const float scale = 2.5f;
    w.PutFloat(scale);
    float decoded[7] = {0, 0, 0, 1, 0, 0, 0};
    for (const Transform& key : keys)
    {
        const float c[7] = {key.mRot.x, key.mRot.y, key.mRot.z, key.mRot.w, key.mTrans.x, key.mTrans.y, key.mTrans.z};
        for (int i = 0; i < 7; ++i)
        {
            const uint32_t q = AnimationEncoder::Quantize(c[i] - decoded[i], scale, 16, true);
            w.Put(q, 16);
            decoded[i] += DequantizeStep(q, 16, scale, true);
        }
        const float len = std::sqrt(decoded[0] * decoded[0] + decoded[1] * decoded[1] + decoded[2] * decoded[2] + decoded[3] * decoded[3]);
        for (int i = 0; i < 4; ++i)
            decoded[i] /= len;
    }
    ScratchBlock scratch;
    CompressedTransformKeys value;
    ASSERT_TRUE(LoadValue(value, Stored(w.GetBytes(), AnimationEncoder::EncodeTimes({0.0f, 1.0f})), scratch));
    const Transform a = Evaluate<Transform>(value, 0.0f).mValue;
    const Transform b = Evaluate<Transform>(value, 5.0f).mValue; // past the end: the key as stored
    ASSERT_LT(Dot(a.mRot, b.mRot), 0.0f);
    for (float t : {0.25f, 0.5f})
    {
        float t0 = 0.0f, t1 = 0.0f;
        value.mTimes.FindKeys(t, value.GetNumKeys(), t0, t1);
        ASSERT_LT(t0, t1);
        const float u = (t - t0 > 0.0f ? t - t0 : 0.0f) / (t1 - t0);
        Quaternion want;
        a.mRot.Slerp(b.mRot, u, want);
        const Transform got = Evaluate<Transform>(value, t).mValue;
        EXPECT_EQ(std::memcmp(&got.mRot, &want, sizeof(Quaternion)), 0) << t;
        // -60 degrees about y: a quarter of the way is -15 degrees.
        if (t == 0.25f)
            ExpectNear(got, Turn(-15.0f, Vector3(0.25f, 0, 0)), 2e-3f);
    }
}

TEST_F(CompressedKeyStreamsTest, OneKeyEverywhereAndAdditiveWeighting)
{
    ScratchBlock scratch;
    CompressedTransformKeys value;
    const Transform key = Turn(90.0f, Vector3(2.0f, 0.0f, 4.0f));
    ASSERT_TRUE(LoadValue(value, Stored(AnimationEncoder::EncodeTransformValues({key}, 3), AnimationEncoder::EncodeTimes({0.2f})), scratch));
    for (float t : {-1.0f, 0.2f, 7.0f})
        ExpectNear(Evaluate<Transform>(value, t).mValue, key, 2e-4f);

    value.mFlags |= eAnimValue_Additive;
    ComputedValue<Transform> full = Evaluate<Transform>(value, 0.2f, 1.0f);
    ExpectNear(full.mAdditiveValue, key, 2e-4f);
    EXPECT_EQ(full.mTransContribution, 0.0f);
    ComputedValue<Transform> half = Evaluate<Transform>(value, 0.2f, 0.5f);
    ExpectNear(half.mAdditiveValue, Turn(45.0f, Vector3(1.0f, 0.0f, 2.0f)), 2e-4f);
    EXPECT_EQ(half.mValue, Transform()); // the value is left alone
}

TEST_F(CompressedKeyStreamsTest, EmptyTrackGivesTheEmptyValue)
{
    ScratchBlock scratch;
    CompressedQuaternionKeys2 value;
    BitWriter header; // 0 keys, 40 header bits
    header.Put(0, 32), header.Put(0, 8);
    ASSERT_TRUE(LoadValue(value, Stored(header.GetBytes(), AnimationEncoder::EncodeEvenTimes30(0)), scratch));
    ComputedValue<Quaternion> out{};
    out.mContribution = 0.7f;
    float f = 1.0f;
    value.ComputeValue(&out, nullptr, 1.0f, &f);
    EXPECT_EQ(out.mValue, Quaternion::Identity());
    EXPECT_EQ(out.mContribution, 0.0f);
    value.mFlags |= eAnimValue_Additive;
    EXPECT_EQ(Evaluate<Quaternion>(value, 1.0f).mAdditiveValue, Quaternion::Identity());

    // A transform stream's empty value has the all-zero rotation.
    CompressedTransformKeys transform;
    BitWriter transformHeader; // 0 keys, 49 header bits
    transformHeader.Put(0, 32), transformHeader.Put(0, 17);
    ASSERT_TRUE(LoadValue(transform, Stored(transformHeader.GetBytes(), AnimationEncoder::EncodeEvenTimes30(0)), scratch));
    const ComputedValue<Transform> empty = Evaluate<Transform>(transform, 1.0f, 0.5f);
    EXPECT_EQ(empty.mValue, Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3()));
    EXPECT_EQ(empty.mTransContribution, 0.0f);
    EXPECT_EQ(empty.mRotContribution, 0.0f);
}

// A decoded rotation is divided by its length, component by component (multiplying by the
// reciprocal gives other bits for this key: the identity plus (-3, -3, -3, -1) from the block).
TEST_F(CompressedKeyStreamsTest, DecodedRotationsAreDividedByTheirLength)
{
    BitWriter w;
    w.Put(1, 14);                                      // 1 key
    w.Put(3, 3), w.Put(3, 3), w.Put(3, 3), w.Put(3, 3); // 3-bit width fields
    w.Put(0, 4), w.Put(15, 4);                         // raw float scales
    w.Put(1, 3);                                       // block length: 2 bits
    w.Put(1, 2), w.Put(0, 1);                          // knot keys, no per-block codes
    // One first-order block of one key, every width 2, scale 3: fields 0 give -3, 1 gives -1.
    w.Put(0, 1), w.Put(2, 3), w.Put(2, 3), w.Put(2, 3), w.Put(2, 3), w.Put(1, 2), w.PutFloat(3.0f);
    w.Put(0, 2), w.Put(0, 2), w.Put(0, 2), w.Put(1, 2);
    ScratchBlock scratch;
    CompressedQuaternionKeys2 value;
    ASSERT_TRUE(LoadValue(value, Stored(w.GetBytes(), AnimationEncoder::EncodeEvenTimes30(1)), scratch));
    const Quaternion q(-3.0f, -3.0f, -3.0f, 0.0f);
    volatile float lengthSquared = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    const float length = std::sqrt(float(lengthSquared));
    const Quaternion got = Evaluate<Quaternion>(value, 0.0f).mValue;
    EXPECT_EQ(got.x, q.x / length);
    EXPECT_EQ(got.y, q.y / length);
    EXPECT_EQ(got.z, q.z / length);
    EXPECT_EQ(got.w, q.w / length);
}

// A hand-built vector track: blocks whose widths are all 0 repeat the accumulator's effect.
TEST_F(CompressedKeyStreamsTest, VectorBlocksOfFirstAndSecondOrder)
{
    for (bool secondOrder : {false, true})
    {
        BitWriter w;
        w.Put(4, 14);                          // 4 keys
        w.Put(3, 3), w.Put(3, 3), w.Put(3, 3); // 3-bit width fields
        w.Put(0, 4), w.Put(15, 4);             // raw float scales
        w.Put(1, 3);                           // block length: 2 bits
        w.Put(1, 2), w.Put(0, 1);              // knot keys, no per-block codes
        // Block 1: first order, x width 2, 1 key, scale 3: x = −3 + 6·3/3 = 3.
        w.Put(0, 1), w.Put(2, 3), w.Put(0, 3), w.Put(0, 3), w.Put(1, 2), w.PutFloat(3.0f);
        w.Put(3, 2);
        // Block 2: widths 0, 3 keys: no scale, no bits per key.
        w.Put(secondOrder ? 1 : 0, 1), w.Put(0, 3), w.Put(0, 3), w.Put(0, 3), w.Put(3, 2);
        ScratchBlock scratch;
        CompressedVector3Keys2 value;
        ASSERT_TRUE(LoadValue(value, Stored(w.GetBytes(), AnimationEncoder::EncodeEvenTimes30(4)), scratch));
        std::vector<float> xs;
        for (int k = 0; k < 4; ++k)
            xs.push_back(Evaluate<Vector3>(value, float(k) / 30.0f + 1e-5f).mValue.x);
        EXPECT_NEAR(xs[0], 3.0f, 1e-3f);
        if (secondOrder)
        {
            // The accumulator keeps adding its last difference: 3, 6, 9, 12.
            EXPECT_NEAR(xs[3], 12.0f, 1e-3f);
        }
        else
        {
            // Zero difference: every later key equals the previous one.
            EXPECT_NEAR(xs[3], 3.0f, 1e-3f);
        }
    }
}

// Keys are read straight from the data while eight whole bytes follow them, field by field at
// the end: both give the same bits. The same track with zero bytes after its data (so every key
// takes the straight read) must decode identically, through widths 0, 32 and above 32.
TEST_F(CompressedKeyStreamsTest, KeysAtTheEndOfTheDataDecodeAsInsideIt)
{
    constexpr int kKeys = 40;
    BitWriter w;
    w.Put(kKeys, 14);
    w.Put(6, 3), w.Put(6, 3), w.Put(6, 3); // 6-bit width fields
    w.Put(0, 4), w.Put(15, 4);             // raw float scales
    w.Put(4, 3);                           // block length: 5 bits
    w.Put(1, 2), w.Put(0, 1);              // knot keys, no per-block codes
    uint32_t seed = 12345u;
    const auto next = [&seed](uint32_t width) {
        seed = seed * 1664525u + 1013904223u;
        return width >= 32 ? seed : seed & ((1u << width) - 1u);
    };
    struct Block
    {
        uint32_t mSecondOrder, mWidths[3], mKeys;
        float mScale;
    };
    const Block blocks[] = {{1, {5, 0, 13}, 12, 0.75f}, {0, {32, 7, 1}, 9, 2.5f}, {1, {40, 3, 0}, 3, 0.125f},
                            {1, {9, 11, 17}, 16, 1.5f}};
    for (const Block& b : blocks)
    {
        w.Put(b.mSecondOrder, 1), w.Put(b.mWidths[0], 6), w.Put(b.mWidths[1], 6), w.Put(b.mWidths[2], 6);
        w.Put(b.mKeys, 5), w.PutFloat(b.mScale);
        for (uint32_t k = 0; k < b.mKeys; ++k)
            for (uint32_t width : b.mWidths)
                for (uint32_t done = 0; done < width; done += 32)
                    w.Put(next(std::min(width - done, 32u)), std::min(width - done, 32u));
    }
    const Bytes bits = w.GetBytes();
    Bytes padded = bits;
    padded.insert(padded.end(), 16, uint8_t(0));
    ScratchBlock scratchA, scratchB;
    CompressedVector3Keys2 atEnd, inside;
    ASSERT_TRUE(LoadValue(atEnd, Stored(bits, AnimationEncoder::EncodeEvenTimes30(kKeys)), scratchA));
    ASSERT_TRUE(LoadValue(inside, Stored(padded, AnimationEncoder::EncodeEvenTimes30(kKeys)), scratchB));
    for (int k = 0; k < kKeys; ++k)
    {
        const Vector3 a = Evaluate<Vector3>(atEnd, float(k) / 30.0f + 1e-5f).mValue;
        const Vector3 b = Evaluate<Vector3>(inside, float(k) / 30.0f + 1e-5f).mValue;
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "key " << k;
    }
}

// Knot then stepped uses the cubic toward the reflection, not the straight line; flat
// tangents give zero slopes at the ends.
TEST_F(CompressedKeyStreamsTest, TangentModesPickTheSegmentRule)
{
    auto track = [](uint32_t codeA, uint32_t codeB) {
        BitWriter w;
        w.Put(2, 14);
        w.Put(4, 3), w.Put(0, 3), w.Put(0, 3);
        w.Put(0, 4), w.Put(15, 4), w.Put(0, 3), w.Put(codeA, 2), w.Put(1, 1); // per-block codes
        // Block of one key each: x width 8, scale 10 (key 0 at x = 0, key 1 at x = 10).
        const uint32_t half = 128; // −10 + 20·128/255 ≈ 0.039
        w.Put(0, 1), w.Put(8, 4), w.Put(1, 1), w.PutFloat(10.0f), w.Put(codeA, 2), w.Put(half, 8);
        w.Put(0, 1), w.Put(8, 4), w.Put(1, 1), w.PutFloat(10.0f), w.Put(codeB, 2), w.Put(255, 8);
        return w.GetBytes();
    };
    ScratchBlock scratch;
    const float x0 = -10.0f + float(128.0 / 255.0 * 20.0);
    {
        CompressedVector3Keys2 linear;
        ASSERT_TRUE(LoadValue(linear, Stored(track(1, 1), AnimationEncoder::EncodeTimes({0.0f, 1.0f})), scratch));
        EXPECT_NEAR(Evaluate<Vector3>(linear, 0.5f).mValue.x, x0 + 5.0f, 1e-4f);
    }
    {
        CompressedVector3Keys2 knotStepped;
        ASSERT_TRUE(LoadValue(knotStepped, Stored(track(1, 0), AnimationEncoder::EncodeTimes({0.0f, 1.0f})), scratch));
        // A = reflection of P1 through P0, B = reflection of P0 through P1: the straight cubic.
        EXPECT_NEAR(Evaluate<Vector3>(knotStepped, 0.5f).mValue.x, x0 + 5.0f, 1e-3f);
        EXPECT_NEAR(Evaluate<Vector3>(knotStepped, 0.25f).mValue.x, x0 + 2.5f, 1e-3f);
    }
    {
        CompressedVector3Keys2 flat;
        ASSERT_TRUE(LoadValue(flat, Stored(track(3, 3), AnimationEncoder::EncodeTimes({0.0f, 1.0f})), scratch));
        // Flat at both ends: smoothstep, 0.15625 of the way at u = 0.25.
        EXPECT_NEAR(Evaluate<Vector3>(flat, 0.25f).mValue.x, x0 + 10.0f * 0.15625f, 2e-3f);
    }
    {
        CompressedVector3Keys2 stepped;
        Bytes bits = track(0, 0);
        ASSERT_TRUE(LoadValue(stepped, Stored(bits, AnimationEncoder::EncodeTimes({0.0f, 1.0f})), scratch));
        EXPECT_NEAR(Evaluate<Vector3>(stepped, 0.9f).mValue.x, x0, 1e-4f);
    }
}

// Phoneme keys: a header, one block of three keys with a raw scale; every field of every key
// holds q (1 unless given).
Bytes PhonemeBits(uint32_t widths, uint32_t firstIndex, float scale = 0.5f, uint32_t q = 1)
{
    BitWriter w;
    w.Put(3, 14);
    for (int c = 0; c < 4; ++c)
        w.Put(3, 3);
    w.Put(1, 3);  // block length: 2 bits
    w.Put(4, 3);  // phoneme index: 4 bits
    for (int c = 0; c < 4; ++c)
        w.Put(widths, 3);
    w.Put(3, 2);
    w.PutFloat(scale);
    for (uint32_t index : {firstIndex, 12u, 13u})
    {
        w.Put(index, 4);
        for (int c = 0; c < 4; ++c)
            w.Put(widths ? q : 0u, widths);
    }
    return w.GetBytes();
}

TEST_F(CompressedKeyStreamsTest, PhonemeKeysAreSteppedWithFlatKeyArrays)
{
    ScratchBlock scratch;
    CompressedPhonemeKeys value;
    ASSERT_TRUE(LoadValue(value, Stored(PhonemeBits(2, 3), AnimationEncoder::EncodeTimes({0.0f, 1.0f, 2.0f})), scratch));
    float times[3];
    int32_t modes[3];
    PhonemeKey keys[3];
    ASSERT_EQ(value.GetSampleValues(times, modes, keys), 3);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_NEAR(times[k], float(k) + 1e-6f, 1e-5f);
        EXPECT_EQ(modes[k], eTangentFlat);
    }
    EXPECT_EQ(keys[0].mPhoneme, Symbol("O"));
    EXPECT_EQ(keys[1].mPhoneme, Symbol("Neutral"));
    EXPECT_EQ(keys[2].mPhoneme, Symbol("Neutral")); // an index past the table
    EXPECT_FLOAT_EQ(keys[0].mFadeInTime, 0.5f / 3.0f);
    EXPECT_FLOAT_EQ(keys[0].mTargetContribution, 1.0f / 3.0f);

    // At exactly key 1's time the key before still holds; just after it, key 1.
    EXPECT_EQ(Evaluate<PhonemeKey>(value, 1.0f).mValue.mPhoneme, Symbol("O"));
    EXPECT_EQ(Evaluate<PhonemeKey>(value, times[1]).mValue.mPhoneme, Symbol("Neutral"));
    EXPECT_EQ(Evaluate<PhonemeKey>(value, 0.5f).mValue.mPhoneme, Symbol("O"));

    CompressedPhonemeKeys zeros;
    ASSERT_TRUE(LoadValue(zeros, Stored(PhonemeBits(0, 0), AnimationEncoder::EncodeTimes({0.0f, 1.0f, 2.0f})), scratch));
    const PhonemeKey key = Evaluate<PhonemeKey>(zeros, 0.0f).mValue;
    EXPECT_EQ(key.mPhoneme, Symbol("AA"));
    EXPECT_EQ(key.mFadeInTime, 0.5f);
    EXPECT_EQ(key.mHoldTime, 0.0f);
    EXPECT_EQ(key.mFadeOutTime, 0.5f);
    EXPECT_EQ(key.mTargetContribution, 1.0f);
}

// A phoneme field is the unsigned dequantisation of the other compressed fields: the quotient
// q / (2^w - 1) and its product with the block's scale in double, rounded to float once.
TEST_F(CompressedKeyStreamsTest, PhonemeFieldsRoundOnceAfterTheScale)
{
    struct Row
    {
        uint32_t mWidth;
        uint32_t mQ;
        float mScale;
    };
    const Row rows[] = {{2, 1, 0.3f}, {2, 2, 0.3f}, {3, 5, 0.3f}, {4, 7, 0.3f}, {4, 14, 1.3f}, {3, 3, 0.5f}};
    for (const Row& row : rows)
    {
        ScratchBlock scratch;
        CompressedPhonemeKeys value;
        ASSERT_TRUE(LoadValue(value, Stored(PhonemeBits(row.mWidth, 0, row.mScale, row.mQ),
                                            AnimationEncoder::EncodeTimes({0.0f, 1.0f, 2.0f})),
                              scratch));
        const PhonemeKey key = Evaluate<PhonemeKey>(value, 0.0f).mValue;
        const double ratio = double(row.mQ) / double((1u << row.mWidth) - 1u);
        const float time = float(ratio * double(row.mScale));
        const float share = float(ratio);
        const auto bits = [](float f) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            return u;
        };
        SCOPED_TRACE(testing::Message() << "w " << row.mWidth << " q " << row.mQ << " s " << row.mScale);
        EXPECT_EQ(bits(key.mFadeInTime), bits(time));
        EXPECT_EQ(bits(key.mHoldTime), bits(time));
        EXPECT_EQ(bits(key.mFadeOutTime), bits(time));
        EXPECT_EQ(bits(key.mTargetContribution), bits(share));
    }
}

TEST_F(CompressedKeyStreamsTest, CountsPastTheStoredBytesFailTheLoad)
{
    ScratchBlock scratch;
    CompressedTransformKeys value;
    Bytes image = WriteAnimationImage([](MetaStream& s) {
        uint8_t n = 200; // 200 value bytes claimed, 3 present
        s.SerializeUInt8(&n);
        uint8_t bytes[3] = {1, 2, 3};
        s.SerializeBytes(bytes, 3);
    });
    EXPECT_FALSE(LoadValue(value, image, scratch));
    // A scratch block too small for the bits fails too.
    const Bytes good = Stored(AnimationEncoder::EncodeTransformValues({Transform()}, 1), AnimationEncoder::EncodeTimes({0.0f}));
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(good), eMetaStreamMode_Read, nullptr));
    ScratchAllocator tiny{&r, scratch.mBytes, 4, 0};
    CompressedTransformKeys small;
    EXPECT_EQ(small.Serialize(tiny, 0), eMetaOp_Fail);
}

// Vertex frames.

void PutPositionHeader(BitWriter& w)
{
    w.Put(4, 4), w.Put(4, 3), w.Put(4, 3), w.Put(4, 3), w.Put(3, 4);
    w.PutFloat(0.0f), w.PutFloat(1.0f);
}

TEST(VertexDecodeTest, DeltaFramesRepeatSharedSourcePositionsWithoutBits)
{
    // Three vertices whose first two share a source position: the second reads nothing.
    BitWriter w;
    PutPositionHeader(w);
    w.Put(0, 1), w.PutFloat(1.0f), w.Put(8, 4), w.Put(8, 4), w.Put(8, 4), w.Put(3, 3); // run of 3, scale 1
    for (int v = 0; v < 2; ++v) // two vertices read deltas (+1, 0, −1)
        w.Put(255, 8), w.Put(0, 8), w.Put(0, 8);
    const Bytes bits = w.GetBytes();
    KeyBitStream stream;
    stream.Attach(bits.data(), uint32_t(bits.size()));
    const Vector3 source[3] = {Vector3(1, 1, 1), Vector3(1, 1, 1), Vector3(2, 2, 2)};
    Vector3 out[3];
    ASSERT_TRUE(DecodeVertexPositionsDelta(out, source, 3, 12, 12, stream));
    EXPECT_NEAR(out[0].x, 2.0f, 1e-5f);
    EXPECT_NEAR(out[0].y, 0.0f, 1e-5f);
    EXPECT_EQ(out[1], out[0]);
    EXPECT_NEAR(out[2].x, 3.0f, 1e-5f);
}

TEST(VertexDecodeTest, DeltaFramesCompareEachSourceWithTheOneBeforeIt)
{
    // The stream holds two deltas, (+1, 0, -1) and then (-1, -1, -1). A vertex whose source lies
    // within 1e-8 (squared) of the source before it reads nothing and repeats that vertex's
    // result, even when the chain of such steps has drifted from the last source that was read.
    // Squared distances: 1 to 1.00007 and on to 1.00014 are 4.9e-9 each, 1 to 1.00014 is 1.96e-8;
    // 1 to 1.00009 is 8.1e-9, 1.00009 to 0.99997 is 1.44e-8, 1 to 0.99997 is 9e-10.
    struct Row
    {
        const char* mpName;
        Vector3 mSource[3];
        int32_t mReads[3]; // the delta each vertex takes; -1: none, the result before it again
    } const rows[] = {
        {"equal neighbours", {Vector3(1, 1, 1), Vector3(1, 1, 1), Vector3(2, 2, 2)}, {0, -1, 1}},
        {"a drifting chain", {Vector3(1, 1, 1), Vector3(1.00007f, 1, 1), Vector3(1.00014f, 1, 1)}, {0, -1, -1}},
        {"a chain that turns back", {Vector3(1, 1, 1), Vector3(1.00009f, 1, 1), Vector3(0.99997f, 1, 1)}, {0, -1, 1}},
    };
    const Vector3 deltas[2] = {Vector3(1, 0, -1), Vector3(-1, -1, -1)};
    for (const Row& row : rows)
    {
        BitWriter w;
        PutPositionHeader(w);
        w.Put(0, 1), w.PutFloat(1.0f), w.Put(8, 4), w.Put(8, 4), w.Put(8, 4), w.Put(3, 3); // run of 3, scale 1
        w.Put(255, 8), w.Put(127, 8), w.Put(0, 8);
        w.Put(0, 8), w.Put(0, 8), w.Put(0, 8);
        const Bytes bits = w.GetBytes();
        KeyBitStream stream;
        stream.Attach(bits.data(), uint32_t(bits.size()));
        Vector3 out[3];
        ASSERT_TRUE(DecodeVertexPositionsDelta(out, row.mSource, 3, 12, 12, stream));
        Vector3 expected;
        for (int v = 0; v < 3; ++v)
        {
            if (row.mReads[v] >= 0)
                expected = row.mSource[v] + deltas[row.mReads[v]];
            EXPECT_NEAR(out[v].x, expected.x, 1e-2f) << row.mpName << ", vertex " << v;
            EXPECT_NEAR(out[v].y, expected.y, 1e-2f) << row.mpName << ", vertex " << v;
            EXPECT_NEAR(out[v].z, expected.z, 1e-2f) << row.mpName << ", vertex " << v;
        }
    }
}

// The previous source position starts at the origin: a first vertex whose older position lies
// there reads nothing and stays at the origin.
TEST(VertexDecodeTest, ADeltaFramesFirstVertexAtTheOriginReadsNothing)
{
    BitWriter w;
    PutPositionHeader(w);
    w.Put(0, 1), w.PutFloat(1.0f), w.Put(8, 4), w.Put(8, 4), w.Put(8, 4), w.Put(2, 3); // run of 2, scale 1
    w.Put(255, 8), w.Put(0, 8), w.Put(0, 8);                                         // (+1, −1, −1), the second's
    const Bytes bits = w.GetBytes();
    KeyBitStream stream;
    stream.Attach(bits.data(), uint32_t(bits.size()));
    const Vector3 source[2] = {Vector3(0, 0, 0), Vector3(1, 1, 1)};
    Vector3 out[2];
    ASSERT_TRUE(DecodeVertexPositionsDelta(out, source, 2, 12, 12, stream));
    EXPECT_EQ(out[0], Vector3(0, 0, 0));
    EXPECT_NEAR(out[1].x, 2.0f, 1e-5f);
    EXPECT_NEAR(out[1].y, 0.0f, 1e-5f);
    EXPECT_NEAR(out[1].z, 0.0f, 1e-5f);
}

TEST(VertexDecodeTest, NormalDeltaOfZeroStaysZeroAndRunsStopAtTheCount)
{
    BitWriter w;
    PutPositionHeader(w);
    w.Put(0, 1), w.PutFloat(1.0f), w.Put(1, 4), w.Put(1, 4), w.Put(1, 4), w.Put(7, 3); // a run of 7 > 2
    w.Put(1, 1), w.Put(0, 1), w.Put(1, 1); // +1, −1, +1
    w.Put(0, 1), w.Put(0, 1), w.Put(0, 1);
    const Bytes bits = w.GetBytes();
    KeyBitStream stream;
    stream.Attach(bits.data(), uint32_t(bits.size()));
    const Vector3 source[2] = {Vector3(-1, 1, -1), Vector3(0, 0, 0)};
    Vector3 out[3] = {Vector3(9, 9, 9), Vector3(9, 9, 9), Vector3(9, 9, 9)};
    ASSERT_TRUE(DecodeVertexNormalsDelta(out, source, 2, 12, 12, stream));
    EXPECT_EQ(out[0], Vector3(0, 0, 0)); // too short to normalise
    EXPECT_NEAR(out[1].x, -1.0f / std::sqrt(3.0f), 1e-5f);
    EXPECT_EQ(out[2], Vector3(9, 9, 9)); // nothing past the count
}

TEST(VertexDecodeTest, NormalDeltasAreDividedByTheirLength)
{
    // Components of zero width read nothing: each result is its source divided by its length,
    // component by component (multiplying by the reciprocal gives other bits for these).
    struct Row
    {
        Vector3 mSource;
    };
    const Row rows[] = {
        {Vector3(0.3f, 0.7f, 0.2f)},
        {Vector3(0.1f, 0.2f, 0.3f)},
        {Vector3(1.0f, 2.0f, 2.0f)},
    };
    for (const Row& row : rows)
    {
        BitWriter w;
        PutPositionHeader(w);
        w.Put(0, 1), w.PutFloat(1.0f), w.Put(0, 4), w.Put(0, 4), w.Put(0, 4), w.Put(1, 3);
        const Bytes bits = w.GetBytes();
        KeyBitStream stream;
        stream.Attach(bits.data(), uint32_t(bits.size()));
        Vector3 out;
        ASSERT_TRUE(DecodeVertexNormalsDelta(&out, &row.mSource, 1, 12, 12, stream));
        const Vector3& v = row.mSource;
        const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        EXPECT_EQ(out.x, v.x / length);
        EXPECT_EQ(out.y, v.y / length);
        EXPECT_EQ(out.z, v.z / length);
    }
}

TEST(VertexDecodeTest, NormalFramesSumTheirAnglesAcrossBlocks)
{
    // Header: A = 4, both angle widths 3 bits wide, a 3-bit block length, the scale range [0, 2].
    BitWriter w;
    w.Put(4, 4), w.Put(4, 3), w.Put(4, 3), w.Put(3, 4);
    w.PutFloat(0.0f), w.PutFloat(2.0f);
    w.Put(1, 1), w.Put(15, 4), w.Put(8, 4), w.Put(8, 4), w.Put(2, 3); // scale: the top index, 2.0
    w.Put(255, 8), w.Put(255, 8);                                     // (+2, +2)
    w.Put(0, 8), w.Put(255, 8);                                       // (-2, +2)
    w.Put(0, 1), w.PutFloat(1.0f), w.Put(0, 4), w.Put(8, 4), w.Put(1, 3); // a float scale, no first angle
    w.Put(0, 8);                                                      // (0, -1)
    const Bytes bits = w.GetBytes();
    KeyBitStream stream;
    stream.Attach(bits.data(), uint32_t(bits.size()));
    Vector3 out[3];
    ASSERT_TRUE(DecodeVertexNormals(out, 3, 12, stream));
    const float angles[3][2] = {{2.0f, 2.0f}, {0.0f, 4.0f}, {0.0f, 3.0f}};
    for (int v = 0; v < 3; ++v)
    {
        const float a = angles[v][0], b = angles[v][1];
        EXPECT_NEAR(out[v].x, std::cos(a) * std::sin(b), 1e-6f) << v;
        EXPECT_NEAR(out[v].y, std::sin(a) * std::sin(b), 1e-6f) << v;
        EXPECT_NEAR(out[v].z, std::cos(b), 1e-6f) << v;
    }
}

TEST(VertexDecodeTest, TruncatedFramesFillWithDefinedSamples)
{
    BitWriter w;
    PutPositionHeader(w);
    w.Put(1, 1), w.Put(7, 4), w.Put(2, 4), w.Put(2, 4), w.Put(2, 4), w.Put(1, 3);
    w.Put(0, 1), w.Put(3, 2), w.Put(3, 2), w.Put(3, 2);
    const Bytes bits = w.GetBytes();
    KeyBitStream stream;
    stream.Attach(bits.data(), uint32_t(bits.size()));
    std::vector<Vector3> out(1000, Vector3(5, 5, 5));
    ASSERT_TRUE(DecodeVertexPositions(out.data(), 1000, 12, stream));
    for (const Vector3& v : out)
        EXPECT_TRUE(std::isfinite(v.x) && v.x <= 1.0f);
}

TEST_F(CompressedKeyStreamsTest, VertexPositionTrackBlendsNeighbouringFrames)
{
    // Frame 0: two vertices at (0.25, 0, 0) and the same; frame 1: every vertex + (0.5, 0, 0).
    BitWriter w;
    PutPositionHeader(w);
    w.Put(0, 1), w.PutFloat(0.5f), w.Put(4, 4), w.Put(0, 4), w.Put(0, 4), w.Put(2, 3);
    w.Put(0, 1), w.Put(12, 4); // −0.5 + 12/15 = 0.3
    w.Put(1, 1);               // the same as the previous vertex
    PutPositionHeader(w);
    w.Put(0, 1), w.PutFloat(0.5f), w.Put(4, 4), w.Put(0, 4), w.Put(0, 4), w.Put(2, 3);
    w.Put(15, 4); // +0.5; the second vertex shares the source and reads nothing
    const Bytes frames = w.GetBytes();
    Bytes stored;
    stored.push_back(uint8_t(frames.size())), stored.push_back(uint8_t(frames.size() >> 8));
    stored.insert(stored.end(), frames.begin(), frames.end());
    stored.push_back(2), stored.push_back(0); // keys
    stored.push_back(2), stored.push_back(0); // vertices
    AnimationEncoder::PutCounted8(stored, AnimationEncoder::EncodeTimes({0.0f, 1.0f}));
    const Bytes image = WriteAnimationImage([&](MetaStream& s) { s.SerializeBytes(stored.data(), uint32_t(stored.size())); });
    ScratchBlock scratch;
    CompressedVertexPositionKeys value;
    ASSERT_TRUE(LoadValue(value, image, scratch));
    ComputedValue<R3PositionSample> out{};
    float f = 1.0f;
    value.ComputeValue(&out, nullptr, 0.5f, &f);
    ASSERT_FALSE(out.mValue.IsEmpty());
    const float* p = out.mValue.Get()->GetFloats();
    EXPECT_NEAR(p[0], 0.3f + 0.25f, 1e-5f);
    EXPECT_NEAR(p[3], 0.3f + 0.25f, 1e-5f);
    value.ComputeValue(&out, nullptr, 5.0f, &f);
    EXPECT_NEAR(out.mValue.Get()->GetFloats()[0], 0.8f, 1e-5f);
}

// A vertex stream without keys gives the empty sample with no contribution, whatever frame bits
// it holds.
TEST_F(CompressedKeyStreamsTest, VertexTracksWithoutKeysGiveTheEmptySample)
{
    BitWriter w;
    PutPositionHeader(w);
    w.Put(0, 1), w.PutFloat(0.5f), w.Put(4, 4), w.Put(0, 4), w.Put(0, 4), w.Put(2, 3);
    w.Put(0, 1), w.Put(12, 4);
    w.Put(1, 1);
    const Bytes frames = w.GetBytes();
    Bytes stored;
    stored.push_back(uint8_t(frames.size())), stored.push_back(uint8_t(frames.size() >> 8));
    stored.insert(stored.end(), frames.begin(), frames.end());
    stored.push_back(0), stored.push_back(0); // no keys
    stored.push_back(2), stored.push_back(0); // vertices
    AnimationEncoder::PutCounted8(stored, AnimationEncoder::EncodeTimes({0.0f}));
    const Bytes image = WriteAnimationImage([&](MetaStream& s) { s.SerializeBytes(stored.data(), uint32_t(stored.size())); });
    const auto check = [&](auto& value, auto out, const char* name) {
        ScratchBlock scratch;
        ASSERT_TRUE(LoadValue(value, image, scratch)) << name;
        for (float t : {-1.0f, 0.0f, 3.0f})
        {
            out.mContribution = 0.7f;
            float f = 1.0f;
            value.ComputeValue(&out, nullptr, t, &f);
            EXPECT_TRUE(out.mValue.IsEmpty()) << name << " " << t;
            EXPECT_EQ(out.mContribution, 0.0f) << name << " " << t;
        }
    };
    CompressedVertexPositionKeys positions;
    check(positions, ComputedValue<R3PositionSample>{}, "positions");
    CompressedVertexNormalKeys normals;
    check(normals, ComputedValue<R3NormalSample>{}, "normals");
}

// One vertex over four keys (x = 0.3, 0.8, 1.3, 0.8 at 0, 1, 2, 3 s): forward play swaps the two
// frames past the first pair, a time before them rewinds and decodes forward again, and a copy
// shares the frames yet keeps its own when the original rewinds.
TEST_F(CompressedKeyStreamsTest, VertexTrackOfFourKeysAdvancesRewindsAndCopies)
{
    BitWriter w;
    PutPositionHeader(w);
    w.Put(0, 1), w.PutFloat(0.5f), w.Put(4, 4), w.Put(0, 4), w.Put(0, 4), w.Put(1, 3);
    w.Put(0, 1), w.Put(12, 4); // -0.5 + 12/15 = 0.3
    for (uint32_t q : {15u, 15u, 0u}) // deltas +0.5, +0.5, -0.5
    {
        PutPositionHeader(w);
        w.Put(0, 1), w.PutFloat(0.5f), w.Put(4, 4), w.Put(0, 4), w.Put(0, 4), w.Put(1, 3);
        w.Put(q, 4);
    }
    const Bytes frames = w.GetBytes();
    Bytes stored;
    stored.push_back(uint8_t(frames.size())), stored.push_back(uint8_t(frames.size() >> 8));
    stored.insert(stored.end(), frames.begin(), frames.end());
    stored.push_back(4), stored.push_back(0); // keys
    stored.push_back(1), stored.push_back(0); // vertices
    AnimationEncoder::PutCounted8(stored, AnimationEncoder::EncodeTimes({0.0f, 1.0f, 2.0f, 3.0f}));
    const Bytes image = WriteAnimationImage([&](MetaStream& s) { s.SerializeBytes(stored.data(), uint32_t(stored.size())); });
    ScratchBlock scratch;
    CompressedVertexPositionKeys value;
    ASSERT_TRUE(LoadValue(value, image, scratch));
    const auto xAt = [](CompressedVertexPositionKeys& v, float t, float* pContribution = nullptr) {
        ComputedValue<R3PositionSample> out{};
        float f = 0.75f;
        v.ComputeValue(&out, nullptr, t, &f);
        if (pContribution)
            *pContribution = out.mContribution;
        return out.mValue.IsEmpty() ? -100.0f : out.mValue.Get()->GetFloats()[0];
    };
    float contribution = 0.0f;
    EXPECT_NEAR(xAt(value, 0.5f, &contribution), 0.55f, 1e-5f);
    EXPECT_EQ(contribution, 0.75f);
    EXPECT_NEAR(xAt(value, 1.5f), 1.05f, 1e-5f);
    EXPECT_NEAR(xAt(value, 2.5f), 1.05f, 1e-5f);
    EXPECT_NEAR(xAt(value, 3.0f), 0.8f, 1e-5f);
    EXPECT_NEAR(xAt(value, 9.0f), 0.8f, 1e-5f);
    CompressedVertexPositionKeys copy(value);
    EXPECT_NEAR(xAt(value, 0.25f), 0.425f, 1e-5f); // rewound
    EXPECT_NEAR(xAt(copy, 2.5f), 1.05f, 1e-5f);
    EXPECT_NEAR(xAt(value, 2.5f), 1.05f, 1e-5f);
    EXPECT_NEAR(xAt(copy, 0.5f), 0.55f, 1e-5f);
    EXPECT_NEAR(xAt(value, 1.75f), 1.175f, 1e-5f);
}

// A phoneme stream without keys gives the default key with no contribution; an additive one
// gives its key as the additive value, unscaled, with no contribution, and leaves the value.
TEST_F(CompressedKeyStreamsTest, PhonemeKeysEmptyAndAdditive)
{
    ScratchBlock scratch;
    CompressedPhonemeKeys empty;
    BitWriter header;
    header.Put(0, 32);
    ASSERT_TRUE(LoadValue(empty, Stored(header.GetBytes(), AnimationEncoder::EncodeTimes({0.0f})), scratch));
    ComputedValue<PhonemeKey> out{};
    out.mValue.mPhoneme = Symbol("AA");
    out.mContribution = 0.5f;
    float f = 1.0f;
    empty.ComputeValue(&out, nullptr, 1.0f, &f);
    EXPECT_EQ(out.mValue.mPhoneme, Symbol("Neutral"));
    EXPECT_EQ(out.mValue.mFadeInTime, 0.0f);
    EXPECT_EQ(out.mValue.mHoldTime, 0.0f);
    EXPECT_EQ(out.mValue.mFadeOutTime, 0.0f);
    EXPECT_EQ(out.mValue.mTargetContribution, 1.0f);
    EXPECT_EQ(out.mContribution, 0.0f);

    CompressedPhonemeKeys additive;
    ScratchBlock scratch2;
    ASSERT_TRUE(LoadValue(additive, Stored(PhonemeBits(2, 3), AnimationEncoder::EncodeTimes({0.0f, 1.0f, 2.0f})), scratch2));
    additive.mFlags |= eAnimValue_Additive;
    ComputedValue<PhonemeKey> sum{};
    sum.mValue.mPhoneme = Symbol("MM");
    sum.mContribution = 0.5f;
    f = 0.25f;
    additive.ComputeValue(&sum, nullptr, 0.5f, &f);
    EXPECT_EQ(sum.mAdditiveValue.mPhoneme, Symbol("O"));
    EXPECT_FLOAT_EQ(sum.mAdditiveValue.mFadeInTime, 0.5f / 3.0f);
    EXPECT_FLOAT_EQ(sum.mAdditiveValue.mTargetContribution, 1.0f / 3.0f);
    EXPECT_EQ(sum.mValue.mPhoneme, Symbol("MM"));
    EXPECT_EQ(sum.mContribution, 0.0f);
}
} // namespace

// A compound of block-coded bone tracks writes each bone and weight as the tracks' own records
// give them (mirrored or not, a track without keys, a bone weighed out, a bone the skeleton
// lacks), to the bit.
TEST_F(CompressedKeyStreamsTest, CompoundOfBlockCodedTracksWritesTheTracksRecords)
{
    RegisterSkeletonPoseTypes();
    InitializeContributionOnes();
    if (!FastTempStack::HasStack())
        FastTempStack::Create(1 << 20);
    const int32_t mark = FastTempStack::GetMark();
    Skeleton skeleton;
    for (int i = 0; i < 4; ++i)
    {
        Skeleton::Entry* pEntry = skeleton.mEntries.AddDefault();
        pEntry->mJointName = Symbol(("bone" + std::to_string(i)).c_str());
        pEntry->mMirrorBoneIndex = 3 - i;
    }
    const std::vector<float> keyTimes = {0.0f, 0.25f, 0.5f, 0.8f, 1.0f};
    std::vector<Bytes> images;
    for (uint32_t tangent : {1u, 2u, 3u})
    {
        std::vector<Transform> keys;
        for (size_t k = 0; k < keyTimes.size(); ++k)
            keys.push_back(Turn(23.0f * float(k + tangent), Vector3(float(k), -0.5f * float(tangent), 0.25f)));
        images.push_back(Stored(AnimationEncoder::EncodeTransformValues(keys, tangent), AnimationEncoder::EncodeTimes(keyTimes)));
    }
    // Tracks for bones 0 to 2 and one for a bone the skeleton lacks; bone 1's has no keys.
    const char* names[] = {"bone0", "bone1", "bone2", "elsewhere"};
    ScratchBlock scratch[8];
    CompressedTransformKeys tracks[4], alone[4];
    for (int b = 0; b < 4; ++b)
    {
        if (b != 1)
        {
            ASSERT_TRUE(LoadValue(tracks[b], images[size_t(b % 3)], scratch[b]));
            ASSERT_TRUE(LoadValue(alone[b], images[size_t(b % 3)], scratch[4 + b]));
        }
        for (CompressedTransformKeys* p : {&tracks[b], &alone[b]})
        {
            p->mName = Symbol(names[b]);
            p->mFlags |= eAnimValue_NoNameCollection;
        }
    }
    SkeletonPoseCompoundValue compound;
    for (int b = 0; b < 4; ++b)
        ASSERT_TRUE(compound.AddEntry(&tracks[b], 0.5f + 0.25f * float(b)));
    Ptr<PlaybackController> controller(new PlaybackController());
    const float weights[4] = {1.0f, 0.75f, 0.3f, 1e-6f};
    for (bool mirrored : {false, true})
    {
        if (mirrored)
            controller->mFlags |= PlaybackController::eFlagMirrored;
        for (float t : {0.1f, 0.5f, 0.93f, 0.25f, 2.0f})
        {
            FastTempScope scope;
            ComputedValue<SkeletonPose> got(&skeleton);
            ASSERT_TRUE(got.Allocate(false));
            std::memset(got.mValue.mpBlock, 0, 28 * sizeof(float));
            std::fill(got.mpContributions, got.mpContributions + 4, 0.0f);
            compound.ComputeValue(&got, controller.Get(), t, weights);
            // Each track's record, as a value of its own makes it.
            Transform want[4];
            for (Transform& w : want)
                w = Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3());
            float wantWeight[4] = {0.0f, 0.0f, 0.0f, 0.0f}, sum = 0.0f;
            for (int b = 0; b < 3; ++b)
            {
                const int32_t i = mirrored ? 3 - b : b;
                if (!(weights[i] > 1e-5f))
                    continue;
                ComputedValue<Transform> record;
                record.mValue = Transform(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Vector3());
                record.mAdditiveValue = Transform();
                const float weight = weights[i] * (0.5f + 0.25f * float(b));
                alone[b].ComputeValue(&record, controller.Get(), t, &weight);
                want[i] = record.mValue;
                if (mirrored)
                {
                    want[i].mTrans.x = -want[i].mTrans.x;
                    want[i].mRot.y = -want[i].mRot.y;
                    want[i].mRot.z = -want[i].mRot.z;
                }
                wantWeight[i] = ComputedValueContribution(record);
                sum += wantWeight[i];
            }
            for (int i = 0; i < 4; ++i)
            {
                const Transform bone = got.mValue.GetBone(i);
                EXPECT_EQ(std::memcmp(&bone, &want[i], sizeof(Transform)), 0) << "bone " << i << " at " << t;
                EXPECT_EQ(std::memcmp(&got.mpContributions[i], &wantWeight[i], 4), 0) << "bone " << i << " at " << t;
            }
            EXPECT_EQ(got.mContributionState, sum > 1e-6f ? eSkeletonPoseState_Partial : eSkeletonPoseState_None);
        }
    }
    FastTempStack::FreeToMark(mark);
}
