/*
 * Builds one process-wide set of ready-made GPU resources and hands them out through getters.
 * CreateBuiltInResources fills only slots that are still null, so it can run again, and it makes
 * buffers before the vertex arrays that point at them. Texture getters record a use on the way
 * out. The lookup textures and the default font are found by name, while toon gradients are made
 * on first request and cached by key. ReleaseBuiltInResources empties the set and leaves the slots
 * null, ready for another creation.
 */
#include "render/device/RenderBuiltIns.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/Thread.h"
#include "render/device/Font.h"
#include "render/device/R3EffectParameters.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderFrameUpdateList.h"
#include "render/device/R3VertexBuffer.h"
#include "render/device/RenderDynamicDraw.h"
#include "resources/Handle.h"
#include "resources/ObjectCache.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// The raw pointers in the slot arrays belong to this set. A null slot is the sign that
// CreateBuiltInResources still has to make it, so release must null each one it destroys.
struct BuiltIns
{
    R3VertexArray* mpArrays[RenderBuiltIns::kVertexArrayCount] = {};
    R3VertexBuffer* mpBuffers[RenderBuiltIns::kVertexBufferCount] = {};
    R3IndexBuffer* mpIndices[RenderBuiltIns::kIndexBufferCount] = {};
    HandleLock<R3Texture> mWhite;
    HandleLock<R3Texture> mBlack;
    Handle<R3Texture> mRandomLookup;
    Handle<R3Texture> mSmaaArea;
    Handle<R3Texture> mSmaaSearch;
    HandleLock<Font> mDefaultFont;
    // Plain copy of what mDefaultFont gave when the font was loaded, so GetDefaultFont can answer
    // on other threads without going through the handle.
    Font* mpFont = nullptr;
    // Textures made here when the object cache is not running (tools, tests).
    R3Texture* mpOwnWhite = nullptr;
    R3Texture* mpOwnBlack = nullptr;
    // Key 0 has no entry: GetToonTexture answers it with the white texture.
    std::map<int32_t, R3Texture*> mToon;
};

BuiltIns& RenderBuiltInsSet()
{
    // Allocated on first use and never deleted, so no destructor touches handles or GPU objects at
    // process exit; ReleaseBuiltInResources is what empties it.
    static BuiltIns* sSet = new BuiltIns();
    return *sSet;
}

// Copies count vertices at the stride the creation call left in mVertSize, so the rows in data
// must be packed to exactly that stride and hold at least count of them. When the lock gives null,
// the buffer is still returned, without contents from data.
R3VertexBuffer* MakeBuffer(int32_t format, int32_t count, const void* data)
{
    auto* buffer = new R3VertexBuffer();
    if (void* vertices = CreateAndLockVertexBuffer(*buffer, format, count))
    {
        std::memcpy(vertices, data, static_cast<size_t>(count) * static_cast<size_t>(buffer->mVertSize));
        UnlockVertexBuffer(*buffer);
    }
    return buffer;
}

// Indices are 16 bits wide, so geometry drawn with them can reach vertex 65535 at most.
R3IndexBuffer* MakeIndices(const std::vector<uint16_t>& indices)
{
    auto* buffer = new R3IndexBuffer();
    if (auto* data = static_cast<uint16_t*>(CreateAndLockIndexBuffer(*buffer, static_cast<int32_t>(indices.size()))))
    {
        std::copy(indices.begin(), indices.end(), data);
        UnlockIndexBuffer(*buffer);
    }
    return buffer;
}

R3Texture* MakeSolid(const Color& color, const char* name, const char* file, HandleLock<R3Texture>& handle,
                     R3Texture*& own)
{
    // Either holder being filled means an earlier call made the texture; making another would lose
    // track of the first.
    if (R3Texture* existing = handle.GetObject())
        return existing;
    if (own)
        return own;
    auto* texture = new R3Texture();
    texture->mName = name;
    texture->CreateSolidColor(color);
    if (ObjectCache* cache = ObjectCache::Get())
        handle = cache->AddObject(ResourceAddress(ResourceAddressRegistry::NameSymbol(file), eResourceScheme_KrCache),
                                  texture, GetMetaClassDescription<R3Texture>());
    // Exactly one holder keeps the new texture: the cache handle when it took the object,
    // otherwise the own pointer, which release destroys by hand.
    if (!handle.GetObject())
        own = texture;
    return texture;
}

R3Texture* Use(R3Texture* texture)
{
    if (texture)
        R3Texture::RecordUse(texture, 2, 0.0f);
    return texture;
}

