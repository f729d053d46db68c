// Vertex-animation mixers: layers of equal priority averaged by contribution, a full layer
// ending the blend, normals made unit length, the re-sort order of equal priorities, and the
// sample arithmetic the mixers use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "AnimationTestUtil.h"
#include "animation/PlaybackController.h"
#include "animation/AnimationManager.h"
#include "animation/KeyframedValue.h"
#include "animation/VertexAnimationMixer.h"
#include "render/objects/RenderObject_Mesh.h"

namespace
{
// A value reporting a fixed sample with the weight it is given as its contribution.
template <class Sample>
class FixedSample final : public AnimationValueInterfaceBase
{
public:
    // xyz is a flat list of x, y, z triples, and 12 is the byte size of three floats. Its length
    // must be a multiple of three, since the vertex count rounds down while the copy takes every
    // float.
    explicit FixedSample(std::vector<float> xyz)
    {
        R3VertexSampleDataBase* p = mSample.MakeUnique();
        p->Allocate(int32_t(xyz.size() / 3), 12);
        std::copy(xyz.begin(), xyz.end(), p->GetFloats());
    }
    MetaClassDescription* GetValueMetaClassDescription() const override { return ::GetMetaClassDescription<Sample>(); }
    // Reads one float through pContribution, which must not be null. The additive fields of the
    // output are left as they came.
    void ComputeValue(void* pOut, PlaybackController*, float, const float* pContribution) override
    {
        auto& r = *static_cast<ComputedValue<Sample>*>(pOut);
        ++mCalls;
        r.mValue = mSample;
        r.mContribution = *pContribution;
    }
    Sample mSample;
    // Evaluations so far. A count of 0 after a compute shows that the mixer never asked this
    // value, which the result alone could not prove.
    int32_t mCalls = 0;
};

class VertexAnimationMixerTest : public AnimationFixture
{
protected:
    void TearDown() override
    {
        // The order matters. Mixers go first because their entries point at the values and
        // controllers. Dropping the Ptrs in mControllers then gives up the fixture's references,
        // and only after that can DeleteUnreferenced find those controllers unreferenced.
        mMixers.clear();
        mValues.clear();
        mControllers.clear();
        PlaybackController::DeleteUnreferenced();
        AnimationFixture::TearDown();
    }
    // The returned pointer is borrowed; mControllers holds the reference until TearDown. The
    // newest controller is also mControllers.back(), which tests use right after Add to pause it
    // or to set its additive mix.
    PlaybackController* Controller(int32_t priority, float contribution)
    {
        Ptr<PlaybackController> c(new PlaybackController());
        c->SetLength(10.0f);
        c->SetPriority(priority);
        c->SetContribution(contribution);
        c->SetActive(true);
        mControllers.push_back(c);
        return c.Get();
    }
    // mValues owns the new value, so the returned pointer is good until TearDown and is meant for
    // reading mCalls or comparing order. Passing false for sort leaves the mixer's order stale,
    // for tests that sort once at the end or let the compute do it.
    template <class Sample>
    FixedSample<Sample>* Add(AnimationMixerBase& mixer, int32_t priority, float contribution, std::vector<float> xyz,
                             bool sort = true)
    {
        auto* pValue = new FixedSample<Sample>(std::move(xyz));
        mValues.emplace_back(pValue);
        mixer.AddValue(Controller(priority, contribution), pValue, nullptr, kContributionOnes, 0);
        if (sort)
            mixer.SortValues();
        return pValue;
    }
    // The reference stays valid when a test asks for another mixer: the vector may move its
    // unique_ptrs, but the mixers they own stay where they are.
    template <class Sample>
    AnimationMixer<Sample>& Mixer()
    {
        mMixers.emplace_back(new AnimationMixer<Sample>());
        return static_cast<AnimationMixer<Sample>&>(*mMixers.back());
    }
    // Evaluates at time 0 with full weight into a fresh output. Tests that need an output with
    // earlier content call ComputeValue themselves.
    template <class Sample>
    ComputedValue<Sample> Compute(AnimationMixerBase& mixer)
    {
        ComputedValue<Sample> out;
        const float one = 1.0f;
        mixer.ComputeValue(&out, nullptr, 0.0f, &one);
        return out;
    }

