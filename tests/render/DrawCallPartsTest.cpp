// The smaller pieces of draw calls: group-list forms, draw lists, sort-key forms, the simple and
// camera blocks, facing matrices and texture rectangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "core/LinearHeap.h"
#include "render/frame/R3DrawCall.h"
#include "render/frame/RenderFrame.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3Texture.h"
#include "scene/Camera.h"

namespace
{
void ExpectRow(const Matrix4& m, int32_t row, const Vector3& v, const char* what)
{
    EXPECT_NEAR(m.m[row][0], v.x, 1e-5f) << what << " row " << row;
    EXPECT_NEAR(m.m[row][1], v.y, 1e-5f) << what << " row " << row;
    EXPECT_NEAR(m.m[row][2], v.z, 1e-5f) << what << " row " << row;
}

// A list's groups, front first, skipping links without one.
std::vector<const R3EffectParameterGroup*> GroupOrder(const R3EffectParameterGroupList& list)
{
    std::vector<const R3EffectParameterGroup*> out;
    for (const R3EffectParameterGroupList* link = &list; link; link = link->mpNext)
        if (link->mpHead)
            out.push_back(link->mpHead);
    return out;
}

Quaternion AboutAxis(const Vector3& axis, float radians)
{
    const float s = std::sin(radians * 0.5f);
    return Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(radians * 0.5f));
}
} // namespace

TEST(DrawCallParts, GroupListFormsAndDrawLists)
{
    R3EffectParameters::Initialize();
    LinearHeap heap;
    R3EffectParameterMask mask;
    mask.Set(11);
    mask.Set(14);
    R3EffectParameterGroupList list;
    R3EffectParameterGroup* filled = list.AddGroup(heap, mask);
    ASSERT_NE(filled, nullptr);
    EXPECT_NE(filled->GetData(11), nullptr);
    R3EffectParameterGroup* empty = list.AddEmptyGroup(heap, mask);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetData(11), nullptr) << "no data area of its own";
    EXPECT_GE(empty->FindEntry(14), 0);
    R3EffectParameterGroup* copy = list.AddGroupCopy(heap, *filled);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, filled);
    EXPECT_EQ(copy->GetCount(), filled->GetCount());
    // Newest first: copy, empty, filled.
    std::vector<const R3EffectParameterGroup*> order;
    for (const R3EffectParameterGroupList* link = &list; link && link->mpHead; link = link->mpNext)
        order.push_back(link->mpHead);
    EXPECT_EQ(order, (std::vector<const R3EffectParameterGroup*>{copy, empty, filled}));

    DrawCall a, b;
    DrawList draws;
    draws.Push(&a);
    draws.Push(&b);
    EXPECT_EQ(draws.mCount, 2);
    EXPECT_EQ(draws.mpFirst, &b);
    EXPECT_EQ(b.mpNext, &a);
    R3DrawBindingCache cache;
    EXPECT_EQ(draws.Execute(cache), 0) << "draws of primitive type 0 never execute";
}

// Appending puts the other list's groups, in their order, in front of the list's own, skipping
// empty links; short and long lists, onto an empty list and onto a filled one.
TEST(DrawCallParts, AppendPutsTheOtherGroupsInOrderInFront)
{
    LinearHeap heap;
    std::vector<R3EffectParameterGroup> pool(60);
    struct Case
    {
        int32_t mOwn;
        int32_t mOther;
        bool mEmptyLink; // the other list has a link without a group in the middle
    };
    const Case cases[] = {{0, 1, false}, {0, 3, false}, {2, 3, false}, {1, 0, false}, {2, 4, true}, {0, 16, false},
                          {3, 17, false}, {1, 25, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mOwn << " own, " << c.mOther << " other");
        size_t next = 0;
        R3EffectParameterGroupList own, other;
        std::vector<const R3EffectParameterGroup*> expected;
        for (int32_t i = 0; i < c.mOther; ++i)
            expected.push_back(&pool[next + size_t(c.mOther - 1 - i)]);
        for (int32_t i = 0; i < c.mOther; ++i)
            ASSERT_TRUE(other.PushFront(heap, &pool[next++]));
        if (c.mEmptyLink && other.mpNext)
        {
            // A link whose group is gone, between the first and the second group.
            auto* hole = new (heap.Allocate(sizeof(R3EffectParameterGroupList), alignof(R3EffectParameterGroupList)))
                R3EffectParameterGroupList();
            hole->mpNext = other.mpNext;
            other.mpNext = hole;
        }
        std::vector<const R3EffectParameterGroup*> ownGroups;
        for (int32_t i = 0; i < c.mOwn; ++i)
        {
            ASSERT_TRUE(own.PushFront(heap, &pool[next]));
            ownGroups.insert(ownGroups.begin(), &pool[next++]);
        }
        expected.insert(expected.end(), ownGroups.begin(), ownGroups.end());
        const std::vector<const R3EffectParameterGroup*> otherBefore = GroupOrder(other);
        ASSERT_TRUE(own.Append(heap, other));
        EXPECT_EQ(GroupOrder(own), expected);
        EXPECT_EQ(GroupOrder(other), otherBefore) << "the other list is left as it was";
    }
}

