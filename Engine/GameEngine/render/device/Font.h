#pragma once
// The bitmap font resource ("font"): glyph records by character code and the page textures the
// glyph rectangles point into. The pages are whole textures embedded in the font; they stream
// like any texture.
#include <cstdint>
#include <vector>

#include "core/String.h"
#include "meta/ContainerInterface.h"
#include "meta/Map.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderResourceTypes.h"

// The font's page textures, written in the form of an engine array of textures. The pages are
// held by pointer (a texture cannot move once the device knows it); mSize and mCapacity mirror the
// array so the description shows what an engine array shows.
struct R3TexturePageArray : public ContainerInterface
{
    R3TexturePageArray() = default;
    R3TexturePageArray(const R3TexturePageArray&) = delete;
    R3TexturePageArray& operator=(const R3TexturePageArray&) = delete;
    ~R3TexturePageArray() override { Clear(); }

    // ContainerInterface
    MetaClassDescription* GetElementMetaClassDescription() override;
    int32_t GetSize() override { return static_cast<int32_t>(mPages.size()); }
    String GetElementName(int32_t index) override;
    void* GetElement(int32_t index) override;
    bool Resize(int32_t delta) override;
    void Clear() override;
    void RemoveElement(int32_t index) override;
    // A texture is not copied: an added or set element is a new empty texture.
    void AddElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) override;
    void SetElement(int32_t index, const void* pKey, const void* pValue, MetaClassDescription* pValueDesc) override;

    int32_t GetSize() const { return static_cast<int32_t>(mPages.size()); }
    R3Texture* operator[](int32_t i) const { return mPages[static_cast<size_t>(i)]; }
    R3Texture* Add();

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);

    std::vector<R3Texture*> mPages;
    int32_t mSize = 0;
    int32_t mCapacity = 0;

private:
    void SyncCounts()
    {
        mSize = static_cast<int32_t>(mPages.size());
        mCapacity = static_cast<int32_t>(mPages.capacity());
    }
};
META_DESCRIBED(R3TexturePageArray);

class Font : public R3RenderResource
{
public:
    struct GlyphInfo
    {
        int32_t mTexturePage = 0;
        int32_t mChannel = 0;
        TRect<float> mGlyph;
        float mWidth = -1.0f;
        float mHeight = -1.0f;
        float mXOffset = 0.0f;
        float mYOffset = 0.0f;
        float mXAdvance = -1.0f;
    };

    Font() = default;
    ~Font() override;
    void OnReleaseRequested() override;

    // The glyph of the code; a missing one or one of zero width gives glyph 0; none: null.
    const GlyphInfo* GetGlyph(uint32_t code) const;
    // The page of a glyph; null when the glyph names a page the font does not have.
    R3Texture* GetPage(int32_t page) const;
    uint64_t GetDeviceBytes() const;

    static int32_t MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_Destroy(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_DeviceBytes(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData);
    static int32_t MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData);

    String mName;
    bool mbUnicode = false;
    float mHeight = 0.0f;
    float mBase = 0.0f;
    float mWiiScale = 0.5f;
    float mFontScale = 1.0f;
    bool mIsDistanceField = false;
    Map<unsigned int, GlyphInfo> mGlyphInfo;
    R3TexturePageArray mTexturePages;
};
META_DESCRIBED(Font::GlyphInfo);