    // One deleter serves both vectors, since a mixer pointer converts to the value interface it
    // derives from.
    struct Deleter
    {
        void operator()(AnimationValueInterfaceBase* p) const { delete p; }
    };
    std::vector<std::unique_ptr<AnimationMixerBase, Deleter>> mMixers;
    std::vector<std::unique_ptr<AnimationValueInterfaceBase, Deleter>> mValues;
    std::vector<Ptr<PlaybackController>> mControllers;
};
} // namespace

TEST_F(VertexAnimationMixerTest, EqualPrioritiesAreAveragedByContribution)
{
    auto& mixer = Mixer<R3PositionSample>();
    Add<R3PositionSample>(mixer, 0, 0.25f, {4, 0, 0, 0, 8, 0});
    Add<R3PositionSample>(mixer, 0, 0.75f, {0, 4, 0, 0, 0, 8});
    ComputedValue<R3PositionSample> out = Compute<R3PositionSample>(mixer);
    ASSERT_NE(out.mValue.Get(), nullptr);
    // The contributions add up to 1, so they are the shares themselves: 4 * 0.25 = 1 and 4 * 0.75
    // = 3 in the first vertex, 8 * 0.25 = 2 and 8 * 0.75 = 6 in the second.
    const float* v = out.mValue.Get()->GetFloats();
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], 3.0f);
    EXPECT_FLOAT_EQ(v[4], 2.0f);
    EXPECT_FLOAT_EQ(v[5], 6.0f);
    // A layer reports its largest contribution, 0.75, and not the sum of 1.
    EXPECT_FLOAT_EQ(out.mContribution, 0.75f);
}

TEST_F(VertexAnimationMixerTest, AHigherLayerBlendsOverALowerOneAndAFullLayerEndsTheBlend)
{
    auto& half = Mixer<R3PositionSample>();
    Add<R3PositionSample>(half, 5, 1.0f, {0, 0, 0});
    Add<R3PositionSample>(half, 10, 0.5f, {2, 4, 6});
    ComputedValue<R3PositionSample> out = Compute<R3PositionSample>(half);
    EXPECT_FLOAT_EQ(out.mValue.Get()->GetFloats()[1], 2.0f) << "lerp(lower, upper, 0.5)";
    // The output carries the larger of the two layers' contributions, 1.0 from the lower one and
    // not 0.5 from the upper.
    EXPECT_FLOAT_EQ(out.mContribution, 1.0f);

    auto& full = Mixer<R3PositionSample>();
    FixedSample<R3PositionSample>* lower = Add<R3PositionSample>(full, 5, 1.0f, {9, 9, 9});
    // Just short of 1 on purpose: a layer counts as full slightly below 1. Were the lower layer
    // blended in, z would move by about 6 * 0.000005 = 0.00003, and its value would have been
    // called.
    Add<R3PositionSample>(full, 10, 0.999995f, {1, 2, 3});
    out = Compute<R3PositionSample>(full);
    EXPECT_EQ(lower->mCalls, 0) << "lower layers are not evaluated";
    EXPECT_FLOAT_EQ(out.mValue.Get()->GetFloats()[2], 3.0f);
}

TEST_F(VertexAnimationMixerTest, ValuesAddedAtPriorities5And10And5SortAsSecondThirdFirst)
{
    auto& mixer = Mixer<R3NormalSample>();
    // Added one after another, re-sorted once.
    FixedSample<R3NormalSample>* first = Add<R3NormalSample>(mixer, 5, 1.0f, {0, 0, 2}, false);
    FixedSample<R3NormalSample>* second = Add<R3NormalSample>(mixer, 10, 1.0f, {0, 3, 0}, false);
    FixedSample<R3NormalSample>* third = Add<R3NormalSample>(mixer, 5, 1.0f, {4, 0, 0}, false);
    mixer.SortValues();
    std::vector<AnimationValueInterfaceBase*> order;
    for (AnimationMixerValueInfo* p = mixer.mActiveValues.mpHead; p; p = p->mpNext)
        order.push_back(p->mpValue);
    ASSERT_EQ(order.size(), 3u);
    // The highest priority leads, and of the two entries at 5 the one added later stands first.
    // Float sums depend on their order, so a change here can alter the last bits of a layer.
    EXPECT_EQ(order[0], second);
    EXPECT_EQ(order[1], third);
    EXPECT_EQ(order[2], first);
    // The full priority-10 layer wins; normals come out unit length.
    ComputedValue<R3NormalSample> out = Compute<R3NormalSample>(mixer);
    // The winning sample is (0, 3, 0) with length 3, so y comes out as 3 / 3 = 1.
    EXPECT_FLOAT_EQ(out.mValue.Get()->GetFloats()[1], 1.0f);
}

