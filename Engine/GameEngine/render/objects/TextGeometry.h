#pragma once
// The drawable form of one page of marked-up text: batches of glyph and image quads (at most
// 8192 characters each, so both layers fit the shared quad index buffer) and an optional
// bevelled background panel. Revealing characters only changes how many triangles each
// per-texture draw takes.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Vector.h"
#include "render/objects/TextMarkup.h"

// Characters one batch may hold: two layers of quads fill the 16,384-quad index buffer.
constexpr int32_t kTextBatchMaxChars = 8192;
constexpr int32_t kTextQuadIndexCount = 98304;

class TextGeometry
{
public:
    class IDeletedCallback
    {
    public:
        virtual ~IDeletedCallback() = default;
        virtual void OnDeleted() = 0;
    };

    // One draw of a revealed prefix: a record's texture and layer, 2 x k triangles from index s.
    struct RevealedDraw
    {
        R3Texture* mpTexture = nullptr;
        bool mbShadow = false;
        bool mbDistanceField = false;
        int32_t mFirstIndex = 0;
        int32_t mTriangles = 0;
    };

    TextGeometry(int32_t charCount, IDeletedCallback* pCallback);
    ~TextGeometry();
    TextGeometry(const TextGeometry&) = delete;
    TextGeometry& operator=(const TextGeometry&) = delete;

    TextBatches* GetBatches(int32_t count);
    // Writes the collected quads into the batch's vertices and frees the collector.
    void Upload();
    // The draws that reveal the first n characters, shadow layer first.
    void GetRevealedDraws(int32_t n, std::vector<RevealedDraw>& out) const;
    // A texture of the batch went away: the owner rebuilds.
    void OnTextureDeleted(R3Texture* pTexture);

    int32_t mCharCount = 0;
    int32_t mVertexCapacity = 0;
    int32_t mVertexCount = 0;
    std::unique_ptr<TextBatches> mpBatches;
    std::vector<TextVertex> mVertices;
    std::vector<Handle<Font>> mFonts;
    std::vector<TextDrawRecord> mMainDraws;
    std::vector<TextDrawRecord> mShadowDraws;
    std::vector<R3Texture*> mMainCharTextures;
    std::vector<R3Texture*> mShadowCharTextures;
    IDeletedCallback* mpDeletedCallback = nullptr;
    std::vector<R3Texture*> mTextures;
};

class TextMesh
{
public:
    TextMesh(float minWidth, float minHeight, float extrudeX, float extrudeY, uint32_t flags)
        : mMinWidth(minWidth), mMinHeight(minHeight), mExtrudeX(extrudeX), mExtrudeY(extrudeY), mTextFlags(flags)
    {
    }
    ~TextMesh();
    TextMesh(const TextMesh&) = delete;
    TextMesh& operator=(const TextMesh&) = delete;

    void AddGeometry(TextGeometry* pGeometry) { mGeometries.push_back(pGeometry); }
    // The background panel and the final extents.
    void Finish(float minX, float maxX, float minY, float maxY);
    // Revealed characters per batch: r = endChar - firstChar spread over the batches in order.
    std::vector<int32_t> SplitRevealed(int32_t firstChar, int32_t endChar) const;

    float mMinWidth, mMinHeight, mExtrudeX, mExtrudeY;
    uint32_t mTextFlags;
    bool mbHasBackground = false;
    Vector2 mBackground[12];
    std::vector<TextGeometry*> mGeometries;
    Vector2 mExtentsMin;
    Vector2 mExtentsMax;
};

// The 14 triangles of the background panel over its 12 vertices.
extern const uint16_t kTextBackgroundIndices[42];