R3Texture* GetLookup(Handle<R3Texture>& handle, const char* file)
{
    // A handle without object info has not been named yet. The name is set once, and later calls
    // only resolve it.
    if (!handle.GetHandleObjectInfo())
        handle.SetFromName(Symbol(file));
    return Use(handle.GetObject());
}
} // namespace

int32_t RenderBuiltIns::MakeArcPoints(float a, float b, bool centre, float out[34][3])
{
    // Divides the arc into 32 steps. From 0 to 360 a step is 11.25 degrees: the start, 31 inner
    // points up to 348.75 and the end make 33 points, or 34 with the centre, which is all that out
    // can hold.
    int32_t n = 0;
    auto emit = [&](float degrees) {
        if (n >= 34)
            return;
        // (0, 0, 1) turned by the angle about (0, -1, 0).
        const float radians = degrees * 3.14159265358979f / 180.0f;
        out[n][0] = -std::sin(radians);
        out[n][1] = 0.0f;
        out[n][2] = std::cos(radians);
        ++n;
    };
    if (centre)
    {
        out[0][0] = out[0][1] = out[0][2] = 0.0f;
        n = 1;
    }
    emit(a);
    const float step = (b - a) / 32.0f;
    // The 0.001 margin keeps accumulated rounding from emitting a near copy of b just before b
    // itself. When b is not greater than a, the loop is skipped and only the two ends are written.
    for (float angle = a + step; angle < b - 0.001f && step > 0.0f; angle += step)
        emit(angle);
    emit(b);
    return n;
}

