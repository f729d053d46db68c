/*
 * Builds a frame as a graph in a linear heap and then plays it against the render device: a frame
 * holds scenes and an ordered list of views, a view holds an ordered list of passes and embedded
 * views, and a pass holds its draw calls. While the graph is built, passes and references count
 * the targets they use in a RenderTargetUsage. FinishBuild turns these counts into a
 * RenderTargetPool and fills the camera blocks. Execute walks the views, takes a target's texture
 * at its first use and gives it back when its counted uses are spent. Counting and releasing must
 * therefore match, also for views and passes that do not run.
 */
#include "render/frame/RenderFrame.h"
#include "core/Seams.h"
#include "render/device/RenderFrameUpdateList.h"

#include "render/device/R3RenderTargetPool.h"
#include "render/device/R3Texture.h"

#include <algorithm>
#include <array>
#include <atomic>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/Console.h"
#include "core/LinearHeap.h"
#include "render/device/R3DeviceStateCache.h"
#include "render/device/RenderDevice.h"
#include "render/frame/PostEffectPasses.h"
#include "render/frame/RenderDebugDraw.h"
#include "render/frame/ShadowGrid.h"
#include "render/device/RenderDynamicDraw.h"
#include "render/device/RenderQuality.h"
#include "render/device/RenderThread.h"
#include "render/frame/ViewPostEffectSettings.h"
#include "platform/FrameClock.h"
#include "scene/Camera.h"
#include "scene/Scene.h"

namespace
{
// Shared by all pools. While it is null, Acquire has no way to get a texture: it returns null for
// a target that holds none, and Bind leaves that slot empty.
RenderTargetPool::TextureSource sAcquireTarget = nullptr;
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sRenderTargetPoolSeams("RenderTargetPool", {
    SEAM_VARIABLE("SetTextureHooks", sAcquireTarget),
});
// The counterpart of the hook above: a texture taken by that one goes back through this one. While
// it is null the pool only moves or clears its pointers.
RenderTargetPool::TextureSink sGiveBackTarget = nullptr;

// Indexed by target id, so the order here must follow the order of the built-in ids. A name too
// many does not compile, but a missing one leaves a null at the end, which Build would store as
// the name of an entry.
const char* const kTargetNames[kRenderTargetBuiltInCount] = {
    "eRenderTargetID_BackBuffer", "eRenderTargetID_BackBufferHDR", "eRenderTargetID_BackBufferRGBM",
    "eRenderTargetID_DepthBuffer", "eRenderTargetID_GBuffer0", "eRenderTargetID_GBuffer1", "eRenderTargetID_Velocity",
    "eRenderTargetID_LinearDepth", "eRenderTargetID_AlphaMeshLinearDepth", "eRenderTargetID_LinearDepthExtruded",
    "eRenderTargetID_Occlusion", "eRenderTargetID_BackBufferQuarter", "eRenderTargetID_DepthBufferQuarter",
    "eRenderTargetID_LinearDepthQuarter", "eRenderTargetID_OutlineSrc", "eRenderTargetID_OutlineSrcQuarter",
    "eRenderTargetID_Outline", "eRenderTargetID_OutlineBlur1x", "eRenderTargetID_OutlineBlur2x",
    "eRenderTargetID_OutlineBlur3x", "eRenderTargetID_BrushOffset", "eRenderTargetID_GlowBlur1x",
    "eRenderTargetID_GlowBlur2x", "eRenderTargetID_GlowBlur3x", "eRenderTargetID_GlowBlur4x",
    "eRenderTargetID_DepthOfField", "eRenderTargetID_DofBlur1x", "eRenderTargetID_DofBlur2x",
    "eRenderTargetID_DofBlur3x", "eRenderTargetID_NewDepthOfField", "eRenderTargetID_NewDepthOfFieldHalf",
    "eRenderTargetID_NewDofNearH", "eRenderTargetID_NewDofNearV", "eRenderTargetID_NewDofFarH1x",
    "eRenderTargetID_NewDofFarV1x", "eRenderTargetID_NewDofFarH2x", "eRenderTargetID_NewDofFarV2x",
    "eRenderTargetID_RadialBlur", "eRenderTargetID_SMAA_Edges", "eRenderTargetID_SMAA_Blend"};

// Makes a T in the frame's heap, or returns null when the heap has no room; callers have to pass
// that null on. Nothing here runs the destructor, so a T must not depend on it.
template <class T>
T* HeapNew(LinearHeap& heap, size_t alignment = alignof(T))
{
    void* memory = heap.Allocate(sizeof(T), alignment);
    return memory ? new (memory) T() : nullptr;
}

// The text joined into the heap; null when it would not fit the formatter's buffer.
const char* HeapJoin(LinearHeap& heap, const char* a, size_t aLength, const char* b, const char* c)
{
    const size_t bLength = b ? std::strlen(b) : 0, cLength = c ? std::strlen(c) : 0;
    const size_t length = aLength + bLength + cLength;
    // The limit matches the 1024-byte buffer of HeapFormat. A text of 1023 characters and its
    // terminator still fits; one of 1024 is left to the formatter, which cuts it to 1023, so a
    // name comes out the same whichever way it is made.
    if (length >= 1024)
        return nullptr;
    // A full heap gives the empty text and not null: null stands for "too long" and would only
    // make HeapFormat format the text again and ask the same heap for room.
    char* out = static_cast<char*>(heap.Allocate(length + 1, 1));
    if (!out)
        return "";
    // An absent part has no address to copy from, even for no bytes.
    std::memcpy(out, a, aLength);
    if (bLength)
        std::memcpy(out + aLength, b, bLength);
    if (cLength)
        std::memcpy(out + aLength + bLength, c, cLength);
    out[length] = 0;
    return out;
}

// Formats a text whose only conversions are plain "%s" (given) and "%d" into out, as the
// formatter would; false, with out unspecified, for anything else or a text that does not fit.
bool FormatPlain(char* out, size_t size, const char* format, va_list args)
{
    va_list copy;
    // The arguments are read from a copy, so that after a false result the caller can still hand
    // args to vsnprintf from the first argument on.
    va_copy(copy, args);
    size_t at = 0;
    bool plain = true;
    auto put = [&](const char* text, size_t length) {
        // Strictly less than size, because the terminator is written at out[at] at the end: with a
        // size of 1024, at may reach 1023 at most.
        if (at + length >= size)
            return false;
        std::memcpy(out + at, text, length);
        at += length;
        return true;
    };
    for (const char* p = format; *p && plain;)
    {
        const char* percent = std::strchr(p, '%');
        const size_t run = percent ? size_t(percent - p) : std::strlen(p);
        if (!put(p, run))
            plain = false;
        else if (!percent)
            break;
        else if (percent[1] == 's')
        {
            const char* text = va_arg(copy, const char*);
            // A null string ends the plain path; what is printed for it is left to the formatter.
            plain = text && put(text, std::strlen(text));
            p = percent + 2;
        }
        else if (percent[1] == 'd')
        {
            const int value = va_arg(copy, int);
            // Room for the longest 32-bit value, ten digits and a sign. The array is filled from
            // its end: for -305 the characters 5, 0, 3 and - go to digits[11] down to digits[8], n
            // becomes 4, and the text starts at 12 - 4 = 8.
            char digits[12];
            size_t n = 0;
            // Digits of the magnitude, lowest first, in unsigned arithmetic so the least value keeps its sign.
            unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
            // The test comes after the first digit, so that zero gives "0" and not an empty text.
            do
                digits[sizeof(digits) - 1 - n++] = static_cast<char>('0' + magnitude % 10u);
            while ((magnitude /= 10u) != 0);
            if (value < 0)
                digits[sizeof(digits) - 1 - n++] = '-';
            plain = put(digits + sizeof(digits) - n, n);
            p = percent + 2;
        }
        else
            plain = false;
    }
    va_end(copy);
    if (plain)
        out[at] = 0;
    return plain;
}

// Returns a text of at most 1023 characters in the heap; it is never null, but it is empty when
// the heap is full. Three ways are tried in turn, from cheap to general: the join, FormatPlain,
// and vsnprintf. The first two do not advance args, so each later way still finds all the
// arguments.
const char* HeapFormat(LinearHeap& heap, const char* format, va_list args)
{
    // Names every frame makes are a fixed text, or one around a single string: joined without the
    // formatter, to the same text.
    const char* percent = std::strchr(format, '%');
    if (!percent)
    {
        if (const char* joined = HeapJoin(heap, format, std::strlen(format), nullptr, nullptr))
            return joined;
    }
    else if (percent[1] == 's' && !std::strchr(percent + 2, '%'))
    {
        // For "Shadow %s" with "Sun", the join takes the 7 characters before the percent sign,
        // then the argument, then the empty rest after "%s". A second percent sign anywhere in the
        // rest rules this way out.
        va_list copy;
        va_copy(copy, args);
        const char* text = va_arg(copy, const char*);
        va_end(copy);
        if (text)
            if (const char* joined = HeapJoin(heap, format, size_t(percent - format), text, percent + 2))
                return joined;
    }
    // Reached by formats with several conversions or one other than "%s", by a null string, and by
    // texts too long to join.
    char buffer[1024];
    if (!FormatPlain(buffer, sizeof(buffer), format, args))
        std::vsnprintf(buffer, sizeof(buffer), format, args);
    const size_t length = std::strlen(buffer) + 1;
    char* copy = static_cast<char*>(heap.Allocate(length, 1));
    if (!copy)
        return "";
    std::memcpy(copy, buffer, length);
    return copy;
}

// Compares the id and level of the four colour slots. The depth target is not part of the answer;
// RenderView::Execute compares it separately.
bool SameSlots(const RenderTargetIDSet& a, const RenderTargetIDSet& b)
{
    for (int32_t i = 0; i < 4; ++i)
        if (a.mSlots[i].mId != b.mSlots[i].mId || a.mSlots[i].mLevel != b.mSlots[i].mLevel)
            return false;
    return true;
}

// A back-buffer pass clears to the device's background colour unless it brings its own.
Color BackgroundClear(const Color& clearColor, const RenderPassDesc& desc)
{
    if (desc.mbUseClearValues && desc.mbClearColor)
        return clearColor;
    // Only red, green and blue come from the device. The alpha stays that of clearColor, also when
    // the pass asks for a colour clear without giving its own values.
    const Color background = RenderDevice::GetBackgroundColor();
    return Color(background.r, background.g, background.b, clearColor.a);
}

// The flags c, d and s choose what is cleared. The values are recorded in any case, so a caller
// need not leave out those it does not use.
RenderClearRecord MakeClear(const Color& color, float depth, int32_t stencil, bool c, bool d, bool s)
{
    RenderClearRecord record;
    record.mColor[0] = color.r;
    record.mColor[1] = color.g;
    record.mColor[2] = color.b;
    record.mColor[3] = color.a;
    record.mDepth = depth;
    record.mStencil = stencil;
    record.mbClearColor = c;
    record.mbClearDepth = d;
    record.mbClearStencil = s;
    return record;
}
} // namespace

