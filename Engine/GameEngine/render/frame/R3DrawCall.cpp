#include "render/frame/R3DrawCall.h"

#include "render/device/R3Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/LinearHeap.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/device/R3EffectCache.h"
#include "render/device/RenderDevice.h"
#include "render/frame/ViewTangents.h"
#include "scene/Camera.h"

// --- parameter-group lists ---

R3EffectParameterGroupList* R3FrameHeap::NewParameterLinks(LinearHeap& heap, int32_t count, int32_t alignment)
{
    if (count <= 0)
        return nullptr;
    const size_t align = std::max<size_t>(size_t(std::max(alignment, 1)), alignof(R3EffectParameterGroupList));
    void* memory = heap.Allocate(sizeof(R3EffectParameterGroupList) * size_t(count), align);
    if (!memory)
        return nullptr;
    auto* links = static_cast<R3EffectParameterGroupList*>(memory);
    for (int32_t i = 0; i < count; ++i)
        new (links + i) R3EffectParameterGroupList();
    return links;
}

R3EffectParameterGroup* R3EffectParameterGroupList::AddGroup(LinearHeap& heap, const R3EffectParameterMask& mask,
                                                             const R3EffectParameterMask& writtenLater)
{
    R3EffectParameterGroup* group = R3EffectParameterGroup::CreateWithBuffers(heap, mask, writtenLater);
    return group && PushFront(heap, group) ? group : nullptr;
}

bool R3EffectParameterGroupList::PushFront(LinearHeap& heap, R3EffectParameterGroup* group)
{
    if (!group)
        return false;
    if (mpHead)
    {
        void* memory = heap.Allocate(sizeof(R3EffectParameterGroupList), alignof(R3EffectParameterGroupList));
        if (!memory)
            return false;
        mpNext = new (memory) R3EffectParameterGroupList(*this);
    }
    mpHead = group;
    return true;
}

bool R3EffectParameterGroupList::Append(LinearHeap& heap, const R3EffectParameterGroupList& other)
{
    // The other list's groups in their order in front of this list's: every draw added to a pass
    // does this, so its links are taken in one piece of the heap rather than one by one.
    constexpr int32_t kMost = 16;
    R3EffectParameterGroup* groups[kMost];
    int32_t count = 0;
    for (const R3EffectParameterGroupList* link = &other; link; link = link->mpNext)
    {
        if (!link->mpHead)
            continue;
        if (count == kMost)
        {
            // A long list: link by link, from its end.
            if (other.mpNext && !Append(heap, *other.mpNext))
                return false;
            return !other.mpHead || PushFront(heap, other.mpHead);
        }
        groups[count++] = link->mpHead;
    }
    return Prepend(heap, groups, count);
}

bool R3EffectParameterGroupList::Prepend(LinearHeap& heap, R3EffectParameterGroup* const* groups, int32_t count)
{
    if (count <= 0)
        return true;
    const int32_t links = PrependLinks(count);
    R3EffectParameterGroupList* pLinks = nullptr;
    if (links > 0)
    {
        void* memory = heap.Allocate(sizeof(R3EffectParameterGroupList) * size_t(links), alignof(R3EffectParameterGroupList));
        if (!memory)
            return false;
        pLinks = static_cast<R3EffectParameterGroupList*>(memory);
    }
    PrependInto(pLinks, groups, count);
    return true;
}

// --- sort keys ---