// The layers are laid as written, operation by operation: each layer's sample is 0 plus each
// value times its share, the output is the lowest layer, and every higher layer moves it toward
// its sample by its contribution over the largest. A single sum of every value times one factor
// gives other last bits. A higher layer longer than the lowest grows the output.
TEST_F(VertexAnimationMixerTest, LayersAreLaidValueByValueAndLayerByLayer)
{
    // The three lists run in parallel: index k describes one value by its priority, contribution
    // and vertex count, so they must be equally long.
    struct Row
    {
        std::vector<int32_t> mPriorities;
        std::vector<float> mContributions;
        std::vector<int32_t> mVerts;
    };
    const Row rows[] = {
        {{1, 1, 2, 2}, {0.4f, 0.6f, 0.3f, 0.2f}, {1000, 1000, 1000, 1000}},
        {{1, 1, 2, 2}, {0.4f, 0.6f, 0.3f, 0.2f}, {2, 2, 3, 3}},
        // A full lowest layer is taken as it is; three layers; a layer of three values.
        {{3, 3, 2, 1}, {0.3f, 0.2f, 0.5f, 1.0f}, {900, 900, 900, 900}},
        {{2, 2, 2, 1}, {0.3f, 0.2f, 0.1f, 0.7f}, {700, 700, 700, 700}},
        {{2, 2, 1}, {0.3f, 0.45f, 0.8f}, {800, 600, 700}},
    };
    for (const Row& row : rows)
    {
        auto& mixer = Mixer<R3PositionSample>();
        const size_t count = row.mPriorities.size();
        std::vector<std::vector<float>> values;
        for (size_t k = 0; k < count; ++k)
        {
            // Each value gets its own whole number k plus a hundredths ramp that restarts every 97
            // floats. Most hundredths have no exact float form, so a different order of operations
            // has rounding to show.
            std::vector<float> xyz(size_t(row.mVerts[k]) * 3u);
            for (size_t i = 0; i < xyz.size(); ++i)
                xyz[i] = float(k) + float(i % 97) * 0.01f;
            values.push_back(xyz);
            // Sorted after every Add. The reference below takes equal priorities in index order,
            // and with three values in one layer that order can decide the last bits of the sum.
            Add<R3PositionSample>(mixer, row.mPriorities[k], row.mContributions[k], xyz);
        }
        ComputedValue<R3PositionSample> out = Compute<R3PositionSample>(mixer);
        ASSERT_NE(out.mValue.Get(), nullptr);

        // The layers from the highest priority down, each its values in the order they came.
        std::vector<int32_t> priorities(row.mPriorities);
        std::sort(priorities.begin(), priorities.end(), std::greater<int32_t>());
        // std::unique drops only neighbouring duplicates, so it relies on the sort before it.
        priorities.erase(std::unique(priorities.begin(), priorities.end()), priorities.end());
        std::vector<R3PositionSample> layers;
        std::vector<float> layerContributions;
        for (int32_t priority : priorities)
        {
            // The sum turns contributions into shares within the layer, while the largest one
            // stands for the layer when layers are blended. In the first row priority 2 has 0.3
            // and 0.2: the sum is 0.5, the shares are 0.6 and 0.4, and the largest is 0.3.
            float sum = 0.0f, largest = 0.0f;
            for (size_t k = 0; k < count; ++k)
                if (row.mPriorities[k] == priority)
                    sum += row.mContributions[k], largest = std::max(largest, row.mContributions[k]);
            // The floor keeps a zero sum from dividing by zero. The reciprocal is taken once and
            // multiplied in below, since dividing each contribution by the sum could round
            // differently and the comparison is exact.
            const float inv = 1.0f / std::max(1e-6f, sum);
            R3PositionSample sample;
            bool first = true;
            for (size_t k = 0; k < count; ++k)
            {
                if (row.mPriorities[k] != priority)
                    continue;
                FixedSample<R3PositionSample> v(values[k]);
                const float h = row.mContributions[k] * inv;
                // A value that makes up its whole layer is taken as it is, with no scaling. In the
                // third row the lone 0.5 at priority 2 gets there as well, because 0.5 * (1 / 0.5)
                // = 1.
                if (first && h > 0.999999f)
                    sample = v.mSample;
                else
                {
                    R3VertexSampleDataBase* pLayer = sample.MakeUnique();
                    // Sets the element size with no vertices, so that AddScaled grows the block
                    // from nothing. The test on the size keeps later values of the layer from
                    // throwing away the sum so far.
                    if (pLayer->mVertSize != 12)
                        pLayer->Allocate(0, 12);
                    pLayer->AddScaled(*v.mSample.Get(), h, 0);
                }
                first = false;
            }
            layers.push_back(sample);
            layerContributions.push_back(largest);
        }
        const float m = *std::max_element(layerContributions.begin(), layerContributions.end());
        R3PositionSample expected;
        R3VertexSampleDataBase* pExpected = expected.MakeUnique();
        pExpected->Allocate(0, 12);
        // Priorities were walked downwards, so the last layer is the lowest. Its floats are copied
        // into a block of their own, which the Lerp calls then change without touching the stored
        // layer.
        const R3VertexSampleDataBase* pLowest = layers.back().Get();
        pExpected->Resize(pLowest->mNumVerts);
        std::copy(pLowest->GetFloats(), pLowest->GetFloats() + pLowest->mNumVerts * 3, pExpected->GetFloats());
        // The index is unsigned, so the test comes before the decrement: three layers visit 1 and
        // then 0, and a single layer visits none. In the first row the contributions are 0.3 over
        // 0.6, so the upper layer is blended in with about 0.5.
        for (size_t l = layers.size() - 1; l-- > 0;)
            pExpected->Lerp(*layers[l].Get(), layerContributions[l] * (1.0f / std::max(1e-6f, m)), 0);

        // This has to stop the test on a mismatch, because the loop below indexes both blocks by
        // the expected count.
        ASSERT_EQ(out.mValue.Get()->mNumVerts, pExpected->mNumVerts) << row.mVerts[0];
        int32_t differing = 0;
        // Differences are counted so that a bad row gives one message instead of up to 3000. The
        // comparison is exact; a tolerance would let through the rounding this test is after.
        for (int32_t i = 0; i < pExpected->mNumVerts * 3; ++i)
            differing += out.mValue.Get()->GetFloats()[i] != pExpected->GetFloats()[i];
        EXPECT_EQ(differing, 0) << row.mPriorities.size() << " values, first of " << row.mVerts[0] << " vertices";
    }
}