const char* GetRenderTargetIDName(int32_t id)
{
    // Declared targets have ids from kRenderTargetBuiltInCount on. Their names are in the usage
    // and the pool, so they give null here, as -1 does.
    return id >= 0 && id < kRenderTargetBuiltInCount ? kTargetNames[id] : nullptr;
}

// --- declared targets ---

int32_t RenderTargetUsage::DeclareTarget(int32_t width, int32_t height, int32_t targetUsage, const RenderTargetClearValues& clear)
{
    const int32_t index = mDeclaredCount;
    // The first kInlineDeclarations targets are held without an allocation, and after that one
    // block of the same size is added whenever the index reaches its start. If the constant were
    // 8, indices 8 and 16 would allocate and 9 to 15 would not. Blocks stay where they are when
    // more are added, so pointers from FindDeclared into them remain good.
    if (index >= kInlineDeclarations && (index - kInlineDeclarations) % kInlineDeclarations == 0)
        mMoreDeclared.emplace_back(new RenderTargetDeclaration[kInlineDeclarations]);
    RenderTargetDeclaration& target = DeclaredAt(index);
    ++mDeclaredCount;
    target.mUses = 0;
    target.mName[0] = 0;
    // The id is also the index of the target's entry in the pool, whose array Build sizes by
    // mIdCount.
    target.mId = mIdCount++;
    target.mWidth = std::max(1, width);
    target.mHeight = std::max(1, height);
    target.mUsage = targetUsage;
    target.mClear = clear;
    return target.mId;
}

// A name longer than the array is cut, and an id that was not declared is ignored.
void RenderTargetUsage::SetTargetName(int32_t id, const char* format, ...)
{
    RenderTargetDeclaration* target = FindDeclared(id);
    if (!target)
        return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(target->mName, sizeof(target->mName), format, args);
    va_end(args);
}

RenderTargetDeclaration* RenderTargetUsage::FindDeclared(int32_t id)
{
    // Turns away the built-in ids as well as -1, the mark of an empty slot.
    if (id < kRenderTargetBuiltInCount)
        return nullptr;
    // Declared in id order: the target of an id is found at its place first (a frame of many
    // shadow views asks for each of its passes' targets).
    const int32_t at = id - kRenderTargetBuiltInCount;
    if (at < mDeclaredCount && DeclaredAt(at).mId == id)
        return &DeclaredAt(at);
    for (int32_t i = 0; i < mDeclaredCount; ++i)
        if (DeclaredAt(i).mId == id)
            return &DeclaredAt(i);
    return nullptr;
}

const RenderTargetDeclaration* RenderTargetUsage::FindDeclared(int32_t id) const
{
    // The cast is harmless: the lookup changes nothing and the result is returned as const again.
    return const_cast<RenderTargetUsage*>(this)->FindDeclared(id);
}

bool RenderTargetUsage::GetDeclaredSize(int32_t id, int32_t level, int32_t& width, int32_t& height) const
{
    const RenderTargetDeclaration* target = FindDeclared(id);
    if (!target)
        return false;
    // A negative level counts as 0, and 30 keeps the shift within the width of an int. A 1280 x
    // 720 target is 160 x 90 at level 3, and 1 x 1 at level 10, where 720 >> 10 would give 0.
    const int32_t shift = std::clamp(level, 0, 30);
    width = std::max(1, target->mWidth >> shift);
    height = std::max(1, target->mHeight >> shift);
    return true;
}

namespace
{
void MipSize(int32_t level, int32_t& width, int32_t& height)
{
    const int32_t shift = std::clamp(level, 0, 30);
    width = std::max(1, width >> shift);
    height = std::max(1, height >> shift);
}

// The size of a set is the largest width and the largest height among its targets, each taken at
// its slot's level and the depth target at level 0. Targets of 1280 x 360 and 640 x 720 give 1280
// x 720. Empty slots and targets of unknown size are passed over; if none is left the result is 0
// x 0, which CreatePass replaces by the game's resolution.
template <class Sizer>
void SetSizeOf(const RenderTargetIDSet& set, int32_t& width, int32_t& height, Sizer&& size)
{
    width = height = 0;
    auto cover = [&](int32_t id, int32_t level) {
        int32_t w = 0, h = 0;
        if (id != -1 && size(id, level, w, h))
        {
            width = std::max(width, w);
            height = std::max(height, h);
        }
    };
    for (const RenderTargetIDSet::Slot& slot : set.mSlots)
        cover(slot.mId, slot.mLevel);
    cover(set.mDepth, 0);
}
} // namespace

bool RenderTargetUsage::GetSize(int32_t id, int32_t level, int32_t& width, int32_t& height) const
{
    if (id >= 0 && id < kRenderTargetBuiltInCount)
    {
        // The same arithmetic as in RenderTargetPool::Build, and the two must stay alike: passes
        // are sized here before the pool exists, and their viewports have to fit the textures
        // taken later. A game width of 1920 with a factor of 0.25 and a quality scale of 0.5 gives
        // 240.
        int32_t gameWidth = 0, gameHeight = 0;
        RenderDevice::GetGameResolution(gameWidth, gameHeight);
        const RenderTargetDesc& desc = RenderTargetDesc::Get(id);
        const float scale = RenderQuality::Exists() ? RenderQuality::GetScale() : 1.0f;
        width = static_cast<int32_t>(static_cast<float>(gameWidth) * desc.mWidthFactor * scale);
        height = static_cast<int32_t>(static_cast<float>(gameHeight) * desc.mHeightFactor * scale);
        MipSize(level, width, height);
        return true;
    }
    return GetDeclaredSize(id, level, width, height);
}

void RenderTargetUsage::GetSetSize(const RenderTargetIDSet& set, int32_t& width, int32_t& height) const
{
    SetSizeOf(set, width, height,
              [this](int32_t id, int32_t level, int32_t& w, int32_t& h) { return GetSize(id, level, w, h); });
}

// --- target pool ---

bool RenderTargetPool::GetSize(int32_t id, int32_t level, int32_t& width, int32_t& height) const
{
    const RenderTargetPoolEntry* entry = GetEntry(id);
    // An entry without a positive size is treated like an unknown id, so SetSizeOf leaves it out.
    if (!entry || entry->mWidth <= 0 || entry->mHeight <= 0)
        return false;
    width = entry->mWidth;
    height = entry->mHeight;
    MipSize(level, width, height);
    return true;
}

void RenderTargetPool::GetSetSize(const RenderTargetIDSet& set, int32_t& width, int32_t& height) const
{
    SetSizeOf(set, width, height,
              [this](int32_t id, int32_t level, int32_t& w, int32_t& h) { return GetSize(id, level, w, h); });
}

// The hooks belong to all pools at once. They should change only while no pool holds a texture,
// since one taken through the old source would otherwise go back through the new sink.
void RenderTargetPool::SetTextureHooks(TextureSource acquire, TextureSink giveBack)
{
    sAcquireTarget = acquire;
    sGiveBackTarget = giveBack;
}

namespace
{
R3Texture* AcquireForFrame(const RenderTargetPoolEntry& entry)
{
    // A negative format in the entry is taken as format 0.
    return R3RenderTargetPool::AcquireRenderTarget(entry.mFormat < 0 ? 0 : entry.mFormat, entry.mWidth, entry.mHeight,
                                                   entry.mpName, 0);
}

void GiveBackFromFrame(R3Texture* texture)
{
    R3RenderTargetPool::ReleaseRenderTarget(texture);
}

// Each step forwards to one RenderFrame operation. The frame is created in the same heap that it
// later builds its graph in, so frame and graph share one lifetime.
RenderThread::GraphSteps MakeGraphSteps()
{
    RenderThread::GraphSteps steps;
    steps.mpCreate = [](LinearHeap& heap, int32_t number, RenderFrameUpdateList* updates)
    { return heap.New<RenderFrame>(&heap, number, updates); };
    steps.mpPrepareDefaults = [](RenderFrame& graph) { graph.PrepareDefaults(); };
    steps.mpExecute = [](RenderFrame& graph, RenderFrame* extra) { return graph.Execute(extra); };
    steps.mpDiscard = [](RenderFrame& graph) { graph.Discard(); };
    steps.mpFinish = [](RenderFrame& graph) { graph.Finish(); };
    steps.mpIsNoRedisplay = [](const RenderFrame& graph) { return graph.IsNoRedisplay(); };
    steps.mpGetUpdates = [](const RenderFrame& graph) { return graph.GetUpdates(); };
    return steps;
}

// The render thread builds and runs its graphs through these in every program that holds them.
[[maybe_unused]] const bool sGraphStepsInstalled = (RenderThread::SetGraphSteps(MakeGraphSteps()), true);
} // namespace

void R3RenderTargetPool::InstallFrameHooks()
{
    RenderTargetPool::SetTextureHooks(&AcquireForFrame, &GiveBackFromFrame);
}