// A draw made from groups in front of a list holds, in order, the given groups (nulls skipped),
// the list's, then the pass's own, with the default states: as a list pushed group by group and
// handed to the pass; long lists too.
TEST(DrawCallParts, ADrawOfGivenGroupsHoldsThemInFrontOfTheListAndThePass)
{
    R3EffectParameters::Initialize();
    LinearHeap heap;
    std::vector<R3EffectParameterGroup> pool(80);
    struct Case
    {
        int32_t mFront;
        uint32_t mNulls; // front entries left null
        int32_t mRest;
        int32_t mPass;
    };
    const Case cases[] = {{4, 0, 2, 3}, {4, 0b0110, 2, 3}, {4, 0b1111, 0, 0}, {0, 0, 3, 1}, {2, 0, 14, 2}, {4, 0, 12, 1},
                          {4, 0b0001, 13, 2}, {3, 0, 20, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mFront << " front, nulls " << c.mNulls << ", " << c.mRest << " in the list");
        size_t next = 0;
        RenderPass pass;
        pass.mpHeap = &heap;
        for (int32_t i = 0; i < c.mPass; ++i)
            ASSERT_TRUE(pass.mParameters.PushFront(heap, &pool[next++]));
        R3EffectParameterGroupList rest;
        for (int32_t i = 0; i < c.mRest; ++i)
            ASSERT_TRUE(rest.PushFront(heap, &pool[next++]));
        std::vector<R3EffectParameterGroup*> front;
        for (int32_t i = 0; i < c.mFront; ++i)
            front.push_back((c.mNulls >> i) & 1u ? nullptr : &pool[next++]);
        R3EffectParameterGroupList pushed = rest;
        for (int32_t i = c.mFront - 1; i >= 0; --i)
        {
            if (front[size_t(i)])
            {
                ASSERT_TRUE(pushed.PushFront(heap, front[size_t(i)]));
            }
        }
        DrawCall* expected = pass.NewDrawCall(pushed);
        DrawCall* draw = pass.NewDrawCall(front.data(), c.mFront, rest);
        ASSERT_NE(expected, nullptr);
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(GroupOrder(draw->mParameters), GroupOrder(expected->mParameters));
        EXPECT_EQ(GroupOrder(draw->mParameters).size(), size_t(c.mPass + c.mRest + c.mFront - __builtin_popcount(c.mNulls)));
        EXPECT_EQ(std::memcmp(&draw->mRenderState, &expected->mRenderState, sizeof(draw->mRenderState)), 0);
        EXPECT_EQ(pass.mDrawCount, 2);
        EXPECT_EQ(pass.mpFirstDraw, draw);
        EXPECT_EQ(draw->mpNext, expected);
    }
}

