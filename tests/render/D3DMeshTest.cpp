// The mesh resource: written by the engine's writer and read back, legacy stream layouts,
// cube extents, the keys its mesh property set publishes per texture kind, shader features,
// copies, animated-vertex rest samples, and the range check that keeps a triangle set whose
// ranges leave the mesh's buffers or lists from ever being drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../../tools/MeshBuilder.h"
#include "../streams/MetaStreamTestUtil.h"
#include "../support/ObjectImage.h"
#include "../support/ResourceScope.h"
#include "render/device/BlendMode.h"
#include "render/objects/D3DMesh.h"
#include "render/device/R3VertexBuffer.h"
#include "resources/HandleObjectInfo.h"
#include "resources/PropertySet.h"
#include "streams/MetaSerialize.h"

namespace
{
// Adds nothing to ResourceScope. The vertex-animation lookup at the end needs no streams, so it
// runs as a plain TEST outside this fixture.
class D3DMeshTest : public ResourceScope
{
};

// Stops at the first step that fails, so a stream that does not attach is never serialized. False
// covers both a refused attach and any result other than eMetaOp_Succeed. After a false the mesh
// may already be partly filled, which is the state the truncation test inspects.
bool ReadMesh(const Bytes& bytes, D3DMesh& mesh)
{
    MetaStream stream;
    return stream.Attach(StreamOf(bytes), eMetaStreamMode_Read, nullptr) &&
           MetaSerialize::SerializeObject(stream, &mesh, GetMetaClassDescription<D3DMesh>()) == eMetaOp_Succeed;
}

// Rewrites the stored version (the int32 right after the name).
void PatchVersion(Bytes& bytes, const std::string& name, int32_t version)
{
    // Finds the first run of bytes equal to the name. The check for 18 below confirms that the
    // version stands behind this run, so the name passed in has to be the mesh's own mName.
    const auto it = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(it, bytes.end());
    const size_t at = size_t(it - bytes.begin()) + name.size();
    ASSERT_EQ(GetU32(bytes, at), 18u);
    std::memcpy(&bytes[at], &version, 4);
}

// Null when the handle has no object info or the info gives no object. The cast is unchecked and
// rests on mhMeshProperties naming a property set.
PropertySet* MeshProps(D3DMesh& mesh)
{
    return static_cast<PropertySet*>(mesh.mhMeshProperties.GetHandleObjectInfo()
                                         ? mesh.mhMeshProperties.GetHandleObjectInfo()->GetObjectPointer()
                                         : nullptr);
}

Symbol TextureKey(const char* texture, const char* word)
{
    return Symbol(texture).Concat(" - ").Concat(word);
}
} // namespace

