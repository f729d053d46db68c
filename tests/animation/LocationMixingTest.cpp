// Attachments mixed and blended: a layer takes its last record scaled by its share, layers and
// holder blends meet in world space and go back into the lowest layer's (the target's) node.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "SkeletonSceneTestUtil.h"
#include "animation/AnimatedValueRules.h"
#include "animation/AnimationMixer.h"
#include "animation/KeyframedValue.h"
#include "meta/ComputedValue.h"
#include "scene/LocationInfo.h"

namespace
{
using scenetest::AboutY;

// Reports its attachment with the weight it is given as its contribution.
class FixedLocationValue final : public AnimatedValueInterface<LocationInfo>
{
public:
    // The value is copied into the object, so the temporary a test passes in may die straight
    // after the call.
    explicit FixedLocationValue(const LocationInfo& value) : mValue(value) {}
    // Controller and time are ignored, and the weight passed in becomes the record's contribution,
    // so the mixer's own arithmetic is all that shapes the result. pOut must point to a
    // ComputedValue<LocationInfo>. The additive part is left untouched, which lets the mixing test
    // expect it still empty at the end.
    void ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution) override
    {
        auto& r = *static_cast<ComputedValue<LocationInfo>*>(pOut);
        r.mValue = mValue;
        r.mContribution = *pContribution;
    }
    LocationInfo mValue;
};

// One playback to put into the mixer: its controller's priority and contribution, and the
// attachment it reports. The agent named need not exist in the scene; the local transform then
// serves as the world one.
struct LocationEntry
{
    int32_t mPriority;
    float mContribution;
    const char* mpAgent;
    Vector3 mLocal;
};

// Rotations are compared component by component, so q and -q count as different, and an
// unnormalised result such as (0, 0, 0, 0.75) can be checked as it stands. The attachment node is
// not compared; a test that cares about it checks it separately.
void ExpectLocation(const LocationInfo& got, const char* agent, const Vector3& trans, const Quaternion& rot, const char* row)
{
    EXPECT_EQ(got.mAttachmentAgent, String(agent)) << row;
    const Transform& t = got.mInitialLocalTransform;
    EXPECT_NEAR(t.mTrans.x, trans.x, 1e-5f) << row;
    EXPECT_NEAR(t.mTrans.y, trans.y, 1e-5f) << row;
    EXPECT_NEAR(t.mTrans.z, trans.z, 1e-5f) << row;
    EXPECT_NEAR(t.mRot.x, rot.x, 1e-5f) << row;
    EXPECT_NEAR(t.mRot.y, rot.y, 1e-5f) << row;
    EXPECT_NEAR(t.mRot.z, rot.z, 1e-5f) << row;
    EXPECT_NEAR(t.mRot.w, rot.w, 1e-5f) << row;
}

// The quarter turn takes x to -z, so local (1, 0, 0) on "base" is (10, 0, -1) in the world. The
// expected numbers in the tests below rest on these two placements.
class LocationMixingTest : public SkeletonSceneFixture
{
protected:
    // "base" stands at (10, 0, 0) turned a quarter about y, "other" at (0, 0, 5).
    void SetUp() override
    {
        SkeletonSceneFixture::SetUp();
        mBase = mpScene->CreateAgent("base", mpClassProps->GetHandle(), Vector3(10, 0, 0), AboutY(90.0f), false, false);
        mOther = mpScene->CreateAgent("other", mpClassProps->GetHandle(), Vector3(0, 0, 5), Quaternion(), false, false);
        ASSERT_TRUE(mBase && mOther);
    }
    // The agent references are dropped before the base fixture's TearDown, so that none held here
    // outlasts it.
    void TearDown() override
    {
        mBase = nullptr;
        mOther = nullptr;
        SkeletonSceneFixture::TearDown();
    }
    Ptr<Agent> mBase, mOther;
};