// Makes one entry per target id, the built-in ones first and the declared ones after them, with
// the id as the index. Textures are not taken yet. The planned uses are copied from usage, so
// every pass and reference has to be counted before this runs. On failure the count is 0, and the
// pool then treats every id as out of range.
bool RenderTargetPool::Build(LinearHeap& heap, const RenderTargetUsage& usage)
{
    mCount = usage.mIdCount;
    mpEntries = static_cast<RenderTargetPoolEntry*>(heap.Allocate(sizeof(RenderTargetPoolEntry) * static_cast<size_t>(mCount), 8));
    if (!mpEntries)
    {
        mCount = 0;
        return false;
    }
    int32_t gameWidth = 0, gameHeight = 0;
    RenderDevice::GetGameResolution(gameWidth, gameHeight);
    const Color background = RenderDevice::GetBackgroundColor();
    const float scale = RenderQuality::Exists() ? RenderQuality::GetScale() : 1.0f;
    for (int32_t id = 0; id < mCount; ++id)
    {
        RenderTargetPoolEntry* entry = new (&mpEntries[id]) RenderTargetPoolEntry();
        if (id >= kRenderTargetBuiltInCount)
        {
            // A declared target: its own size, format and clear values.
            const RenderTargetDeclaration* declared = usage.FindDeclared(id);
            // The entry keeps its initial values but stays in the array, so that the ids after it
            // still match their indices.
            if (!declared)
                continue;
            const size_t length = std::strlen(declared->mName);
            // The declared name lives in the usage, which need not last until the frame is
            // executed, so the entry gets its own copy. Without room for it, only the name is
            // lost.
            if (char* name = static_cast<char*>(heap.Allocate(length + 1, 1)))
            {
                std::memcpy(name, declared->mName, length + 1);
                entry->mpName = name;
            }
            entry->mFormat = declared->mUsage;
            entry->mWidth = declared->mWidth;
            entry->mHeight = declared->mHeight;
            entry->mClearColor = declared->mClear.mClearColor;
            entry->mClearDepth = declared->mClear.mClearDepth;
            entry->mClearStencil = declared->mClear.mClearStencil;
            entry->mPlannedUses = declared->mUses;
            continue;
        }
        const RenderTargetDesc& desc = RenderTargetDesc::Get(id);
        entry->mpName = kTargetNames[id];
        entry->mPlannedUses = usage.mUses[id];
        entry->mFormat = desc.mUsage;
        entry->mWidth = std::max(1, static_cast<int32_t>(static_cast<float>(gameWidth) * desc.mWidthFactor * scale));
        entry->mHeight = std::max(1, static_cast<int32_t>(static_cast<float>(gameHeight) * desc.mHeightFactor * scale));
        entry->mClearColor = desc.mClearColor;
        entry->mClearDepth = desc.mClearDepth;
        entry->mClearStencil = desc.mClearStencil;
        // The first two built-in targets, eRenderTargetID_BackBuffer and
        // eRenderTargetID_BackBufferHDR, clear to the device's background colour with alpha 0,
        // whatever their description says.
        if (id <= 1)
            entry->mClearColor = Color(background.r, background.g, background.b, 0.0f);
    }
    return true;
}

// Has to run before the first pass of an execution, because Release counts mRemainingUses down.
// The planned number is kept apart and is not used up.
void RenderTargetPool::ResetUses()
{
    for (int32_t id = 0; id < mCount; ++id)
        mpEntries[id].mRemainingUses = mpEntries[id].mPlannedUses;
}

// Takes the texture at the first call and returns the same one afterwards, until Resolve or
// Release clears it. A target that no pass binds or reads thus costs no texture.
R3Texture* RenderTargetPool::Acquire(int32_t id)
{
    if (id < 0 || id >= mCount)
        return nullptr;
    RenderTargetPoolEntry& entry = mpEntries[id];
    if (!entry.mpTexture && sAcquireTarget)
        entry.mpTexture = sAcquireTarget(entry);
    return entry.mpTexture;
}

// The reading side of a target, reached from draw parameters through the mpResolveTarget function
// that Execute installs. While nothing has been resolved, the texture being drawn is returned, and
// one is taken if there is none.
R3Texture* RenderTargetPool::GetTexture(int32_t id)
{
    if (id < 0 || id >= mCount)
        return nullptr;
    // A reader wants the finished picture; the fresh texture taken after a resolve is still
    // being drawn (or not drawn at all yet).
    if (R3Texture* resolved = mpEntries[id].mpResolved)
        return resolved;
    return Acquire(id);
}

// Takes the textures of a set and gathers what binding them needs. The sizes in out only grow, so
// out should come in fresh. In formats, places 0 to 3 are the colour slots and 4 is the depth
// target. A target without a texture leaves its place as it was.
void RenderTargetPool::Bind(const RenderTargetIDSet& set, int32_t frameNumber, RenderTargetSet& out,
                            RenderTargetClearValues& clear, SetFormats& formats)
{
    auto cover = [&out](const R3Texture* texture, int32_t level) {
        const int32_t shift = std::clamp(level, 0, 30);
        out.mWidth = std::max(out.mWidth, std::max(1, static_cast<int32_t>(texture->mWidth >> shift)));
        out.mHeight = std::max(out.mHeight, std::max(1, static_cast<int32_t>(texture->mHeight >> shift)));
    };
    // Most sets name one colour target or two: the empty slots (id -1) are passed over here.
    for (int32_t i = 0; i < 4; ++i)
    {
        const RenderTargetIDSet::Slot& slot = set.mSlots[i];
        R3Texture* texture = slot.mId >= 0 ? Acquire(slot.mId) : nullptr;
        if (!texture)
            continue;
        R3RenderResource::SetLastUsedFrame(texture, static_cast<uint32_t>(frameNumber));
        out.mSlots[i].mpTarget = texture;
        out.mSlots[i].mLevel = slot.mLevel;
        cover(texture, slot.mLevel);
        // One clear colour serves the whole set: with several colour targets, that of the last
        // slot with a texture is used.
        clear.mClearColor = mpEntries[slot.mId].mClearColor;
        formats.mFormats[i] = texture->mSurfaceFormat;
    }
    if (R3Texture* depth = set.mDepth >= 0 ? Acquire(set.mDepth) : nullptr)
    {
        R3RenderResource::SetLastUsedFrame(depth, static_cast<uint32_t>(frameNumber));
        out.mpDepthTarget = depth;
        cover(depth, 0);
        clear.mClearDepth = mpEntries[set.mDepth].mClearDepth;
        clear.mClearStencil = mpEntries[set.mDepth].mClearStencil;
        formats.mFormats[4] = depth->mSurfaceFormat;
    }
}

// Ends the drawing into the current texture: it becomes the picture that GetTexture returns, and
// the next Acquire takes another one.
void RenderTargetPool::Resolve(int32_t id)
{
    if (id < 0 || id >= mCount)
        return;
    RenderTargetPoolEntry& entry = mpEntries[id];
    // After Continue both pointers name the same texture. Without the comparison it would be given
    // back here and still be kept as the resolved picture.
    if (entry.mpResolved && sGiveBackTarget && entry.mpResolved != entry.mpTexture)
        sGiveBackTarget(entry.mpResolved);
    entry.mpResolved = entry.mpTexture;
    entry.mpTexture = nullptr;
}

// Makes the resolved picture the drawing texture again, so the next Bind draws on top of it. It
// does nothing when a texture is already being drawn or nothing was resolved.
void RenderTargetPool::Continue(int32_t id)
{
    if (id < 0 || id >= mCount)
        return;
    RenderTargetPoolEntry& entry = mpEntries[id];
    if (!entry.mpTexture && entry.mpResolved)
        entry.mpTexture = entry.mpResolved;
}

// Ends one counted use. With three planned uses the first two calls return early and the third
// gives the textures back. Ids out of range are ignored, so ReleaseSet can pass on the -1 of empty
// slots.
void RenderTargetPool::Release(int32_t id)
{
    if (id < 0 || id >= mCount)
        return;
    RenderTargetPoolEntry& entry = mpEntries[id];
    if (--entry.mRemainingUses > 0)
        return;
    if (sGiveBackTarget)
    {
        if (entry.mpResolved)
            sGiveBackTarget(entry.mpResolved);
        // The comparison keeps a texture that is both resolved and drawn from being given back
        // twice.
        if (entry.mpTexture && entry.mpTexture != entry.mpResolved)
            sGiveBackTarget(entry.mpTexture);
    }
    entry.mpResolved = entry.mpTexture = nullptr;
}

void RenderTargetPool::ReleaseSet(const RenderTargetIDSet& set)
{
    for (const RenderTargetIDSet::Slot& slot : set.mSlots)
        Release(slot.mId);
    Release(set.mDepth);
}

void RenderTargetPool::ReleaseList(const RenderTargetReference* first)
{
    for (const RenderTargetReference* r = first; r; r = r->mpNext)
        Release(r->mId);
}

// Gives back whatever the counted uses did not, for instance a target taken by a reader that never
// counted it. Entries already released hold null and are passed over in effect.
void RenderTargetPool::EndFrame()
{
    for (int32_t id = 0; id < mCount; ++id)
    {
        RenderTargetPoolEntry& entry = mpEntries[id];
        if (sGiveBackTarget)
        {
            if (entry.mpResolved)
                sGiveBackTarget(entry.mpResolved);
            if (entry.mpTexture && entry.mpTexture != entry.mpResolved)
                sGiveBackTarget(entry.mpTexture);
        }
        entry.mpResolved = entry.mpTexture = nullptr;
    }
}

// --- passes ---

DrawCall* RenderPass::AddDrawCall(const DrawCall& draw)
{
    DrawCall* copy = HeapNew<DrawCall>(*mpHeap, 8);
    if (!copy)
        return nullptr;
    *copy = draw;
    // The pass's list carries the groups of the frame, the scene and the camera. The copy starts
    // from it, and the draw's own groups are added to the copy alone, so neither the pass nor the
    // caller's draw changes.
    copy->mParameters = mParameters;
    if (!copy->mParameters.Append(*mpHeap, draw.mParameters))
        return nullptr;
    return Link(copy);
}

DrawCall* RenderPass::Link(DrawCall* draw)
{
    // Each draw goes to the front, so the list runs from the newest draw to the oldest. The count
    // matters beyond the list: Execute runs a pass without a requested clear only when it has
    // draws, and tests other passes' kinds by it.
    draw->mpNext = mpFirstDraw;
    mpFirstDraw = draw;
    ++mDrawCount;
    return draw;
}

DrawCall* RenderPass::NewDrawCall(R3EffectParameterGroup* const* front, int32_t count, const R3EffectParameterGroupList& rest)
{
    DrawCall proto;
    proto.mRenderState = R3RenderStateBlock::GetDefault();
    return NewDrawCall(proto, front, count, rest);
}