// Groups already gathered give the draw the same list as the same groups pushed in front.
TEST(DrawCallParts, ADrawOfGatheredGroupsHoldsThemInFrontOfThePass)
{
    LinearHeap heap;
    std::vector<R3EffectParameterGroup> pool(16);
    const int32_t cases[][2] = {{0, 0}, {0, 1}, {2, 0}, {3, 1}, {1, 5}, {2, 6}}; // pass groups, gathered groups
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c[0] << " pass groups, " << c[1] << " gathered");
        size_t next = 0;
        RenderPass pass;
        pass.mpHeap = &heap;
        for (int32_t i = 0; i < c[0]; ++i)
            ASSERT_TRUE(pass.mParameters.PushFront(heap, &pool[next++]));
        std::vector<R3EffectParameterGroup*> gathered;
        for (int32_t i = 0; i < c[1]; ++i)
            gathered.push_back(&pool[next++]);
        R3EffectParameterGroupList pushed;
        for (int32_t i = c[1] - 1; i >= 0; --i)
            ASSERT_TRUE(pushed.PushFront(heap, gathered[size_t(i)]));
        DrawCall proto;
        proto.mSortKey = 77;
        DrawCall* expected = pass.NewDrawCall(pushed);
        DrawCall* draw = pass.NewDrawCall(proto, gathered.data(), c[1]);
        ASSERT_NE(expected, nullptr);
        ASSERT_NE(draw, nullptr);
        EXPECT_EQ(GroupOrder(draw->mParameters), GroupOrder(expected->mParameters));
        EXPECT_EQ(draw->mSortKey, 77u);
        EXPECT_EQ(pass.mpFirstDraw, draw);
        EXPECT_EQ(draw->mpNext, expected);
    }
}

// An added group's buffers sit where ComputeBufferOffsets puts them, each running to the next
// one's offset, with the registry's defaults except where they are written later; a bound block
// gives each bound buffer entry the floats up to the next bound one.
TEST(DrawCallParts, AddedGroupsLayTheirBuffersOutAsTheOffsetsDo)
{
    R3EffectParameters::Initialize();
    LinearHeap heap;
    struct Case
    {
        std::vector<int32_t> mIds;
        std::vector<int32_t> mWrittenLater;
    };
    const Case cases[] = {{{0}, {0}}, {{0, 12, 13}, {0}}, {{1, 3, 14, 40}, {}}, {{11, 14}, {11}}, {{2}, {}},
                          {{6, 38}, {}}, {{14, 67}, {}}, {{4, 5, 8, 9}, {5, 9}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mIds.size() << " ids from " << c.mIds[0]);
        R3EffectParameterMask mask, later;
        for (int32_t id : c.mIds)
            mask.Set(id);
        for (int32_t id : c.mWrittenLater)
            later.Set(id);
        R3EffectParameterGroupList list;
        const R3EffectParameterGroup* group = list.AddGroup(heap, mask, later);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(list.mpHead, group);
        EXPECT_EQ(group->mMask, mask);
        int32_t offsets[kEffectBufferCount];
        const int32_t total = R3EffectParameters::ComputeBufferOffsets(0, mask, offsets);
        const float* base = nullptr;
        for (int32_t id = 0; id < kEffectBufferCount; ++id)
        {
            if (offsets[id] < 0)
                continue;
            const int32_t i = group->FindEntry(id);
            ASSERT_GE(i, 0);
            ASSERT_EQ(group->GetEntry(i).mKind, R3EffectParameterGroup::eKind_BufferData);
            const float* data = group->GetData(id);
            if (!base)
                base = data - offsets[id];
            EXPECT_EQ(data, base + offsets[id]);
            int32_t end = total;
            for (int32_t next = id + 1; next < kEffectBufferCount && end == total; ++next)
                if (offsets[next] >= 0)
                    end = offsets[next];
            EXPECT_EQ(int32_t(group->EntryData(i)[1]), end - offsets[id]);
            if (!later.Test(id))
            {
                const R3EffectParameterDesc& desc = R3EffectParameters::GetDesc(id);
                EXPECT_EQ(std::memcmp(data, desc.defaults, size_t(desc.size) * sizeof(float)), 0) << "buffer " << id;
            }
        }
        for (int32_t id : c.mIds)
        {
            if (id >= kEffectBufferCount)
            {
                EXPECT_EQ(group->GetEntry(group->FindEntry(id)).mKind, R3EffectParameterGroup::eKind_Unset);
            }
        }
    }

    R3EffectParameterMask mask;
    for (int32_t id : {1, 3, 5, 14})
        mask.Set(id);
    R3EffectParameterGroup* group = R3EffectParameterGroup::Create(heap, mask);
    ASSERT_NE(group, nullptr);
    float block[20] = {};
    int32_t offsets[kEffectBufferCount];
    std::fill(std::begin(offsets), std::end(offsets), -1);
    offsets[1] = 0;
    offsets[5] = 8;
    group->BindBufferBlock(block, offsets, 20);
    EXPECT_EQ(group->GetData(1), block);
    EXPECT_EQ(int32_t(group->EntryData(group->FindEntry(1))[1]), 8) << "to the next bound buffer, past an unbound one";
    EXPECT_EQ(group->GetEntry(group->FindEntry(3)).mKind, R3EffectParameterGroup::eKind_Unset);
    EXPECT_EQ(group->GetData(5), block + 8);
    EXPECT_EQ(int32_t(group->EntryData(group->FindEntry(5))[1]), 12);
    EXPECT_EQ(group->GetEntry(group->FindEntry(14)).mKind, R3EffectParameterGroup::eKind_Unset);
}

