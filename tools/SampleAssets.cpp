// Build-time tool: writes the sample textures and the default font with the engine's own
// writers, on the recording device.
//   SampleAssets <output folder>
// "sample_checker.d3dtx": a 64 x 64 ARGB8 checker of 8-texel cells with its full mip chain.
// "default.font": ASCII 32-126 (and a box as glyph 0) from a 5 x 7 bitmap table of our own,
// drawn at twice the texel size, on one 128 x 64 page; an empty row parts each row of cells.
// "sample.wbox": the floor of the sample scene, two unit quads side by side (authored as quads,
// so loading turns them into four triangles).
// "sample_box.d3dmesh": a cube of half size 0.5, one triangle set of 24 vertices (position,
// normal, uv) and 36 indices, its diffuse texture "sample_checker.d3dtx".
// "sample_spark.d3dtx": a 32 x 32 ARGB8 white dot whose alpha falls off from the centre;
// "sample_spark.sprite": one frame of it, 0.3 units across, blended by its alpha;
// "sample_spark.particle": particle properties without animations or textures.
// "sample_hero.skl", "sample_hero.d3dmesh", "sample_hero.d3dtx": the hero of SampleHero.h, its
// boxes skinned to the skeleton's bones and coloured from a row of four swatches.
// "random_lookup.d3dtx": the lookup of random values the deferred lights bind, 64 x 64 ARGB8 of
// noise from a fixed seed (the same file every build).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MeshBuilder.h"
#include "SampleHero.h"

#include <algorithm>

#include "Host/gfx/GfxConfig.h"
#include "core/Thread.h"
#include "particles/ParticleProperties.h"
#include "render/frame/R3OverlayData.h"
#include "streams/ResourceAddressRegistry.h"
#include "render/device/Font.h"
#include "resources/HandleObjectInfoTable.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderDevice.h"
#include "scene/Skeleton.h"
#include "scene/WalkBoxes.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{
const ToolArguments::Tool kTool{"SampleAssets", "usage: SampleAssets <output folder>\n",
                                "Writes the sample textures, the default font, the walk boxes and the hero\n"
                                "into the folder.\n"};
// Rows of each glyph, top first; bit 4 is the leftmost column.
const uint8_t kGlyphs[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}, // space !
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}, // " #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}, // $ %
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, // & '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}, // ( )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}, // * +
    {0x00, 0x00, 0x00, 0x00, 0x06, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}, // , -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x06}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}, // . /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}, // 0 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}, // 2 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}, // 4 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}, // 6 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}, // 8 9
    {0x00, 0x06, 0x06, 0x00, 0x06, 0x06, 0x00}, {0x00, 0x06, 0x06, 0x00, 0x06, 0x04, 0x08}, // : ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00}, // < =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}, // > ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, // @ A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, // B C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, // D E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, // F G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, // H I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, // J K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, // L M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, // N O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, // P Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, // R S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, // T U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, // V W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}, // X Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E}, // Z [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E}, // \ ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}, // ^ _
    {0x08, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}, // ` a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1E}, {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}, // b c
    {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}, {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}, // d e
    {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}, {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}, // f g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}, // h i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0C}, {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}, // j k
    {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}, // l m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}, {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}, // n o
    {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}, {0x00, 0x00, 0x0D, 0x13, 0x0F, 0x01, 0x01}, // p q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}, {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}, // r s
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}, {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}, // t u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}, // v w
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x00, 0x00, 0x11, 0x11, 0x0F, 0x01, 0x0E}, // x y
    {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}, {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02}, // z {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08}, // | }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},                                             // ~
};
const uint8_t kBox[7] = {0x1F, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1F};

constexpr int32_t kPageWidth = 128;
constexpr int32_t kPageHeight = 64;
constexpr int32_t kCellWidth = 8;  // 5 columns of glyph, 3 of space
constexpr int32_t kCellHeight = 8; // 7 rows of glyph, 1 of space
// An empty row lies under each row of cells, so no glyph's quad can reach a lit texel of the
// row below (the column past a cell is one of its own empty ones).
constexpr int32_t kCellPitchY = kCellHeight + 1;
static_assert(96 / (kPageWidth / kCellWidth) * kCellPitchY <= kPageHeight, "the 96 cells fit on the page");
constexpr float kScale = 2.0f;     // pixels per texel when drawn

bool WriteResource(const std::string& path, void* object, MetaClassDescription* description)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr))
        return false;
    if (MetaSerialize::SerializeObject(stream, object, description) != eMetaOp_Succeed)
        return false;
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    if (!image)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(image->GetSize()));
    DataStreamOp op;
    op.mpBuffer = bytes.data();
    op.mSize = static_cast<uint32_t>(bytes.size());
    if (!bytes.empty() && (!image->Read(op) || op.mCompleted != op.mSize))
        return false;
    return ToolFiles::WriteFile(kTool, path, bytes.data(), bytes.size());
}