TEST_F(VertexAnimationMixerTest, NoActiveValueLeavesTheOutputAndSampleArithmeticGrowsItsTarget)
{
    auto& mixer = Mixer<R3PositionSample>();
    ComputedValue<R3PositionSample> out;
    // Set to something other than 0, so that the check below proves the mixer wrote the
    // contribution even with no entry to evaluate.
    out.mContribution = 0.5f;
    const float one = 1.0f;
    mixer.ComputeValue(&out, nullptr, 0.0f, &one);
    EXPECT_EQ(out.mContribution, 0.0f);
    EXPECT_TRUE(out.mValue.IsEmpty());

    R3PositionSample a, b;
    R3VertexSampleDataBase* pa = a.MakeUnique();
    R3VertexSampleDataBase* pb = b.MakeUnique();
    ASSERT_TRUE(pb->Allocate(2, 12));
    for (int i = 0; i < 6; ++i)
        pb->GetFloats()[i] = float(i);
    // pa holds no vertices yet. The call grows it to the source's two, filled with zeros, and a
    // factor of 0 then moves nothing.
    pa->Lerp(*pb, 0.0f, 0);
    ASSERT_EQ(pa->mNumVerts, 2);
    EXPECT_EQ(pa->GetFloats()[5], 0.0f) << "t = 0 leaves the (grown) target";
    // The last float of the source is 5, so the zeroed target becomes 0 + 5 * 2 = 10.
    pa->AddScaled(*pb, 2.0f, 0);
    EXPECT_EQ(pa->GetFloats()[5], 10.0f);
    R3PositionSample empty;
    R3VertexSampleDataBase* pe = empty.MakeUnique();
    pa->AddScaled(*pe, 5.0f, 0);
    EXPECT_EQ(pa->GetFloats()[5], 10.0f) << "an empty source changes nothing";
    // pa now holds (0, 2, 4) and (6, 8, 10). The second has length sqrt(200), about 14.14, and is
    // checked by its length; in the first, x stays 0.
    pa->NormalizeAll();
    EXPECT_FLOAT_EQ(pa->GetFloats()[0], 0.0f);
    EXPECT_NEAR(std::sqrt(pa->GetFloats()[3] * pa->GetFloats()[3] + pa->GetFloats()[4] * pa->GetFloats()[4] +
                          pa->GetFloats()[5] * pa->GetFloats()[5]),
                1.0f, 1e-6f);
}