TEST(DrawCallParts, AResetForgetsEveryHeldSlotAndEveryOverride)
{
    R3DrawBindingCache cache;
    EXPECT_TRUE(cache.Holds(5, nullptr, -1)) << "an empty slot holds nothing";
    EXPECT_FALSE(cache.Holds(5, nullptr, 0));
    float data[4] = {};
    const int32_t slots[] = {0, 13, 14, 40, 67};
    for (int32_t id : slots)
        cache.Hold(id, data, id);
    for (int32_t id : slots)
        EXPECT_TRUE(cache.Holds(id, data, id)) << id;
    EXPECT_FALSE(cache.Holds(13, data, 12)) << "the extra word counts";
    // Overrides at both ends of the sampler range and one in the middle.
    const int32_t samplers[] = {0, 31, 53};
    for (int32_t sampler : samplers)
        cache.SetOverride(sampler, 0x12u + uint32_t(sampler), 0xFFu);
    cache.SetOverride(54, 1u, 1u); // no such sampler: ignored
    for (int32_t sampler : samplers)
        EXPECT_EQ(cache.mOverrideMask[sampler], 0xFFu) << sampler;
    cache.Reset();
    EXPECT_EQ(cache.mpProgram, nullptr);
    for (int32_t id : slots)
    {
        EXPECT_FALSE(cache.Holds(id, data, id)) << id;
        EXPECT_TRUE(cache.Holds(id, nullptr, -1)) << id;
    }
    for (int32_t sampler = 0; sampler < kEffectSamplerCount; ++sampler)
    {
        EXPECT_EQ(cache.mOverrideMask[sampler], 0u) << sampler;
        EXPECT_EQ(cache.mOverrideValue[sampler], 0u) << sampler;
    }
    // Held again after the reset, a slot answers for its new source only.
    cache.Hold(40, &cache, 0);
    EXPECT_TRUE(cache.Holds(40, &cache, 0));
    EXPECT_FALSE(cache.Holds(40, data, 40));
}