void CreateBuiltInResources()
{
    using namespace RenderBuiltIns;
    BuiltIns& s = RenderBuiltInsSet();
    R3RenderStateBlock::InitializeFieldTable();
    if (!s.mpBuffers[3])
    {
        // Each row is a corner in the 0 to 1 square followed by the same two numbers again; the
        // corners run around the square.
        const float quad[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}, {1, 0, 1, 0}};
        s.mpBuffers[3] = MakeBuffer(8, 4, quad);
    }
    if (!s.mpArrays[eArray_UnitQuad])
    {
        s.mpArrays[eArray_UnitQuad] = new R3VertexArray();
        s.mpArrays[eArray_UnitQuad]->SetVertexBuffer(s.mpBuffers[3]);
    }
    if (!s.mpBuffers[4])
    {
        // Rows hold x, y, a depth of 0.5, then a pair equal to (x + 1) / 2 and (1 - y) / 2, so it
        // runs downwards while y runs upwards, and last the corner's number from 0 to 3.
        const float quad[4][6] = {{-1, -1, 0.5f, 0, 1, 0}, {-1, 1, 0.5f, 0, 0, 1}, {1, 1, 0.5f, 1, 0, 2}, {1, -1, 0.5f, 1, 1, 3}};
        s.mpBuffers[4] = MakeBuffer(10, 4, quad);
    }
    if (!s.mpArrays[eArray_FullscreenQuad])
    {
        s.mpArrays[eArray_FullscreenQuad] = new R3VertexArray();
        s.mpArrays[eArray_FullscreenQuad]->SetVertexBuffer(s.mpBuffers[4]);
    }
    MakeSolid(Color(1, 1, 1, 1), "Static White Texture", "static_white_texture.d3dtx", s.mWhite, s.mpOwnWhite);
    MakeSolid(Color(0, 0, 0, 0), "Static Black Texture", "static_black_texture.d3dtx", s.mBlack, s.mpOwnBlack);
    // Needs the black texture made just above. Release sets the default back to null before it
    // lets that texture go.
    R3EffectParameters::SetDefaultTexture(GetBlackTexture());

    if (!s.mpBuffers[0])
    {
        // One four-byte colour for each of 65535 vertices: three zero bytes and 255 in the fourth.
        std::vector<uint8_t> colours(65535u * 4u, 0);
        for (size_t i = 0; i < 65535u; ++i)
            colours[i * 4 + 3] = 255;
        s.mpBuffers[0] = MakeBuffer(2, 65535, colours.data());
    }
    if (!s.mpBuffers[1])
    {
        std::vector<float> ones(65535u, 1.0f);
        s.mpBuffers[1] = MakeBuffer(4, 65535, ones.data());
    }
    if (!s.mpIndices[3])
        s.mpIndices[3] = MakeIndices({0, 1, 3, 3, 1, 4, 2, 3, 6, 6, 3, 7, 7, 3, 4, 7, 4, 8, 8, 4, 5,
                                      8, 5, 9, 7, 8, 10, 8, 11, 10, 2, 0, 3, 4, 1, 5, 6, 7, 10, 11, 8, 9});
    if (!s.mpIndices[4])
    {
        std::vector<uint16_t> quads(static_cast<size_t>(kQuadCount) * 6u);
        for (uint32_t k = 0; k < static_cast<uint32_t>(kQuadCount); ++k)
        {
            // Quad k uses vertices 4k to 4k + 3 as two triangles that share the edge from the
            // third corner to the first. The last quad, 16383, starts at 65532 and ends at 65535,
            // the top of the 16-bit range; a larger kQuadCount would wrap.
            const uint16_t v = static_cast<uint16_t>(4u * k);
            const uint16_t q[6] = {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2),
                                   static_cast<uint16_t>(v + 2), static_cast<uint16_t>(v + 3), v};
            std::memcpy(&quads[k * 6u], q, sizeof(q));
        }
        s.mpIndices[4] = MakeIndices(quads);
    }
    if (!s.mpBuffers[5])
    {
        // The bits of a corner's number give its signs: bit 2 for x, bit 1 for y, bit 0 for z.
        // Corner 5 (binary 101) is therefore (1, -1, 1). Both box index lists rely on this order.
        const float corners[8][3] = {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, -1}, {-1, 1, 1},
                                     {1, -1, -1},  {1, -1, 1},  {1, 1, -1},  {1, 1, 1}};
        s.mpBuffers[5] = MakeBuffer(0, 8, corners);
    }
    // Four faces of four corners each, at y = 1, z = -1, y = -1 and z = 1. Their outlines together
    // cover all twelve edges of the box.
    if (!s.mpIndices[0])
        s.mpIndices[0] = MakeIndices({7, 6, 2, 3, 6, 4, 0, 2, 4, 5, 1, 0, 5, 7, 3, 1});
    // Two triangles for each of the six faces, 36 indices in all.
    if (!s.mpIndices[1])
        s.mpIndices[1] = MakeIndices({6, 2, 0, 0, 4, 6, 1, 3, 7, 7, 5, 1, 2, 6, 7, 7, 3, 2,
                                      5, 4, 0, 0, 1, 5, 3, 1, 0, 0, 2, 3, 4, 5, 7, 7, 6, 4});
    if (!s.mpBuffers[11])
    {
        const float square[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        s.mpBuffers[11] = MakeBuffer(3, 4, square);
    }
    if (!s.mpBuffers[6])
    {
        // Eleven rings from pole to pole along y, each of 21 points with the last repeating the
        // first, give the 231 vertices passed below.
        std::vector<float> sphere;
        for (int32_t i = 0; i <= 10; ++i)
            for (int32_t j = 0; j <= 20; ++j)
            {
                const float theta = static_cast<float>(i) * 3.14159265358979f / 10.0f;
                const float phi = 2.0f * 3.14159265358979f * static_cast<float>(j) / 20.0f;
                sphere.push_back(std::cos(phi) * std::sin(theta));
                sphere.push_back(std::cos(theta));
                sphere.push_back(std::sin(phi) * std::sin(theta));
            }
        s.mpBuffers[6] = MakeBuffer(0, 231, sphere.data());
    }
    if (!s.mpIndices[2])
    {
        std::vector<uint16_t> lines;
        for (int32_t i = 0; i < 10; ++i)
            for (int32_t j = 0; j < 20; ++j)
            {
                // Each cell gives two line segments: along the ring from v to v + 1, then from
                // there to v + 22, the same position one ring further on (21 points per ring plus
                // one).
                const auto v = static_cast<uint16_t>(21 * i + j);
                lines.insert(lines.end(), {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 1),
                                           static_cast<uint16_t>(v + 22)});
            }
        s.mpIndices[2] = MakeIndices(lines);
    }
    if (!s.mpBuffers[7])
    {
        const float h = 0.075f;
        // The first two points are the shaft, from the origin to z = 0.75. The other twelve are
        // the four sides of the head, each two base corners and the tip at z = 1.
        const float arrow[14][3] = {{0, 0, 0},      {0, 0, 0.75f},   {-h, -h, 0.75f}, {-h, h, 0.75f}, {0, 0, 1},
                                    {h, -h, 0.75f}, {h, h, 0.75f},   {0, 0, 1},       {-h, h, 0.75f}, {h, h, 0.75f},
                                    {0, 0, 1},      {-h, -h, 0.75f}, {h, -h, 0.75f},  {0, 0, 1}};
        s.mpBuffers[7] = MakeBuffer(0, 14, arrow);
    }
    if (!s.mpBuffers[8])
    {
        struct AxisVertex
        {
            float p[3];
            uint8_t c[4];
        };
        // Three lines from the tip back to the origin: x red, y green, z blue. Each vertex is 16
        // bytes, three floats and four colour bytes.
        const AxisVertex axis[6] = {{{1, 0, 0}, {255, 0, 0, 255}}, {{0, 0, 0}, {255, 0, 0, 255}},
                                    {{0, 1, 0}, {0, 255, 0, 255}}, {{0, 0, 0}, {0, 255, 0, 255}},
                                    {{0, 0, 1}, {0, 0, 255, 255}}, {{0, 0, 0}, {0, 0, 255, 255}}};
        s.mpBuffers[8] = MakeBuffer(6, 6, axis);
    }
    if (!s.mpBuffers[9])
    {
        float points[34][3] = {};
        MakeArcPoints(0.0f, 360.0f, false, points);
        s.mpBuffers[9] = MakeBuffer(0, 34, points);
    }
    if (!s.mpBuffers[10])
    {
        // With the centre, the points fill all 34 rows: the origin and 33 rim points, the last
        // falling on the first so that the disc closes.
        float points[34][3] = {};
        MakeArcPoints(0.0f, 360.0f, true, points);
        s.mpBuffers[10] = MakeBuffer(0, 34, points);
    }
    struct ArrayPlan
    {
        int32_t vertex;
        int32_t index;
    };
    // Row i describes array slot 2 + i, so the rows must follow the slot order from eArray_WireBox
    // to eArray_Disc. An index of -1 means no index buffer. Both boxes share the corners in buffer
    // 5.
    const ArrayPlan plans[7] = {{5, 0}, {5, 1}, {6, 2}, {7, -1}, {8, -1}, {9, -1}, {10, -1}};
    for (int32_t i = 0; i < 7; ++i)
    {
        R3VertexArray*& array = s.mpArrays[2 + i];
        if (array)
            continue;
        array = new R3VertexArray();
        array->SetVertexBuffer(s.mpBuffers[plans[i].vertex]);
        if (plans[i].index >= 0)
            array->SetIndexBuffer(s.mpIndices[plans[i].index]);
    }
    // Uncoloured built-in geometry reads opaque black vertex colours.
    for (R3VertexArray* array : s.mpArrays)
        if (array && !array->mpVertexBuffers[eVertexAttribute_Color0])
            array->mpVertexBuffers[eVertexAttribute_Color0] = s.mpBuffers[0];
    DynamicDrawDataCache::Initialize();
}