// Normalising divides every element by its length (times the reciprocal gives other bits for
// (1, 1, 3)); an element too short for it is divided by 1.
TEST_F(VertexAnimationMixerTest, NormalisingDividesEachElementByItsLength)
{
    // The third row has a squared length of about 1e-22, below the 1e-20 limit, so its divisor is
    // 1 and it must come back unchanged.
    const Vector3 rows[] = {Vector3(1.0f, 1.0f, 3.0f), Vector3(0.3f, 0.7f, 0.2f), Vector3(1e-11f, 0.0f, 0.0f)};
    R3NormalSample sample;
    R3VertexSampleDataBase* p = sample.MakeUnique();
    ASSERT_TRUE(p->Allocate(3, 12));
    for (int32_t i = 0; i < 3; ++i)
    {
        p->GetFloats()[3 * i + 0] = rows[i].x;
        p->GetFloats()[3 * i + 1] = rows[i].y;
        p->GetFloats()[3 * i + 2] = rows[i].z;
    }
    p->NormalizeAll();
    for (int32_t i = 0; i < 3; ++i)
    {
        const Vector3& v = rows[i];
        // volatile makes the sum go through a stored float, which drops any wider intermediate
        // precision before the root. The checks below are exact, so a wider sum could fail them.
        volatile float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
        const float length = lengthSquared < 1e-20f ? 1.0f : std::sqrt(float(lengthSquared));
        EXPECT_EQ(p->GetFloats()[3 * i + 0], v.x / length) << i;
        EXPECT_EQ(p->GetFloats()[3 * i + 1], v.y / length) << i;
        EXPECT_EQ(p->GetFloats()[3 * i + 2], v.z / length) << i;
    }
}

TEST_F(VertexAnimationMixerTest, SampleBlocksResizeKeepTheirElementsSubtractAndCompareByTheirBytes)
{
    R3PositionSample a, b;
    R3VertexSampleDataBase* pa = a.MakeUnique();
    R3VertexSampleDataBase* pb = b.MakeUnique();
    ASSERT_TRUE(pa->Resize(2));
    const float first[3] = {1.0f, 2.0f, 3.0f};
    // Only element 1 is written. Element 0 stays at the zeros Resize gave it, which the comparison
    // with pb and the later check on element 0 depend on.
    pa->SetElement(1, first);
    ASSERT_TRUE(pa->Resize(3)) << "growing keeps the elements and zero-fills the new one";
    EXPECT_EQ(static_cast<const float*>(pa->GetElement(1))[2], 3.0f);
    EXPECT_EQ(static_cast<const float*>(pa->GetElement(2))[0], 0.0f);
    ASSERT_TRUE(pa->Resize(2)) << "shrinking keeps what fits";
    EXPECT_EQ(pa->mNumVerts, 2);
    EXPECT_EQ(static_cast<const float*>(pa->GetElement(1))[1], 2.0f);

    ASSERT_TRUE(pb->Resize(2));
    EXPECT_TRUE(*pa != *pb);
    pb->SetElement(1, first);
    EXPECT_TRUE(*pa == *pb) << "equal counts, sizes and bytes";
    pa->Subtract(*pb);
    EXPECT_EQ(static_cast<const float*>(pa->GetElement(1))[0], 0.0f);
    // Added at a start offset: only the elements from there on move.
    pa->Add(*pb, 0);
    R3PositionSample c;
    R3VertexSampleDataBase* pc = c.MakeUnique();
    ASSERT_TRUE(pc->Resize(1));
    pc->SetElement(0, first);
    // The start counts vertices, not floats: pc's single element lands on element 1, giving 1 + 1
    // = 2 there, while element 0 keeps its 0.
    pa->Add(*pc, 1);
    EXPECT_EQ(static_cast<const float*>(pa->GetElement(1))[0], 2.0f);
    EXPECT_EQ(static_cast<const float*>(pa->GetElement(0))[0], 0.0f);
    pa->FreeValues();
    EXPECT_EQ(pa->mpData, nullptr);
}