// Each needed id is bound from the nearest group whose entry for it holds something (an unset
// entry, a null texture or a handle without a texture lets a farther group supply it), ids in
// all three mask words; ids not needed are left alone and a needed buffer nobody supplies takes
// the registry's default block. A group copied into the heap finds its entries the same way.
TEST(DrawCallParts, TheNearestGroupHoldingAValueBindsEachNeededId)
{
    R3EffectParameters::Initialize();
    LinearHeap heap;
    R3Texture textures[6];
    float near[8] = {}, far[8] = {}, other[4] = {};
    auto maskOf = [](std::initializer_list<int32_t> ids) {
        R3EffectParameterMask mask;
        for (int32_t id : ids)
            mask.Set(id);
        return mask;
    };
    for (bool copied : {false, true})
    {
        SCOPED_TRACE(copied ? "copied groups" : "groups as made");
        auto make = [&](std::initializer_list<int32_t> ids) { return R3EffectParameterGroup::Create(heap, maskOf(ids)); };
        // Farthest first: each is pushed in front of the last.
        R3EffectParameterGroup* farthest = make({5, 20, 33});
        farthest->SetBufferData(5, far, 8);
        farthest->SetTexture(20, &textures[0]);
        farthest->SetTexture(33, &textures[1]);
        R3EffectParameterGroup* middle = make({5, 11, 40, 50, 63});
        middle->SetBufferData(5, near, 8);
        middle->SetBufferData(11, other, 4);
        middle->SetTexture(40, &textures[2]);
        middle->SetTextureHandle(50, 7);
        middle->SetTextureHandle(63, 8); // resolves to nothing
        R3EffectParameterGroup* nearest = make({5, 20, 40, 64, 67});
        nearest->SetTexture(20, nullptr);
        nearest->SetTexture(40, &textures[3]);
        nearest->SetTexture(67, &textures[4]);
        // 5 and 64 stay unset in the nearest group.
        R3EffectParameterGroupList list;
        for (R3EffectParameterGroup* group : {farthest, middle, nearest})
            ASSERT_TRUE(list.PushFront(heap, copied ? group->CopyTo(heap) : group));

        R3DrawBindingCache cache;
        cache.mpPool = &textures[5];
        cache.mpResolveTarget = [](void* pool, int32_t id) { return id == 7 ? static_cast<R3Texture*>(pool) : nullptr; };
        cache.BindParameters(list, maskOf({0, 5, 20, 33, 40, 50, 63, 64, 67}));
        const R3EffectParameterDesc& camera = R3EffectParameters::GetDesc(0);
        EXPECT_TRUE(cache.Holds(0, camera.defaults, camera.size)) << "nobody supplies the camera block";
        EXPECT_TRUE(cache.Holds(5, near, 8)) << "unset in the nearest, so the middle group's";
        EXPECT_TRUE(cache.Holds(11, nullptr, -1)) << "not needed";
        EXPECT_TRUE(cache.Holds(20, &textures[0], 0)) << "a null texture lets the farthest group supply it";
        EXPECT_TRUE(cache.Holds(33, &textures[1], 0));
        EXPECT_TRUE(cache.Holds(40, &textures[3], 0));
        EXPECT_TRUE(cache.Holds(50, &textures[5], 0)) << "the handle's texture";
        EXPECT_TRUE(cache.Holds(67, &textures[4], 0));
        for (int32_t id : {63, 64})
        {
            // No group holds a value: the registry's default texture, when there is one.
            if (R3Texture* fallback = R3EffectParameters::GetDesc(id).defaultTexture)
                EXPECT_TRUE(cache.Holds(id, fallback, 0)) << id;
            else
                EXPECT_FALSE(cache.mHeld.Test(id)) << id;
        }
    }
}

// A buffer entry set under a texture id holds nothing there: the farther group's texture binds
// (the cache keeps constants for the buffer ids only).
TEST(DrawCallParts, ABufferEntryUnderATextureIdBindsNothing)
{
    R3EffectParameters::Initialize();
    LinearHeap heap;
    R3Texture texture;
    float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int32_t id : {20, 33, 67})
    {
        SCOPED_TRACE(id);
        R3EffectParameterMask mask;
        mask.Set(id);
        R3EffectParameterGroup* farther = R3EffectParameterGroup::Create(heap, mask);
        farther->SetTexture(id, &texture);
        R3EffectParameterGroup* nearer = R3EffectParameterGroup::Create(heap, mask);
        nearer->SetBufferData(id, data, 8);
        R3EffectParameterGroupList list;
        ASSERT_TRUE(list.PushFront(heap, farther));
        ASSERT_TRUE(list.PushFront(heap, nearer));
        R3DrawBindingCache cache;
        cache.BindParameters(list, mask);
        EXPECT_TRUE(cache.Holds(id, &texture, 0));
    }
}

// And a texture set under a buffer id holds nothing there: the farther group's constants bind.
TEST(DrawCallParts, ATextureEntryUnderABufferIdBindsNothing)
{
    R3EffectParameters::Initialize();
    LinearHeap heap;
    R3Texture texture;
    float data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int32_t id : {0, 5, 13})
    {
        SCOPED_TRACE(id);
        R3EffectParameterMask mask;
        mask.Set(id);
        R3EffectParameterGroup* farther = R3EffectParameterGroup::Create(heap, mask);
        farther->SetBufferData(id, data, 8);
        R3EffectParameterGroup* nearer = R3EffectParameterGroup::Create(heap, mask);
        nearer->SetTexture(id, &texture);
        R3EffectParameterGroupList list;
        ASSERT_TRUE(list.PushFront(heap, farther));
        ASSERT_TRUE(list.PushFront(heap, nearer));
        R3DrawBindingCache cache;
        cache.BindParameters(list, mask);
        EXPECT_TRUE(cache.Holds(id, data, 8));
    }
}