namespace DrawSortKey
{
namespace
{
// A damaged transform can put a draw at a distance that is not a number: it sorts as the nearest.
float ClampedDistance(float distance)
{
    return distance > 0.0f ? std::min(distance, 200.0f) : 0.0f;
}
} // namespace

uint32_t Depth12(float distance)
{
    const float d = ClampedDistance(distance);
    return static_cast<uint32_t>(d * 0.005f * 4095.0f) & 0xFFFu;
}

uint32_t ReverseDepth12(float distance)
{
    const float d = ClampedDistance(distance);
    return static_cast<uint32_t>((1.0f - d * 0.005f) * 4095.0f) & 0xFFFu;
}

uint32_t Priority16(int32_t priority)
{
    return static_cast<uint32_t>(std::clamp(priority, -32768, 32767) + 32768);
}

uint64_t Opaque(int32_t sortClass, int32_t priority, const void* program, const void* vertexArray)
{
    const uint64_t p = (reinterpret_cast<uintptr_t>(program) >> 8) & 0xFFFFFu;
    const uint64_t v = (reinterpret_cast<uintptr_t>(vertexArray) >> 8) & 0xFFFFFu;
    return (uint64_t(sortClass & 3) << 62) | (uint64_t(Priority16(priority)) << 46) | (p << 20) | v;
}

uint64_t Alpha(bool flagA, bool flagB, int32_t priority, float distance, const void* program)
{
    return (uint64_t(flagA ? 1 : 0) << 63) | (uint64_t(flagB ? 0 : 1) << 62) | (uint64_t(Priority16(priority)) << 46) |
           (uint64_t(Depth12(distance)) << 34) | (reinterpret_cast<uintptr_t>(program) & 0xFFFFFFFFu);
}

uint64_t Sorted(int32_t sortClass, int32_t priority, float distance, int32_t subOrder)
{
    return (uint64_t(sortClass & 3) << 62) | (uint64_t(Priority16(priority)) << 46) |
           (uint64_t(ReverseDepth12(distance)) << 34) | (uint64_t(std::clamp(subOrder, 0, 1023)) << 24);
}

uint64_t Fixed(int32_t sortClass, int32_t priority, int32_t subOrder)
{
    return (uint64_t(sortClass & 3) << 62) | (uint64_t(Priority16(priority)) << 46) | (uint64_t(4095) << 34) |
           (uint64_t(std::clamp(subOrder, 0, 1023)) << 24);
}

uint64_t DepthOnly(float distance)
{
    return uint64_t(Depth12(distance)) << 34;
}

int32_t GetPriority(uint64_t key)
{
    return static_cast<int32_t>((key >> 46) & 0xFFFFu) - 32768;
}
} // namespace DrawSortKey

// --- binding ---

void ResetParameterSlots(R3DrawBindingCache& cache)
{
    cache.mHeld = R3EffectParameterMask();
    for (uint64_t set = cache.mOverridesSet; set; set &= set - 1)
    {
        const int32_t sampler = __builtin_ctzll(set);
        cache.mOverrideValue[sampler] = 0u;
        cache.mOverrideMask[sampler] = 0u;
    }
    cache.mOverridesSet = 0;
}

void R3DrawBindingCache::SetOverride(int32_t sampler, uint32_t value, uint32_t mask)
{
    if (sampler < 0 || sampler >= kEffectSamplerCount)
        return;
    mOverrideValue[sampler] = value;
    mOverrideMask[sampler] = mask;
    mOverridesSet |= uint64_t(1) << sampler;
}

void R3DrawBindingCache::Reset()
{
    mpProgram = nullptr;
    ResetParameterSlots(*this);
}