namespace
{
// An additive value: it reports its sample as an offset and no contribution to the blend.
class OffsetSample final : public AnimationValueInterfaceBase
{
public:
    explicit OffsetSample(std::vector<float> xyz)
    {
        // Marked in the constructor, so the value is already additive when a test adds it to a
        // mixer.
        mFlags |= eAnimValue_Additive;
        R3VertexSampleDataBase* p = mSample.MakeUnique();
        p->Allocate(int32_t(xyz.size() / 3), 12);
        std::copy(xyz.begin(), xyz.end(), p->GetFloats());
    }
    MetaClassDescription* GetValueMetaClassDescription() const override
    {
        return ::GetMetaClassDescription<R3PositionSample>();
    }
    // The weight is ignored and the offset reported in full, so any scaling seen in the output
    // comes from the mixer. mValue is left alone.
    void ComputeValue(void* pOut, PlaybackController*, float, const float*) override
    {
        auto& r = *static_cast<ComputedValue<R3PositionSample>*>(pOut);
        ++mCalls;
        r.mAdditiveValue = mSample;
        r.mContribution = 0.0f;
    }
    R3PositionSample mSample;
    int32_t mCalls = 0;
};
} // namespace

TEST_F(VertexAnimationMixerTest, APausedRootIsLeftOutOnlyWhenTheMixerSkipsPausedEntries)
{
    for (const bool skip : {false, true})
    {
        auto& mixer = Mixer<R3PositionSample>();
        if (skip)
            mixer.mFlags |= eAnimValue_MixerSkipPaused;
        Add<R3PositionSample>(mixer, 0, 1.0f, {2, 2, 2});
        FixedSample<R3PositionSample>* paused = Add<R3PositionSample>(mixer, 0, 1.0f, {4, 4, 4});
        // Pauses the controller of the value just added. The sort after it lets the mixer rebuild
        // its order with the pause in place.
        mControllers.back()->Pause();
        mixer.SortValues();
        ComputedValue<R3PositionSample> out = Compute<R3PositionSample>(mixer);
        ASSERT_NE(out.mValue.Get(), nullptr);
        EXPECT_EQ(paused->mCalls, skip ? 0 : 1);
        // Without the flag a paused value still counts, and the even mean is (2 + 4) / 2 = 3. With
        // it, only the first value remains.
        EXPECT_FLOAT_EQ(out.mValue.Get()->GetFloats()[0], skip ? 2.0f : 3.0f) << "skip " << skip;
    }
}

TEST_F(VertexAnimationMixerTest, AdditiveOffsetsAddWithTheShareTheLayersAboveLetThrough)
{
    auto& mixer = Mixer<R3PositionSample>();
    auto* top = new OffsetSample({1, 2, 3});
    mValues.emplace_back(top);
    mixer.AddValue(Controller(10, 1.0f), top, nullptr, kContributionOnes, 0);
    Add<R3PositionSample>(mixer, 10, 0.5f, {4, 4, 4}, false);
    mControllers.back()->SetAdditiveMix(0.5f); // lets 1 - 0.5 * (1 - 0.5) = 0.75 of the lower offsets through
    auto* low = new OffsetSample({8, 8, 8});
    mValues.emplace_back(low);
    mixer.AddValue(Controller(5, 1.0f), low, nullptr, kContributionOnes, 0);
    // Left unsorted: the compute sorts first.
    ComputedValue<R3PositionSample> out = Compute<R3PositionSample>(mixer);
    // The compute had to sort before it could know this: 5 is the priority of the lowest additive
    // entry, so the additive walk has to reach below the plain layer at 10.
    EXPECT_EQ(mixer.mLowestAdditivePriority, 5);
    EXPECT_EQ(low->mCalls, 1);
    ASSERT_NE(out.mValue.Get(), nullptr);
    EXPECT_FLOAT_EQ(out.mValue.Get()->GetFloats()[0], 4.0f);
    EXPECT_FLOAT_EQ(out.mContribution, 0.5f);
    ASSERT_NE(out.mAdditiveValue.Get(), nullptr);
    const float* a = out.mAdditiveValue.Get()->GetFloats();
    // The top offset has nothing above it and counts in full, although it shares priority 10 with
    // the layer that holds back the lower one: 1 + 6 = 7, then 8 and 9.
    EXPECT_FLOAT_EQ(a[0], 1.0f + 8.0f * 0.75f);
    EXPECT_FLOAT_EQ(a[1], 2.0f + 8.0f * 0.75f);
    EXPECT_FLOAT_EQ(a[2], 3.0f + 8.0f * 0.75f);
    // The share still let through at the end of the walk is reported as well; the two offsets
    // themselves do not reduce it.
    EXPECT_FLOAT_EQ(out.mAdditiveMix, 0.75f);
}