TEST_F(LocationMixingTest, LayersTakeTheLastRecordAndBlendInWorldSpace)
{
    // mpAgent, mTrans and mRot are the expected attachment, with the transform local to that agent
    // where the scene has it. In the last row the worlds are (0, 0, 5) and (10, 0, -1), half way
    // is (5, 0, 2); seen from "base" that is (-5, 0, 2) turned back a quarter, (-2, 0, -5). The
    // rotation is 45 degrees in the world, hence -45 from a node turned by 90.
    struct Row
    {
        const char* mName;
        std::vector<LocationEntry> mEntries;
        const char* mpAgent;
        Vector3 mTrans;
        Quaternion mRot;
        float mContribution;
    } const rows[] = {
        {"one layer: the second record, scaled by its share",
         {{1, 0.25f, "agentA", Vector3(4, 0, 0)}, {1, 0.75f, "agentB", Vector3(8, 0, 0)}},
         "agentB", Vector3(6, 0, 0), Quaternion(0, 0, 0, 0.75f), 0.75f},
        {"two layers without nodes: the lowest attachment, half way",
         {{10, 0.5f, "up", Vector3(10, 0, 0)}, {5, 1.0f, "low", Vector3(0, 0, 0)}},
         "low", Vector3(5, 0, 0), Quaternion(), 1.0f},
        {"two layers: the world blend expressed in the lowest layer's node",
         {{10, 0.5f, "other", Vector3(0, 0, 0)}, {5, 1.0f, "base", Vector3(1, 0, 0)}},
         "base", Vector3(-2, 0, -5), AboutY(-45.0f), 1.0f},
    };
    for (const Row& row : rows)
    {
        // Declaration order matters: the mixer is given raw pointers to the values, so it comes
        // last and is destroyed first, also when the assertion below returns early.
        std::vector<Ptr<PlaybackController>> controllers;
        std::vector<std::unique_ptr<FixedLocationValue>> values;
        std::unique_ptr<AnimationMixerBase> mixer(CreateAnimationMixerFor(GetMetaClassDescription<LocationInfo>()));
        ASSERT_NE(mixer, nullptr);
        for (const LocationEntry& e : row.mEntries)
        {
            Ptr<PlaybackController> c(new PlaybackController());
            c->SetLength(10.0f);
            c->SetPriority(e.mPriority);
            c->SetContribution(e.mContribution);
            c->SetActive(true);
            values.emplace_back(new FixedLocationValue(LocationInfo(String(e.mpAgent), Symbol(), Transform(Quaternion(), e.mLocal))));
            mixer->AddValue(c.Get(), values.back().get(), nullptr, kContributionOnes, 0);
            mixer->SortValues(); // entries keep the order they were added in
            controllers.push_back(c);
        }
        ComputedValue<LocationInfo> out{};
        const float scale = 1.0f;
        mixer->ComputeValue(&out, nullptr, 0.0f, &scale);
        ExpectLocation(out.mValue, row.mpAgent, row.mTrans, row.mRot, row.mName);
        EXPECT_FLOAT_EQ(out.mContribution, row.mContribution) << row.mName;
        EXPECT_EQ(out.mAdditiveValue.mAttachmentAgent, String()) << row.mName;
        mixer.reset();
    }
}

// Keyframed locations blend in world space and take the attachment of their left key: keys of
// agents the scene lacks blend their own transforms; keys on one node blend their local ones; the
// curve's rotation is the rotation spline's own result; an additive location is not weighted.
TEST_F(LocationMixingTest, KeyframedLocationsBlendInWorldSpaceAttachedLikeTheirKey)
{
    using AnimatedValueMath::CatmullRomTransform;
    using AnimatedValueMath::Slerp;
    // The rows' quaternions are written by rough components, (0.01, 0.7, -0.02, 0.5) being about
    // 0.86 long, and are brought to unit length here.
    const auto unit = [](Quaternion q) { return AnimatedValueMath::NormalizeOrIdentity(q); };
    // Builds a two-key track with keys at 0 and 1, so a play time is also the fraction of the way
    // between them. FinaliseSamples comes after both keys have their times, since it prepares the
    // samples from them.
    const auto track = [](const LocationInfo& a, int32_t modeA, const LocationInfo& b, int32_t modeB, uint32_t flags) {
        KeyframedValue<LocationInfo> value;
        value.mFlags = flags;
        for (const auto& [time, key, mode] : {std::tuple{0.0f, a, modeA}, std::tuple{1.0f, b, modeB}})
        {
            auto* pSample = value.mSamples.AddDefault();
            pSample->mTime = time;
            pSample->mValue = key;
            pSample->mTangentMode = mode;
        }
        value.FinaliseSamples();
        return value;
    };
    // Only the left key's tangent mode varies; the right key is a knot in each row.
    struct Row
    {
        const char* mName;
        Quaternion mRotA, mRotB;
        int32_t mModeA;
        float mTime;
    } const rows[] = {
        {"knots", unit(Quaternion(0.01f, 0.7f, -0.02f, 0.5f)), unit(Quaternion(-0.3f, 0.02f, 0.6f, 0.04f)), eTangentKnot, 0.25f},
        {"flat into a knot", unit(Quaternion(0.02f, 0.7f, -0.04f, 0.5f)), unit(Quaternion(-0.3f, 0.04f, 0.6f, 0.08f)),
         eTangentFlat, 0.3f},
        {"flat into a knot, other turns", unit(Quaternion(0.05f, 0.7f, -0.1f, 0.5f)), unit(Quaternion(-0.3f, 0.1f, 0.6f, 0.2f)),
         eTangentFlat, 0.3f},
        {"flat into a knot, near turns", unit(Quaternion(0.1f, 0.7f, -0.2f, 0.5f)), unit(Quaternion(-0.3f, 0.2f, 0.6f, 0.4f)),
         eTangentFlat, 0.7f},
    };
    for (const Row& row : rows)
    {
        // With neither agent in the scene these are world transforms too, so the expectation can
        // be computed from them directly.
        const Transform A(row.mRotA, Vector3(0, 1, 0)), B(row.mRotB, Vector3(4, 0, 2));
        KeyframedValue<LocationInfo> value = track(LocationInfo(String("nobody"), Symbol("hand"), A), row.mModeA,
                                                   LocationInfo(String("ghost"), Symbol(), B), eTangentKnot, 0);
        ComputedValue<LocationInfo> out{};
        const float one = 1.0f;
        value.ComputeValue(&out, nullptr, row.mTime, &one);
        Transform expected(Slerp(A.mRot, B.mRot, row.mTime), A.mTrans + (B.mTrans - A.mTrans) * row.mTime);
        if (row.mModeA == eTangentFlat)
        {
            // A flat left key takes the right key as the curve's first control point, and a knot
            // on the right extends the line from A to B to twice its length: (0, 1, 0) and (4, 0,
            // 2) give (8, -1, 4).
            const Transform P3(Slerp(A.mRot, B.mRot, 2.0f), A.mTrans + (B.mTrans - A.mTrans) * 2.0f);
            expected = CatmullRomTransform(B, A, B, P3).Evaluate(row.mTime);
        }
        EXPECT_EQ(out.mValue.mAttachmentAgent, String("nobody")) << row.mName;
        EXPECT_EQ(out.mValue.mAttachmentNode, Symbol("hand")) << row.mName;
        // This uses == where ExpectLocation allows 1e-5, so the expectation has to follow the same
        // steps as the track's own evaluation.
        EXPECT_EQ(out.mValue.mInitialLocalTransform, expected) << row.mName;
        EXPECT_EQ(out.mContribution, 1.0f) << row.mName;
    }

    const auto evaluate = [](KeyframedValue<LocationInfo>& value, float time, float contribution) {
        ComputedValue<LocationInfo> out{};
        value.ComputeValue(&out, nullptr, time, &contribution);
        return out;
    };
    const Quaternion quarter = AboutY(90.0f);
    const LocationInfo rest(String("base"), Symbol(), Transform()), turned(String("base"), Symbol(), Transform(quarter, Vector3(4, 0, 0)));
    KeyframedValue<LocationInfo> onOneNode = track(rest, eTangentKnot, turned, eTangentKnot, 0);
    ExpectLocation(evaluate(onOneNode, 0.5f, 1.0f).mValue, "base", Vector3(2, 0, 0), AboutY(45.0f), "keys on one node");
    KeyframedValue<LocationInfo> additive = track(rest, eTangentKnot, turned, eTangentKnot, eAnimValue_Additive);
    // Played at contribution 0.5, the offset still comes out as the full (2, 0, 0) rather than (1,
    // 0, 0), and it lands in mAdditiveValue while the ordinary contribution stays 0.
    ComputedValue<LocationInfo> offset = evaluate(additive, 0.5f, 0.5f);
    ExpectLocation(offset.mAdditiveValue, "base", Vector3(2, 0, 0), AboutY(45.0f), "additive");
    EXPECT_EQ(offset.mContribution, 0.0f);
}