namespace
{
// Where one BindParameters call sends what changed: the state cache and its device, fetched once
// for the draw rather than once for each buffer.
struct BindTarget
{
    Host::Gfx::IDirect3DDevice9* mpDevice = nullptr;
    // The state cache's current program; null (nothing is sent) without a cache, device or program.
    const R3ProgramObject* mpProgram = nullptr;
};

// Holds for a buffer id (below the buffer count): the buffer ids' held bits are all in the
// mask's first word.
static_assert(kEffectBufferCount <= 32, "the buffer ids fit the held mask's first word");
[[gnu::always_inline]] inline bool HoldsBuffer(const R3DrawBindingCache& cache, int32_t id, const void* source,
                                               intptr_t extra)
{
    if ((cache.mHeld.mWords[0] >> id) & 1u)
        return cache.mSlots[id].mpSource == source && cache.mSlots[id].mExtra == extra;
    return source == nullptr && extra == -1;
}

// A buffer sent to the device: the cache holds it, with the registers of the current program it
// went to (a program change compares them with the next program's).
[[gnu::always_inline]] inline void HoldBuffer(R3DrawBindingCache& cache, int32_t id, const void* source, intptr_t extra)
{
    cache.mSlots[id].mpSource = source;
    cache.mSlots[id].mExtra = extra;
    cache.mHeld.mWords[0] |= 1u << id;
    if (const R3ProgramObject* program = cache.mpProgram)
    {
        // (register, count) of each stage, a slot's two words as one.
        uint32_t* registers = cache.mBufferRegisters[id];
        static_assert(sizeof(R3ShaderParameterSlot) == 2 * sizeof(uint32_t));
        std::memcpy(registers, &program->mVertex[id], sizeof(R3ShaderParameterSlot));
        std::memcpy(registers + 2, &program->mPixel[id], sizeof(R3ShaderParameterSlot));
    }
    ++cache.mChanges;
}

[[gnu::always_inline]] inline void BindData(R3DrawBindingCache& cache, const BindTarget& target, int32_t id,
                                            const float* data, int32_t floats)
{
    if (HoldsBuffer(cache, id, data, floats))
        return;
    if (target.mpProgram)
        R3DeviceStateCache::SendConstants(target.mpDevice, *target.mpProgram, id, data,
                                          static_cast<uint32_t>(std::max((floats + 3) / 4, 0)));
    HoldBuffer(cache, id, data, floats);
}

// The registry defaults are rare: they take the call.
[[gnu::noinline]] void BindDefaultData(R3DrawBindingCache& cache, const BindTarget& target, int32_t id, const float* data,
                                       int32_t floats)
{
    BindData(cache, target, id, data, floats);
}

// A texture the slot does not hold: sent with its sampler state.
[[gnu::noinline]] void SendTexture(R3DrawBindingCache& cache, int32_t id, R3Texture* texture)
{
    const int32_t sampler = id - kEffectBufferCount;
    // The program's overrides replace the texture's own sampler state where their mask is set.
    R3SamplerStateBlock state;
    if (texture)
        state = texture->mSamplerState;
    state.mData = (state.mData & ~cache.mOverrideMask[sampler]) | (cache.mOverrideValue[sampler] & cache.mOverrideMask[sampler]);
    if (R3DeviceStateCache* device = R3DeviceStateCache::Get())
        device->SetTexture(id, texture, state);
    cache.Hold(id, texture, 0);
    ++cache.mChanges;
}

[[gnu::always_inline]] inline void BindTexture(R3DrawBindingCache& cache, int32_t id, R3Texture* texture)
{
    // Sampler slots hold only textures: the texture alone tells (an empty slot holds none).
    if ((cache.mHeld.mWords[id >> 5] >> (id & 31)) & 1u ? cache.mSlots[id].mpSource == texture : texture == nullptr)
        return;
    SendTexture(cache, id, texture);
}
} // namespace

void ApplyParameterGroups(R3DrawBindingCache& cache, const R3EffectParameterGroupList& list,
                          const R3EffectParameterMask& needed)
{
    cache.BindParameters(list, needed);
}

namespace
{
// Binds the group's entry for the id; false when it holds nothing (a farther group or the
// registry default then supplies the id).
[[gnu::always_inline]] inline bool BindEntry(R3DrawBindingCache& cache, const BindTarget& target,
                                             const R3EffectParameterGroup& group, int32_t index, int32_t id)
{
    const R3EffectParameterGroup::Entry& entry = group.GetEntry(index);
    const R3ParameterWord* data = group.EntryData(index);
    switch (entry.mKind)
    {
    case R3EffectParameterGroup::eKind_BufferOwner:
    {
        auto* owner = reinterpret_cast<R3EffectParameterBuffer*>(data[0]);
        // Only the buffer types have constants (and a register record in the cache).
        if (!owner || !owner->mpData || id >= kEffectBufferCount)
            return false;
        const int32_t offset = static_cast<int32_t>(data[1]);
        if (!HoldsBuffer(cache, id, owner, offset))
        {
            if (target.mpProgram)
                R3DeviceStateCache::SendConstants(target.mpDevice, *target.mpProgram, id, owner->mpData + offset,
                                                  0x7FFFFFFFu);
            HoldBuffer(cache, id, owner, offset);
        }
        return true;
    }
    case R3EffectParameterGroup::eKind_BufferData:
    {
        const auto* floats = reinterpret_cast<const float*>(data[0]);
        const auto count = static_cast<int32_t>(data[1]);
        if (!floats || count == 0 || id >= kEffectBufferCount)
            return false;
        BindData(cache, target, id, floats, count);
        return true;
    }
    case R3EffectParameterGroup::eKind_Texture:
    case R3EffectParameterGroup::eKind_TextureHandle:
    {
        R3Texture* texture = entry.mKind == R3EffectParameterGroup::eKind_Texture
                                 ? reinterpret_cast<R3Texture*>(data[0])
                                 : (cache.mpResolveTarget ? cache.mpResolveTarget(cache.mpPool, static_cast<int32_t>(data[0]))
                                                          : nullptr);
        // Only the sampler ids take textures (a sampler's state is kept per id past the buffers).
        if (!texture || id < kEffectBufferCount)
            return false;
        BindTexture(cache, id, texture);
        return true;
    }
    default:
        return false;
    }
}

// The needed ids of one mask word the group holds (take), in id order: the group's entries are
// in id order, so walking its own bits of the word counts the entry index along. Bound ids leave
// needed. Ids 0-63 go as one word (first is the id of bit 0), 64-67 as another.
template <class Word>
[[gnu::always_inline]] inline void BindWord(R3DrawBindingCache& cache, const BindTarget& target,
                                            const R3EffectParameterGroup& group, int32_t first, Word held, Word take,
                                            int32_t index, Word& needed)
{
    for (Word bits = held; take; bits &= bits - 1, ++index)
    {
        const Word lowest = bits & (Word(0) - bits);
        if (!(take & lowest))
            continue;
        take &= ~lowest;
        const int32_t id = first + __builtin_ctzll(lowest);
        if (BindEntry(cache, target, group, index, id))
            needed &= ~lowest;
    }
}

// The low 64 ids of a mask as one word.
[[gnu::always_inline]] inline uint64_t LowIds(const R3EffectParameterMask& mask)
{
    return uint64_t(mask.mWords[0]) | (uint64_t(mask.mWords[1]) << 32);
}
} // namespace

