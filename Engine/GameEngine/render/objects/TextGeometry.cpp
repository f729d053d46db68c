/*
 * Keeps laid-out text as batches of glyph quads and works out which part of them is revealed. A
 * TextGeometry collects characters through GetBatches, and Upload turns them into vertices, draw
 * records and a list of textures it watches for release. GetRevealedDraws then maps a character
 * count to index ranges. TextMesh owns the geometries, shares the revealed count out among them,
 * and adds the background panel in Finish.
 */
#include "render/objects/TextGeometry.h"

#include <algorithm>

// The text rectangle grown by the margins with its four corners cut: an octagon of 14 triangles.
const uint16_t kTextBackgroundIndices[42] = {
    0, 1, 3, 3, 1, 4, 2, 3, 6, 6, 3, 7, 7, 3, 4, 7, 4, 8, 8, 4, 5,
    8, 5, 9, 7, 8, 10, 8, 11, 10, 2, 0, 3, 4, 1, 5, 6, 7, 10, 11, 8, 9,
};

// Four vertices per character is a first estimate; Upload replaces it with the counted number.
TextGeometry::TextGeometry(int32_t charCount, IDeletedCallback* pCallback)
    : mCharCount(charCount), mVertexCapacity(4 * charCount), mpDeletedCallback(pCallback)
{
}

namespace {
// The texture has already dropped its callback list when it tells.
void TextGeometryTextureReleased(R3Texture* pTexture, void* pGeometry)
{
    static_cast<TextGeometry*>(pGeometry)->OnTextureDeleted(pTexture);
}
} // namespace

TextGeometry::~TextGeometry()
{
    // The callbacks hold a bare pointer to this object, so they must go before it does.
    for (R3Texture* pTexture : mTextures)
        pTexture->RemoveReleaseCallback(&TextGeometryTextureReleased, this);
}

TextBatches* TextGeometry::GetBatches(int32_t count)
{
    // Only the call that creates the batches uses count; later calls return the same batches until
    // Upload drops them.
    if (!mpBatches)
    {
        mMainCharTextures.assign(static_cast<size_t>(std::max(count, 0)), nullptr);
        mShadowCharTextures.assign(static_cast<size_t>(std::max(count, 0)), nullptr);
        mpBatches = std::make_unique<TextBatches>(mMainCharTextures, mShadowCharTextures);
    }
    return mpBatches.get();
}

void TextGeometry::Upload()
{
    // A second Upload in a row finds no batches and changes nothing.
    if (!mpBatches)
        return;
    const int32_t n = mpBatches->CountVertices();
    mVertexCapacity = n;
    mVertices.assign(static_cast<size_t>(std::max(n, 0)), TextVertex{});
    if (n > 0)
    {
        mVertexCount = mpBatches->WriteVertices(mVertices.data(), mMainDraws, mShadowDraws);
        mpBatches->CollectFonts(mFonts);
    }
    mpBatches.reset();
    // A texture used by several records, say by main and shadow, is listed once, so one callback
    // is added and the destructor removes one.
    for (const auto* draws : {&mMainDraws, &mShadowDraws})
        for (const TextDrawRecord& record : *draws)
            if (record.mpTexture && std::find(mTextures.begin(), mTextures.end(), record.mpTexture) == mTextures.end())
            {
                mTextures.push_back(record.mpTexture);
                record.mpTexture->AddReleaseCallback(&TextGeometryTextureReleased, this);
            }
}

void TextGeometry::OnTextureDeleted(R3Texture* pTexture)
{
    const auto it = std::find(mTextures.begin(), mTextures.end(), pTexture);
    if (it == mTextures.end())
        return;
    // Erased before the owner is told, so the destructor will not touch the dead texture; no
    // member is used after OnDeleted.
    mTextures.erase(it);
    if (mpDeletedCallback)
        mpDeletedCallback->OnDeleted();
}

