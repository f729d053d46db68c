// The "d3dtx" description and the texture's own part of the file: after the described members,
// a stream header, the region headers, the auxiliary records and the pixel data of every
// surface, smallest mip first, in the asynchronous section.
#include <algorithm>
#include <cstring>

#include "meta/EnumWrapper.inl"
#include "meta/ValueTypes.h"
#include "render/device/R3Texture.h"
#include "resources/HandleObjectInfo.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStreamCounts.h"

namespace
{
// Value tables like this one pair a name with the number an int member really holds, and the
// describe blocks at the end of the file attach them to their members. The number is the data and
// the name only labels it, so renumbering a row changes what existing files mean. ePlatform_PC, 2,
// is the value a new EnumPlatformType starts with.
constexpr MetaEnumValue kPlatformValues[] = {
    {"ePlatform_None", 0},  {"ePlatform_All", 1},     {"ePlatform_PC", 2},    {"ePlatform_Wii", 3},
    {"ePlatform_Xbox", 4},  {"ePlatform_PS3", 5},     {"ePlatform_Mac", 6},   {"ePlatform_iPhone", 7},
    {"ePlatform_Android", 8}, {"ePlatform_Vita", 9},  {"ePlatform_Linux", 10}, {"ePlatform_PS4", 11},
    {"ePlatform_XBOne", 12}, {"ePlatform_WiiU", 13},  {"ePlatform_Count", 14},
};

// The value names of the texture's enumerated int members, in the order they are listed.
constexpr MetaEnumValue kSurfaceFormatValues[] = {
    {"eSurface_Unknown", -1},    {"eSurface_ARGB8", 0},       {"eSurface_ARGB16", 1},      {"eSurface_RGB565", 2},
    {"eSurface_ARGB1555", 3},    {"eSurface_ARGB4", 4},       {"eSurface_ARGB2101010", 5}, {"eSurface_R16", 6},
    {"eSurface_RG16", 7},        {"eSurface_RGBA16", 8},      {"eSurface_A8", 16},         {"eSurface_L8", 17},
    {"eSurface_AL8", 18},        {"eSurface_L16", 19},        {"eSurface_R16F", 32},       {"eSurface_RG16F", 33},
    {"eSurface_RGBA16F", 34},    {"eSurface_R32F", 35},       {"eSurface_RG32F", 36},      {"eSurface_RGBA32F", 37},
    {"eSurface_DepthPCF16", 48}, {"eSurface_DepthPCF24", 49}, {"eSurface_Depth16", 50},    {"eSurface_Depth24", 51},
    {"eSurface_DepthStencil32", 52}, {"eSurface_DXT1", 64},   {"eSurface_DXT3", 65},       {"eSurface_DXT5", 66},
    {"eSurface_DXT5A", 67},      {"eSurface_DXN", 68},        {"eSurface_CTX1", 69},       {"eSurface_BC6", 70},
    {"eSurface_BC7", 71},        {"eSurface_PVRTC2", 80},     {"eSurface_PVRTC4", 81},     {"eSurface_PVRTC2a", 82},
    {"eSurface_PVRTC4a", 83},
};
// -1 stands for unknown here and in the gamma, alpha mode and color mode tables, so 0 remains a
// real choice: a 2D layout, linear gamma, no alpha, full color.
constexpr MetaEnumValue kTextureLayoutValues[] = {
    {"eTextureLayout_Unknown", -1}, {"eTextureLayout_2D", 0}, {"eTextureLayout_Cube", 1}};
constexpr MetaEnumValue kSurfaceGammaValues[] = {
    {"eSurfaceGamma_Unknown", -1}, {"eSurfaceGamma_Linear", 0}, {"eSurfaceGamma_sRGB", 1}};
constexpr MetaEnumValue kResourceUsageValues[] = {
    {"eResourceUsage_Static", 0}, {"eResourceUsage_Dynamic", 1}, {"eResourceUsage_System", 2}};
// The numbers have gaps: 4, 5, 20 and 21 carry no name. R3TextureType in the header repeats the
// few values that code tests for, such as eTxEnvMap at 12 and eTxStandard at 15, so a change to
// one of those has to be made in both places.
constexpr MetaEnumValue kTextureTypeValues[] = {
    {"eTxUnknown", 0},
    {"eTxLightmap_V0", 1},
    {"eTxBumpmap", 2},
    {"eTxNormalMap", 3},
    {"eTxSubsurfaceScatteringMap_V0", 6},
    {"eTxSubsurfaceScatteringMap", 7},
    {"eTxDetailMap", 8},
    {"eTxStaticShadowMap", 9},
    {"eTxLightmapHDR", 10},
    {"eTxSDFDetailMap", 11},
    {"eTxEnvMap", 12},
    {"eTxSpecularColor", 13},
    {"eTxToonLookup", 14},
    {"eTxStandard", 15},
    {"eTxOutlineDiscontinuity", 16},
    {"eTxLightmapHDRScaled", 17},
    {"eTxEmissiveMap", 18},
    {"eTxParticleProperties", 19},
    {"eTxNormalGlossMap", 22},
    {"eTxLookup", 23},
    {"eTxAmbientOcclusion", 24},
    {"eTxPrefilteredEnvCubeMap", 25},
    {"eTxBrushLookupMap", 26},
};
// mAlphaMode and mColorMode both start at -1, so a texture that was never classified reads as
// unknown rather than as having no alpha or full color.
constexpr MetaEnumValue kAlphaModeValues[] = {
    {"eTxAlphaUnkown", -1}, {"eTxNoAlpha", 0}, {"eTxAlphaTest", 1}, {"eTxAlphaBlend", 2}};
constexpr MetaEnumValue kColorModeValues[] = {{"eTxColorUnknown", -1},
                                              {"eTxColorFull", 0},
                                              {"eTxColorBlack", 1},
                                              {"eTxColorGrayscale", 2},
                                              {"eTxColorGrayscaleAlpha", 3}};

// N is deduced from the array, so a row added to a table is counted without a second number to
// keep in step.
template <size_t N>
MetaEnumValues Values(const MetaEnumValue (&values)[N])
{
    return MetaEnumValues{values, N};
}

// One function serves both directions, since SerializeInt reads or writes according to the stream.
// The five ints take 4 bytes each, which is the 20 bytes per header that ReadTexture uses to bound
// the region count; a field added here must raise that number too.
void SerializeRegionHeader(MetaStream& stream, R3Texture::RegionStreamHeader& h)
{
    stream.SerializeInt(&h.mFaceIndex);
    stream.SerializeInt(&h.mMipIndex);
    stream.SerializeInt(&h.mMipCount);
    stream.SerializeInt(&h.mDataSize);
    stream.SerializeInt(&h.mPitch);
}

// The same three ints pass through here once when reading and twice when writing: first as zeros
// to hold the place, then with the final totals. Both passes must cover the same bytes, or the
// second would run into the region headers that follow.
void SerializeStreamHeader(MetaStream& stream, R3Texture::StreamHeader& h)
{
    stream.SerializeInt(&h.mRegionCount);
    stream.SerializeInt(&h.mAuxDataCount);
    stream.SerializeInt(&h.mTotalDataSize);
}

// Reads what follows the described members, in the order WriteTexture lays it out: stream header,
// region headers, auxiliary records, then the pixel data in the asynchronous section. No pixel
// reaches the device here; the texture only keeps a stream over its data for the later region
// reads. Any count or size that does not hold up ends the read with eMetaOp_Fail.
int32_t ReadTexture(R3Texture& t, MetaStream& stream)
{
    R3Texture::StreamHeader header;
    SerializeStreamHeader(stream, header);
    // The time by which the load wants its data: the streaming reads are scheduled against it.
    t.mLoadPriorityTime = stream.mReadTime;
    // This depends on mType, which is already filled in because the described members are read
    // before this function is called.
    t.SetResourceType(R3Texture::ResourceTypeForTextureType(t.mType));
    // Counts come from the file: each header takes 20 bytes (entries of a document), so what is
    // left bounds them.
    if (header.mRegionCount < 0 || header.mAuxDataCount < 0 || header.mTotalDataSize < 0 ||
        !MetaStreamCountFits(stream, header.mRegionCount, 20))
        return eMetaOp_Fail;
    // Assigning replaces any headers from an earlier read and gives every entry its defaults
    // before the loop fills it. The count was checked first, so a false one cannot force a huge
    // allocation.
    t.mRegionHeaders.assign(static_cast<size_t>(header.mRegionCount), R3Texture::RegionStreamHeader());
    for (R3Texture::RegionStreamHeader& h : t.mRegionHeaders)
    {
        SerializeRegionHeader(stream, h);
        // A stored count of 0 is taken as one level, so the header check and the later region
        // reads work with at least one level per region.
        if (h.mMipCount == 0)
            h.mMipCount = 1;
    }
    // The block exists only when there are records. WriteTexture leaves it out in the same case,
    // so the two conditions have to stay alike or everything after it is read from the wrong
    // position.
    if (header.mAuxDataCount > 0)
    {
        // Each entry takes at least its symbol and its size (12 bytes, entries of a document): a
        // count what is left cannot hold would loop on reads past the end.
        if (!MetaStreamCountFits(stream, header.mAuxDataCount, 12))
            return eMetaOp_Fail;
        stream.BeginBlock();
        for (int32_t i = 0; i < header.mAuxDataCount; ++i)
        {
            R3Texture::AuxiliaryData aux;
            stream.SerializeSymbol(&aux.mType);
            // The byte buffer is a member of a blocked type: its count and bytes sit in a block.
            stream.BeginBlock();
            int32_t size = 0;
            stream.SerializeInt(&size);
            // The sign is tested before the cast: -1 turned into an unsigned 64-bit value would be
            // 18446744073709551615. Checking against what the stream has left also comes before
            // the resize, so the buffer never grows beyond the data that can fill it.
            if (size < 0 || !MetaStreamBytesFit(stream, static_cast<uint64_t>(size)))
            {
                // Two blocks are open at this point, the record's buffer and the whole list, and
                // both are closed before leaving so that the stream's nesting stays balanced.
                stream.EndBlock();
                stream.EndBlock();
                return eMetaOp_Fail;
            }
            aux.mData.resize(static_cast<size_t>(size));
            if (size > 0)
                stream.SerializeBytes(aux.mData.data(), static_cast<uint32_t>(size));
            stream.EndBlock();
            t.mAuxData.push_back(std::move(aux));
        }
        stream.EndBlock();
    }
    // The headers drive locks and copies later: each must name whole levels of one face of
    // this texture, with a pitch that holds a row and a size of pitch times rows, inside the
    // region data.
    if (!t.CheckRegionHeaders())
        return eMetaOp_Fail;
    // Summed in 64 bits, since a few large 32-bit sizes would overflow an int. The regions may add
    // up to less than mTotalDataSize but not to more: regions of 64 and 16 bytes need a total of
    // at least 80.
    int64_t total = 0;
    for (const R3Texture::RegionStreamHeader& h : t.mRegionHeaders)
        total += h.mDataSize;
    if (total > header.mTotalDataSize)
        return eMetaOp_Fail;
    // The result tells whether this call changed the section. Only then is it ended here, on the
    // failure path as well as on the normal one, so a section the caller had already opened stays
    // open.
    const bool switched = stream.BeginAsyncSection();
    t.mRegionDataOffset = 0;
    if (header.mTotalDataSize > 0)
    {
        Ptr<DataStream> data = stream.ReadDataStream(static_cast<uint64_t>(header.mTotalDataSize));
        DataStreamInfo dataInfo;
        if (data)
            data->GetInfo(dataInfo, ~0u);
        // A stream shorter than the regions need is dropped, because a later region read would run
        // past its end. The held flag is set right after from the same pointer, so the two agree
        // from the start.
        t.mpRegionData = data && dataInfo.mSize >= static_cast<uint64_t>(total) ? data : Ptr<DataStream>();
        t.mbRegionDataHeld = static_cast<bool>(t.mpRegionData);
        // Missing data is an error only if some region needs bytes. With a total of 0 the texture
        // loads without region data.
        if (!t.mpRegionData && total > 0)
        {
            if (switched)
                stream.EndAsyncSection();
            return eMetaOp_Fail;
        }
    }
    if (switched)
        stream.EndAsyncSection();
    return eMetaOp_Succeed;
}

// The header totals are known only after every surface has been locked, so the headers are written
// twice: blank ones first to reserve their space, then the real ones over them once the pixels are
// out. Every level and face must be readable; the caller brings all surfaces in beforehand.
int32_t WriteTexture(R3Texture& t, MetaStream& stream)
{
    const uint64_t start = stream.GetPos();
    const uint32_t faces = t.GetFaceCount();
    // One header per level and face, so a cube texture with 3 levels gets 18. The number is fixed
    // before anything is written because it decides how much space the first pass reserves.
    std::vector<R3Texture::RegionStreamHeader> headers(static_cast<size_t>(t.mNumMipLevels) * faces);
    R3Texture::StreamHeader header;
    SerializeStreamHeader(stream, header);
    for (R3Texture::RegionStreamHeader& h : headers)
        SerializeRegionHeader(stream, h);
    // The records come after the blank headers, so their count is set only in the copy of the
    // stream header that is written at the end.
    if (!t.mAuxData.empty())
    {
        stream.BeginBlock();
        for (R3Texture::AuxiliaryData& aux : t.mAuxData)
        {
            stream.SerializeSymbol(&aux.mType);
            stream.BeginBlock();
            int32_t size = static_cast<int32_t>(aux.mData.size());
            stream.SerializeInt(&size);
            if (size > 0)
                stream.SerializeBytes(aux.mData.data(), static_cast<uint32_t>(size));
            stream.EndBlock();
        }
        stream.EndBlock();
        header.mAuxDataCount = static_cast<int32_t>(t.mAuxData.size());
    }
    const bool switched = stream.BeginAsyncSection();
    std::vector<R3Texture::RegionStreamHeader> written;
    // Going from the last level down to 0 puts the smallest mips first in the data, which lets a
    // streamed texture show something after a short read. The headers are collected in `written`
    // in this same order, because a region's place in the data follows from the regions before it.
    for (int32_t mip = static_cast<int32_t>(t.mNumMipLevels) - 1; mip >= 0; --mip)
        for (uint32_t face = 0; face < faces; ++face)
        {
            R3Texture::LockRequest request;
            request.mMip = mip;
            request.mFace = static_cast<int32_t>(face);
            request.mbRead = true;
            R3Texture::LockedRegion region;
            if (!t.Lock(region, request))
            {
                // A surface that cannot be read would leave its header counted and its data
                // missing: the texture is not written.
                if (switched)
                    stream.EndAsyncSection();
                return eMetaOp_Fail;
            }
            // This array is indexed by level and then face, not by the order of writing: level 2,
            // face 3 of a cube is entry 2 * 6 + 3 = 15.
            R3Texture::RegionStreamHeader& h = headers[static_cast<size_t>(mip) * faces + face];
            h.mFaceIndex = static_cast<int32_t>(face);
            h.mMipIndex = mip;
            h.mMipCount = 1;
            // Bits are rounded up to whole bytes, and the product is taken in 64 bits. The pitch
            // is then rounded up to a multiple of 4: a row of 5 blocks at 8 bits is 5 bytes, gets
            // a pitch of 8, and 4 such rows make a data size of 32.
            const int32_t rowBytes = static_cast<int32_t>((static_cast<int64_t>(region.mBitsPerBlock) * region.mWidthInBlocks + 7) / 8);
            h.mPitch = (rowBytes + 3) / 4 * 4;
            h.mDataSize = h.mPitch * region.mRows;
            ++header.mRegionCount;
            header.mTotalDataSize += h.mDataSize;
            // The device often pads its rows differently from the file. If the two pitches agree
            // the surface goes out in one piece; otherwise each row is written on its own,
            // stepping by the device's pitch and padding with zeros up to the file's.
            if (region.mPitch == h.mPitch)
                stream.WriteData(region.mpData, static_cast<uint32_t>(h.mDataSize));
            else
            {
                // Four bytes are enough, as rounding up to a multiple of 4 adds at most 3.
                static const uint8_t kZeros[4] = {};
                for (int32_t r = 0; r < region.mRows; ++r)
                {
                    stream.WriteData(region.mpData + static_cast<size_t>(r) * static_cast<size_t>(region.mPitch),
                                     static_cast<uint32_t>(rowBytes));
                    stream.WriteData(kZeros, static_cast<uint32_t>(h.mPitch - rowBytes));
                }
            }
            t.Unlock(region);
            written.push_back(h);
        }
    if (switched)
        stream.EndAsyncSection();
    // The end is noted after the asynchronous section is closed, so both positions belong to the
    // section that holds the headers. Going back to it afterwards lets whatever is written next
    // follow the texture instead of overwriting it.
    const uint64_t end = stream.GetPos();
    stream.SetPos(start);
    SerializeStreamHeader(stream, header);
    written.resize(headers.size());
    for (R3Texture::RegionStreamHeader& h : written)
        SerializeRegionHeader(stream, h);
    stream.SetPos(end);
    return eMetaOp_Succeed;
}
} // namespace