void R3DrawBindingCache::BindParameters(const R3EffectParameterGroupList& list, const R3EffectParameterMask& needed)
{
    R3DrawBindingCache& cache = *this;
    BindTarget target;
    if (const R3DeviceStateCache* state = R3DeviceStateCache::Get())
    {
        target.mpDevice = RenderDevice::GetD3DDevice();
        if (target.mpDevice)
            target.mpProgram = state->GetCurrentProgram();
    }
    // Most groups of a draw's list hold nothing it still needs: those cost a few words' test.
    uint64_t low = LowIds(needed);
    uint32_t high = needed.mWords[2];
    for (const R3EffectParameterGroupList* link = &list; link && (low | high); link = link->mpNext)
    {
        const R3EffectParameterGroup* group;
        uint64_t heldLow, takeLow;
        uint32_t takeHigh;
        // Past the groups that hold none of the needed ids.
        for (;;)
        {
            group = link->mpHead;
            if (group)
            {
                heldLow = LowIds(group->mMask);
                takeLow = heldLow & low;
                takeHigh = group->mMask.mWords[2] & high;
                if (takeLow | takeHigh)
                    break;
            }
            link = link->mpNext;
            if (!link)
                break;
        }
        if (!link)
            break;
        if (takeLow)
        {
            if (static_cast<uint32_t>(takeLow))
                BindWord<uint64_t>(cache, target, *group, 0, heldLow, takeLow, 0, low);
            else
            {
                // Only ids 32-63: their entries come after those of the first word's ids.
                uint64_t upper = low >> 32;
                const uint32_t first = static_cast<uint32_t>(heldLow);
                BindWord<uint64_t>(cache, target, *group, 32, heldLow >> 32, takeLow >> 32, first ? CountBits(first) : 0,
                                   upper);
                low = (upper << 32) | static_cast<uint32_t>(low);
            }
        }
        if (takeHigh)
            BindWord<uint32_t>(cache, target, *group, 64, group->mMask.mWords[2], takeHigh,
                               CountBits(static_cast<uint32_t>(heldLow)) + CountBits(static_cast<uint32_t>(heldLow >> 32)),
                               high);
    }
    const uint32_t mask[3] = {static_cast<uint32_t>(low), static_cast<uint32_t>(low >> 32), high};
    if (!(mask[0] | mask[1] | mask[2]))
        return;
    // The registry defaults of what no group supplied, in id order.
    for (int32_t w = 0; w < 3; ++w)
        for (uint32_t bits = mask[w]; bits; bits &= bits - 1)
        {
            const int32_t id = w * 32 + __builtin_ctz(bits);
            if (id >= kEffectParameterCount)
                break;
            const R3EffectParameterDesc& desc = R3EffectParameters::GetDesc(id);
            if (id < kEffectBufferCount)
                BindDefaultData(cache, target, id, desc.defaults, desc.size);
            else if (desc.defaultTexture)
            {
                R3RenderResource::SetLastUsedFrame(reinterpret_cast<R3RenderResource*>(desc.defaultTexture), cache.mFrame);
                BindTexture(cache, id, desc.defaultTexture);
            }
        }
}

// --- execution ---