DrawCall* RenderPass::NewDrawCall(const DrawCall& proto, R3EffectParameterGroup* const* front, int32_t count,
                                  const R3EffectParameterGroupList& rest)
{
    // The groups in one array, so that the draw and its links are taken in one piece.
    constexpr int32_t kMost = 16;
    R3EffectParameterGroup* groups[kMost];
    int32_t total = 0;
    bool fits = true;
    // Null groups are skipped, so a caller can pass optional ones without testing them. The order
    // is front first, then rest.
    for (int32_t i = 0; i < count && fits; ++i)
        if (front[i])
        {
            fits = total < kMost;
            if (fits)
                groups[total++] = front[i];
        }
    for (const R3EffectParameterGroupList* link = &rest; link && fits; link = link->mpNext)
        if (link->mpHead)
        {
            fits = total < kMost;
            if (fits)
                groups[total++] = link->mpHead;
        }
    // More than 16 groups: the list is built link by link in the heap instead. Pushing from the
    // last of front to the first leaves front in its own order before rest.
    if (!fits)
    {
        R3EffectParameterGroupList list = rest;
        for (int32_t i = count - 1; i >= 0; --i)
            if (front[i] && !list.PushFront(*mpHeap, front[i]))
                return nullptr;
        DrawCall* draw = NewDrawCall(list);
        if (draw)
        {
            // The draw is already linked into the pass and has its full parameter list. Copying
            // proto over it would wipe both, so they are kept aside and put back.
            DrawCall* next = draw->mpNext;
            const R3EffectParameterGroupList groups = draw->mParameters;
            *draw = proto;
            draw->mpNext = next;
            draw->mParameters = groups;
        }
        return draw;
    }
    return NewDrawCall(proto, groups, total);
}

DrawCall* RenderPass::NewDrawCall(const DrawCall& proto, R3EffectParameterGroup* const* groups, int32_t count)
{
    // The draw and its parameter links come from one allocation: the links start right behind the
    // DrawCall, which the assertion allows by keeping them aligned. One check for null therefore
    // covers both, and nothing is linked before all of it exists.
    const int32_t links = mParameters.PrependLinks(count);
    static_assert(sizeof(DrawCall) % alignof(R3EffectParameterGroupList) == 0, "the links follow the draw");
    void* memory = mpHeap->Allocate(sizeof(DrawCall) + sizeof(R3EffectParameterGroupList) * size_t(links), 8);
    if (!memory)
        return nullptr;
    DrawCall* draw = new (memory) DrawCall(proto);
    draw->mParameters = mParameters;
    draw->mParameters.PrependInto(reinterpret_cast<R3EffectParameterGroupList*>(static_cast<char*>(memory) + sizeof(DrawCall)),
                                  groups, count);
    return Link(draw);
}

DrawCall* RenderPass::NewDrawCall()
{
    return NewDrawCall(R3EffectParameterGroupList());
}

DrawCall* RenderPass::NewDrawCall(const R3EffectParameterGroupList& groups)
{
    DrawCall draw;
    draw.mRenderState = R3RenderStateBlock::GetDefault();
    draw.mParameters = groups;
    return AddDrawCall(draw);
}

// Records a target that the pass uses without drawing into it. The node and the count are made
// together: without room for the node nothing is counted, so no use is left that nobody releases.
// Naming the same id twice counts two uses and releases two.
void RenderPass::AddTargetReference(RenderTargetUsage& usage, int32_t id)
{
    RenderTargetReference* reference = HeapNew<RenderTargetReference>(*mpHeap);
    if (!reference)
        return;
    reference->mId = id;
    reference->mpNext = mpReferences;
    mpReferences = reference;
    usage.Count(id);
}

void RenderPass::AddTargetSetReference(RenderTargetUsage& usage, const RenderTargetIDSet& set)
{
    for (const RenderTargetIDSet::Slot& slot : set.mSlots)
        if (slot.mId != -1)
            AddTargetReference(usage, slot.mId);
    if (set.mDepth != -1)
        AddTargetReference(usage, set.mDepth);
}

// The mirror of RegisterPass and AddTargetReference, to be called once per pass in an execution. A
// back-buffer pass counted no target set, so it releases none. The set is the pass's own, not one
// taken over through mbKeepTargets, because its own is what was counted.
void RenderPass::ReleaseTargets(RenderTargetPool& pool)
{
    if (!mDesc.mbBackBuffer)
        pool.ReleaseSet(mDesc.mTargets);
    pool.ReleaseList(mpReferences);
}

void RenderPass::SetName(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    mpName = HeapFormat(*mpHeap, format, args);
    va_end(args);
}

// --- views ---

void RenderView::AppendChild(RenderViewChild* child)
{
    // Children are executed in the order of this list, passes and embedded views mixed, so the
    // order of adding is the order of drawing.
    child->mpPrev = mpLastChild;
    child->mpNext = nullptr;
    if (mpLastChild)
        mpLastChild->mpNext = child;
    else
        mpFirstChild = child;
    mpLastChild = child;
    ++mChildCount;
}

// Makes a pass with this view's camera and viewport and enters it in the scene's list of passes,
// but not among the children of a view. RegisterPass does that; until then the pass is neither
// executed nor counted.
RenderPass* RenderView::CreatePass(const RenderPassDesc& desc, RenderTargetUsage& usage)
{
    // Every member has its own initial value: the pass is not zeroed before they are set (a
    // frame makes a pass or two per shadow view).
    void* memory = mpHeap->Allocate(sizeof(RenderPass), 8);
    if (!memory)
        return nullptr;
    RenderPass* pass = new (memory) RenderPass;
    pass->mpView = this;
    pass->mpHeap = mpHeap;
    pass->mDesc = desc;
    if (desc.mbBackBuffer)
        RenderDevice::GetWindowResolution(pass->mWidth, pass->mHeight);
    else
    {
        // The size of its targets; a pass without any (one that keeps the bound targets) is
        // taken at the game's.
        int32_t width = 0, height = 0;
        usage.GetSetSize(desc.mTargets, width, height);
        if (width <= 0 || height <= 0)
            RenderDevice::GetGameResolution(width, height);
        pass->mWidth = width;
        pass->mHeight = height;
    }
    const float* fractions = desc.mbOwnViewport ? desc.mViewport : mDesc.mViewport;
    RenderViewport::FromRelative(pass->mViewport, fractions, pass->mWidth, pass->mHeight);
    RenderViewport::Inset(pass->mViewport, mDesc.mInset);
    // Passes with the same camera, size and viewport share one entry, and with it one camera
    // block. The draws of the pass copy mParameters when they are made, so the entry must be set
    // before the first draw. Without an entry the list stays empty.
    if (RenderSceneCameraEntry* entry = mpScene->FindCameraEntry(mDesc.mpCamera, pass->mWidth, pass->mHeight, pass->mViewport,
                                                                 mbDefaultCamera))
    {
        pass->mParameters = entry->mParameters;
        pass->mpCameraEntry = entry;
    }
    // FinishBuild walks this second list to learn which camera entries are really read.
    pass->mpScenePrev = mpScene->mpLastPass;
    if (mpScene->mpLastPass)
        mpScene->mpLastPass->mpSceneNext = pass;
    else
        mpScene->mpFirstPass = pass;
    mpScene->mpLastPass = pass;
    return pass;
}

void RenderView::RegisterPass(RenderPass* pass, RenderTargetUsage& usage)
{
    if (!pass)
        return;
    // The owner is the view that created the pass and can differ from this one. The owner gets the
    // slot and the kind bit, so its GetPass finds the pass, while this view gets the child and
    // decides when it runs.
    RenderView* owner = pass->mpView;
    if (pass->mDesc.mKind >= 0 && pass->mDesc.mKind < kRenderPassSlotCount)
        owner->mpSlots[pass->mDesc.mKind] = pass;
    if (!pass->mDesc.mbBackBuffer)
        usage.CountSet(pass->mDesc.mTargets);
    // The mask has 32 bits, so only kinds 0 to 31 can be recorded in it.
    if (pass->mDesc.mKind >= 0 && pass->mDesc.mKind < 32)
        owner->mKindMask |= 1u << pass->mDesc.mKind;
    AppendChild(pass);
}

RenderPass* RenderView::AddPass(const RenderPassDesc& desc, RenderTargetUsage& usage)
{
    return AddPassOf(this, desc, usage);
}

// Draws with the camera and viewport of the given view, but in this view's order. A pass that
// could not be created is ignored by RegisterPass and returned as null.
RenderPass* RenderView::AddPassOf(RenderView* view, const RenderPassDesc& desc, RenderTargetUsage& usage)
{
    RenderPass* pass = view->CreatePass(desc, usage);
    RegisterPass(pass, usage);
    return pass;
}

void RenderView::AddMainPasses(const RenderPassDesc& clear)
{
    // The counts can be thrown away: all four passes draw to the back buffer, and RegisterPass
    // counts no targets for such a pass.
    RenderTargetUsage scratch;
    static const char* const kNames[4] = {"Main_Shadows", "Main_NoShadows", "Main_Alpha", "Main_AfterPostEffects"};
    for (int32_t i = 0; i < 4; ++i)
    {
        RenderPassDesc desc;
        // The kinds are 3 to 6, in the order of the names. Only the first pass takes over the
        // caller's clear, since one in a later pass would wipe what the earlier ones drew.
        desc.mKind = 3 + i;
        desc.mStateClass = 1;
        desc.mbBackBuffer = 1;
        desc.mbClearOnChange = 1;
        if (i == 0)
        {
            desc.mClearColor = clear.mClearColor;
            desc.mClearDepth = clear.mClearDepth;
            desc.mClearStencil = clear.mClearStencil;
            desc.mbClearColor = clear.mbClearColor;
            desc.mbClearDepth = clear.mbClearDepth;
            desc.mbClearStencil = clear.mbClearStencil;
        }
        if (RenderPass* pass = AddPass(desc, scratch))
            pass->mpName = kNames[i];
    }
}

