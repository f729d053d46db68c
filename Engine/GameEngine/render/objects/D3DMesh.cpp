/*
 * Describes the nested record types of D3DMesh to the meta system, so that their fields can be
 * reached by name. Each META_DESCRIBE body gives its type a qualified name and then ties a string
 * to a member pointer for each field it registers. Plain fields need only that pair, while flag
 * words and enum fields also take names for their values from the constant tables at the top. Flag
 * tables go through AddFlags and enum tables through AddEnumValues, so a new flag or mode is added
 * to a table and not to the describing body.
 */
#include "render/objects/D3DMesh.h"

#include "meta/EnumBase.h"

namespace
{
// Names for the values of TriangleSet::mAlphaMode. Each entry carries its number explicitly, so
// the pairing does not depend on its place in the list: a stored 8 pairs with eBlendModeAlphaAdd.
const MetaEnumValue kAlphaModeTable[] = {
    {"eBlendModeNormal", 0},         {"eBlendModeAlpha", 1},       {"eBlendModeAlphaAlphaTest", 2},
    {"eBlendModeAlphaTest", 3},      {"eBlendModeInvAlphaTest", 4}, {"eBlendModeAdd", 5},
    {"eBlendModeMultiply", 6},       {"eBlendModeInvMultiply", 7}, {"eBlendModeAlphaAdd", 8},
    {"eBlendModeAlphaSubtract", 9},  {"eBlendModeAlphaInvAlphaTest", 10},
};
// Names for TriangleSet::mUVGenMode. These strings include the "TriangleSet::" prefix, unlike the
// alpha mode names, so a lookup by text has to use the whole string.
const MetaEnumValue kUVGenModeTable[] = {{"TriangleSet::eUVGENDefault", 0}, {"TriangleSet::eUVGENPositionCameraSpace", 1}};

// Pairs a name with the bit it stands for in a flag word; AddFlags walks arrays of these.
struct FlagName
{
    // Points at a string literal in the tables here, so it stays valid for the whole run and is
    // not freed.
    const char* mpName;
    uint32_t mValue;
};
// Single-bit masks for TriangleSet::mFlags, which combine by OR: 0x180 is eFlagReceiveShadows
// (0x80) with eFlagCastShadows (0x100). The values are not contiguous: 0x800, 0x1000, 0x8000 and
// 0x8000000 have no name here, so a bit cannot be worked out from an entry's position.
const FlagName kTriangleSetFlags[] = {
    {"eFlagSelected", 0x1},
    {"eFlagToonRendering", 0x2},
    {"eFlagToonEnvLighting", 0x4},
    {"eFlagVertexAnimation", 0x8},
    {"eFlagDoubleSided", 0x10},
    {"eFlagBumpAsNormalMap", 0x20},
    {"eFlagDetailBumpAsNormalMap", 0x40},
    {"eFlagReceiveShadows", 0x80},
    {"eFlagCastShadows", 0x100},
    {"eFlagSelfIlluminated", 0x200},
    {"eFlagVertexAlpha", 0x400},
    {"eFlagOverride3DAlpha", 0x2000},
    {"eFlagUVScreenSpaceZoom", 0x4000},
    {"eFlagTriangleStrips", 0x10000},
    {"eFlagVertexColor", 0x20000},
    {"eFlagDistanceFieldLightmap", 0x40000},
    {"eFlagShadowInvertDetailmap", 0x80000},
    {"eFlagNewToonOutline", 0x100000},
    {"eFlagHasToonOutline", 0x200000},
    {"eFlagViewDependentDetailMap", 0x400000},
    {"eFlagSharpDetailMap", 0x800000},
    {"eFlagSingleMatrixSkinning", 0x1000000},
    {"eFlagSpecularGloss", 0x2000000},
    {"eFlagVertexColorSubtract", 0x4000000},
    {"eFlagSoftDepthTest", 0x10000000},
};
// Masks for Texture::mFlags; a value of 0x5 means eFlagHasLightmap and eFlagHasSpecular together.
const FlagName kTextureFlags[] = {{"eFlagHasLightmap", 0x1}, {"eFlagHasNonLightmap", 0x2}, {"eFlagHasSpecular", 0x4}};

// Takes the table by reference to an array so that N is deduced from it. A table can grow without
// a count to update, but a plain pointer will not compile here.
template <size_t N>
void AddFlags(MetaMemberRef member, const FlagName (&names)[N])
{
    // Marks the member as a set of bits, not one number, before its bit names are attached.
    member.MemberFlags(MemberFlag_FlagBits);
    for (const FlagName& f : names)
        member.FlagBit(f.mpName, f.mValue);
}
} // namespace