bool RenderDevice::ExecuteDrawCall(const DrawCall& draw, R3DrawBindingCache& cache)
{
    R3EffectCache* effects = R3EffectCache::Get();
    return effects && R3DeviceStateCache::Get() && effects->DrawPass(draw, cache);
}

bool R3EffectCache::DrawPass(const DrawCall& draw, R3DrawBindingCache& cache)
{
    R3EffectCacheProgram* program = draw.mpProgram;
    if (!program || program->mState < R3EffectCacheProgram::eState_Loaded || draw.mPass < 0 ||
        draw.mPass >= program->mPassCount)
        return false;
    // A pass whose device program is there is read without the cache's lock.
    R3ProgramObject* device = program->mpPasses[draw.mPass].DeviceProgram();
    if (!device && !(device = GetPassProgram(program, draw.mPass)))
        return false;
    if (device != cache.mpProgram)
    {
        GFXPlatformSetProgram(device);
        // Constant registers outlive a program change (the device keeps them): a buffer the new
        // program reads from the same registers as the last one keeps its binding. Textures go,
        // since the device unbinds every sampler with the program.
        R3EffectParameterMask kept;
        if (cache.mpProgram)
            for (uint32_t held = cache.mHeld.mWords[0] & ((1u << kEffectBufferCount) - 1u); held; held &= held - 1)
            {
                const int32_t id = __builtin_ctz(held);
                const uint32_t* before = cache.mBufferRegisters[id];
                const R3ShaderParameterSlot& v = device->mVertex[id];
                const R3ShaderParameterSlot& p = device->mPixel[id];
                if (before[0] == v.mRegister && before[1] == v.mCount && before[2] == p.mRegister && before[3] == p.mCount)
                    kept.Set(id);
            }
        ResetParameterSlots(cache);
        cache.mHeld = kept;
        for (int32_t i = 0; i < program->mOverrideCount; ++i)
        {
            const R3EffectCacheSamplerOverride& o = program->mpOverrides[i];
            if (o.mSlot < static_cast<uint32_t>(kEffectSamplerCount))
                cache.SetOverride(static_cast<int32_t>(o.mSlot), o.mValue, o.mMask);
        }
        cache.mpProgram = device;
    }
    const R3EffectCachePass& pass = program->mpPasses[draw.mPass];
    ApplyParameterGroups(cache, draw.mParameters, pass.mMask);
    R3DrawCommand command;
    command.mpVertexArray = draw.mpVertexArray;
    const auto& overridden = pass.mStateMask.mData;
    if (overridden[0] | overridden[1] | overridden[2])
        for (int32_t w = 0; w < 3; ++w)
            command.mRenderState.mData[w] =
                (draw.mRenderState.mData[w] & ~overridden[w]) | (pass.mStateValue.mData[w] & overridden[w]);
    else
        command.mRenderState = draw.mRenderState; // most passes override nothing

    command.mPrimitiveType = draw.mPrimitiveType;
    command.mMinIndex = draw.mMinIndex;
    command.mMaxIndex = draw.mMaxIndex;
    command.mStart = draw.mStart;
    command.mPrimitiveCount = draw.mPrimitiveCount;
    command.mInstanceCount = draw.mInstanceCount;
    if (R3DeviceStateCache* state = R3DeviceStateCache::Get())
        state->SetFrame(cache.mFrame);
    return GFXPlatformDraw(command);
}

namespace
{
// The order in which a sort put a long list's keys, kept for the frames after: the sort's moves
// follow from its comparisons alone, which read only the keys, so the same keys in the same
// order sort the same way (equal keys included) and a list whose keys repeat the ones of a
// list sorted before is drawn in the order kept. A steady scene's long lists repeat every frame.
struct DrawOrderMemo
{
    std::vector<uint64_t> mKeys;
    std::vector<uint32_t> mOrder;
};
// Lists up to this long take the sort's insertion pass alone, which costs about what the
// comparison with a kept order would.
constexpr size_t kShortList = 16;
constexpr int32_t kDrawOrderMemos = 8;
} // namespace

