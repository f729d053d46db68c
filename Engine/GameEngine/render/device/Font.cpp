/*
 * Implements the font resource and the array that owns its page textures. Loading a font runs the
 * generic member pass, which fills the pages through the array's own serializer, and then marks
 * them as font textures. For drawing, GetGlyph turns a character code into a record whose
 * mTexturePage goes to GetPage. Code that changes the page vector must call SyncCounts afterwards,
 * because the described counts are copies.
 */
#include "render/device/Font.h"

#include <algorithm>

#include "core/Thread.h"
#include "meta/MetaOperations.h"
#include "render/device/RenderThread.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"

void R3TexturePageArray::Clear()
{
    for (R3Texture* page : mPages)
        delete page;
    // clear keeps the vector's capacity, so mCapacity can stay above 0 while mSize is 0.
    mPages.clear();
    SyncCounts();
}

R3Texture* R3TexturePageArray::Add()
{
    // Growing the vector moves pointers, not textures, so pages handed out earlier stay valid.
    mPages.push_back(new R3Texture());
    SyncCounts();
    return mPages.back();
}

MetaClassDescription* R3TexturePageArray::GetElementMetaClassDescription()
{
    return GetMetaClassDescription<R3Texture>();
}

String R3TexturePageArray::GetElementName(int32_t index)
{
    return ContainerIndexName(index);
}

void* R3TexturePageArray::GetElement(int32_t index)
{
    return index >= 0 && index < GetSize() ? mPages[static_cast<size_t>(index)] : nullptr;
}

// Reserves room only: with 3 pages and a delta of 5 there is space for 8, yet the size stays 3
// until elements are added. A negative delta removes nothing.
bool R3TexturePageArray::Resize(int32_t delta)
{
    if (delta > 0)
        mPages.reserve(mPages.size() + static_cast<size_t>(delta));
    SyncCounts();
    return true;
}

void R3TexturePageArray::RemoveElement(int32_t index)
{
    if (index < 0 || index >= GetSize())
        return;
    delete mPages[static_cast<size_t>(index)];
    // Later pages move down one index, while glyph records keep the page numbers they hold.
    mPages.erase(mPages.begin() + index);
    SyncCounts();
}

void R3TexturePageArray::AddElement(int32_t index, const void*, const void*, MetaClassDescription*)
{
    // An index outside the array appends: with 3 pages, both -1 and 7 become 3.
    const int32_t at = index < 0 || index > GetSize() ? GetSize() : index;
    mPages.insert(mPages.begin() + at, new R3Texture());
    SyncCounts();
}

void R3TexturePageArray::SetElement(int32_t index, const void*, const void*, MetaClassDescription*)
{
    if (index < 0 || index >= GetSize())
        return;
    // Pointers to the old page die here. The number of pages is unchanged, so the counts need no
    // sync.
    delete mPages[static_cast<size_t>(index)];
    mPages[static_cast<size_t>(index)] = new R3Texture();
}

int32_t R3TexturePageArray::MetaOperation_StateCrc(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto& self = *static_cast<R3TexturePageArray*>(pObj);
    MetaStateCrcInfo* pInfo = static_cast<MetaStateCrcInfo*>(pUserData);
    MetaClassDescription* pPageDesc = GetMetaClassDescription<R3Texture>();
    // A failing page does not stop the loop; the remaining pages still enter the checksum and the
    // failure is reported at the end.
    bool ok = true;
    for (R3Texture* page : self.mPages)
    {
        const int32_t r = Meta::PerformOperation(page, pPageDesc, nullptr, eMetaOpStateCrc, &Meta::MetaOperation_StateCrc,
                                                 pUserData);
        // As an engine array: each element counts one, so lengths differ even where pages hash alike.
        pInfo->mCrc += 1;
        ok = ok && r == eMetaOp_Succeed;
    }
    return ok ? eMetaOp_Succeed : eMetaOp_Fail;
}

int32_t R3TexturePageArray::MetaOperation_Equals(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto& self = *static_cast<R3TexturePageArray*>(pObj);
    MetaEqualsInfo* pInfo = static_cast<MetaEqualsInfo*>(pUserData);
    const auto* other = static_cast<const R3TexturePageArray*>(pInfo->mpOther);
    // Set first so that each early return below reports a difference. The return value only says
    // that the comparison ran; the answer is in mbEqual.
    pInfo->mbEqual = false;
    if (!other || other->mPages.size() != self.mPages.size())
        return eMetaOp_Succeed;
    MetaClassDescription* pPageDesc = GetMetaClassDescription<R3Texture>();
    for (size_t i = 0; i < self.mPages.size(); ++i)
    {
        // Each page gets its own result record, which keeps the array's mpOther and mbEqual
        // untouched during the loop.
        MetaEqualsInfo element;
        element.mpOther = other->mPages[i];
        Meta::PerformOperation(self.mPages[i], pPageDesc, nullptr, eMetaOpEquals, &Meta::MetaOperation_Equals, &element);
        if (!element.mbEqual)
            return eMetaOp_Succeed;
    }
    pInfo->mbEqual = true;
    return eMetaOp_Succeed;
}