TEST(DrawCallParts, SortKeyFormsAndDrawFields)
{
    DrawCall draw;
    draw.SetFixedSortKey(2, 40000, 5);
    EXPECT_EQ(GetSortKeyPriority(draw.mSortKey), 32767);
    EXPECT_EQ(draw.mSortKey >> 62, 2u);
    EXPECT_EQ(MakeSortedSortKey(1, 0, 3, 250.0f), MakeSortedSortKey(1, 0, 3, 200.0f));
    EXPECT_EQ(MakeDepthSortKey(250.0f), MakeDepthSortKey(200.0f));
    EXPECT_LT(MakeAlphaSortKey(false, 0, true, 10.0f, nullptr), MakeAlphaSortKey(false, 0, true, 20.0f, nullptr))
        << "nearer first";
    EXPECT_EQ(MakeOpaqueSortKey(0, -32768, nullptr, nullptr), 0u);
    draw.SetPrimitives(4, 6, 2, 1);
    draw.SetVertexRange(3, 9);
    EXPECT_EQ(draw.mPrimitiveType, 4);
    EXPECT_EQ(draw.mStart, 6);
    EXPECT_EQ(draw.mPrimitiveCount, 2);
    EXPECT_EQ(draw.mInstanceCount, 1);
    EXPECT_EQ(draw.mMinIndex, 3);
    EXPECT_EQ(draw.mMaxIndex, 9);
}

TEST(DrawCallParts, SimpleAndDefaultCameraBlocks)
{
    float simple[12];
    std::fill(simple, simple + 12, 7.0f);
    FillSimpleBuffer(simple, Color(0.1f, 0.2f, 0.3f, 0.4f), nullptr);
    const float expected[12] = {0.1f, 0.2f, 0.3f, 0.4f, 0, 0, 0, 0, 0, 0, 7.0f, 7.0f};
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(simple[i], expected[i]) << i;
    const float plane[4] = {1, 2, 3, 4};
    FillSimpleBuffer(simple, Color(), plane);
    EXPECT_EQ(simple[7], 4.0f);
    float copy[12];
    std::fill(copy, copy + 12, -1.0f);
    CopySimpleBuffer(copy, simple);
    EXPECT_EQ(copy[7], 4.0f);
    EXPECT_EQ(copy[9], 0.0f);
    EXPECT_EQ(copy[10], -1.0f) << "ten words, no more";

    // The default camera block: the five matrices the identity (found by their registry names),
    // all else 0; the registry's own default is this block.
    R3EffectParameters::Initialize();
    float camera[108];
    InitDefaultCameraBuffer(camera);
    std::vector<bool> diagonal(108, false);
    for (const char* name : {"sViewProjectionMatrix", "sProjectionMatrix", "sViewMatrix", "sInvViewMatrix",
                             "sPrevViewProjectionMatrix"})
    {
        const int32_t value = R3EffectParameters::FindValueByName(name);
        ASSERT_GE(value, 0) << name;
        const int32_t offset = R3EffectParameters::GetValueDesc(value).offset;
        for (int32_t i = 0; i < 4; ++i)
            diagonal[static_cast<size_t>(offset + i * 5)] = true;
    }
    const float* registry = R3EffectParameters::GetDesc(0).defaults;
    for (int32_t i = 0; i < 108; ++i)
    {
        EXPECT_EQ(camera[i], diagonal[static_cast<size_t>(i)] ? 1.0f : 0.0f) << i;
        EXPECT_EQ(registry[i], camera[i]) << i;
    }
}