int32_t DrawList::Execute(DrawCall* first, int32_t count, R3DrawBindingCache& cache)
{
    // A list of one draw (a caster's shadow pass, a full-screen pass) has nothing to sort.
    if (first && !first->mpNext)
        return first->mPrimitiveType != 0 && RenderDevice::ExecuteDrawCall(*first, cache) ? 1 : 0;
    // Arrays per thread, kept between frames: no allocation once they have grown. The keys sit
    // beside their draws so that the sort compares without reaching into the draws (the order
    // is the one sorting the draws by their keys gives, equal keys included).
    struct Keyed
    {
        uint64_t mKey;
        DrawCall* mpDraw;
    };
    thread_local std::vector<Keyed> sorted;
    sorted.clear();
    sorted.reserve(static_cast<size_t>(std::max(count, 0)));
    for (DrawCall* draw = first; draw; draw = draw->mpNext)
        if (draw->mPrimitiveType != 0)
            sorted.push_back({draw->mSortKey, draw});
    const size_t n = sorted.size();
    int32_t drawn = 0;
    if (n <= kShortList)
    {
        std::sort(sorted.begin(), sorted.end(), [](const Keyed& a, const Keyed& b) { return a.mKey < b.mKey; });
        for (const Keyed& keyed : sorted)
            drawn += RenderDevice::ExecuteDrawCall(*keyed.mpDraw, cache) ? 1 : 0;
        return drawn;
    }
    thread_local DrawOrderMemo memos[kDrawOrderMemos];
    thread_local int32_t nextMemo = 0;
    const uint32_t* order = nullptr;
    for (const DrawOrderMemo& memo : memos)
    {
        if (memo.mKeys.size() != n)
            continue;
        size_t i = 0;
        while (i < n && memo.mKeys[i] == sorted[i].mKey)
            ++i;
        if (i == n)
        {
            order = memo.mOrder.data();
            break;
        }
    }
    if (!order)
    {
        // The positions sorted by their keys: the same moves as sorting the draws themselves.
        struct Indexed
        {
            uint64_t mKey;
            uint32_t mIndex;
        };
        thread_local std::vector<Indexed> indexed;
        indexed.clear();
        indexed.reserve(n);
        for (size_t i = 0; i < n; ++i)
            indexed.push_back({sorted[i].mKey, static_cast<uint32_t>(i)});
        std::sort(indexed.begin(), indexed.end(), [](const Indexed& a, const Indexed& b) { return a.mKey < b.mKey; });
        DrawOrderMemo& memo = memos[nextMemo];
        nextMemo = (nextMemo + 1) % kDrawOrderMemos;
        memo.mKeys.resize(n);
        memo.mOrder.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            memo.mKeys[i] = sorted[i].mKey;
            memo.mOrder[i] = indexed[i].mIndex;
        }
        order = memo.mOrder.data();
    }
    for (size_t i = 0; i < n; ++i)
        drawn += RenderDevice::ExecuteDrawCall(*sorted[order[i]].mpDraw, cache) ? 1 : 0;
    return drawn;
}

// --- the camera and object blocks ---

CameraBufferParams::CameraBufferParams()
{
    mView.SetIdentity();
    mPrevView.SetIdentity();
    mProjection.SetIdentity();
}

namespace
{
void PutMatrix(float* out, const Matrix4& m)
{
    // Row by row, as the matrix lies in memory: one copy.
    static_assert(sizeof(m.m) == 16 * sizeof(float));
    std::memcpy(out, m.m, sizeof(m.m));
}
} // namespace

void FillCameraBuffer(float out[108], const CameraBufferParams& p)
{
    // Every float is written below.
    const float w = static_cast<float>(std::max(p.mTargetWidth, 1));
    const float h = static_cast<float>(std::max(p.mTargetHeight, 1));
    float half[2];
    HalfFovTangents(p.mFovX, p.mFovY, half);
    const float tanX = 2.0f * half[0];
    const float tanY = 2.0f * half[1];
    PutMatrix(out + 0, p.mView * p.mProjection);
    for (int32_t r = 0; r < 4; ++r)
        out[16 + r] = p.mView.m[r][2];
    out[20] = tanX;
    out[21] = tanY;
    out[22] = p.mAspect;
    out[23] = p.mFar;
    out[24] = p.mPosition.x;
    out[25] = p.mPosition.y;
    out[26] = p.mPosition.z;
    out[27] = 200.0f * tanX * (1.0f / w) * p.mFar;
    out[28] = static_cast<float>(p.mViewportX) / w;
    out[29] = static_cast<float>(p.mViewportY) / h;
    out[30] = static_cast<float>(p.mViewportWidth) / w;
    out[31] = static_cast<float>(p.mViewportHeight) / h;
    out[32] = 1.0f / w;
    out[33] = 1.0f / h;
    out[34] = 1.0f / w;
    out[35] = -1.0f / h;
    out[36] = 1.0f / static_cast<float>(std::max(p.mGameWidth, 1));
    out[37] = 1.0f / static_cast<float>(std::max(p.mGameHeight, 1));
    out[38] = 1.0f / (tanX * p.mFar * 800.0f);
    out[39] = 1.0f / (tanY * p.mFar * 800.0f);
    PutMatrix(out + 40, p.mProjection);
    PutMatrix(out + 56, p.mView);
    Matrix4 inverse;
    p.mView.Inverse(inverse);
    PutMatrix(out + 72, inverse);
    PutMatrix(out + 88, p.mPrevView * p.mProjection);
    const float range = p.mFar - p.mNear;
    out[104] = p.mbInvertedDepth ? 1.0f - p.mFar / range : p.mFar / range;
    out[105] = p.mbInvertedDepth ? p.mNear / range : -p.mNear / range;
    const float exposure = std::exp2(p.mExposure);
    out[106] = exposure;
    out[107] = 1.0f / exposure;
}