bool MakeChecker(R3Texture& texture)
{
    R3TextureCreateParams params;
    params.mWidth = params.mHeight = 64;
    params.mFormat = eSurface_ARGB8;
    if (!texture.Create(params))
        return false;
    texture.mName = "sample_checker";
    texture.mType = eTxStandard;
    for (uint32_t mip = 0; mip < texture.mNumMipLevels; ++mip)
    {
        R3Texture::LockRequest request;
        request.mMip = static_cast<int32_t>(mip);
        request.mbWrite = true;
        R3Texture::LockedRegion region;
        if (!texture.Lock(region, request))
            return false;
        const int32_t cell = std::max(1, 8 >> mip);
        for (int32_t y = 0; y < region.mRows; ++y)
            for (int32_t x = 0; x < region.mWidthInBlocks; ++x)
            {
                const bool light = ((x / cell) + (y / cell)) % 2 == 0;
                const uint32_t texel = light ? 0xFFE8A040u : 0xFF284878u;
                std::memcpy(region.mpData + static_cast<size_t>(y) * static_cast<size_t>(region.mPitch) + 4u * static_cast<size_t>(x),
                            &texel, 4);
            }
        texture.Unlock(region);
    }
    return true;
}

// One square ARGB8 level, every texel from texelAt(x, y), written in row order.
template <typename TexelAt>
bool MakeSingleLevel(R3Texture& texture, int32_t size, const char* name, TexelAt texelAt)
{
    R3TextureCreateParams params;
    params.mWidth = params.mHeight = size;
    params.mFormat = eSurface_ARGB8;
    params.mMipCount = 1;
    if (!texture.Create(params))
        return false;
    texture.mName = name;
    texture.mType = eTxStandard;
    R3Texture::LockRequest request;
    request.mbWrite = true;
    R3Texture::LockedRegion region;
    if (!texture.Lock(region, request))
        return false;
    for (int32_t y = 0; y < region.mRows; ++y)
        for (int32_t x = 0; x < region.mWidthInBlocks; ++x)
        {
            const uint32_t texel = texelAt(x, y);
            std::memcpy(region.mpData + static_cast<size_t>(y) * static_cast<size_t>(region.mPitch) + 4u * static_cast<size_t>(x),
                        &texel, 4);
        }
    texture.Unlock(region);
    return true;
}

bool MakeSpark(R3Texture& texture)
{
    return MakeSingleLevel(texture, 32, "sample_spark", [](int32_t x, int32_t y) {
        const float dx = (static_cast<float>(x) + 0.5f - 16.0f) / 16.0f;
        const float dy = (static_cast<float>(y) + 0.5f - 16.0f) / 16.0f;
        const float fall = std::max(0.0f, 1.0f - (dx * dx + dy * dy));
        const uint32_t alpha = static_cast<uint32_t>(fall * 255.0f);
        return (alpha << 24) | 0x00FFFFFFu;
    });
}

bool MakeRandomLookup(R3Texture& texture)
{
    uint32_t state = 0x9E3779B9u; // xorshift32 from a fixed seed
    return MakeSingleLevel(texture, 64, "random_lookup", [&state](int32_t, int32_t) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    });
}

void PutGlyph(uint8_t* page, int32_t pitch, int32_t cellIndex, const uint8_t rows[7])
{
    const int32_t cx = (cellIndex % (kPageWidth / kCellWidth)) * kCellWidth;
    const int32_t cy = (cellIndex / (kPageWidth / kCellWidth)) * kCellPitchY;
    for (int32_t r = 0; r < 7; ++r)
        for (int32_t c = 0; c < 5; ++c)
            if ((rows[r] >> (4 - c)) & 1)
            {
                const uint32_t texel = 0xFFFFFFFFu;
                std::memcpy(page + static_cast<size_t>(cy + r) * static_cast<size_t>(pitch) + 4u * static_cast<size_t>(cx + c),
                            &texel, 4);
            }
}

Font::GlyphInfo CellGlyph(int32_t cellIndex)
{
    const int32_t cx = (cellIndex % (kPageWidth / kCellWidth)) * kCellWidth;
    const int32_t cy = (cellIndex / (kPageWidth / kCellWidth)) * kCellPitchY;
    Font::GlyphInfo glyph;
    glyph.mTexturePage = 0;
    // The engine adds half a texel to a glyph's texture coordinates: the rectangle starts half a
    // texel before the cell, so the quad samples the cell's texels exactly. Started at the cell,
    // the quad held only half of the glyph's first row and column, which a smaller window drew
    // on no pixel at all ("F" lost its top bar at 800x450).
    glyph.mGlyph.left = (static_cast<float>(cx) - 0.5f) / kPageWidth;
    glyph.mGlyph.right = (static_cast<float>(cx + 6) - 0.5f) / kPageWidth;
    glyph.mGlyph.top = (static_cast<float>(cy) - 0.5f) / kPageHeight;
    glyph.mGlyph.bottom = (static_cast<float>(cy + kCellHeight) - 0.5f) / kPageHeight;
    glyph.mWidth = 6.0f * kScale;
    glyph.mHeight = static_cast<float>(kCellHeight) * kScale;
    glyph.mXOffset = 0.0f;
    glyph.mYOffset = 0.0f;
    glyph.mXAdvance = 6.0f * kScale;
    return glyph;
}