void ReleaseBuiltInResources()
{
    BuiltIns& s = RenderBuiltInsSet();
    DynamicDrawDataCache::Shutdown();
    // The arrays go before the buffers they point at. A buffer shared by several arrays is
    // destroyed once, from its own slot.
    for (R3VertexArray*& array : s.mpArrays)
    {
        R3RenderResource::Destroy(array);
        array = nullptr;
    }
    for (R3VertexBuffer*& buffer : s.mpBuffers)
    {
        R3RenderResource::Destroy(buffer);
        buffer = nullptr;
    }
    for (R3IndexBuffer*& buffer : s.mpIndices)
    {
        R3RenderResource::Destroy(buffer);
        buffer = nullptr;
    }
    for (auto& entry : s.mToon)
        R3RenderResource::Destroy(entry.second);
    s.mToon.clear();
    R3EffectParameters::SetDefaultTexture(nullptr);
    s.mWhite.Clear();
    s.mBlack.Clear();
    R3RenderResource::Destroy(s.mpOwnWhite);
    R3RenderResource::Destroy(s.mpOwnBlack);
    s.mpOwnWhite = s.mpOwnBlack = nullptr;
    s.mRandomLookup.Clear();
    s.mSmaaArea.Clear();
    s.mSmaaSearch.Clear();
    s.mDefaultFont.Clear();
    s.mpFont = nullptr;
}

void LoadDefaultFont()
{
    BuiltIns& s = RenderBuiltInsSet();
    s.mDefaultFont.Clear();
    // Named, so that a failed load says which file.
    Handle<Font> handle(ResourceAddressRegistry::NameSymbol("default.font"));
    s.mDefaultFont = handle;
    // Resolving the handle here fills the pointer that other threads read; before this call they
    // get null from GetDefaultFont.
    s.mpFont = s.mDefaultFont.GetObject();
}

R3Texture* GetWhiteTexture()
{
    BuiltIns& s = RenderBuiltInsSet();
    return Use(s.mWhite.GetObject() ? s.mWhite.GetObject() : s.mpOwnWhite);
}