TEST_F(D3DMeshTest, WritingSetsVersion18ClearsFlagsOfAbsentStreamsAndReadsBackTheGeometry)
{
    D3DMesh mesh;
    mesh.mName = "box.d3dmesh";
    // This version and the tangent flag below are wrong for the box on purpose: the writer has to
    // replace the version with 18 and drop the flag, as there is no tangent stream. eDeformable
    // describes no stream and has to survive. Writing updates the source mesh itself, which is why
    // the first checks look at it.
    mesh.mVersion = 3;
    mesh.mFlags.mFlags = D3DMesh::eHasTangentStream | D3DMesh::eDeformable;
    MeshBuilder::FillBox(mesh, 0.25f, "checker.d3dtx");
    const Bytes bytes = MeshBuilder::Write(mesh, "box.d3dmesh");
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(mesh.mVersion, 18);
    EXPECT_EQ(mesh.mFlags.mFlags, D3DMesh::eDeformable | D3DMesh::eHasIndexBuffer | D3DMesh::eHasPosStream |
                                      D3DMesh::eHasNormStream | D3DMesh::eHasUV1Stream);

    D3DMesh read;
    ASSERT_TRUE(ReadMesh(bytes, read));
    EXPECT_EQ(read.mVersion, 18);
    EXPECT_EQ(read.mName, "box.d3dmesh");
    // The box lies inside (-0.5, 0.5): the cube extents stop at -0.5 and 0.5.
    EXPECT_EQ(read.mBoundsCubeMin, -0.5f);
    EXPECT_EQ(read.mBoundsCubeMax, 0.5f);
    ASSERT_NE(read.GetIndexBuffer(), nullptr);
    // A box has 6 faces of 2 triangles, so 6 x 2 x 3 = 36 indices. Its 24 vertices are 6 x 4,
    // since faces with different normals cannot share corners.
    EXPECT_EQ(read.GetIndexBuffer()->mNumIndicies, 36);
    EXPECT_EQ(read.GetVertexCount(), 24);
    EXPECT_EQ(read.GetStream(D3DMesh::eStream_Tangent), nullptr);
    ASSERT_EQ(read.mTriangleSets.GetSize(), 1);
    EXPECT_FALSE(read.mTriangleSets[0].mbRangeInvalid);
    EXPECT_EQ(read.mTriangleSets[0].mTxIndex[0], 0);
    EXPECT_TRUE(read.HasVertexAttribute(eVertexAttribute_TexCoord0));
    EXPECT_FALSE(read.HasVertexAttribute(eVertexAttribute_Color0));
    EXPECT_FALSE(read.HasVertexAttribute(13));
    float uv[24][2] = {};
    // The array holds 24 rows of two floats, 8 bytes a row. Vertex 2 is a useful one to check: its
    // pair (1, 0) tells u from v and differs from the zeros the array starts with.
    ASSERT_TRUE(read.GetVertexBufferForAttribute(eVertexAttribute_TexCoord0)->GetAttributeData(&uv[0][0], 8, 24, 1, 0));
    EXPECT_EQ(uv[2][0], 1.0f);
    EXPECT_EQ(uv[2][1], 0.0f);
    EXPECT_EQ(read.mMeshKeyPrefix, Symbol("Mesh box"));
}

// The engine's JSON form of a mesh reads back its buffers: their byte runs are held to the
// document's Base64 texts, not to bytes a document does not have.
TEST_F(D3DMeshTest, AMeshReadsBackItsBuffersFromTheJsonDocumentTheEngineWrites)
{
    D3DMesh mesh;
    mesh.mName = "doc.d3dmesh";
    MeshBuilder::FillBox(mesh, 0.25f, nullptr);
    const std::string text = testsupport::WriteJsonImage(&mesh, GetMetaClassDescription<D3DMesh>());
    ASSERT_FALSE(text.empty());
    D3DMesh read;
    ASSERT_EQ(testsupport::ReadJsonImage(text, &read, GetMetaClassDescription<D3DMesh>()), eMetaOp_Succeed);
    ASSERT_NE(read.GetIndexBuffer(), nullptr);
    EXPECT_EQ(read.GetIndexBuffer()->mNumIndicies, 36);
    EXPECT_EQ(read.GetVertexCount(), 24);
    float uv[24][2] = {};
    ASSERT_TRUE(read.GetVertexBufferForAttribute(eVertexAttribute_TexCoord0)->GetAttributeData(&uv[0][0], 8, 24, 1, 0));
    EXPECT_EQ(uv[2][0], 1.0f);
    EXPECT_EQ(uv[2][1], 0.0f);
}