TEST_F(VertexAnimationMixerTest, AFullLayerThatLetsNoOffsetThroughEndsTheAdditiveWalk)
{
    auto& mixer = Mixer<R3PositionSample>();
    Add<R3PositionSample>(mixer, 10, 1.0f, {1, 1, 1});
    // With contribution 1 and additive mix 0 the share let through is 1 - 1 * (1 - 0) = 0. Both
    // reasons to go on are then gone: the layer is full and lower offsets would count for nothing,
    // so neither value at priority 5 is called.
    mControllers.back()->SetAdditiveMix(0.0f);
    auto* low = new OffsetSample({8, 8, 8});
    mValues.emplace_back(low);
    mixer.AddValue(Controller(5, 1.0f), low, nullptr, kContributionOnes, 0);
    FixedSample<R3PositionSample>* lowest = Add<R3PositionSample>(mixer, 5, 1.0f, {9, 9, 9});
    ComputedValue<R3PositionSample> out = Compute<R3PositionSample>(mixer);
    EXPECT_EQ(low->mCalls, 0);
    EXPECT_EQ(lowest->mCalls, 0);
    ASSERT_NE(out.mValue.Get(), nullptr);
    EXPECT_FLOAT_EQ(out.mValue.Get()->GetFloats()[0], 1.0f);
    EXPECT_FLOAT_EQ(out.mContribution, 1.0f);
    // No offset was evaluated, so the output gets no sample at all instead of one filled with
    // zeros.
    EXPECT_EQ(out.mAdditiveValue.Get(), nullptr);
    EXPECT_FLOAT_EQ(out.mAdditiveMix, 0.0f);
}

TEST_F(VertexAnimationMixerTest, AnOutputThatHoldsASampleGetsTheMixAndNoScratchBlock)
{
    auto& mixer = Mixer<R3PositionSample>();
    Add<R3PositionSample>(mixer, 0, 1.0f, {1, 2, 3, 4, 5, 6});
    ComputedValue<R3PositionSample> out;
    out.mValue.MakeUnique()->Allocate(2, 12);
    const float one = 1.0f;
    // The second pass starts from the first one's result. A mixer that added onto what the output
    // holds would give 12 for the last float instead of 6.
    for (int32_t pass = 0; pass < 2; ++pass)
    {
        mixer.ComputeValue(&out, nullptr, 0.0f, &one);
        ASSERT_NE(out.mValue.Get(), nullptr);
        ASSERT_EQ(out.mValue.Get()->mNumVerts, 2);
        EXPECT_FLOAT_EQ(out.mValue.Get()->GetFloats()[5], 6.0f);
        EXPECT_FLOAT_EQ(out.mContribution, 1.0f);
    }
}