// The strings are literals separate from the C++ identifiers, so renaming a field leaves its
// registered name as it was unless the string is changed too.
META_DESCRIBE(D3DMesh::PaletteEntry)
{
    using E = D3DMesh::PaletteEntry;
    b.Name("D3DMesh::PaletteEntry");
    b.Member("mBoneName", &E::mBoneName);
    b.Member("mBoundingBox", &E::mBoundingBox);
    b.Member("mBoundingSphere", &E::mBoundingSphere);
    b.Member("mNumVerts", &E::mNumVerts);
}

META_DESCRIBE(D3DMesh::LocalTransformEntry)
{
    b.Name("D3DMesh::LocalTransformEntry");
    b.Member("mTransform", &D3DMesh::LocalTransformEntry::mTransform);
    b.Member("mCameraFacingType", &D3DMesh::LocalTransformEntry::mCameraFacingType);
}

META_DESCRIBE(D3DMesh::SkinningEntry)
{
    using E = D3DMesh::SkinningEntry;
    b.Name("D3DMesh::SkinningEntry");
    b.Member("mNumVerts", &E::mNumVerts);
    b.Member("mBoneCount", &E::mBoneCount);
    b.Member("mTextureIndex", &E::mTextureIndex);
    b.Member("mBoneIndex", &E::mBoneIndex);
}

META_DESCRIBE(D3DMesh::BoneEntry)
{
    b.Name("D3DMesh::BoneEntry");
    b.Member("mBoneName", &D3DMesh::BoneEntry::mBoneName);
    b.Member("mTextureIndex", &D3DMesh::BoneEntry::mTextureIndex);
}

META_DESCRIBE(D3DMesh::Texture)
{
    using E = D3DMesh::Texture;
    b.Name("D3DMesh::Texture");
    b.Member("mName", &E::mName);
    AddFlags(b.Member("mFlags", &E::mFlags), kTextureFlags);
    b.Member("mNameSymbol", &E::mNameSymbol);
    b.Member("mBoundingBox", &E::mBoundingBox);
    b.Member("mBoundingSphere", &E::mBoundingSphere);
    b.Member("mMaxObjAreaPerUVArea", &E::mMaxObjAreaPerUVArea);
    b.Member("mAverageObjAreaPerUVArea", &E::mAverageObjAreaPerUVArea);
}