int32_t R3TexturePageArray::MetaOperation_Operation54(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                      void* pUserData)
{
    auto& self = *static_cast<R3TexturePageArray*>(pObj);
    MetaClassDescription* pPageDesc = GetMetaClassDescription<R3Texture>();
    for (R3Texture* page : self.mPages)
        Meta::PerformOperation(page, pPageDesc, nullptr, eMetaOp54, Meta::MetaOperation_Unknown54, pUserData);
    return eMetaOp_Succeed;
}

int32_t R3TexturePageArray::MetaOperation_Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto& self = *static_cast<R3TexturePageArray*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    MetaClassDescription* pPageDesc = GetMetaClassDescription<R3Texture>();
    // The count goes ahead of the array object, and reading overwrites this local with the stored
    // value. mSize and mCapacity are not streamed; SyncCounts rebuilds them as pages are added.
    int32_t count = self.GetSize();
    stream.SerializeInt(&count);
    stream.BeginObject("DCArray", 0);
    stream.SetObjectAsArrayType();
    int32_t result = eMetaOp_Succeed;
    if (stream.IsRead())
    {
        // A page takes far more than one byte (an entry of a document), so what is left bounds
        // the count.
        if (!MetaStreamCountFits(stream, count))
            result = eMetaOp_Fail;
        for (int32_t i = 0; i < count && result == eMetaOp_Succeed; ++i)
        {
            // The page joins the array before its data is read, so one that fails halfway is still
            // owned and gets deleted by Clear.
            R3Texture* page = self.Add();
            const int32_t id = stream.BeginAnonObject(0);
            result = Meta::PerformSerialize(page, pPageDesc, nullptr, stream);
            // Closed even when the page failed, so that begin and end calls stay paired; the same
            // holds for the array object below.
            stream.EndAnonObject(id);
        }
    }
    else
    {
        for (R3Texture* page : self.mPages)
        {
            const int32_t id = stream.BeginAnonObject(0);
            result = Meta::PerformSerialize(page, pPageDesc, nullptr, stream);
            stream.EndAnonObject(id);
            if (result != eMetaOp_Succeed)
                break;
        }
    }
    stream.EndObject("DCArray");
    return result;
}

int32_t R3TexturePageArray::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*,
                                                          void* pUserData)
{
    auto& self = *static_cast<R3TexturePageArray*>(pObj);
    MetaClassDescription* pPageDesc = GetMetaClassDescription<R3Texture>();
    // Results of single pages are not collected; the operation reports success regardless.
    for (R3Texture* page : self.mPages)
        Meta::PerformSerializeFinish(page, pPageDesc, nullptr, pUserData);
    return eMetaOp_Succeed;
}

Font::~Font()
{
    // The render thread may still be working with the pages, so its queue is flushed before they
    // are deleted. On the render thread itself the flush is skipped, as it would be waiting for
    // itself.
    if (RenderThread::Exists() && RenderThread::IsThreaded() &&
        ThreadContext::GetCurrentId() != eThreadContext_RenderThread)
        RenderThread::Flush();
    // The array's own destructor clears again afterwards and finds no pages left.
    mTexturePages.Clear();
}

void Font::OnReleaseRequested()
{
    // Pages are only marked here; they are deleted when the font is destroyed.
    for (R3Texture* page : mTexturePages.mPages)
        page->MarkReleased();
}

const Font::GlyphInfo* Font::GetGlyph(uint32_t code) const
{
    auto found = mGlyphInfo.find(code);
    // A rectangle with left and right both 0.25 has no width, so the lookup falls through to glyph
    // 0. The returned pointer refers to a record inside the map and is good only while that record
    // stays there.
    if (found != mGlyphInfo.end() && found->second.mGlyph.right - found->second.mGlyph.left != 0.0f)
        return &found->second;
    // Glyph 0 is returned without the width test, so callers can still receive an empty rectangle.
    found = mGlyphInfo.find(0u);
    return found != mGlyphInfo.end() ? &found->second : nullptr;
}

R3Texture* Font::GetPage(int32_t page) const
{
    // Page numbers come from loaded glyph records and are not checked against the page count on
    // load, so this range test is what guards the index.
    return page >= 0 && page < mTexturePages.GetSize() ? mTexturePages[page] : nullptr;
}

uint64_t Font::GetDeviceBytes() const
{
    uint64_t bytes = 0;
    // A negative size counts as 0; cast directly, -1 would become a huge unsigned value. Pages of
    // 4096, -1 and 2048 bytes give 6144.
    for (R3Texture* page : mTexturePages.mPages)
        bytes += static_cast<uint64_t>(std::max(0, page->GetByteSize()));
    return bytes;
}