R3Texture* GetBlackTexture()
{
    BuiltIns& s = RenderBuiltInsSet();
    return Use(s.mBlack.GetObject() ? s.mBlack.GetObject() : s.mpOwnBlack);
}

Font* GetDefaultFont()
{
    BuiltIns& s = RenderBuiltInsSet();
    Font* font = s.mpFont;
    if (!font)
    {
        // Only the main thread may resolve the handle; any other thread has to do with the pointer
        // LoadDefaultFont kept.
        if (ThreadContext::GetCurrentId() != eThreadContext_MainThread)
            return nullptr;
        font = s.mDefaultFont.GetObject();
    }
    if (font)
        for (int32_t i = 0; i < font->mTexturePages.GetSize(); ++i)
            Use(font->mTexturePages[i]);
    return font;
}

R3Texture* GetToonTexture(RenderFrameUpdateList* frame, int32_t key)
{
    if (key == 0)
        return GetWhiteTexture();
    BuiltIns& s = RenderBuiltInsSet();
    auto found = s.mToon.find(key);
    if (found != s.mToon.end())
        return Use(found->second);
    auto* texture = new R3Texture();
    texture->mSamplerState.SetField(0, 0);
    texture->mSamplerState.SetField(1, 0);
    texture->mName = ("ToonTexture_" + std::to_string(key)).c_str();
    // The render thread holds the device while a frame is built: the frame makes the gradient
    // before it draws. Without a frame (start-up, tools) it is made here.
    const Color from(0.7f, 0.7f, 0.7f, 1.0f);
    const Color to(1.0f, 1.0f, 1.0f, 1.0f);
    if (frame)
        frame->RecordGradient(texture, from, to, key);
    else
    {
        // CreateGradient may leave its own sampler state on the texture, so the state set above is
        // saved and put back.
        const R3SamplerStateBlock clamp = texture->mSamplerState;
        texture->CreateGradient(from, to, key);
        texture->mSamplerState = clamp;
    }
    // Stored at once, even when the frame has only recorded the gradient, so a second request for
    // the key gets the same texture and records nothing more.
    s.mToon[key] = texture;
    return Use(texture);
}

R3Texture* GetSmaaAreaLookup()
{
    return GetLookup(RenderBuiltInsSet().mSmaaArea, "smaa_area_lookup.d3dtx");
}

R3Texture* GetSmaaSearchLookup()
{
    return GetLookup(RenderBuiltInsSet().mSmaaSearch, "smaa_search_lookup.d3dtx");
}

R3Texture* GetRandomLookup()
{
    return GetLookup(RenderBuiltInsSet().mRandomLookup, "random_lookup.d3dtx");
}

void BindLookupTextures(uintptr_t table[][2], const R3EffectParameterMask& mask)
{
    struct Lookup
    {
        int32_t mId;
        R3Texture* (*mpGet)();
    };
    static const Lookup kLookups[] = {{50, &GetSmaaAreaLookup}, {51, &GetSmaaSearchLookup}, {52, &GetRandomLookup}};
    for (const Lookup& lookup : kLookups)
    {
        if (!mask.Test(lookup.mId))
            continue;
        // The table begins at the first id after the effect buffers. With 14 of those, id 50 lands
        // in row 36, and the table must reach row 38 for id 52.
        uintptr_t* entry = table[lookup.mId - kEffectBufferCount];
        entry[0] = R3EffectParameterGroup::eKind_Texture;
        entry[1] = reinterpret_cast<uintptr_t>(lookup.mpGet());
    }
}

R3VertexArray* GetBuiltInVertexArray(int32_t slot)
{
    // Null for a number out of range, and also for a slot that has not been created or was
    // released.
    return slot >= 0 && slot < RenderBuiltIns::kVertexArrayCount ? RenderBuiltInsSet().mpArrays[slot] : nullptr;
}

R3VertexBuffer* GetBuiltInVertexBuffer(int32_t slot)
{
    return slot >= 0 && slot < RenderBuiltIns::kVertexBufferCount ? RenderBuiltInsSet().mpBuffers[slot] : nullptr;
}

R3IndexBuffer* GetBuiltInIndexBuffer(int32_t slot)
{
    return slot >= 0 && slot < RenderBuiltIns::kIndexBufferCount ? RenderBuiltInsSet().mpIndices[slot] : nullptr;
}

int32_t GetToonTextureCount()
{
    return static_cast<int32_t>(RenderBuiltInsSet().mToon.size());
}