META_DESCRIBE(D3DMesh::TriangleSet)
{
    using T = D3DMesh::TriangleSet;
    b.Name("D3DMesh::TriangleSet");
    // Uses the result of b.Member, which refers to the member just registered, so the bit names
    // attach to mFlags alone.
    AddFlags(b.Member("mFlags", &T::mFlags), kTriangleSetFlags);
    b.Member("mBonePaletteIndex", &T::mBonePaletteIndex);
    b.Member("mLocalTransformPaletteIndex", &T::mLocalTransformPaletteIndex);
    b.Member("mLocalTransformIndex", &T::mLocalTransformIndex);
    b.Member("mMinVertIndex", &T::mMinVertIndex);
    b.Member("mMaxVertIndex", &T::mMaxVertIndex);
    b.Member("mStartIndex", &T::mStartIndex);
    b.Member("mNumPrimitives", &T::mNumPrimitives);
    b.Member("mBoundingBox", &T::mBoundingBox);
    b.Member("mBoundingSphere", &T::mBoundingSphere);
    b.Member("mTxIndex", &T::mTxIndex);
    b.Member("mTriStrips", &T::mTriStrips);
    b.Member("mNumTotalIndices", &T::mNumTotalIndices);
    b.Member("mfBumpHeight", &T::mfBumpHeight);
    b.Member("mfDetailBumpHeight", &T::mfDetailBumpHeight);
    b.Member("mSpecularPower", &T::mSpecularPower);
    b.Member("mSpecularColor", &T::mSpecularColor);
    b.Member("mAmbientColor", &T::mAmbientColor);
    b.Member("mToonOutlineColor", &T::mToonOutlineColor);
    b.Member("mToonOutlineInvertColor", &T::mToonOutlineInvertColor);
    b.Member("mToonOutlineSize", &T::mToonOutlineSize);
    b.Member("mToonMaxZConstOutlineSize", &T::mToonMaxZConstOutlineSize);
    b.Member("mToonMinZConstOutlineSize", &T::mToonMinZConstOutlineSize);
    b.Member("mGlowIntensity", &T::mGlowIntensity);
    b.Member("mReceiveShadowIntensity", &T::mReceiveShadowIntensity);
    // The entry count is computed from the array, 11 at present, so it follows the table when a
    // mode is added. The table has static storage, which keeps the pointer handed over valid after
    // this body returns.
    AddEnumValues(b.Member("mAlphaMode", &T::mAlphaMode, MemberFlag_EnumInt),
                  MetaEnumValues{kAlphaModeTable, sizeof(kAlphaModeTable) / sizeof(kAlphaModeTable[0])});
    b.Member("mfReflectivity", &T::mfReflectivity);
    b.Member("mToonShades", &T::mToonShades);
    // The count is written out as 2 here and has to change together with kUVGenModeTable; an entry
    // added to the table alone would not be registered.
    AddEnumValues(b.Member("mUVGenMode", &T::mUVGenMode, MemberFlag_EnumInt), MetaEnumValues{kUVGenModeTable, 2});
    b.Member("mUVScreenSpaceScaling", &T::mUVScreenSpaceScaling);
    b.Member("mSpecularOnAlpha", &T::mSpecularOnAlpha);
    b.Member("mSubsurfaceScateringRadius", &T::mSubsurfaceScateringRadius);
    b.Member("mDiffuseColor", &T::mDiffuseColor);
}

META_DESCRIBE(D3DMesh::VertexAnimation)
{
    using V = D3DMesh::VertexAnimation;
    b.Name("D3DMesh::VertexAnimation");
    b.Member("mName", &V::mName);
    b.Member("mResourceGroupMembership", &V::mResourceGroupMembership);
    b.Member("mStartIndex", &V::mStartIndex);
    b.Member("mNumVertices", &V::mNumVertices);
}

META_DESCRIBE(D3DMesh::AnimatedVertexEntry)
{
    using V = D3DMesh::AnimatedVertexEntry;
    b.Name("D3DMesh::AnimatedVertexEntry");
    b.Member("mGroupName", &V::mGroupName);
    b.Member("mSubGroupName", &V::mSubGroupName);
    b.Member("mBufferIndices", &V::mBufferIndices);
    b.Member("mResourceGroupMembership", &V::mResourceGroupMembership);
    b.Member("mBufferOffset", &V::mBufferOffset);
}

META_DESCRIBE(D3DMesh::AnimatedVertexSubGroupEntry)
{
    using V = D3DMesh::AnimatedVertexSubGroupEntry;
    b.Name("D3DMesh::AnimatedVertexSubGroupEntry");
    b.Member("mName", &V::mName);
    b.Member("mResourceGroupMembership", &V::mResourceGroupMembership);
    b.Member("mVertexIndices", &V::mVertexIndices);
    b.Member("mVertexOffset", &V::mVertexOffset);
    b.Member("mNumVertices", &V::mNumVertices);
}

META_DESCRIBE(D3DMesh::AnimatedVertexGroupEntry)
{
    using V = D3DMesh::AnimatedVertexGroupEntry;
    b.Name("D3DMesh::AnimatedVertexGroupEntry");
    b.Member("mName", &V::mName);
    b.Member("mSubEntries", &V::mSubEntries);
    b.Member("mVertexOffset", &V::mVertexOffset);
}