// Embeds a view at this place in the order of children. With isolate set, the colour targets bound
// outside are resolved before the embedded view draws, so it can read them, and the outer view
// binds its own again afterwards.
RenderViewLink* RenderView::AddSubView(bool isolate, RenderView* view)
{
    RenderViewLink* link = HeapNew<RenderViewLink>(*mpHeap);
    if (!link)
        return nullptr;
    link->mChildKind = 1;
    link->mbIsolate = isolate ? 1 : 0;
    link->mpView = view;
    AppendChild(link);
    return link;
}

// The new view starts with a copy of this view's description. It is not in the frame's list of
// views and runs only through its link here.
RenderView* RenderView::CreateSubView(bool isolate)
{
    RenderView* view = mpScene->CreateView(mDesc);
    if (view)
        AddSubView(isolate, view);
    return view;
}

DrawCall* RenderView::NewDrawCall(int32_t kind)
{
    RenderPass* pass = GetPass(kind);
    return pass ? pass->NewDrawCall() : nullptr;
}

DrawCall* RenderView::NewDrawCall(int32_t kind, const R3EffectParameterGroupList& groups)
{
    RenderPass* pass = GetPass(kind);
    return pass ? pass->NewDrawCall(groups) : nullptr;
}

// Holds the target for the whole view: the use is released after the last child has run, not after
// a single pass. A pass's own reference ends with that pass.
void RenderView::AddTargetReference(RenderTargetUsage& usage, int32_t id)
{
    RenderTargetReference* reference = HeapNew<RenderTargetReference>(*mpHeap);
    if (!reference)
        return;
    reference->mId = id;
    reference->mpNext = mpReferences;
    mpReferences = reference;
    usage.Count(id);
}

void RenderView::SetName(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    mpName = HeapFormat(*mpHeap, format, args);
    va_end(args);
}

// Gives back the uses counted by a view that is not executed, including those of its embedded
// views. Without it the counts of its targets would not reach zero, and their textures would be
// held until EndFrame.
void RenderView::Skip(RenderTargetPool& pool)
{
    pool.ReleaseList(mpReferences);
    for (RenderViewChild* child = mpFirstChild; child; child = child->mpNext)
    {
        if (child->mChildKind == 1)
        {
            if (RenderView* view = static_cast<RenderViewLink*>(child)->mpView)
                view->Skip(pool);
        }
        else
            static_cast<RenderPass*>(child)->ReleaseTargets(pool);
    }
}

// Runs the children in order and keeps the top entry of state.mStack equal to what the device has
// bound, so that targets are bound only on a change. kindMask carries the kinds with draws in the
// enclosing views. isolate is null for a view of the frame and points at the link's flag for an
// embedded one.
void RenderView::Execute(RenderExecuteState& state, RenderTargetPool& pool, uint32_t kindMask, const uint8_t* isolate)
{
    if (!mDesc.mEnabled)
    {
        Skip(pool);
        return;
    }
    // Only kinds whose pass has recorded draws count. Draws in kinds 3 and 5 give 0x08 | 0x20 =
    // 0x28. Embedded views receive this mask and add their own kinds to it.
    uint32_t mask = kindMask;
    for (int32_t kind = 0; kind < kRenderPassSlotCount; ++kind)
        if (mpSlots[kind] && mpSlots[kind]->mDrawCount > 0)
            mask |= 1u << kind;
    // Stays true until a pass of the embedded view really runs. An embedded view with nothing to
    // draw thus pushes nothing and leaves the outer targets bound.
    bool nested = isolate != nullptr;
    bool pushed = false;
    for (RenderViewChild* child = mpFirstChild; child; child = child->mpNext)
    {
        if (child->mChildKind == 1)
        {
            auto* link = static_cast<RenderViewLink*>(child);
            if (!link->mpView)
                continue;
            // The target stack has four entries: a view nested deeper would write past it.
            if (state.mDepth + 1 >= kRenderTargetStackDepth)
            {
                ConsolePrintf("RenderView: view \"%s\" nested too deep; skipped\n", link->mpView->mpName);
                link->mpView->Skip(pool);
                continue;
            }
            link->mpView->Execute(state, pool, mask, &link->mbIsolate);
            continue;
        }
        auto* pass = static_cast<RenderPass*>(child);
        RenderExecuteState::StackEntry* entry = &state.mStack[state.mDepth];
        RenderPassDesc kept;
        if (pass->mDesc.mbKeepTargets)
        {
            // The bound targets go into a copy of the description: the pass's own must stay
            // unchanged, because ReleaseTargets below gives back the uses counted for them.
            kept = pass->mDesc;
            kept.mTargets = entry->mTargets;
            kept.mbBackBuffer = entry->mbBackBuffer;
        }
        const RenderPassDesc& d = pass->mDesc.mbKeepTargets ? kept : pass->mDesc;
        const bool requested = d.mbClearColor || d.mbClearDepth || d.mbClearStencil;
        // With no kinds named the pass may run. Otherwise either condition is enough: all of
        // mRequiredKinds present, or one of mAnyKinds. For required 0x18 and any 0x20, a mask of
        // 0x20 fails the first and meets the second.
        bool requirementsHold = (d.mRequiredKinds == 0 && d.mAnyKinds == 0) ||
                                (d.mRequiredKinds != 0 && (mask & d.mRequiredKinds) == d.mRequiredKinds) ||
                                (d.mAnyKinds != 0 && (mask & d.mAnyKinds) != 0);
        // A pass without draws still runs for a clear it requests outright. mbClearOnChange alone
        // does not make it run.
        if (d.mbEnabled && (pass->mDrawCount > 0 || requested) && requirementsHold)
        {
            // A switch between the back buffer and targets counts as a change of everything, even
            // when the ids happen to be equal.
            const bool modeChanged = entry->mbBackBuffer != d.mbBackBuffer;
            bool needBind = nested || modeChanged || !SameSlots(entry->mTargets, d.mTargets) ||
                            entry->mTargets.mDepth != d.mTargets.mDepth;
            const bool depthChanged = modeChanged || d.mTargets.mDepth != entry->mTargets.mDepth;
            // A new depth target also counts as a colour change, because depth is replaced below
            // by setting the whole set again.
            bool colourChanged = modeChanged || d.mTargets.mDepth != entry->mTargets.mDepth || nested;
            if (d.mbMarkEntry && !entry->mbMarked)
                entry->mbMarked = 1;
            uint32_t slotMask = 0;
            // Here only the colour slots differ. If each slot the pass uses is already bound at
            // the same place and level, colourChanged stays false and the surplus slots are merely
            // dropped. With ids 4 and 5 bound and a pass that uses just 4 in slot 0, slotMask is 1
            // and slot 1 is unbound.
            if (needBind && !colourChanged)
            {
                for (int32_t i = 0; i < 4; ++i)
                {
                    const RenderTargetIDSet::Slot& slot = d.mTargets.mSlots[i];
                    if (slot.mId == -1)
                        continue;
                    slotMask |= 1u << i;
                    if (slot.mId != entry->mTargets.mSlots[i].mId || slot.mLevel != entry->mTargets.mSlots[i].mLevel)
                        colourChanged = true;
                }
            }
            if (!entry->mbBackBuffer)
            {
                // Colour targets that are left behind are resolved, so later passes can read them.
                // Within a view only slots whose id changes are; a new level of the same target
                // goes on with the same texture. An embedded view touches the outer targets only
                // when it is isolated.
                if (!nested)
                {
                    for (int32_t i = 0; i < 4; ++i)
                        if (d.mbBackBuffer || entry->mTargets.mSlots[i].mId != d.mTargets.mSlots[i].mId)
                            pool.Resolve(entry->mTargets.mSlots[i].mId);
                }
                else if (*isolate)
                    for (int32_t i = 0; i < 4; ++i)
                        pool.Resolve(entry->mTargets.mSlots[i].mId);
            }
            // The pass reads the target that is bound for drawing. Resolving it turns the picture
            // so far into the one read, and Bind then takes a fresh texture to draw into, which is
            // why binding is forced.
            if (d.mbResolveOnReuse && !d.mbBackBuffer && !nested)
                for (int32_t i = 0; i < 4; ++i)
                    if (d.mTargets.mSlots[i].mId != -1 && d.mTargets.mSlots[i].mId == entry->mTargets.mSlots[i].mId)
                    {
                        pool.Resolve(d.mTargets.mSlots[i].mId);
                        needBind = colourChanged = true;
                    }
            // The pass's targets and their default clear values.
            RenderTargetSet targets;
            RenderTargetClearValues defaults;
            RenderTargetPool::SetFormats formats;
            if (!d.mbBackBuffer)
            {
                // A target drawn again after it was resolved (another pass came between) goes on
                // with its picture, as a device surface would; only a pass that reads what it
                // draws over takes a fresh texture.
                if (!d.mbResolveOnReuse)
                {
                    for (const RenderTargetIDSet::Slot& slot : d.mTargets.mSlots)
                        pool.Continue(slot.mId);
                    pool.Continue(d.mTargets.mDepth);
                }
                pool.Bind(d.mTargets, state.mFrameNumber, targets, defaults, formats);
            }
            else
            {
                formats.mFormats[0] = eSurface_ARGB8;
                formats.mFormats[4] = eSurface_DepthStencil32;
            }
            // The back buffer has no pool entry to take defaults from, so it gets depth 1 and
            // stencil 0. Its colour is replaced by BackgroundClear wherever it is bound.
            Color clearColor = d.mbBackBuffer ? Color(0, 0, 0, 0) : defaults.mClearColor;
            float clearDepth = d.mbBackBuffer ? 1.0f : defaults.mClearDepth;
            int32_t clearStencil = d.mbBackBuffer ? 0 : defaults.mClearStencil;
            // Besides the clears a pass requests, mbClearOnChange clears what has just been bound:
            // colour after a colour change, depth and stencil after a depth change. A following
            // pass on the same targets then draws on without a clear.
            const bool clearC = d.mbClearColor || (colourChanged && d.mbClearOnChange);
            const bool clearD = d.mbClearDepth || (depthChanged && d.mbClearOnChange);
            const bool clearS = d.mbClearStencil || (depthChanged && d.mbClearOnChange);
            if (d.mbUseClearValues)
            {
                // The pass's own values replace the defaults only for the parts it asks to clear.
                // A part cleared merely because of the change keeps the target's default value.
                if (d.mbClearColor)
                    clearColor = d.mClearColor;
                if (d.mbClearDepth)
                    clearDepth = d.mClearDepth;
                if (d.mbClearStencil)
                    clearStencil = d.mClearStencil;
            }
            if (!needBind)
            {
                // Passes on the same targets can still have different viewports, so the viewport
                // is set even when nothing is bound. It comes before the clear.
                RenderDevice::SetViewport(pass->mViewport);
                if (clearC || clearD || clearS)
                {
                    state.mBindings.Reset();
                    RenderDevice::Clear(MakeClear(clearColor, clearDepth, clearStencil, clearC, clearD, clearS));
                }
            }
            else
            {
                if (nested)
                {
                    // The first executed pass of an embedded view: its targets go on the stack.
                    nested = false;
                    pushed = true;
                    // This empties the outer entry, so it must happen before the step to the next
                    // level. The next outer pass with colour targets then finds its slots
                    // different from the entry and binds them again, instead of relying on
                    // textures that were resolved for the embedded view.
                    if (*isolate)
                        for (RenderTargetIDSet::Slot& slot : entry->mTargets.mSlots)
                            slot = RenderTargetIDSet::Slot();
                    // From here on entry is the embedded view's own level, and the targets
                    // recorded below go there. The outer level stays as it is for the time after
                    // the pop.
                    ++state.mDepth;
                    entry = &state.mStack[state.mDepth];
                    if (d.mbBackBuffer)
                    {
                        // The device stack still takes an entry, so that the pop restores what
                        // was bound before the view.
                        RenderClearRecord none;
                        none.mbClearColor = none.mbClearDepth = none.mbClearStencil = false;
                        RenderDevice::PushRenderTargets(RenderTargetSet(), none);
                        RenderDevice::BindBackBuffer(MakeClear(BackgroundClear(clearColor, d), clearDepth,
                                                                       clearStencil, clearC, clearD, clearS));
                        state.mbBackBufferDrawn = true;
                    }
                    else
                        RenderDevice::PushRenderTargets(targets, MakeClear(clearColor, clearDepth, clearStencil, clearC,
                                                                           clearD, clearS));
                    RenderDevice::SetViewport(pass->mViewport);
                }
                else if (d.mbBackBuffer)
                {
                    RenderDevice::BindBackBuffer(
                        MakeClear(BackgroundClear(clearColor, d), clearDepth, clearStencil, clearC, clearD, clearS));
                    RenderDevice::SetViewport(pass->mViewport);
                    state.mbBackBufferDrawn = true;
                }
                else
                {
                    const RenderClearRecord clears = MakeClear(clearColor, clearDepth, clearStencil, clearC, clearD, clearS);
                    if (!colourChanged && !depthChanged)
                    {
                        // Same depth, colour slots a subset of what is bound: drop the others.
                        RenderDevice::UnbindRenderTargets(slotMask);
                        RenderDevice::SetViewport(pass->mViewport);
                        if (clearC || clearD || clearS)
                            RenderDevice::Clear(clears);
                    }
                    else if (colourChanged && !depthChanged && !d.mbClearDepth && !d.mbClearStencil)
                    {
                        // The bound depth target stays in place, so only the colours are set. A
                        // pass that asks to clear depth or stencil goes through the full call
                        // instead.
                        RenderDevice::SetColorTargetsAndClear(targets, clears);
                        RenderDevice::SetViewport(pass->mViewport);
                    }
                    else
                    {
                        RenderDevice::SetRenderTargetsAndClear(targets, clears);
                        RenderDevice::SetViewport(pass->mViewport);
                    }
                }
                // The next pass is compared with this record, so it must name what was just bound.
                // The cached bindings are dropped with it, and the following draws set theirs
                // anew.
                entry->mbBackBuffer = d.mbBackBuffer;
                entry->mTargets = d.mTargets;
                if (depthChanged)
                    entry->mbMarked = 0;
                state.mBindings.Reset();
            }
            if (pass->mDrawCount > 0)
            {
                if (d.mStateClass != -1 && d.mStateClass != state.mLastStateClass)
                    state.mLastStateClass = d.mStateClass;
                // The depth bounds are sent only when they differ from the last ones sent. They
                // are remembered in state and not per view, so a pass that wants the default
                // bounds sets them back by itself.
                if (d.mDepthBounds[0] != state.mDepthBounds[0] || d.mDepthBounds[1] != state.mDepthBounds[1])
                {
                    RenderDevice::SetDepthBounds(d.mDepthBounds[0], d.mDepthBounds[1]);
                    state.mDepthBounds[0] = d.mDepthBounds[0];
                    state.mDepthBounds[1] = d.mDepthBounds[1];
                }
                state.mDraws += DrawList::Execute(pass->mpFirstDraw, pass->mDrawCount, state.mBindings);
            }
        }
        // Done for each pass, whether it ran or not, since its uses were counted when it was
        // registered. The textures of its targets may go back here, so a later pass that reads
        // them must have counted a use of its own with AddTargetReference.
        pass->ReleaseTargets(pool);
    }
    if (pushed)
    {
        // The embedded view's colour targets are resolved so that the outer passes can read them.
        // This needs the stack entry, which is why it is cleared only afterwards. The device's
        // stack is popped together with ours, and the cached bindings no longer apply.
        for (const RenderTargetIDSet::Slot& slot : state.mStack[state.mDepth].mTargets.mSlots)
            pool.Resolve(slot.mId);
        state.mStack[state.mDepth] = RenderExecuteState::StackEntry();
        --state.mDepth;
        RenderDevice::PopRenderTargets();
        state.mBindings.Reset();
    }
    pool.ReleaseList(mpReferences);
}