void TextGeometry::GetRevealedDraws(int32_t n, std::vector<RevealedDraw>& out) const
{
    if (mVertexCount == 0)
        return;
    n = std::clamp(n, 0, mCharCount);
    int32_t start = 0;
    auto layer = [&](const std::vector<TextDrawRecord>& draws, const std::vector<R3Texture*>& chars, bool shadow) {
        for (const TextDrawRecord& record : draws)
        {
            const int32_t limit = std::min(n, static_cast<int32_t>(chars.size()));
            // Counts the first n characters that use this texture, two triangles each. For
            // textures A, A, B, A and n = 3, A gets 4 triangles and B gets 2.
            const int32_t k = static_cast<int32_t>(std::count(chars.begin(), chars.begin() + limit, record.mpTexture));
            // Never past the shared quad index buffer, nor past the record's own quads.
            const int32_t triangles = std::min({2 * k, record.mIndexCount / 3, (kTextQuadIndexCount - start) / 3});
            if (triangles > 0)
                out.push_back(RevealedDraw{record.mpTexture, shadow, record.mbDistanceField != 0, start, triangles});
            // Advances by the full record even when it is partly revealed, since the next record's
            // quads lie behind all of it.
            start += record.mIndexCount;
        }
    };
    // Shadow quads come first in the index order, so start must pass over them before the main
    // records.
    if (!mShadowDraws.empty())
        layer(mShadowDraws, mShadowCharTextures, true);
    layer(mMainDraws, mMainCharTextures, false);
}

TextMesh::~TextMesh()
{
    for (auto it = mGeometries.rbegin(); it != mGeometries.rend(); ++it)
        delete *it;
}

void TextMesh::Finish(float minX, float maxX, float minY, float maxY)
{
    mExtentsMin = Vector2(minX, minY);
    mExtentsMax = Vector2(maxX, maxY);
    // Without flag 0x80 there is no panel and the extents stay those of the text.
    if (!(mTextFlags & 0x80))
        return;
    // Flag 0x1 sets the right edge at mMinWidth, 0x2 centres on 0 (200 gives -100 to 100), and
    // otherwise the left edge moves out.
    if (mMinWidth > maxX - minX)
    {
        if (mTextFlags & 0x1)
            maxX = mMinWidth;
        else if (mTextFlags & 0x2)
        {
            minX = -mMinWidth * 0.5f;
            maxX = mMinWidth * 0.5f;
        }
        else
            minX = maxX - mMinWidth;
    }
    if (mMinHeight > maxY - minY)
    {
        if (mTextFlags & 0x8)
            minY = maxY - mMinHeight;
        else if (mTextFlags & 0x20)
            maxY = mMinHeight;
        else
        {
            // A height of 40 with a minimum of 60 grows by 10 at each end.
            const float grow = (mMinHeight - (maxY - minY)) * 0.5f;
            minY -= grow;
            maxY += grow;
        }
    }
    const float x0 = minX, x1 = maxX, y0 = minY, y1 = maxY, ex = mExtrudeX, ey = mExtrudeY;
    // The order must match kTextBackgroundIndices: 3, 4, 7 and 8 are the inner corners, the rest
    // the extruded edges.
    const Vector2 vertices[12] = {{x0 - ex, y1}, {x0 - ex, y0}, {x0, y1 + ey}, {x0, y1}, {x0, y0},      {x0, y0 - ey},
                                  {x1, y1 + ey}, {x1, y1},      {x1, y0},      {x1, y0 - ey}, {x1 + ex, y1}, {x1 + ex, y0}};
    std::copy(std::begin(vertices), std::end(vertices), mBackground);
    mbHasBackground = true;
    // The extents now include the panel, so culling by them keeps text whose panel alone is in
    // view.
    mExtentsMin = Vector2(x0 - ex, y0 - ey);
    mExtentsMax = Vector2(x1 + ex, y1 + ey);
}

std::vector<int32_t> TextMesh::SplitRevealed(int32_t firstChar, int32_t endChar) const
{
    std::vector<int32_t> out;
    // Batches of 100 and 50 characters with 120 revealed give 100 and 20; once r falls below zero,
    // the clamp gives 0.
    int32_t r = endChar - firstChar;
    for (const TextGeometry* geometry : mGeometries)
    {
        out.push_back(std::clamp(r, 0, geometry->mCharCount));
        r -= geometry->mCharCount;
    }
    return out;
}