TEST_F(VertexAnimationMixerTest, TheMeshHooksMakeFeedAndComputeTheMixersOfAMeshsValues)
{
    // Hooks and services are process-wide. They are put back as soon as the installed set has been
    // copied, before the first ASSERT can leave the test, so a failure here cannot carry over into
    // other tests.
    const MeshAnimationHooks savedHooks = GetMeshAnimationHooks();
    const AnimationManagerServices savedServices = GetAnimationManagerServices();
    InstallVertexAnimationMixers();
    const MeshAnimationHooks hooks = GetMeshAnimationHooks();
    SetMeshAnimationHooks(savedHooks);
    SetAnimationManagerServices(savedServices);
    ASSERT_NE(hooks.mpCreateMixer, nullptr);

    auto* pPositions = new FixedSample<R3PositionSample>({1, 2, 3});
    mValues.emplace_back(pPositions);
    pPositions->mName = Symbol("wave");
    pPositions->SetKind('A');
    EXPECT_EQ(hooks.mpGetKindCode(pPositions), int32_t('A'));
    EXPECT_EQ(hooks.mpGetValueName(pPositions), Symbol("wave"));
    AnimationValueInterfaceBase* pMixer = hooks.mpCreateMixer(pPositions);
    ASSERT_NE(pMixer, nullptr);
    EXPECT_EQ(pMixer->GetValueMetaClassDescription(), GetMetaClassDescription<R3PositionSample>());
    PlaybackController* c = Controller(0, 0.5f);
    hooks.mpAddValue(pMixer, c, pPositions);
    // Starts null; the compute hands back the mixed sample through it and returns the
    // contribution.
    R3VertexSampleDataBase* pSample = nullptr;
    EXPECT_FLOAT_EQ(hooks.mpComputeVertices(pMixer, pSample), 0.5f);
    ASSERT_NE(pSample, nullptr);
    EXPECT_FLOAT_EQ(pSample->GetFloats()[2], 3.0f);
    // The compute left the caller a reference to the sample, which is given back here.
    PtrAdjustRefCount(pSample, -1);
    EXPECT_TRUE(hooks.mpRemoveValuesOfController(pMixer, c));
    EXPECT_FLOAT_EQ(hooks.mpComputeVertices(pMixer, pSample), 0.0f) << "no entry left";
    // A mixer made by a hook is destroyed by a hook. It never enters mMixers, so TearDown will not
    // free it, while the values fed to it stay with mValues.
    hooks.mpDestroy(pMixer);

    auto* pFloat = new KeyframedValue<float>(MakeKeyframed<float>({{0.0f, 2.5f, eTangentStepped}}));
    mValues.emplace_back(pFloat);
    AnimationValueInterfaceBase* pFloatMixer = hooks.mpCreateMixer(pFloat);
    ASSERT_NE(pFloatMixer, nullptr);
    hooks.mpAddValue(pFloatMixer, Controller(0, 1.0f), pFloat);
    // Both start away from the expected 0 and 1, so an output the hook failed to write would show.
    float additive = -1.0f, contribution = 0.0f;
    EXPECT_FLOAT_EQ(hooks.mpComputeFloat(pFloatMixer, additive, contribution), 2.5f);
    EXPECT_FLOAT_EQ(contribution, 1.0f);
    EXPECT_FLOAT_EQ(additive, 0.0f);
    hooks.mpDestroy(pFloatMixer);
}

TEST_F(VertexAnimationMixerTest, FourLayersAreLaidFromTheLowestUpAndAStaleOrderIsSortedFirst)
{
    auto& mixer = Mixer<R3PositionSample>();
    Add<R3PositionSample>(mixer, 1, 1.0f, {0, 0, 0}, false);
    Add<R3PositionSample>(mixer, 2, 0.5f, {4, 0, 0}, false);
    Add<R3PositionSample>(mixer, 3, 0.25f, {8, 0, 0}, false);
    Add<R3PositionSample>(mixer, 3, 0.25f, {0, 0, 0}, false);
    Add<R3PositionSample>(mixer, 4, 0.5f, {16, 0, 0}, false);
    // Adding without sorting leaves the flag set. The entries went in from the lowest priority up,
    // the reverse of the order the walk needs, so a compute that skipped the sort could not pass.
    ASSERT_TRUE(mixer.mFlags & eAnimValue_NeedsSort);
    ComputedValue<R3PositionSample> out = Compute<R3PositionSample>(mixer);
    EXPECT_FALSE(mixer.mFlags & eAnimValue_NeedsSort);
    ASSERT_NE(out.mValue.Get(), nullptr);
    // 0, then toward 4 by 0.5 (2), toward the even mean 4 by 0.25 (2.5), toward 16 by 0.5.
    EXPECT_FLOAT_EQ(out.mValue.Get()->GetFloats()[0], 9.25f);
    // The largest contribution is the lowest layer's 1.0, so the higher layers' factors are simply
    // their own contributions divided by 1.
    EXPECT_FLOAT_EQ(out.mContribution, 1.0f);
}