// Wraps the default serialization: the described members go first, then the texture's own part.
// Writing needs preparation before the members go out, because mVersion is one of them.
int32_t R3Texture::MetaOperation_Serialize(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                           void* pUserData)
{
    R3Texture& t = *static_cast<R3Texture*>(pObj);
    MetaStream& stream = *static_cast<MetaStream*>(pUserData);
    if (stream.IsWrite())
    {
        // Pixels may still be waiting in the region data, and WriteTexture can only copy from
        // surfaces it can lock, so everything is loaded first.
        t.LoadAllSurfacesNow();
        t.mVersion = 5;
        // WriteTexture walks mNumMipLevels levels, so a device texture with fewer is refused
        // before a single byte is written. With 10 described levels and 7 allocated, the result is
        // eMetaOp_Invalid.
        if (t.mNumMipLevelsAllocated < t.mNumMipLevels)
            return eMetaOp_Invalid;
    }
    const int32_t result = Meta::MetaOperation_Serialize(pObj, pDesc, pMember, pUserData);
    if (result != eMetaOp_Succeed)
        return result;
    if (stream.IsRead())
        return ReadTexture(t, stream);
    return WriteTexture(t, stream);
}

// Once the object is complete, a texture that still has pixels to stream records a use of kind 1
// for its full number of levels, so loading starts without waiting for something to draw it. A
// version of 0, the value before any read or write, skips this. The default operation's result is
// returned either way.
int32_t R3Texture::MetaOperation_SerializeFinish(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                 void* pUserData)
{
    const int32_t result = Meta::MetaOperation_SerializeFinish(pObj, pDesc, pMember, pUserData);
    R3Texture& t = *static_cast<R3Texture*>(pObj);
    if (t.mVersion != 0 && t.HasStreamData() && !t.IsFullyLoaded())
        RecordUse(&t, 1, static_cast<float>(t.mNumMipLevels));
    return result;
}