bool MakeFont(Font& font)
{
    font.mName = "default";
    font.mHeight = (kCellHeight + 2) * kScale;
    font.mBase = 7.0f * kScale;
    R3Texture* page = font.mTexturePages.Add();
    R3TextureCreateParams params;
    params.mWidth = kPageWidth;
    params.mHeight = kPageHeight;
    params.mFormat = eSurface_ARGB8;
    params.mMipCount = 1;
    if (!page->Create(params))
        return false;
    page->mName = "default_font_page0";
    page->mType = 0;
    page->mSamplerState.SetField(0, 0);
    page->mSamplerState.SetField(1, 0);
    page->mSamplerState.SetField(2, 0); // texel-exact at the drawn scale
    R3Texture::LockRequest request;
    request.mbWrite = true;
    R3Texture::LockedRegion region;
    if (!page->Lock(region, request))
        return false;
    for (int32_t y = 0; y < region.mRows; ++y)
        std::memset(region.mpData + static_cast<size_t>(y) * static_cast<size_t>(region.mPitch), 0,
                    static_cast<size_t>(region.mWidthInBlocks) * 4u);
    for (int32_t i = 0; i < 95; ++i)
        PutGlyph(region.mpData, region.mPitch, i, kGlyphs[i]);
    PutGlyph(region.mpData, region.mPitch, 95, kBox);
    page->Unlock(region);
    for (int32_t i = 0; i < 95; ++i)
        font.mGlyphInfo[static_cast<unsigned int>(32 + i)] = CellGlyph(i);
    font.mGlyphInfo[0u] = CellGlyph(95);
    return true;
}
bool MakeHeroTexture(R3Texture& texture)
{
    R3TextureCreateParams params;
    params.mWidth = SampleHero::kSwatchCount * SampleHero::kTexelsPerSwatch;
    params.mHeight = SampleHero::kTexelsPerSwatch;
    params.mFormat = eSurface_ARGB8;
    params.mMipCount = 1; // a smaller level would mix the swatches
    if (!texture.Create(params))
        return false;
    texture.mName = "sample_hero";
    texture.mType = eTxStandard;
    R3Texture::LockRequest request;
    request.mbWrite = true;
    R3Texture::LockedRegion region;
    if (!texture.Lock(region, request))
        return false;
    for (int32_t y = 0; y < region.mRows; ++y)
        for (int32_t x = 0; x < region.mWidthInBlocks; ++x)
        {
            const uint32_t texel = SampleHero::SwatchColour(std::min(x / SampleHero::kTexelsPerSwatch, SampleHero::kSwatchCount - 1));
            std::memcpy(region.mpData + static_cast<size_t>(y) * static_cast<size_t>(region.mPitch) + 4u * static_cast<size_t>(x),
                        &texel, 4);
        }
    texture.Unlock(region);
    return true;
}

void MakeHeroSkeleton(Skeleton& skeleton)
{
    for (const SampleHero::Bone& bone : SampleHero::Bones())
    {
        Skeleton::Entry* pEntry = skeleton.mEntries.AddDefault();
        pEntry->mJointName = Symbol(bone.mName);
        pEntry->mParentIndex = bone.mParent;
        if (bone.mParent >= 0)
            pEntry->mParentName = Symbol(SampleHero::Bones()[size_t(bone.mParent)].mName);
        pEntry->mLocalPos = bone.mLocalPos;
    }
}

WalkBoxes::Vert FloorVert(float x, float z)
{
    WalkBoxes::Vert v;
    v.mPos = Vector3(x, 0.0f, z);
    return v;
}

WalkBoxes::Quad FloorQuad(int p, int q, int r, int s)
{
    WalkBoxes::Quad quad;
    quad.mVerts[0] = p;
    quad.mVerts[1] = q;
    quad.mVerts[2] = r;
    quad.mVerts[3] = s;
    return quad;
}