int32_t Font::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember, void* pUserData)
{
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    Font& font = *static_cast<Font*>(pObj);
    // The pages exist only after the generic pass has read them, so the type is set here, and only
    // on a successful read.
    if (result == eMetaOp_Succeed && static_cast<MetaStream*>(pUserData)->IsRead())
        for (R3Texture* page : font.mTexturePages.mPages)
            page->SetResourceType(eRenderResource_FontTexture);
    return result;
}

int32_t Font::MetaOperation_Destroy(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    // pObj arrives untyped, so it is cast to Font first; the conversion to the base class then
    // yields the right address.
    R3RenderResource::Destroy(static_cast<Font*>(pObj));
    return eMetaOp_Succeed;
}

int32_t Font::MetaOperation_DeviceBytes(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    // The result is written as a uint64_t, so the caller has to pass storage of that type; null is
    // accepted and skips the sum.
    if (pUserData)
        *static_cast<uint64_t*>(pUserData) = static_cast<const Font*>(pObj)->GetDeviceBytes();
    return eMetaOp_Succeed;
}

// The font's memory: itself, a texture object per page and a glyph record per glyph.
int32_t Font::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                             void* pUserData)
{
    const Font& font = *static_cast<const Font*>(pObj);
    // Two pages and 200 glyphs give sizeof(Font) + 2 * sizeof(R3Texture) + 200 *
    // sizeof(GlyphInfo). Only the texture objects are counted here; the bytes pages report through
    // GetByteSize belong to GetDeviceBytes.
    const uint64_t bytes = sizeof(Font) + uint64_t(std::max(font.mTexturePages.GetSize(), 0)) * sizeof(R3Texture) +
                           uint64_t(font.mGlyphInfo.size()) * sizeof(GlyphInfo);
    return R3Texture::RegisterEmbeddedWithFootprint(pObj, pDesc, pMember, pUserData, bytes);
}

META_DESCRIBE(R3TexturePageArray)
{
    b.Name("DCArray<R3Texture>");
    b.Flags(TypeFlag_Container);
    b.Base<ContainerInterface>();
    b.Member("mSize", &R3TexturePageArray::mSize);
    b.Member("mCapacity", &R3TexturePageArray::mCapacity);
    // Replaces the generic member pass, since the pages sit in a vector that the description does
    // not list.
    b.Operation(eMetaOpSerialize, &R3TexturePageArray::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &R3TexturePageArray::MetaOperation_SerializeFinish);
    b.Operation(eMetaOpStateCrc, &R3TexturePageArray::MetaOperation_StateCrc);
    b.Operation(eMetaOpEquals, &R3TexturePageArray::MetaOperation_Equals);
    b.Operation(eMetaOpFromString, &ContainerInterface::MetaOperation_FromString);
    b.Operation(eMetaOpToString, &ContainerInterface::MetaOperation_ToString);
    b.Operation(eMetaOp54, &R3TexturePageArray::MetaOperation_Operation54);
}

META_DESCRIBE(Font::GlyphInfo)
{
    b.Name("Font::GlyphInfo");
    // This is the index that GetPage takes.
    b.Member("mTexturePage", &Font::GlyphInfo::mTexturePage);
    b.Member("mChannel", &Font::GlyphInfo::mChannel);
    b.Member("mGlyph", &Font::GlyphInfo::mGlyph);
    b.Member("mWidth", &Font::GlyphInfo::mWidth);
    b.Member("mHeight", &Font::GlyphInfo::mHeight);
    b.Member("mXOffset", &Font::GlyphInfo::mXOffset);
    b.Member("mYOffset", &Font::GlyphInfo::mYOffset);
    b.Member("mXAdvance", &Font::GlyphInfo::mXAdvance);
}

META_DESCRIBE(Font)
{
    b.Name("Font");
    b.Extension("font");
    b.Flags(0x200000); // a render resource: the object cache counts its device bytes
    b.Member("mName", &Font::mName);
    b.Member("mbUnicode", &Font::mbUnicode);
    b.Member("mHeight", &Font::mHeight);
    b.Member("mBase", &Font::mBase);
    b.Member("mWiiScale", &Font::mWiiScale);
    b.Member("mFontScale", &Font::mFontScale);
    b.Member("mGlyphInfo", &Font::mGlyphInfo);
    // The generic pass reaches the pages through this member; without it
    // Font::MetaOperation_Serialize would find none to mark after a load.
    b.Member("mTexturePages", &Font::mTexturePages);
    b.Member("mIsDistanceField", &Font::mIsDistanceField);
    b.Operation(eMetaOpSerialize, &Font::MetaOperation_Serialize);
    b.Operation(eMetaOp76, &Font::MetaOperation_Destroy);
    b.Operation(eMetaOp77, &Font::MetaOperation_DeviceBytes);
    b.Operation(eMetaOpRegisterEmbedded, &Font::MetaOperation_RegisterEmbedded);
}