void FillObjectBuffer(float out[32], const Matrix4& world, const Matrix4& a, const Matrix4& b, float brushScale,
                      float nearBias, float farBias, bool flag0, bool flag1, bool flag2)
{
    const Matrix4 previous = a * b;
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t r = 0; r < 4; ++r)
        {
            out[c * 4 + r] = world.m[r][c];
            out[12 + c * 4 + r] = previous.m[r][c];
        }
    out[24] = nearBias * 10.0f;
    out[25] = farBias * 10.0f;
    out[26] = std::clamp(brushScale * 0.5f, 0.0f, 0.5f) + (flag0 ? 0.5f : 0.0f);
    out[27] = flag1 ? 0.0f : 1.0f;
    out[28] = flag2 ? 1.0f : 0.0f;
}

// --- the rest of the parameter-group lists, draw calls and blocks ---

R3EffectParameterGroup* R3EffectParameterGroupList::AddEmptyGroup(LinearHeap& heap, const R3EffectParameterMask& mask)
{
    R3EffectParameterGroup* group = R3EffectParameterGroup::Create(heap, mask);
    return group && PushFront(heap, group) ? group : nullptr;
}

R3EffectParameterGroup* R3EffectParameterGroupList::AddGroupCopy(LinearHeap& heap, const R3EffectParameterGroup& group)
{
    R3EffectParameterGroup* copy = group.CopyTo(heap);
    return copy && PushFront(heap, copy) ? copy : nullptr;
}

void DrawCall::SetFixedSortKey(int32_t sortClass, int32_t priority, int32_t subOrder)
{
    mSortKey = MakeFixedSortKey(sortClass, priority, subOrder);
}

void FillCameraParameters(CameraBufferParams& out, Camera& camera)
{
    // The view matrix refreshes a stale transform first; everything after reads the fresh one.
    out.mView = camera.GetViewMatrix();
    camera.GetPrevViewMatrix(out.mPrevView);
    out.mProjection = camera.GetProjectionMatrix();
    out.mPosition = camera.GetTransform().mTrans;
    out.mNear = camera.GetNearClip();
    out.mFar = camera.GetFarClip();
    out.mAspect = camera.GetAspectRatio();
    out.mExposure = camera.mExposure;
    camera.GetFieldOfView(out.mAspect, out.mFovX, out.mFovY);
}

void FillSimpleBuffer(float* out, const Color& color, const float* clipPlane)
{
    out[0] = color.r;
    out[1] = color.g;
    out[2] = color.b;
    out[3] = color.a;
    for (int32_t i = 0; i < 4; ++i)
        out[4 + i] = clipPlane ? clipPlane[i] : 0.0f;
    out[8] = 0.0f;
    out[9] = 0.0f;
}

void CopySimpleBuffer(float* out, const float* source)
{
    std::copy(source, source + 10, out);
}

namespace
{
Vector3 NormalizedIfLong(const Vector3& v)
{
    const float len2 = v.LengthSquared();
    return len2 >= 1e-20f ? v * (1.0f / std::sqrt(len2)) : v;
}

Matrix4 AxesMatrix(const Vector3& r0, const Vector3& r1, const Vector3& r2)
{
    Matrix4 m;
    const Vector3 rows[3] = {r0, r1, r2};
    for (int32_t r = 0; r < 3; ++r)
    {
        m.m[r][0] = rows[r].x;
        m.m[r][1] = rows[r].y;
        m.m[r][2] = rows[r].z;
        m.m[r][3] = 0.0f;
    }
    return m;
}

const Quaternion& HalfTurnAboutY()
{
    static const Quaternion sTurn = [] {
        const float h = 1.5707963f;
        const float s = std::sin(h);
        const float c = std::cos(h);
        const float n = 1.0f / std::sqrt(s * s + c * c);
        return Quaternion(0.0f, s * n, 0.0f, c * n);
    }();
    return sTurn;
}
} // namespace