// For callers that cannot wait for streaming: every surface is brought in before this returns
// success.
int32_t R3Texture::MetaOperation_LoadDependentResources(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    static_cast<R3Texture*>(pObj)->LoadAllSurfacesNow();
    return eMetaOp_Succeed;
}

// The user data is the new name as a String. Without it the old name stays, and the operation
// still succeeds.
int32_t R3Texture::MetaOperation_SetName(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        static_cast<R3Texture*>(pObj)->mName = *static_cast<const String*>(pUserData);
    return eMetaOp_Succeed;
}

// Destruction goes through the render resource's own Destroy instead of a plain delete here.
int32_t R3Texture::MetaOperation_Destroy(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    R3RenderResource::Destroy(static_cast<R3Texture*>(pObj));
    return eMetaOp_Succeed;
}

// The size is signed and the result is not, so a negative size is reported as 0; cast directly, -1
// would become an enormous byte count.
int32_t R3Texture::MetaOperation_DeviceBytes(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<uint64_t*>(pUserData) = static_cast<uint64_t>(std::max(0, static_cast<R3Texture*>(pObj)->GetByteSize()));
    return eMetaOp_Succeed;
}

// Gives -1 for every texture, whatever its state; the object itself is not looked at.
int32_t R3Texture::MetaOperation_Op11(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    if (pUserData)
        *static_cast<float*>(pUserData) = -1.0f;
    return eMetaOp_Succeed;
}