// --- scenes ---

RenderView* RenderScene::CreateView(const RenderViewDesc& desc)
{
    // The view belongs to the scene but is in no list yet: AddView, AppendView, PrependView or
    // AddSubView decides where it runs. It copies the scene's flags, so those must be final by
    // now.
    RenderView* view = HeapNew<RenderView>(*mpHeap, 8);
    if (!view)
        return nullptr;
    view->mpHeap = mpHeap;
    view->mpScene = this;
    view->mFrameNumber = mFrameNumber;
    view->mFlags = mFlags;
    view->mDesc = desc;
    if (!view->mDesc.mpCamera)
    {
        // The default camera maps the target to (0, 1) in x and y, y down; it lives until the
        // frame heap is reset.
        Camera* camera = mpHeap->NewCamera(16);
        if (camera)
        {
            camera->SetOrthographic(0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f);
            camera->SetNearClip(0.0f);
            camera->SetFarClip(1.0f);
        }
        view->mDesc.mpCamera = camera;
        // Set even when the heap had no room for the camera. FinishBuild writes the projection of
        // a default camera itself and does not need the object.
        view->mbDefaultCamera = true;
    }
    return view;
}

void RenderScene::SetName(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    mpName = HeapFormat(*mpHeap, format, args);
    va_end(args);
}

namespace
{
// The camera entry's group (block 0, and blocks 12 and 13 with after effects) put first in the
// list: AddGroup's work, with the two layouts worked out once (a frame makes an entry per
// shadow view). The camera block is written whole when the frame's build is finished; the
// others start with the registry's values.
R3EffectParameterGroup* AddCameraGroup(LinearHeap& heap, R3EffectParameterGroupList& list, bool afterEffects)
{
    static constexpr int32_t kIds[3] = {0, 12, 13};
    struct Layout
    {
        R3EffectParameterMask mMask;
        int32_t mOffsets[kEffectBufferCount];
        int32_t mTotal;
        // The blocks' ids in order, and each one's floats (to the next block, or the end), as
        // BindBufferBlock finds them.
        int32_t mCount;
        int32_t mFloats[3];
    };
    static const std::array<Layout, 2> kLayouts = [] {
        std::array<Layout, 2> layouts{};
        for (size_t i = 0; i < layouts.size(); ++i)
        {
            Layout& layout = layouts[i];
            layout.mCount = i == 1 ? 3 : 1;
            for (int32_t k = 0; k < layout.mCount; ++k)
                layout.mMask.Set(kIds[k]);
            layout.mTotal = R3EffectParameters::ComputeBufferOffsets(0, layout.mMask, layout.mOffsets);
            for (int32_t k = 0; k < layout.mCount; ++k)
            {
                // A block reaches to the start of the next one, the last to the end. Offsets of 0,
                // 100 and 140 with a total of 160 would give 100, 40 and 20 floats.
                const int32_t end = k + 1 < layout.mCount ? layout.mOffsets[kIds[k + 1]] : layout.mTotal;
                layout.mFloats[k] = end - layout.mOffsets[kIds[k]];
            }
        }
        return layouts;
    }();
    const Layout& layout = kLayouts[afterEffects ? 1 : 0];
    R3EffectParameterGroup* group = R3EffectParameterGroup::Create(heap, layout.mMask);
    if (!group)
        return nullptr;
    R3EffectParameters::Initialize();
    auto* data = static_cast<float*>(heap.Allocate(static_cast<size_t>(layout.mTotal) * sizeof(float), 16));
    if (!data)
        return nullptr;
    // The defaults remain in place for entries that no enabled view reads, because FinishBuild
    // computes these two blocks only for the others.
    if (afterEffects)
        for (int32_t id : {12, 13})
        {
            const R3EffectParameterDesc& desc = R3EffectParameters::GetDesc(id);
            std::memcpy(data + layout.mOffsets[id], desc.defaults, static_cast<size_t>(desc.size) * sizeof(float));
        }
    for (int32_t k = 0; k < layout.mCount; ++k)
        group->SetBufferData(kIds[k], data + layout.mOffsets[kIds[k]], layout.mFloats[k]);
    return list.PushFront(heap, group) ? group : nullptr;
}
} // namespace