Matrix4 MakeFacing(const Quaternion& camera)
{
    return Matrix4::FromQuaternion(camera * HalfTurnAboutY());
}

Matrix4 MakeFacingYAxis(const Quaternion& camera)
{
    const Vector3 up(0.0f, 1.0f, 0.0f);
    const Vector3 forward = Vector3(0.0f, 0.0f, 1.0f) * camera;
    const Vector3 right = NormalizedIfLong(Cross(forward, up * camera));
    return AxesMatrix(right, up, NormalizedIfLong(Cross(right, up)));
}

Matrix4 MakeFacingAxis(const Quaternion& camera, const Quaternion& object)
{
    const Vector3 forward = Vector3(0.0f, 0.0f, 1.0f) * camera;
    const Vector3 up = Vector3(0.0f, 1.0f, 0.0f) * object;
    const Vector3 right = NormalizedIfLong(Cross(forward, up));
    return AxesMatrix(right, up, NormalizedIfLong(Cross(right, up)));
}

void MakeTextureRectTransform(float out[6], const Vector2& rectMin, const Vector2& rectMax, const Vector2& offset,
                              const Vector2& scale)
{
    out[0] = scale.x * (rectMax.x - rectMin.x);
    out[1] = 0.0f;
    out[2] = 0.0f;
    out[3] = scale.y * (rectMax.y - rectMin.y);
    out[4] = rectMin.x * scale.x + offset.x;
    out[5] = rectMin.y * scale.y + offset.y;
}

// ---------------------------------------------------------------- UV transform

void MakeTextureTransform(const float v[13], const Vector2& regionOffset, const Vector2& regionScale, float out[6])
{
    // Float row-vector matrices composed step by step, so the words match bit for bit.
    const float moveU = v[0], moveV = v[1], scaleU = v[2], scaleV = v[3], scaleOU = v[4], scaleOV = v[5];
    const float shearU = v[6], shearV = v[7], shearOU = v[8], shearOV = v[9], rotate = v[10], rotOU = v[11], rotOV = v[12];
    const Matrix4 scale = Matrix4::MakeTranslation(Vector3(-scaleOU, -scaleOV, 0.0f)) * Matrix4::MakeScale(scaleU, scaleV, 1.0f) *
                          Matrix4::MakeTranslation(Vector3(scaleOU, scaleOV, 0.0f));
    Matrix4 shear;
    shear.m[0][1] = shearV;
    shear.m[1][0] = shearU;
    shear.m[3][0] = -shearOV * shearU;
    shear.m[3][1] = -shearOU * shearV;
    // The rotation through the normalised quaternion of the half angle about z.
    const float half = rotate * 0.017453292f * 0.5f;
    Quaternion q(0.0f, 0.0f, std::sin(half), std::cos(half));
    const float len2 = Dot(q, q);
    if (len2 < 1e-20f)
        q = Quaternion::Identity();
    else
    {
        const float len = std::sqrt(len2);
        q = Quaternion(q.x / len, q.y / len, q.z / len, q.w / len);
    }
    const Matrix4 rotation = Matrix4::MakeTranslation(Vector3(-rotOU, -rotOV, 0.0f)) * Matrix4::FromQuaternion(q) *
                             Matrix4::MakeTranslation(Vector3(rotOU, rotOV, 0.0f));
    Matrix4 m = scale * shear * rotation;
    m.m[3][0] += moveU;
    m.m[3][1] += moveV;
    Matrix4 region;
    region.m[0][0] = regionScale.x;
    region.m[1][1] = regionScale.y;
    region.m[3][0] = regionOffset.x;
    region.m[3][1] = regionOffset.y;
    m = m * region;
    // Row by row, as the row-vector matrix holds them: (m00, m01, m10, m11, m30, m31).
    out[0] = m.m[0][0];
    out[1] = m.m[0][1];
    out[2] = m.m[1][0];
    out[3] = m.m[1][1];
    out[4] = m.m[3][0];
    out[5] = m.m[3][1];
}