// Succeeds without touching the object or the user data.
int32_t R3Texture::MetaOperation_Op3(void*, MetaClassDescription*, MetaMemberDescription*, void*)
{
    return eMetaOp_Succeed;
}

// The default registration has to run first, as it fills in the record whose size is replaced
// here. If it fails, the record is left alone and the failure is passed on.
int32_t R3Texture::RegisterEmbeddedWithFootprint(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                 void* pUserData, uint64_t bytes)
{
    const int32_t result = Meta::MetaOperation_RegisterEmbedded(pObj, pDesc, pMember, pUserData);
    if (result == eMetaOp_Succeed && pUserData)
    {
        // The object's memory replaces the file's size: the pixels the file held are counted
        // as device bytes (operation 77) once they are up.
        static_cast<HandleObjectInfo*>(pUserData)->SetSizeBytes(static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFFFu)));
    }
    return result;
}

// sizeof counts the object alone, not what its vectors and strings hold on the heap.
int32_t R3Texture::MetaOperation_RegisterEmbedded(void* pObj, MetaClassDescription* pDesc, MetaMemberDescription* pMember,
                                                  void* pUserData)
{
    return RegisterEmbeddedWithFootprint(pObj, pDesc, pMember, pUserData, sizeof(R3Texture));
}

META_DESCRIBE(R3SamplerStateBlock)
{
    b.Name("R3SamplerStateBlock");
    b.Member("mData", &R3SamplerStateBlock::mData);
}