TEST_F(LocationMixingTest, AHolderBlendKeepsTheTargetsAttachment)
{
    // Contribution times weight is 0.5 in both rows, reached once through the weight and once
    // through the contribution. The second row blends plain transforms: 2 + 0.5 * (10 - 2) = 6.
    struct Row
    {
        const char* mName;
        LocationInfo mValue;
        float mContribution, mWeight;
        LocationInfo mTarget;
        Vector3 mTrans;
        Quaternion mRot;
    } const rows[] = {
        {"target on a turned agent", LocationInfo(String("other"), Symbol(), Transform()), 1.0f, 0.5f,
         LocationInfo(String("base"), Symbol(), Transform(Quaternion(), Vector3(1, 0, 0))), Vector3(-2, 0, -5), AboutY(-45.0f)},
        {"target whose agent is missing", LocationInfo(String("src"), Symbol(), Transform(Quaternion(), Vector3(10, 0, 0))), 0.5f,
         1.0f, LocationInfo(String("nobody"), Symbol("x"), Transform(Quaternion(), Vector3(2, 0, 0))), Vector3(6, 0, 0), Quaternion()},
    };
    for (const Row& row : rows)
    {
        ComputedValueBase* pHolder = CreateComputedValueFor(GetMetaClassDescription<LocationInfo>(), nullptr, 0);
        ASSERT_NE(pHolder, nullptr);
        // The record belongs to the holder and is filled in place; it must not be used after
        // DestroyHolder.
        auto* pRecord = static_cast<ComputedValue<LocationInfo>*>(pHolder->GetValue());
        pRecord->mValue = row.mValue;
        pRecord->mContribution = row.mContribution;
        // Blend writes its result into the target, so it gets a copy and the row keeps the
        // original attachment to compare with.
        LocationInfo target = row.mTarget;
        pHolder->Blend(&target, row.mWeight);
        pHolder->DestroyHolder(true);
        ExpectLocation(target, row.mTarget.mAttachmentAgent.c_str(), row.mTrans, row.mRot, row.mName);
        EXPECT_EQ(target.mAttachmentNode, row.mTarget.mAttachmentNode) << row.mName;
    }
}

} // namespace