TEST_F(D3DMeshTest, AVersion9PositionStreamGetsOneAttributeOfThreeFloatsAndVersion10KeepsItsLayout)
{
    // The two versions sit on either side of a change: 9 ignores the stored layout and uses a
    // fixed one per stream, while 10 takes the layout from the file.
    for (int32_t version : {9, 10})
    {
        SCOPED_TRACE(version);
        D3DMesh mesh;
        mesh.mName = "legacy.d3dmesh";
        MeshBuilder::FillBox(mesh, 1.0f, nullptr);
        // A stored layout with a second attribute after the position.
        R3VertexBuffer* pPos = new R3VertexBuffer();
        pPos->mNumVerts = 24;
        // SetAttribute returns the attribute's size in bytes, so the stride is 12 + 4 = 16. The
        // second attribute starts at offset 12, right behind the three floats.
        pPos->mVertSize = pPos->SetAttribute(0, 0, 3, eVTypeFloat) + pPos->SetAttribute(7, 12, 4, eVTypeU8N);
        // The count and the stride have to be set before this call, as the storage depends on
        // them: 24 x 16 = 384 bytes.
        pPos->AllocateCPUData();
        mesh.SetStream(D3DMesh::eStream_Position, pPos);
        Bytes bytes = MeshBuilder::Write(mesh, "legacy.d3dmesh");
        PatchVersion(bytes, "legacy.d3dmesh", version);
        D3DMesh read;
        ASSERT_TRUE(ReadMesh(bytes, read));
        const R3VertexBuffer* pRead = read.GetStream(D3DMesh::eStream_Position);
        ASSERT_NE(pRead, nullptr);
        EXPECT_EQ(pRead->mVertexComponents[0], (R3VertexComponent{0, 3, eVTypeFloat}));
        if (version == 9)
        {
            EXPECT_EQ(pRead->mVertexComponents[7].mType, eVTypeNone);
            EXPECT_EQ(read.GetStream(D3DMesh::eStream_UV1)->mVertexComponents[1], (R3VertexComponent{0, 2, eVTypeFloat}));
        }
        else
            EXPECT_EQ(pRead->mVertexComponents[7], (R3VertexComponent{12, 4, eVTypeU8N}));
    }
}

// The legacy layout of an old file is three floats of normal; a stored stride too narrow for
// them leaves the stream without the attribute instead of reading past each vertex.
TEST_F(D3DMeshTest, AVersion9StreamTooNarrowForItsLegacyLayoutKeepsNoAttribute)
{
    D3DMesh mesh;
    mesh.mName = "narrow.d3dmesh";
    MeshBuilder::FillBox(mesh, 1.0f, nullptr);
    R3VertexBuffer* pNormal = new R3VertexBuffer();
    pNormal->mNumVerts = 24;
    // One float gives a stride of 4, so 24 vertices take 96 bytes. Reading three floats at the
    // last vertex, byte 92, would end at 104.
    pNormal->mVertSize = pNormal->SetAttribute(2, 0, 1, eVTypeFloat);
    pNormal->AllocateCPUData();
    mesh.SetStream(D3DMesh::eStream_Normal, pNormal);
    Bytes bytes = MeshBuilder::Write(mesh, "narrow.d3dmesh");
    PatchVersion(bytes, "narrow.d3dmesh", 9);
    D3DMesh read;
    ASSERT_TRUE(ReadMesh(bytes, read));
    const R3VertexBuffer* pRead = read.GetStream(D3DMesh::eStream_Normal);
    ASSERT_NE(pRead, nullptr);
    // The stream stays, with its stored stride; only the attribute is left out. Code therefore has
    // to ask HasVertexAttribute and not take a stream pointer as proof of usable data.
    EXPECT_EQ(pRead->mVertSize, 4);
    EXPECT_EQ(pRead->mVertexComponents[2].mType, eVTypeNone);
    EXPECT_FALSE(read.HasVertexAttribute(2));
    EXPECT_EQ(read.GetStream(D3DMesh::eStream_Position)->mVertexComponents[0], (R3VertexComponent{0, 3, eVTypeFloat}));
}