// Uses the shared enum wrapper description, so the platform is a described type of its own, unlike
// the plain int members of R3Texture that get their names through AddEnumValues.
META_DESCRIBE(EnumPlatformType)
{
    DescribeEnumWrapper(b, "EnumPlatformType", MetaEnumValues{kPlatformValues, std::size(kPlatformValues)});
}

META_DESCRIBE(R3ToonGradientRegion)
{
    b.Name("R3ToonGradientRegion");
    b.Member("mColor", &R3ToonGradientRegion::mColor);
    b.Member("mSize", &R3ToonGradientRegion::mSize);
    b.Member("mGradientSize", &R3ToonGradientRegion::mGradientSize);
}

META_DESCRIBE(TRect<float>)
{
    b.Name("TRect<float>");
    b.Flags(TypeFlag_NoBlock);
    b.Member("left", &TRect<float>::left);
    b.Member("right", &TRect<float>::right);
    b.Member("top", &TRect<float>::top);
    b.Member("bottom", &TRect<float>::bottom);
}

// Ties the members and operations above to the "d3dtx" extension. The member names are part of the
// description, so they should change only together with the data that relies on them.
META_DESCRIBE(R3Texture)
{
    b.Name("R3Texture");
    b.Extension("d3dtx");
    b.Flags(0x200000); // a render resource: the object cache counts its device bytes
    b.Member("mVersion", &R3Texture::mVersion);
    b.Member("mSamplerState", &R3Texture::mSamplerState);
    b.Member("mPlatform", &R3Texture::mPlatform);
    b.Member("mName", &R3Texture::mName);
    b.Member("mImportName", &R3Texture::mImportName);
    b.Member("mImportScale", &R3Texture::mImportScale);
    b.Member("mImportSpecularPower", &R3Texture::mImportSpecularPower);
    b.Member("mToolProps", &R3Texture::mToolProps);
    b.Member("mNumMipLevels", &R3Texture::mNumMipLevels);
    b.Member("mWidth", &R3Texture::mWidth);
    b.Member("mHeight", &R3Texture::mHeight);
    AddEnumValues(b.Member("mSurfaceFormat", &R3Texture::mSurfaceFormat, MemberFlag_EnumInt), Values(kSurfaceFormatValues));
    AddEnumValues(b.Member("mTextureLayout", &R3Texture::mTextureLayout, MemberFlag_EnumInt), Values(kTextureLayoutValues));
    AddEnumValues(b.Member("mSurfaceGamma", &R3Texture::mSurfaceGamma, MemberFlag_EnumInt), Values(kSurfaceGammaValues));
    AddEnumValues(b.Member("mResourceUsage", &R3Texture::mResourceUsage, MemberFlag_EnumInt), Values(kResourceUsageValues));
    AddEnumValues(b.Member("mType", &R3Texture::mType, MemberFlag_EnumInt), Values(kTextureTypeValues));
    b.Member("mNormalMapFormat", &R3Texture::mNormalMapFormat);
    b.Member("mSpecularGlossExponent", &R3Texture::mSpecularGlossExponent);
    b.Member("mHDRLightmapScale", &R3Texture::mHDRLightmapScale);
    b.Member("mToonGradientCutoff", &R3Texture::mToonGradientCutoff);
    AddEnumValues(b.Member("mAlphaMode", &R3Texture::mAlphaMode, MemberFlag_EnumInt), Values(kAlphaModeValues));
    AddEnumValues(b.Member("mColorMode", &R3Texture::mColorMode, MemberFlag_EnumInt), Values(kColorModeValues));
    b.Member("mUVOffset", &R3Texture::mUVOffset);
    b.Member("mUVScale", &R3Texture::mUVScale);
    // These four counters describe what this run has allocated and loaded, not the texture itself,
    // so they are visible as members but kept out of the file. A texture just read starts them
    // from its own defaults.
    b.Member("mNumMipLevelsAllocated", &R3Texture::mNumMipLevelsAllocated, MemberFlag_NotSerialized);
    b.Member("mNumSurfacesRequested", &R3Texture::mNumSurfacesRequested, MemberFlag_NotSerialized);
    b.Member("mNumSurfacesRequired", &R3Texture::mNumSurfacesRequired, MemberFlag_NotSerialized);
    b.Member("mNumSurfacesLoaded", &R3Texture::mNumSurfacesLoaded, MemberFlag_NotSerialized);
    b.Member("mToonRegions", &R3Texture::mToonRegions);
    // From here on the texture's own handlers are bound to operation ids. The serialize, finish
    // and register handlers call the Meta defaults themselves, so that work still happens; the
    // others do not call one.
    b.Operation(eMetaOpSerialize, &R3Texture::MetaOperation_Serialize);
    b.Operation(eMetaOpSerializeFinish, &R3Texture::MetaOperation_SerializeFinish);
    b.Operation(eMetaOpLoadDependentResources, &R3Texture::MetaOperation_LoadDependentResources);
    b.Operation(eMetaOp22, &R3Texture::MetaOperation_SetName);
    b.Operation(eMetaOp76, &R3Texture::MetaOperation_Destroy);
    b.Operation(eMetaOp77, &R3Texture::MetaOperation_DeviceBytes);
    b.Operation(eMetaOp11, &R3Texture::MetaOperation_Op11);
    b.Operation(eMetaOp3, &R3Texture::MetaOperation_Op3);
    b.Operation(eMetaOpRegisterEmbedded, &R3Texture::MetaOperation_RegisterEmbedded);
}