TEST(DrawCallParts, CameraParametersComeFromTheCamera)
{
    Camera camera;
    camera.SetPositionAndTarget(Vector3(1.0f, 2.0f, 3.0f), Vector3(1.0f, 2.0f, 4.0f));
    camera.mExposure = 1.0f;
    CameraBufferParams params;
    params.mTargetWidth = params.mViewportWidth = 64;
    FillCameraParameters(params, camera);
    EXPECT_EQ(params.mTargetWidth, 64) << "sizes stay";
    // Every float of the block is written, whatever the block held.
    float block[108], other[108];
    std::fill(std::begin(block), std::end(block), 7.0f);
    std::fill(std::begin(other), std::end(other), -3.0f);
    FillCameraBuffer(block, params);
    FillCameraBuffer(other, params);
    EXPECT_EQ(std::memcmp(block, other, sizeof(block)), 0);
    EXPECT_FLOAT_EQ(block[24], 1.0f);
    EXPECT_FLOAT_EQ(block[25], 2.0f);
    EXPECT_FLOAT_EQ(block[26], 3.0f);
    EXPECT_FLOAT_EQ(block[106], 2.0f);
    EXPECT_FLOAT_EQ(block[107], 0.5f);
    EXPECT_FLOAT_EQ(block[23], camera.GetFarClip());
    // The target has no height here, nor the game viewport a size: each counts as one pixel.
    EXPECT_EQ(block[33], 1.0f);
    EXPECT_EQ(block[35], -1.0f);
    EXPECT_EQ(block[36], 1.0f);
    EXPECT_EQ(block[37], 1.0f);
    EXPECT_EQ(block[29], 0.0f);
}

// A camera entry's block is written when the frame's build is finished: a read entry's from its
// camera, one nothing reads with the registry's values; neither keeps what the heap held before.
TEST(DrawCallParts, CameraEntriesHoldTheirCameraOrTheDefaultsOnceTheBuildIsFinished)
{
    R3EffectParameters::Initialize();
    LinearHeap heap;
    // Garbage where the frame's pieces will go.
    void* dirty = heap.Allocate(64 * 1024, 16);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0x7F, 64 * 1024);
    heap.Reset();
    Camera seen, unseen;
    seen.SetPositionAndTarget(Vector3(1.0f, 2.0f, 3.0f), Vector3(1.0f, 2.0f, 4.0f));
    unseen.SetPositionAndTarget(Vector3(-4.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    RenderFrame frame(&heap, 1, nullptr);
    RenderScene* scene = frame.AddBareScene();
    ASSERT_NE(scene, nullptr);
    RenderTargetUsage usage;
    RenderPassDesc desc;
    desc.mbBackBuffer = 1;
    RenderViewDesc on, off;
    on.mpCamera = &seen;
    off.mpCamera = &unseen;
    off.mEnabled = 0;
    RenderPass* read = frame.AddView(scene, on)->AddPass(desc, usage);
    RenderPass* unread = frame.AddView(scene, off)->AddPass(desc, usage);
    ASSERT_TRUE(read && unread && read->mpCameraEntry && unread->mpCameraEntry);
    ASSERT_NE(read->mpCameraEntry, unread->mpCameraEntry);
    frame.FinishBuild(usage);
    const float* defaults = R3EffectParameters::GetDesc(0).defaults;
    const float* unreadBlock = unread->mpCameraEntry->mpCameraGroup->GetData(0);
    EXPECT_EQ(std::memcmp(unreadBlock, defaults, 108 * sizeof(float)), 0);
    const float* readBlock = read->mpCameraEntry->mpCameraGroup->GetData(0);
    EXPECT_FLOAT_EQ(readBlock[24], 1.0f);
    EXPECT_FLOAT_EQ(readBlock[25], 2.0f);
    EXPECT_FLOAT_EQ(readBlock[26], 3.0f);
    for (int32_t i = 0; i < 108; ++i)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &readBlock[i], sizeof(bits));
        EXPECT_NE(bits, 0x7F7F7F7Fu) << i;
    }
}