RenderSceneCameraEntry* RenderScene::FindCameraEntry(Camera* camera, int32_t width, int32_t height,
                                                     const RenderViewport& viewport, bool defaultCamera)
{
    const uintptr_t key = reinterpret_cast<uintptr_t>(camera);
    // Only the camera's address chooses the bucket; size and viewport are compared along the
    // chain. The shifts drop the low bits, which hardly differ between aligned objects: 0x1230
    // gives 0x123 ^ 0x9 = 0x12A before the modulo. A null camera lands in bucket 0.
    RenderSceneCameraEntry*& bucket = mpCameraBuckets[((key >> 4) ^ (key >> 9)) % kCameraBuckets];
    for (RenderSceneCameraEntry* entry = bucket; entry; entry = entry->mpBucketNext)
        if (entry->mpCamera == camera && entry->mWidth == width && entry->mHeight == height && entry->mViewport == viewport)
            return entry;
    RenderSceneCameraEntry* entry = HeapNew<RenderSceneCameraEntry>(*mpHeap);
    if (!entry)
        return nullptr;
    entry->mpCamera = camera;
    entry->mbDefaultCamera = defaultCamera;
    entry->mViewport = viewport;
    entry->mWidth = width;
    entry->mHeight = height;
    // The entry takes the scene's list as it is now and adds its camera group, so the scene's
    // parameters have to be complete before the first pass is created. If the group cannot be
    // made, the entry is still used and FinishBuild skips it.
    entry->mParameters = mParameters;
    entry->mpCameraGroup = AddCameraGroup(*mpHeap, entry->mParameters, mEntryFlag != 0);
    // Each entry is in two lists: one of all the scene's entries, for FinishBuild, and the chain
    // of its bucket. As bucket is a reference, the assignment below updates the table itself.
    entry->mpNext = mpCameraEntries;
    mpCameraEntries = entry;
    entry->mpBucketNext = bucket;
    bucket = entry;
    return entry;
}

// --- frames ---

RenderFrame::RenderFrame(LinearHeap* heap, int32_t frameNumber, RenderFrameUpdateList* updates)
    : mpHeap(heap), mFrameNumber(frameNumber), mpUpdates(updates)
{
    // Scenes copy the frame's flags when they are added and views copy the scene's, so the bit has
    // to be set before either exists.
    if (RenderQuality::Exists() && !RenderQuality::IsFeatureEnabled(8))
        mFlags |= 0x4000;
}

void RenderFrame::CreateFrameParameters()
{
    R3EffectParameterMask mask;
    mask.Set(34);
    mask.Set(38);
    mpFrameGroup = R3EffectParameterGroup::Create(*mpHeap, mask);
    if (!mpFrameGroup)
        return;
    mpFrameGroup->SetTextureHandle(34, 7);
    mpFrameGroup->SetTextureHandle(38, 10);
    // A scene takes over this list when it is added, so the group must be in it before the first
    // scene.
    mParameters.Push(*mpHeap, mpFrameGroup);
}

// A scene without engine settings or the scene block, enough for the overlay and for a plain
// clear. The frame's flags and parameters are copied at this moment.
RenderScene* RenderFrame::AddBareScene()
{
    RenderScene* scene = HeapNew<RenderScene>(*mpHeap, 8);
    if (!scene)
        return nullptr;
    scene->mpHeap = mpHeap;
    scene->mFrameNumber = mFrameNumber;
    scene->mpFrame = this;
    scene->mFlags = mFlags;
    scene->mParameters = mParameters;
    scene->mpPrev = mpLastScene;
    if (mpLastScene)
        mpLastScene->mpNext = scene;
    else
        mpFirstScene = scene;
    mpLastScene = scene;
    return scene;
}

RenderScene* RenderFrame::AddScene(Scene* engineScene, bool afterEffects)
{
    RenderScene* scene = AddBareScene();
    if (!scene)
        return nullptr;
    scene->mpScene = engineScene;
    // Makes each camera entry of the scene carry blocks 12 and 13. Entries are created along with
    // passes, so this has to be decided before the first one.
    scene->mEntryFlag = afterEffects ? 1 : 0;
    if (engineScene)
    {
        // The scene's colours, and the flags its objects' draws take as features.
        const SceneSettings& settings = engineScene->mSettings;
        scene->mShadowColor = settings.GetColor("Shadow Color");
        // While the scene's colour effect or its fog is off, the scene keeps the initial values of
        // those fields, and they go into the block below just the same.
        if (engineScene->IsColorEnabled())
        {
            scene->mFXColor = engineScene->GetColorTint();
            scene->mFXColor.a = engineScene->GetColorOpacity();
            scene->mFlags |= 0x80;
        }
        if (settings.GetBool("Fog Enabled"))
        {
            scene->mFogColor = settings.GetColor("Fog Color");
            scene->mFogNear = settings.GetFloat("Fog Near Plane");
            scene->mFogFar = settings.GetFloat("Fog Far Plane");
        }
        if (settings.GetBool("LightEnv Reflection Enabled"))
            scene->mFlags |= 0x10;
        if (engineScene->UsesBrushEffects())
            scene->mFlags |= 0x800;
        // Converted once, after all the colours have been read and before they are copied into the
        // block. GammaToLinear changes the colour in place, so a second call would convert it
        // twice.
        if (RenderDevice::GetRenderPrefs().mbGammaCorrect)
        {
            scene->mShadowColor.GammaToLinear();
            scene->mFXColor.GammaToLinear();
            scene->mFogColor.GammaToLinear();
        }
    }
    // The scene's own textures: brush near and far, and the light-environment reflection.
    R3EffectParameterTable textures;
    if (engineScene)
    {
        static constexpr struct
        {
            int32_t mType;
            const char* mpKey;
        } kSceneTextures[] = {{28, "FX Brush Near Texture"}, {29, "FX Brush Far Texture"}, {30, "LightEnv Reflection Texture"}};
        for (const auto& entry : kSceneTextures)
        {
            const HandleBase* handle = engineScene->mSettings.GetHandle(entry.mpKey);
            // A texture that is not set leaves its type empty in the table. The mask made from the
            // table then lacks that type, and nothing is bound for it.
            if (!handle || handle->IsEmpty())
                continue;
            auto* texture = static_cast<R3Texture*>(handle->GetObject()); // stamps and loads a pending one
            if (!texture)
                continue;
            R3RenderResource::MarkUsedThisFrame(texture);
            // The use is recorded only for a frame that was given an update list; the mark for
            // this frame is set in either case.
            if (mpUpdates)
                R3Texture::RecordUse(texture, 2, 0.0f, mpUpdates);
            // The table has no rows for the buffer blocks, so row 0 belongs to type
            // kEffectBufferCount.
            textures.mEntries[entry.mType - kEffectBufferCount][0] = R3EffectParameterGroup::eKind_Texture;
            textures.mEntries[entry.mType - kEffectBufferCount][1] = reinterpret_cast<R3ParameterWord>(texture);
        }
    }
    R3EffectParameterMask mask;
    mask.Set(1);
    R3EffectParameterTable::GetTypeMask(textures, mask);
    if (R3EffectParameterGroup* group = scene->mParameters.AddGroup(*mpHeap, mask))
    {
        group->BindFromTable(textures.mEntries);
        float* block = group->GetData(1);
        if (block)
        {
            const Color& fx = scene->mFXColor;
            const Color& fog = scene->mFogColor;
            // The order is the layout of block 1 and must not change alone: tint, fog colour,
            // shadow colour with -1, fog near, the inverse of the fog range, and the value that
            // depends on after effects. Near 10 and far 60 give 1 / 50 = 0.02. With far at or
            // before near, the floor of 1e-6 prevents a division by zero or a negative range.
            const float values[15] = {fx.r, fx.g, fx.b, fx.a, fog.r, fog.g, fog.b, fog.a,
                                      scene->mShadowColor.r, scene->mShadowColor.g, scene->mShadowColor.b, -1.0f,
                                      scene->mFogNear, 1.0f / std::max(scene->mFogFar - scene->mFogNear, 1e-6f),
                                      afterEffects ? 6.0f : 1.0f};
            std::memcpy(block, values, sizeof(values));
        }
    }
    return scene;
}

// Views run in the order of this list, so one added later draws over the earlier ones. A null
// scene is allowed and gives null, so a failed AddScene can be passed straight on.
RenderView* RenderFrame::AddView(RenderScene* scene, const RenderViewDesc& desc)
{
    if (!scene)
        return nullptr;
    RenderView* view = scene->CreateView(desc);
    if (!view)
        return nullptr;
    view->mpPrev = mpLastView;
    if (mpLastView)
        mpLastView->mpNext = view;
    else
        mpFirstView = view;
    mpLastView = view;
    ++mViewCount;
    return view;
}

RenderView* RenderFrame::AddViewFirst(RenderScene* scene, const RenderViewDesc& desc)
{
    RenderView* view = scene ? scene->CreateView(desc) : nullptr;
    if (view)
        PrependView(view);
    return view;
}

// For a view made with RenderScene::CreateView. It must not be in the list already, since its
// links are overwritten.
void RenderFrame::AppendView(RenderView* view)
{
    if (!view)
        return;
    view->mpPrev = mpLastView;
    view->mpNext = nullptr;
    if (mpLastView)
        mpLastView->mpNext = view;
    else
        mpFirstView = view;
    mpLastView = view;
    ++mViewCount;
}

// The view runs before all those added so far, which suits work whose result they read. Unlike
// AppendView it does not test for null; AddViewFirst does so before it calls.
void RenderFrame::PrependView(RenderView* view)
{
    view->mpPrev = nullptr;
    view->mpNext = mpFirstView;
    if (mpFirstView)
        mpFirstView->mpPrev = view;
    else
        mpLastView = view;
    mpFirstView = view;
    ++mViewCount;
}

const char* RenderFrame::FormatName(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const char* text = HeapFormat(*mpHeap, format, args);
    va_end(args);
    return text;
}

namespace
{
// Blocks 12 and 13 of a camera entry of a scene with after effects.
// `keys`: the scene's keys, and `base` the record's part they give, made by the first entry
// that needs them.
void FillPostEffectBlocks(RenderScene& scene, RenderSceneCameraEntry& entry, int32_t gameWidth, int32_t gameHeight,
                          ScenePostEffectKeys& keys, ViewPostEffectSettings& base, bool& keysRead, float cameraAspect)
{
    float* post = entry.mpCameraGroup->GetData(12);
    float* brush = entry.mpCameraGroup->GetData(13);
    if (!post && !brush)
        return;
    const bool linear = RenderDevice::GetRenderPrefs().mbGammaCorrect;
    // The scene's part is the same for all its entries, so the first one that needs it reads it
    // and the others reuse keys and base.
    if (!keysRead)
    {
        if (scene.mpScene)
            keys.Read(*scene.mpScene);
        base.GatherScene(scene.mpScene, linear, &keys);
        keysRead = true;
    }
    // A copy, because GatherView adds the values of one view; written into base, they would carry
    // over to the next entry.
    ViewPostEffectSettings settings = base;
    settings.GatherView(scene.mpScene, entry.mbDefaultCamera ? nullptr : entry.mpCamera, entry.mWidth, entry.mHeight,
                        gameWidth, gameHeight, std::max(0, RenderQuality::GetCurQualityLevel()), linear,
                        FrameClock::GetFrameTime(), &keys, cameraAspect);
    if (post)
        ComputePostEffectBlock(settings, post);
    if (brush)
        ComputeBrushBlock(scene.mpScene, settings, brush, &keys);
}
} // namespace