TEST_F(D3DMeshTest, TextureKindsPublishTheirKeysAndAMeshLoadedTwiceMakesItsPropertySetOnce)
{
    D3DMesh mesh;
    mesh.mName = "keys.d3dmesh";
    MeshBuilder::FillBox(mesh, 1.0f, "diffuse.d3dtx");
    const struct
    {
        int32_t mKind;
        const char* mpName;
    } extra[] = {{1, "light.d3dtx"}, {4, "detail.d3dtx"}, {11, "glow.d3dtx"}, {2, "bump.d3dtx"}};
    // mTextures holds a separate list for each kind, and mTxIndex counts within that list. Index 0
    // is therefore right for all four, as each is the first texture of its kind.
    for (const auto& e : extra)
    {
        D3DMesh::Texture t;
        t.mName = Handle<R3Texture>(Symbol(e.mpName));
        t.mNameSymbol = Symbol(e.mpName);
        mesh.mTextures[e.mKind].Add(t);
        mesh.mTriangleSets[0].mTxIndex[e.mKind] = 0;
    }
    const Bytes bytes = MeshBuilder::Write(mesh, "keys.d3dmesh");
    D3DMesh first;
    ASSERT_TRUE(ReadMesh(bytes, first));
    PropertySet* pSet = MeshProps(first);
    ASSERT_NE(pSet, nullptr);
    EXPECT_TRUE(pSet->HasFlag(0x10000));
    EXPECT_TRUE(pSet->HasKey(Symbol("Mesh keys").Concat(" - Visible"), false));

    // The rows that expect false matter as much as the others: a light map (kind 1) does not even
    // publish its Texture key, a detail map (kind 4) has Alpha but no Alpha Mode, and a glow map
    // (kind 11) has no Move U.
    const struct
    {
        const char* mpTexture;
        const char* mpWord;
        bool mbPresent;
    } cases[] = {
        {"light.d3dtx", "Texture", false},
        {"detail.d3dtx", "Texture", true},
        {"detail.d3dtx", "Rotate Origin V", true},
        {"detail.d3dtx", "Alpha", true},
        {"detail.d3dtx", "Alpha Mode", false},
        {"detail.d3dtx", "Visible", false},
        {"detail.d3dtx", "Render Size", false},
        {"glow.d3dtx", "Texture", true},
        {"glow.d3dtx", "Light Intensity Emissive", true},
        {"glow.d3dtx", "Alpha", false},
        {"glow.d3dtx", "Move U", false},
        {"bump.d3dtx", "Bump Scale", true},
        {"bump.d3dtx", "Alpha", false},
        {"diffuse.d3dtx", "Alpha Mode", true},
        {"diffuse.d3dtx", "Soft Depth Opacity", true},
        {"diffuse.d3dtx", "Render Size", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pSet->HasKey(TextureKey(c.mpTexture, c.mpWord), false), c.mbPresent) << c.mpTexture << " " << c.mpWord;
    BlendMode mode;
    mode.mVal = 7;
    ASSERT_TRUE(pSet->GetKeyValue(TextureKey("diffuse.d3dtx", "Alpha Mode"), mode, false));
    EXPECT_EQ(mode.mVal, -1);
    int32_t size = 0;
    ASSERT_TRUE(pSet->GetKeyValue(TextureKey("diffuse.d3dtx", "Render Size"), size, false));
    EXPECT_EQ(size, 512);

    // A key changed on the set survives a second load of the same mesh: the set is not rebuilt.
    pSet->SetKeyValue(TextureKey("diffuse.d3dtx", "Alpha"), 0.25f, true);
    // The first mesh is still alive here, and the equal object infos show that both meshes refer
    // to one set. If a load filled the set again, the 0.25 written above could be lost for every
    // mesh using it.
    D3DMesh second;
    ASSERT_TRUE(ReadMesh(bytes, second));
    EXPECT_EQ(second.mhMeshProperties.GetHandleObjectInfo(), first.mhMeshProperties.GetHandleObjectInfo());
    float alpha = 0.0f;
    ASSERT_TRUE(MeshProps(second)->GetKeyValue(TextureKey("diffuse.d3dtx", "Alpha"), alpha, false));
    EXPECT_EQ(alpha, 0.25f);
}

TEST_F(D3DMeshTest, ALightMappedTriangleSetNeverGetsSubsurfaceScattering)
{
    D3DMesh mesh;
    D3DMesh::TriangleSet set;
    set.mTxIndex[2] = 0; // normal map
    set.mSubsurfaceScateringRadius = 0.5f;
    // One bit per feature number. The radius and the normal map stay set for both calls, so the
    // light map alone is shown to turn bit 12 off and bit 14 on.
    constexpr uint64_t kSubsurface = uint64_t(1) << 12;
    constexpr uint64_t kBump = uint64_t(1) << 3;
    EXPECT_EQ(D3DMesh::ComputeTriangleSetFeatures(mesh, set) & (kSubsurface | kBump), kSubsurface | kBump);
    set.mTxIndex[1] = 0; // light map
    const uint64_t lightMapped = D3DMesh::ComputeTriangleSetFeatures(mesh, set);
    EXPECT_EQ(lightMapped & kSubsurface, 0u);
    EXPECT_NE(lightMapped & (uint64_t(1) << 14), 0u); // "LGT_TEXTURE"

    // Setting the same tier twice recomputes nothing.
    mesh.mTriangleSets.Add(set);
    mesh.SetShaderQuality(1);
    const int32_t slot0 = mesh.mTriangleSets[0].mEffectSlots[0];
    EXPECT_NE(mesh.mTriangleSets[0].mFeatures, 0u);
    // Zero serves as a marker: the first call at tier 1 has just been shown to give a nonzero
    // value, so if the second call computed the features again, the zero would be gone.
    mesh.mTriangleSets[0].mFeatures = 0;
    mesh.SetShaderQuality(1);
    EXPECT_EQ(mesh.mTriangleSets[0].mFeatures, 0u);
    EXPECT_EQ(mesh.mTriangleSets[0].mEffectSlots[0], slot0);
}

TEST_F(D3DMeshTest, TriangleSetsWhoseRangesLeaveTheMeshAreMarkedAndTheRestStayDrawable)
{
    const struct
    {
        const char* mpWhat;
        // Each break changes one field of a set that is otherwise valid: 12 primitives, indices 0
        // to 35, vertices 0 to 23. So 13 primitives need 39 indices out of 36, a maximum of 24 is
        // one past the last vertex, and a minimum of 1 excludes vertex 0, which the box uses.
        void (*mpBreak)(D3DMesh::TriangleSet&);
    } cases[] = {
        {"primitives past the indices", [](D3DMesh::TriangleSet& s) { s.mNumPrimitives = 13; }},
        {"negative start", [](D3DMesh::TriangleSet& s) { s.mStartIndex = -3; }},
        {"start past the end", [](D3DMesh::TriangleSet& s) { s.mStartIndex = 36; }},
        {"vertex range past the vertices", [](D3DMesh::TriangleSet& s) { s.mMaxVertIndex = 24; }},
        {"index below the vertex range", [](D3DMesh::TriangleSet& s) { s.mMinVertIndex = 1; }},
        {"texture index past the textures", [](D3DMesh::TriangleSet& s) { s.mTxIndex[0] = 1; }},
        {"texture index of an empty kind", [](D3DMesh::TriangleSet& s) { s.mTxIndex[6] = 0; }},
        {"bone palette that does not exist", [](D3DMesh::TriangleSet& s) { s.mBonePaletteIndex = 0; }},
        {"local transform palette that does not exist", [](D3DMesh::TriangleSet& s) { s.mLocalTransformPaletteIndex = 2; }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mpWhat);
        D3DMesh mesh;
        mesh.mName = "ranges.d3dmesh";
        MeshBuilder::FillBox(mesh, 1.0f, "d.d3dtx");
        // Two equal sets are stored and only the second is broken, so the test sees that a bad set
        // neither fails the read nor marks its neighbour.
        mesh.mTriangleSets.Add(mesh.mTriangleSets[0]);
        c.mpBreak(mesh.mTriangleSets[1]);
        D3DMesh read;
        ASSERT_TRUE(ReadMesh(MeshBuilder::Write(mesh, "ranges.d3dmesh"), read));
        ASSERT_EQ(read.mTriangleSets.GetSize(), 2);
        EXPECT_FALSE(read.mTriangleSets[0].mbRangeInvalid);
        EXPECT_TRUE(read.mTriangleSets[1].mbRangeInvalid);
    }
}

TEST_F(D3DMeshTest, AnimatedVertexCountGivesRestSamplesAndACopySharesThemAndTheLock)
{
    D3DMesh none;
    none.mName = "still.d3dmesh";
    MeshBuilder::FillBox(none, 1.0f, nullptr);
    D3DMesh still;
    ASSERT_TRUE(ReadMesh(MeshBuilder::Write(none, "still.d3dmesh"), still));
    EXPECT_TRUE(still.mAnimatedBasePositions.IsEmpty());
    EXPECT_TRUE(still.mAnimatedBaseNormals.IsEmpty());

    D3DMesh animated;
    animated.mName = "moving.d3dmesh";
    MeshBuilder::FillBox(animated, 1.0f, nullptr);
    // Asking for 4 animated vertices makes the read build position and normal samples of 4
    // entries, three floats each, so the fourth normal starts at float 3 x 3 = 9. The mesh above
    // asks for none and leaves both pointers empty.
    animated.mAnimatedVertexCount = 4;
    D3DMesh read;
    ASSERT_TRUE(ReadMesh(MeshBuilder::Write(animated, "moving.d3dmesh"), read));
    ASSERT_FALSE(read.mAnimatedBasePositions.IsEmpty());
    EXPECT_EQ(read.mAnimatedBasePositions.Get()->mNumVerts, 4);
    const float* pPos = read.mAnimatedBasePositions.Get()->GetFloats();
    EXPECT_EQ(pPos[0], 1.0f); // first vertex of the +x face
    const float* pNormals = read.mAnimatedBaseNormals.Get()->GetFloats();
    EXPECT_EQ(pNormals[9], 1.0f); // fourth normal's x

    HandleObjectInfo* pInfo = read.mhMeshProperties.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    // The counts are taken before copying and compared as differences, so the test need not know
    // who else holds the lock or the samples. The inner scope ends the copy's life, after which
    // both counts must be back where they were.
    const int32_t locks = pInfo->GetLockCount();
    const int32_t sampleRefs = read.mAnimatedBasePositions.Get()->mRefCount.load();
    {
        D3DMesh copy(read);
        EXPECT_EQ(pInfo->GetLockCount(), locks + 1);
        EXPECT_EQ(read.mAnimatedBasePositions.Get()->mRefCount.load(), sampleRefs + 1);
        EXPECT_EQ(copy.mAnimatedBasePositions.Get(), read.mAnimatedBasePositions.Get());
        EXPECT_EQ(copy.GetIndexBuffer(), nullptr); // owned buffers are never shared
        EXPECT_EQ(copy.mTriangleSets.GetSize(), 1);
    }
    EXPECT_EQ(pInfo->GetLockCount(), locks);
    EXPECT_EQ(read.mAnimatedBasePositions.Get()->mRefCount.load(), sampleRefs);
}

// A damaged animated-vertex count fails the read instead of sizing samples from it.
TEST_F(D3DMeshTest, AnAnimatedVertexCountPastTheMeshsVerticesFailsTheRead)
{
    D3DMesh box;
    MeshBuilder::FillBox(box, 1.0f, nullptr);
    int32_t vertices = 0;
    for (int32_t s = 0; s < D3DMesh::eStream_Count; ++s)
        if (box.GetStream(s))
            vertices = std::max(vertices, box.GetStream(s)->mNumVerts);
    ASSERT_GT(vertices, 0);
    // The limit itself loads and one more fails, which pins the comparison down to a single
    // vertex. 1 << 28 would size very large samples, and -1 checks that a negative number is not
    // taken as small enough.
    const struct
    {
        int32_t mCount;
        bool mLoads;
    } cases[] = {{vertices, true}, {vertices + 1, false}, {1 << 28, false}, {-1, false}};
    for (const auto& c : cases)
    {
        D3DMesh mesh;
        mesh.mName = "counted.d3dmesh";
        MeshBuilder::FillBox(mesh, 1.0f, nullptr);
        mesh.mAnimatedVertexCount = c.mCount;
        D3DMesh read;
        EXPECT_EQ(ReadMesh(MeshBuilder::Write(mesh, "counted.d3dmesh"), read), c.mLoads) << c.mCount;
        if (c.mLoads)
        {
            EXPECT_EQ(read.mAnimatedBasePositions.Get()->mNumVerts, c.mCount);
        }
    }
}

TEST_F(D3DMeshTest, TruncatedAndCorruptedImagesFailOrLoadWithoutReachingOutside)
{
    D3DMesh mesh;
    mesh.mName = "cut.d3dmesh";
    MeshBuilder::FillBox(mesh, 1.0f, "c.d3dtx");
    const Bytes bytes = MeshBuilder::Write(mesh, "cut.d3dmesh");
    // Cuts fall every 7 bytes, from an empty image on. As 7 and 4 have no common factor, they land
    // at all four positions within a 4-byte field instead of only on its borders.
    for (size_t cut = 0; cut < bytes.size(); cut += 7)
    {
        D3DMesh read;
        // The result is dropped because either outcome is allowed. What counts is the state left
        // behind: a set that is not marked and has primitives must lie inside an index buffer that
        // exists.
        ReadMesh(Bytes(bytes.begin(), bytes.begin() + long(cut)), read);
        for (const D3DMesh::TriangleSet& set : read.mTriangleSets)
        {
            if (set.mbRangeInvalid || set.mNumPrimitives <= 0)
                continue;
            ASSERT_NE(read.GetIndexBuffer(), nullptr);
            EXPECT_LE(set.mStartIndex + set.mNumPrimitives * 3, read.GetIndexBuffer()->mNumIndicies);
        }
    }
    // A vertex layout reaching past its stride is refused.
    D3DMesh wide;
    wide.mName = "wide.d3dmesh";
    MeshBuilder::FillBox(wide, 1.0f, nullptr);
    wide.GetStream(D3DMesh::eStream_UV1)->mVertexComponents[1].mOffset = 4; // 8 bytes at 4 in a stride of 8
    D3DMesh read;
    // The attribute would end at 4 + 8 = 12 in a stride of 8. In a version 18 image this fails the
    // whole read, unlike the narrow version 9 stream, which only loses its attribute.
    EXPECT_FALSE(ReadMesh(MeshBuilder::Write(wide, "wide.d3dmesh"), read));
}

TEST_F(D3DMeshTest, TheAverageVertexAlphaIsTheColourStreamsMeanAlpha)
{
    D3DMesh mesh;
    EXPECT_EQ(mesh.GetAverageVertexAlpha(), 0.0f) << "no colour stream";
    R3VertexBuffer* pColor = new R3VertexBuffer();
    pColor->mNumVerts = 4;
    pColor->mVertSize = pColor->SetAttribute(eVertexAttribute_Color0, 0, 4, eVTypeU8N);
    ASSERT_TRUE(pColor->AllocateCPUData());
    ASSERT_TRUE(pColor->LockCPUData());
    uint8_t* bytes = static_cast<uint8_t*>(pColor->GetLockedData());
    const uint8_t alphas[4] = {255, 0, 51, 102};
    // Four unsigned bytes a vertex with alpha as the last, so vertex 2 writes byte 2 x 4 + 3 = 11.
    // The byte 51 stands for 51 / 255 = 0.2 and 102 for 0.4, which makes the mean 1.6 / 4 = 0.4.
    for (int32_t v = 0; v < 4; ++v)
        bytes[size_t(v) * 4 + 3] = alphas[v];
    pColor->UnlockCPUData();
    mesh.SetStream(D3DMesh::eStream_Color, pColor);
    EXPECT_NEAR(mesh.GetAverageVertexAlpha(), (1.0f + 0.0f + 0.2f + 0.4f) / 4.0f, 1e-5f);
    // The mesh refers to this same buffer, so the change is seen through it. A mean over no
    // vertices would divide by zero; the answer is 0 instead.
    pColor->mNumVerts = 0;
    EXPECT_EQ(mesh.GetAverageVertexAlpha(), 0.0f) << "no vertices";
}

TEST(D3DMeshQueryTest, FindVertexAnimationGivesTheFirstMatchOrNullAndTheCount)
{
    D3DMesh mesh;
    int32_t index = -7;
    EXPECT_EQ(mesh.FindVertexAnimation(Symbol("blink"), index), nullptr);
    EXPECT_EQ(index, 0);
    // "blink" is added twice so that the first match, index 1, can be told from the last. On a
    // miss the index ends as the number of entries, 0 for the empty list and 3 here, so the
    // returned pointer and not the index tells whether something was found.
    for (const char* name : {"smile", "blink", "blink"})
        mesh.mVertexAnimations.AddDefault()->mName = Symbol(name);
    const D3DMesh::VertexAnimation* found = mesh.FindVertexAnimation(Symbol("blink"), index);
    EXPECT_EQ(found, &mesh.mVertexAnimations[1]);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(mesh.FindVertexAnimation(Symbol("frown"), index), nullptr);
    EXPECT_EQ(index, 3);
}