TEST(DrawCallParts, FacingMatrices)
{
    // Facing the camera itself turns its rotation half round Y.
    const Matrix4 plain = MakeFacing(Quaternion::Identity());
    ExpectRow(plain, 0, Vector3(-1, 0, 0), "facing");
    ExpectRow(plain, 1, Vector3(0, 1, 0), "facing");
    ExpectRow(plain, 2, Vector3(0, 0, -1), "facing");

    // A camera turned a quarter about Y and tilted down: the Y-axis form stays upright and
    // turns only about Y.
    const Quaternion turned = AboutAxis(Vector3(1, 0, 0), 0.5f) * AboutAxis(Vector3(0, 1, 0), 1.5707963f);
    const Matrix4 upright = MakeFacingYAxis(turned);
    ExpectRow(upright, 1, Vector3(0, 1, 0), "Y axis");
    const Vector3 forward = Vector3(0, 0, 1) * turned;
    const Vector3 right = Cross(forward, Vector3(0, 1, 0) * turned);
    const Vector3 r0 = right * (1.0f / std::sqrt(right.LengthSquared()));
    ExpectRow(upright, 0, r0, "Y axis");
    EXPECT_NEAR(upright.m[2][1], 0.0f, 1e-5f);

    // The own-axis form keeps the object's up.
    const Quaternion leaning = AboutAxis(Vector3(0, 0, 1), 0.3f);
    const Matrix4 own = MakeFacingAxis(Quaternion::Identity(), leaning);
    ExpectRow(own, 1, Vector3(0, 1, 0) * leaning, "own axis");
}

TEST(DrawCallParts, TextureRectangle)
{
    float out[6];
    MakeTextureRectTransform(out, Vector2(0.25f, 0.5f), Vector2(0.75f, 1.0f), Vector2(0.1f, 0.2f), Vector2(2.0f, 4.0f));
    const float expected[6] = {1.0f, 0.0f, 0.0f, 2.0f, 0.6f, 2.2f};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

TEST(DrawCallParts, TextureTransformsAreWrittenRowByRow)
{
    // The six floats are (m00, m01, m10, m11, m30, m31) of the row-vector matrix:
    // u' = u m00 + v m10 + m30, v' = u m01 + v m11 + m31.
    struct Case
    {
        const char* what;
        float values[13];
        float expected[6];
    };
    const Case cases[] = {
        {"shear of u by v", {0, 0, 1, 1, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0}, {1, 0, 0.5f, 1, 0, 0}},
        {"shear of v by u about x = 2", {0, 0, 1, 1, 0, 0, 0, 0.25f, 2, 0, 0, 0, 0}, {1, 0.25f, 0, 1, 0, -0.5f}},
        {"quarter turn", {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 90, 0, 0}, {0, 1, -1, 0, 0, 0}},
        {"scale and move", {0.25f, -0.5f, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 0, 0, 3, 0.25f, -0.5f}},
    };
    for (const Case& c : cases)
    {
        float out[6];
        MakeTextureTransform(c.values, Vector2(0, 0), Vector2(1, 1), out);
        for (int32_t i = 0; i < 6; ++i)
            EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << c.what << " word " << i;
    }
}

TEST(DrawCallParts, TextureTransformIsComposedInFloatMatricesStepByStep)
{
    // Scale about its origin, shear, rotation about its origin, the move added to the
    // translation, then the region: each a float 4x4 product, so the words are exact.
    struct Case
    {
        const char* what;
        float values[13];
        Vector2 offset, scale;
        uint32_t expected[6];
    };
    const Case cases[] = {
        {"every step at once",
         {0.125f, -0.3f, 3.0f, 0.7f, 0.3f, 0.6f, 0.2f, -0.15f, 0.4f, 0.1f, 33.0f, 0.55f, 0.45f},
         Vector2(0.25f, 0.5f),
         Vector2(0.5f, 0.25f),
         {0x3fb0b5da, 0x3ea0d57e, 0xbe07152e, 0x3e29cf44, 0x3e141fb1, 0x3eb74338}},
        {"rotation origin and move stay two translations",
         {0.2f, 0.7f, 1.1f, 1.3f, 0.35f, 0.65f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.1f, 0.3f},
         Vector2(0.3f, 0.15f),
         Vector2(1.7f, 0.9f),
         {0x3fef5c2a, 0x00000000, 0x00000000, 0x3f95c28f, 0x3f149ba6, 0x3f1ac084}},
    };
    for (const Case& c : cases)
    {
        float out[6];
        MakeTextureTransform(c.values, c.offset, c.scale, out);
        for (int32_t i = 0; i < 6; ++i)
        {
            uint32_t bits = 0;
            std::memcpy(&bits, &out[i], sizeof(bits));
            EXPECT_EQ(bits, c.expected[i]) << c.what << " word " << i << " " << out[i];
        }
    }
}