// Call it when all passes and references have been counted and before Execute. Cameras are read
// here and not when a pass is made, so a change to a camera during the build still reaches its
// block.
void RenderFrame::FinishBuild(const RenderTargetUsage& usage)
{
    mbPoolBuilt = mPool.Build(*mpHeap, usage);
    int32_t gameWidth = 0, gameHeight = 0;
    RenderDevice::GetGameResolution(gameWidth, gameHeight);
    for (RenderScene* scene = mpFirstScene; scene; scene = scene->mpNext)
    {
        ScenePostEffectKeys keys;
        ViewPostEffectSettings base;
        bool keysRead = false;
        // A first walk over the passes marks the entries that an enabled view uses. Only for those
        // are the camera and post-effect blocks computed in the second walk.
        for (const RenderPass* pass = scene->mpFirstPass; pass; pass = pass->mpSceneNext)
            if (pass->mpCameraEntry && pass->mpView && pass->mpView->mDesc.mEnabled)
                pass->mpCameraEntry->mbRead = true;
        for (RenderSceneCameraEntry* entry = scene->mpCameraEntries; entry; entry = entry->mpNext)
        {
            float* block = entry->mpCameraGroup ? entry->mpCameraGroup->GetData(0) : nullptr;
            if (!block)
                continue;
            if (!entry->mbRead)
            {
                // Nothing reads it; it holds the registry's values all the same.
                const R3EffectParameterDesc& defaults = R3EffectParameters::GetDesc(0);
                std::copy(defaults.defaults, defaults.defaults + defaults.size, block);
                continue;
            }
            CameraBufferParams params;
            params.mViewportX = entry->mViewport.mX;
            params.mViewportY = entry->mViewport.mY;
            params.mViewportWidth = entry->mViewport.mWidth;
            params.mViewportHeight = entry->mViewport.mHeight;
            params.mTargetWidth = entry->mWidth;
            params.mTargetHeight = entry->mHeight;
            params.mGameWidth = gameWidth;
            params.mGameHeight = gameHeight;
            if (entry->mbDefaultCamera)
            {
                // Bottom is 1 and top is 0, so y runs downward: (0, 0) is the upper left corner of
                // the viewport and (1, 1) the lower right.
                params.mProjection = Matrix4::OrthoOffCenterLH(0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f);
                params.mNear = 0.0f;
                params.mFar = 1.0f;
            }
            else if (Camera* camera = entry->mpCamera)
                FillCameraParameters(params, *camera);
            FillCameraBuffer(block, params);
            if (scene->mEntryFlag)
                FillPostEffectBlocks(*scene, *entry, gameWidth, gameHeight, keys, base, keysRead,
                                     entry->mbDefaultCamera || !entry->mpCamera ? 0.0f : params.mAspect);
        }
    }
}

// Builds the smallest frame that shows something: one back-buffer pass without draws. Execute
// still runs it, because its clears are requested outright.
void RenderFrame::PrepareDefaults()
{
    RenderScene* scene = AddBareScene();
    RenderViewDesc viewDesc;
    RenderView* view = AddView(scene, viewDesc);
    if (!view)
        return;
    RenderPassDesc pass;
    pass.mbBackBuffer = 1;
    pass.mbClearColor = pass.mbClearDepth = pass.mbClearStencil = 1;
    RenderTargetUsage usage;
    if (RenderPass* clear = view->AddPass(pass, usage))
        clear->mpName = "Clear";
}

void RenderFrame::ExecuteViews(RenderExecuteState& state)
{
    // A graph that did not go through FinishBuild, such as one from PrepareDefaults, gets a pool
    // with no counted uses here.
    if (!mbPoolBuilt)
        mbPoolBuilt = mPool.Build(*mpHeap, RenderTargetUsage());
    mPool.ResetUses();
    for (RenderView* view = mpFirstView; view; view = view->mpNext)
        view->Execute(state, mPool, 0, nullptr);
}

// Plays this frame and then extra, if given, between one BeginScene and EndScene. When the device
// cannot draw, the views are skipped, but the pools are still emptied and both graphs released.
// True means that the back buffer was bound, if only to clear it.
bool RenderFrame::Execute(RenderFrame* extra)
{
    R3RenderTargetPool::ProcessPendingReleases();
    RenderExecuteState state;
    state.mFrameNumber = mFrameNumber;
    state.mBindings.mFrame = static_cast<uint32_t>(mFrameNumber);
    state.mBindings.mpPool = &mPool;
    // Lets a draw name a target by id: the texture is looked up when the draw is executed, because
    // during the build the pool has not taken any.
    state.mBindings.mpResolveTarget = [](void* pool, int32_t id) {
        return static_cast<RenderTargetPool*>(pool)->GetTexture(id);
    };
    const bool any = mpFirstView || (extra && extra->mpFirstView);
    if (any && RenderDevice::IsReady() && RenderDevice::IsUsable())
    {
        RenderDevice::BeginScene();
        ExecuteViews(state);
        if (extra && extra != this)
        {
            // The extra frame starts with its own target stack and uses its own pool; only the
            // draw count and the back-buffer flag are merged into this frame's result.
            RenderExecuteState extraState;
            extraState.mFrameNumber = state.mFrameNumber;
            extraState.mBindings.mFrame = state.mBindings.mFrame;
            extra->ExecuteViews(extraState);
            state.mbBackBufferDrawn = state.mbBackBufferDrawn || extraState.mbBackBufferDrawn;
            state.mDraws += extraState.mDraws;
        }
        if (R3DeviceStateCache* cache = R3DeviceStateCache::Get())
            cache->UnbindShaders();
        RenderDevice::EndScene();
    }
    mPool.EndFrame();
    mLastDraws = state.mDraws;
    Release();
    if (extra)
    {
        extra->mPool.EndFrame();
        extra->Release();
    }
    mbFinished = true;
    return state.mbBackBufferDrawn;
}

// Callbacks run in the order they were added. False means that there was no function or no room,
// and then the callback will not be run at all.
bool RenderFrame::AddJobCallback(void (*function)(void* data), void* data)
{
    void* memory = mpHeap && function ? mpHeap->Allocate(sizeof(JobCallback), alignof(JobCallback)) : nullptr;
    if (!memory)
        return false;
    auto* callback = new (memory) JobCallback{nullptr, function, data};
    if (mpLastJobCallback)
        mpLastJobCallback->mpNext = callback;
    else
        mpFirstJobCallback = callback;
    mpLastJobCallback = callback;
    return true;
}

void RenderFrame::FinishJobs()
{
    // The jobs must be finished first, as the callbacks follow on their work.
    if (mpJobGroup)
        mpJobGroup->Wait();
    JobCallback* callback = mpFirstJobCallback;
    // The list is emptied before the callbacks run. One that is added by a callback starts a new
    // list and waits for the next FinishJobs instead of joining this loop.
    mpFirstJobCallback = mpLastJobCallback = nullptr;
    for (; callback; callback = callback->mpNext)
        callback->mpFunction(callback->mpData);
}

// Only drops the pointers into the graph; the memory goes when the frame's heap is reset. The pass
// names are kept, so HasPass still answers afterwards.
void RenderFrame::Release()
{
    ReleaseDynamicDrawList(mpDynamicDraw);
    mpFirstScene = mpLastScene = nullptr;
    mpFirstView = mpLastView = nullptr;
    mpOverlayScene = nullptr;
    mpOverlayView = nullptr;
    mpOverlayPass = nullptr;
    mViewCount = 0;
    mbFinished = true;
}

// Starts an overlay view with its viewport given in fractions. All overlay views share one bare
// scene. The current pass is cleared so that a quad added before the next AddPass is not drawn
// into the previous view.
void RenderFrame::AddView(const float fractions[4])
{
    if (!mpOverlayScene)
        mpOverlayScene = AddBareScene();
    RenderViewDesc desc;
    for (int32_t i = 0; i < 4; ++i)
        desc.mViewport[i] = fractions[i];
    mpOverlayView = AddView(mpOverlayScene, desc);
    mpOverlayPass = nullptr;
}

void RenderFrame::AddPass(const char* name)
{
    // Only the pointer is kept, so the text must live as long as the frame is asked for it. Beyond
    // kMaxPasses the name is not listed, but the pass is still made.
    if (mPassCount < kMaxPasses)
        mPassNames[mPassCount++] = name;
    if (!mpOverlayView)
        return;
    RenderPassDesc desc;
    desc.mKind = 6;
    desc.mStateClass = 1;
    desc.mbBackBuffer = 1;
    // Thrown away afterwards: a back-buffer pass counts no targets.
    RenderTargetUsage usage;
    mpOverlayPass = mpOverlayView->AddPass(desc, usage);
    if (mpOverlayPass)
        mpOverlayPass->mpName = name;
}

// Draws a black quad over the overlay view, with opacity as its alpha. It needs AddView and then
// AddPass before it; without a current pass it does nothing.
void RenderFrame::AddFullscreenQuad(float opacity)
{
    if (!mpOverlayPass)
        return;
    DrawPrimitiveParams2D params;
    params.color = Color(0.0f, 0.0f, 0.0f, opacity);
    DrawRect(mpOverlayPass, params, false, false);
}

// Compares the texts, not the pointers, and knows just the names given to AddPass(name), not those
// of passes added to views directly.
bool RenderFrame::HasPass(const char* name) const
{
    for (int32_t i = 0; i < mPassCount; ++i)
        if (std::strcmp(mPassNames[i], name) == 0)
            return true;
    return false;
}