int Write(const std::string& folder)
{
    if (!ToolFiles::MakeFolder(kTool, folder))
        return ToolFiles::kFailed;
    ThreadContext::InitializeMainThread();
    Host::Gfx::SetPreferredBackend(Host::Gfx::Backend::eRecording);
    R3RenderResourceManager::Create();
    if (!RenderDevice::CreateDevice(nullptr))
        return ToolFiles::Fail(kTool, "no recording device to make the textures with");
    int result = 0;
    {
        R3Texture checker;
        if (!MakeChecker(checker) || !WriteResource(folder + "sample_checker.d3dtx", &checker, GetMetaClassDescription<R3Texture>()))
            result = ToolFiles::CannotWrite(kTool, folder + "sample_checker.d3dtx");
        R3Texture random;
        if (!MakeRandomLookup(random) ||
            !WriteResource(folder + "random_lookup.d3dtx", &random, GetMetaClassDescription<R3Texture>()))
            result = ToolFiles::CannotWrite(kTool, folder + "random_lookup.d3dtx");
        Font font;
        if (!MakeFont(font) || !WriteResource(folder + "default.font", &font, GetMetaClassDescription<Font>()))
            result = ToolFiles::CannotWrite(kTool, folder + "default.font");
        WalkBoxes floor;
        for (float x : {0.0f, 1.0f, 2.0f})
        {
            floor.mVerts.Add(FloorVert(x, 0.0f));
            floor.mVerts.Add(FloorVert(x, 1.0f));
        }
        floor.mQuads.Add(FloorQuad(0, 2, 1, 3));
        floor.mQuads.Add(FloorQuad(2, 4, 3, 5));
        // The writer converts the object in memory after writing; the file keeps the quads.
        if (!WriteResource(folder + "sample.wbox", &floor, GetMetaClassDescription<WalkBoxes>()))
            result = ToolFiles::CannotWrite(kTool, folder + "sample.wbox");
        // The mesh names its texture by handle: handles need the table.
        HandleObjectInfoTable::Create();
        D3DMesh box;
        box.mName = "sample_box.d3dmesh";
        MeshBuilder::FillBox(box, 0.5f, "sample_checker.d3dtx");
        if (!WriteResource(folder + "sample_box.d3dmesh", &box, GetMetaClassDescription<D3DMesh>()))
            result = ToolFiles::CannotWrite(kTool, folder + "sample_box.d3dmesh");
        box.mTextures[0].Clear();
        R3Texture heroTexture;
        if (!MakeHeroTexture(heroTexture) ||
            !WriteResource(folder + "sample_hero.d3dtx", &heroTexture, GetMetaClassDescription<R3Texture>()))
            result = ToolFiles::CannotWrite(kTool, folder + "sample_hero.d3dtx");
        Skeleton heroSkeleton;
        MakeHeroSkeleton(heroSkeleton);
        if (!WriteResource(folder + "sample_hero.skl", &heroSkeleton, GetMetaClassDescription<Skeleton>()))
            result = ToolFiles::CannotWrite(kTool, folder + "sample_hero.skl");
        {
            D3DMesh hero;
            hero.mName = "sample_hero.d3dmesh";
            ResourceAddressRegistry::NameSymbol("sample_hero.d3dtx");
            MeshBuilder::FillSkinnedParts(hero, SampleHero::Parts(), SampleHero::BoneNames(), "sample_hero.d3dtx");
            if (!WriteResource(folder + "sample_hero.d3dmesh", &hero, GetMetaClassDescription<D3DMesh>()))
                result = ToolFiles::CannotWrite(kTool, folder + "sample_hero.d3dmesh");
            hero.mTextures[0].Clear();
        }
        R3Texture spark;
        if (!MakeSpark(spark) || !WriteResource(folder + "sample_spark.d3dtx", &spark, GetMetaClassDescription<R3Texture>()))
            result = ToolFiles::CannotWrite(kTool, folder + "sample_spark.d3dtx");
        {
            ParticleSprite sprite;
            sprite.mName = "sample_spark";
            sprite.mhTexture[0] = Handle<R3Texture>(ResourceAddressRegistry::NameSymbol("sample_spark.d3dtx"));
            sprite.mSpriteSize = Vector2(0.3f, 0.3f);
            sprite.mBlendMode.mVal = BlendMode::eAlpha;
            if (!WriteResource(folder + "sample_spark.sprite", &sprite, GetMetaClassDescription<ParticleSprite>()))
                result = ToolFiles::CannotWrite(kTool, folder + "sample_spark.sprite");
            sprite.mhTexture[0].Clear();
        }
        ParticleProperties properties;
        properties.mName = "sample_spark";
        if (!WriteResource(folder + "sample_spark.particle", &properties, GetMetaClassDescription<ParticleProperties>()))
            result = ToolFiles::CannotWrite(kTool, folder + "sample_spark.particle");
        HandleObjectInfoTable::Destroy();
    }
    RenderDevice::Shutdown();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    return ToolFiles::RunWithOutputFolder(kTool, argc, argv, Write);
}
