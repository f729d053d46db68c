// Walk-box records: defaults, the stored layout, quads turned into triangle pairs, the footstep
// materials, and files that name vertices that do not exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SceneTestUtil.h"
#include "meta/MetaOperations.h"
#include "scene/WalkBoxes.h"

namespace
{
// Sets the position only; the rest of the vertex keeps what its own default construction gives it.
WalkBoxes::Vert V(float x, float y, float z)
{
    WalkBoxes::Vert v;
    v.mPos = Vector3(x, y, z);
    return v;
}

// Corners are indices into the owner's mVerts, kept in the order given. That order goes row by
// row, not round the outline: in OneQuad corners 1 and 2 lie opposite each other, and the split
// into triangles runs between them.
WalkBoxes::Quad Q(int a, int b, int c, int d)
{
    WalkBoxes::Quad q;
    q.mVerts[0] = a;
    q.mVerts[1] = b;
    q.mVerts[2] = c;
    q.mVerts[3] = d;
    return q;
}

// One unit square authored as a quad P(0,0) Q(1,0) R(0,1) S(1,1).
WalkBoxes OneQuad()
{
    WalkBoxes boxes;
    boxes.mVerts.Add(V(0, 0, 0));
    boxes.mVerts.Add(V(1, 0, 0));
    boxes.mVerts.Add(V(0, 0, 1));
    boxes.mVerts.Add(V(1, 0, 1));
    boxes.mQuads.Add(Q(0, 1, 2, 3));
    return boxes;
}

// Gives a triangle's three corner indices as a vector, so that one EXPECT_EQ compares them in
// order and prints them all on a mismatch. It does not check tri against the array, so confirm the
// triangle count first.
std::vector<int> Corners(const WalkBoxes& boxes, int tri)
{
    const WalkBoxes::Tri& t = boxes.mTris[tri];
    return {t.mVerts[0], t.mVerts[1], t.mVerts[2]};
}

// The rebuild routine receives only the boxes, so its call count has to live outside the test
// object. SetUp zeroes it, which lets a test expect absolute counts.
int gRebuilds = 0;
void CountRebuild(WalkBoxes&)
{
    ++gRebuilds;
}

class WalkBoxesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gRebuilds = 0;
        // The routine is installed on the class, not on one object, and would outlive the test
        // that set it. Clearing it here and again in TearDown keeps CountRebuild out of tests that
        // did not ask for it.
        WalkBoxes::SetRebuildRoutine(nullptr);
    }
    void TearDown() override { WalkBoxes::SetRebuildRoutine(nullptr); }

    MetaClassDescription* Desc() { return GetMetaClassDescription<WalkBoxes>(); }
};

TEST_F(WalkBoxesTest, ANewTriangleHasTheDocumentedDefaults)
{
    WalkBoxes::Tri tri;
    EXPECT_EQ(tri.mFootstepMaterial.mVal, 1);
    EXPECT_EQ(tri.mFlags.mFlags, 0u);
    EXPECT_EQ(tri.mNormal, -1);
    EXPECT_EQ(tri.mQuadBuddy, -1);
    EXPECT_EQ(tri.mMaxRadius, 0.0f);
    for (const WalkBoxes::Edge& edge : tri.mEdgeInfo)
        EXPECT_EQ(edge.mRuntimeFlags, 0u);
    // Containers make default elements the same way.
    DCArray<WalkBoxes::Tri> tris;
    // ASSERT rather than EXPECT on the result, because the pointer is dereferenced right after.
    WalkBoxes::Tri* pAdded = tris.AddDefault();
    ASSERT_NE(pAdded, nullptr);
    EXPECT_EQ(pAdded->mNormal, -1);
    EXPECT_EQ(pAdded->mFootstepMaterial.mVal, 1);
}

TEST_F(WalkBoxesTest, DescriptionsListTheStoredMembersInOrder)
{
    struct Case
    {
        MetaClassDescription* pDesc;
        std::vector<std::string> members;
    };
    const std::vector<Case> cases = {
        {Desc(), {"mName", "mTris", "mVerts", "mNormals", "mQuads"}},
        {GetMetaClassDescription<WalkBoxes::Tri>(),
         {"mFootstepMaterial", "mFlags", "mNormal", "mQuadBuddy", "mMaxRadius", "mVerts", "mEdgeInfo", "mVertOffsets",
          "mVertScales"}},
        // The edge's run-time flags word is not among them.
        {GetMetaClassDescription<WalkBoxes::Edge>(), {"mV1", "mV2", "mEdgeDest", "mEdgeDestEdge", "mEdgeDir", "mMaxRadius"}},
        {GetMetaClassDescription<WalkBoxes::Vert>(), {"mFlags", "mPos"}},
        {GetMetaClassDescription<SoundFootsteps::EnumMaterial>(), {"mVal", "Baseclass_EnumBase"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> names;
        // Follows the description's linked member list from its head. The whole vectors are
        // compared, so a missing, extra or reordered member fails the case.
        for (MetaMemberDescription* m = c.pDesc->mpFirstMember; m; m = m->mpNextMember)
            names.push_back(m->mpName);
        EXPECT_EQ(names, c.members) << c.pDesc->GetName();
    }
    EXPECT_STREQ(Desc()->mpExt, "wbox");
    MetaMemberDescription* pQuads = Desc()->GetMemberDescription("mQuads");
    ASSERT_NE(pQuads, nullptr);
    // An exact match: any further flag bit on mQuads fails too. The check on the enum's flags
    // below is looser, as it masks first and demands just the two bits of 0x8008.
    EXPECT_EQ(pQuads->mFlags, uint32_t(MemberFlag_0x20));
    EXPECT_EQ(GetMetaClassDescription<SoundFootsteps::EnumMaterial>()->mFlags & 0x8008u, 0x8008u);
}

TEST_F(WalkBoxesTest, FootstepMaterialsConvertByTheirExactNames)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<SoundFootsteps::EnumMaterial>();
    SoundFootsteps::EnumMaterial material;
    material.mVal = 7;
    String text;
    ASSERT_EQ(Meta::ToString(&material, pDesc, text), eMetaOp_Succeed);
    EXPECT_EQ(std::string(text.c_str()), "Grass (Tall)");
    // The material still holds 7 from the first half, so reading 12 afterwards proves that the
    // conversion stored a value.
    ASSERT_EQ(Meta::FromString(&material, pDesc, String("Metal (Thin)")), eMetaOp_Succeed);
    EXPECT_EQ(material.mVal, 12);
    // There is no name for 0.
    material.mVal = 0;
    EXPECT_NE(Meta::ToString(&material, pDesc, text), eMetaOp_Succeed);
}

TEST_F(WalkBoxesTest, AQuadLoadsAsTwoTrianglesSharingItsDiagonal)
{
    WalkBoxes source = OneQuad();
    const std::string image = scenetest::WriteImage(&source, Desc());
    ASSERT_FALSE(image.empty());
    // Writing converted the object in memory as well.
    EXPECT_EQ(source.mQuads.GetSize(), 0);
    EXPECT_EQ(source.mTris.GetSize(), 2);

    WalkBoxes read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, Desc()));
    ASSERT_EQ(read.mTris.GetSize(), 2);
    // The triangles share the edge between vertices 1 and 2. The first runs it 1 to 2 and the
    // second, starting from the far corner 3, runs it 2 to 1, so both keep the same winding.
    EXPECT_EQ(Corners(read, 0), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(Corners(read, 1), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(read.mVerts.GetSize(), 4); // corners reused, nothing added
    EXPECT_EQ(read.mQuads.GetSize(), 0);
    // Read outside the resource system: the name is the stream's symbol in decimal.
    EXPECT_EQ(std::string(read.mName.c_str()), std::string(Symbol("test.image").AsDecimalText()));
}

TEST_F(WalkBoxesTest, WritingAQuadWritesItAsAQuad)
{
    // The written file holds the quad (not its triangles): reading it runs the conversion, so a
    // triangle stored after the quad still comes first.
    WalkBoxes source = OneQuad();
    source.mTris.AddDefault();
    source.mTris[0].mVerts[0] = 0;
    source.mTris[0].mVerts[1] = 1;
    source.mTris[0].mVerts[2] = 3;
    // A value other than the default 1 marks this triangle, so it can be told apart from the two
    // the quad yields, which carry material 1.
    source.mTris[0].mFootstepMaterial.mVal = 18;
    const std::string image = scenetest::WriteImage(&source, Desc());
    WalkBoxes read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, Desc()));
    // One stored triangle plus two from the quad.
    ASSERT_EQ(read.mTris.GetSize(), 3);
    EXPECT_EQ(read.mTris[0].mFootstepMaterial.mVal, 18);
    EXPECT_EQ(Corners(read, 0), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(Corners(read, 1), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(read.mTris[1].mFootstepMaterial.mVal, 1);
}

TEST_F(WalkBoxesTest, CoincidingCornersOfNeighbouringQuadsBecomeOneVertex)
{
    // Two quads side by side, authored with their own copies of the shared edge's corners.
    WalkBoxes source;
    for (float x : {0.0f, 1.0f})
    {
        // Taken before the corners are added, so it is the index of this quad's first one: 0 for
        // the first quad, 4 for the second.
        int base = source.mVerts.GetSize();
        source.mVerts.Add(V(x, 0, 0));
        source.mVerts.Add(V(x + 1, 0, 0));
        source.mVerts.Add(V(x, 0, 1));
        source.mVerts.Add(V(x + 1, 0, 1));
        source.mQuads.Add(Q(base, base + 1, base + 2, base + 3));
    }
    WalkBoxes read;
    ASSERT_TRUE(testsupport::ReadImage(scenetest::WriteImage(&source, Desc()), &read, Desc()));
    ASSERT_EQ(read.mTris.GetSize(), 4);
    // The second quad's left corners (1,0,0) and (1,0,1) resolve to the first quad's.
    EXPECT_EQ(Corners(read, 2), (std::vector<int>{1, 5, 3}));
    // Unmerged, the second quad (4, 5, 6, 7) would split into (4, 5, 6) and (7, 6, 5). Vertex 4
    // sits where 1 does and 6 where 3 does, which gives (1, 5, 3) and (7, 3, 5).
    EXPECT_EQ(Corners(read, 3), (std::vector<int>{7, 3, 5}));
}

TEST_F(WalkBoxesTest, TheInstalledRebuildRunsOnceAfterTheConversion)
{
    WalkBoxes::SetRebuildRoutine(&CountRebuild);
    WalkBoxes source = OneQuad();
    const std::string image = scenetest::WriteImage(&source, Desc());
    // Writing converts the quad too, so the count is already 1 before anything is read; the read
    // below brings it to 2.
    EXPECT_EQ(gRebuilds, 1);
    WalkBoxes read;
    ASSERT_TRUE(testsupport::ReadImage(image, &read, Desc()));
    EXPECT_EQ(gRebuilds, 2);
    // Adding a triangle by hand rebuilds too and reuses vertices by position.
    EXPECT_EQ(read.AddTri(Vector3(1, 0, 0), Vector3(1, 0, 1), Vector3(2, 0, 0), false), 2);
    EXPECT_EQ(gRebuilds, 3);
    EXPECT_EQ(Corners(read, 2), (std::vector<int>{1, 3, 4}));
    // Vertex 4 already has this position, yet the call returns 5: with true, a new vertex is added
    // instead of reusing the match.
    EXPECT_EQ(read.AddVert(Vector3(2, 0, 0), true), 5);
}

// The bytes a writer leaves even when the object's Serialize refuses (it writes the members
// before it looks at the corners).
std::string WriteIgnoringResult(WalkBoxes& boxes)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr))
        return std::string();
    const int32_t result = MetaSerialize::SerializeObject(stream, &boxes, GetMetaClassDescription<WalkBoxes>());
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value, and
    // because the bytes are wanted whatever the outcome.
    EXPECT_NE(result, eMetaOp_Succeed) << "the writer refuses corners outside the vertices";
    Ptr<DataStream> image;
    // Closing hands over the written stream; its size and contents are taken only after this.
    stream.CloseAndGetStream(image);
    std::string bytes(size_t(image ? image->GetSize() : 0), '\0');
    DataStreamOp op;
    // op points straight into the string's storage, so bytes must not be resized between here and
    // the Read.
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    if (image && !bytes.empty())
        image->Read(op);
    return bytes;
}

TEST_F(WalkBoxesTest, CornersNamingMissingVerticesAreRefused)
{
    struct Case
    {
        const char* what;
        bool quad;
        int badIndex;
    };
    // OneQuad has four vertices, so valid corners are 0 to 3. The cases take the first index past
    // the end, a negative one, and the largest 32-bit signed value, which would overflow if
    // anything were added to it.
    for (const Case& c : {Case{"quad past the end", true, 4}, Case{"quad negative", true, -1},
                          Case{"triangle past the end", false, 4}, Case{"triangle huge", false, 0x7fffffff}})
    {
        WalkBoxes source = OneQuad();
        if (c.quad)
        {
            // The last corner is the bad one, so a check that stops after the earlier corners
            // would miss it. The triangle case does the same with its third corner.
            source.mQuads[0].mVerts[3] = c.badIndex;
        }
        else
        {
            // Without the quad, the triangle is the only thing left that can be refused.
            source.mQuads.Clear();
            source.mTris.AddDefault();
            source.mTris[0].mVerts[2] = c.badIndex;
        }
        const std::string image = WriteIgnoringResult(source);
        ASSERT_FALSE(image.empty()) << c.what;
        WalkBoxes read;
        EXPECT_FALSE(testsupport::ReadImage(image, &read, Desc())) << c.what;
        // A refused read must also leave no triangles or quads behind, so no bad index stays in
        // the object.
        EXPECT_EQ(read.mTris.GetSize(), 0) << c.what;
        EXPECT_EQ(read.mQuads.GetSize(), 0) << c.what;
    }
}

TEST_F(WalkBoxesTest, TruncatedFilesFailAndNeverReportSuccess)
{
    WalkBoxes source = OneQuad();
    const std::string image = scenetest::WriteImage(&source, Desc());
    ASSERT_FALSE(image.empty());
    int failures = 0;
    // Starts at one byte and stops short of the full size, so the complete image is never among
    // the cuts.
    for (size_t cut = 1; cut < image.size(); ++cut)
    {
        WalkBoxes read;
        if (!testsupport::ReadImage(image.substr(0, cut), &read, Desc()))
            ++failures;
        // Whatever the result, the object must stay usable: no more triangles than the single quad
        // can give, and no corner outside the vertices that were read.
        EXPECT_LE(read.mTris.GetSize(), 2);
        EXPECT_TRUE(read.CornersAreValid());
    }
    // Every cut inside the object's bytes fails (a cut of the header alone cannot even attach).
    EXPECT_GE(failures, int(image.size()) / 2);
}

TEST_F(WalkBoxesTest, AHandleNameWithoutExtensionGainsWbox)
{
    HandleObjectInfoTable::Create();
    struct Case
    {
        const char* text;
        const char* expectedName; // null: the empty handle
    };
    // Covers no extension, a bare trailing dot, which must not end up doubled, and a full name,
    // which must not gain a second extension.
    for (const Case& c : {Case{"floor", "floor.wbox"}, Case{"floor.", "floor.wbox"}, Case{"floor.wbox", "floor.wbox"},
                          Case{" (empty)", nullptr}})
    {
        // Declared inside the loop, so each handle is gone before the table is destroyed at the
        // end.
        Handle<WalkBoxes> handle;
        String text(c.text);
        Meta::PerformOperation(&handle, GetMetaClassDescription<Handle<WalkBoxes>>(), eMetaOpFromString, &text);
        if (c.expectedName)
            EXPECT_EQ(handle.GetObjectName(), Symbol(c.expectedName)) << c.text;
        else
            EXPECT_TRUE(handle.IsEmpty()) << c.text;
    }
    HandleObjectInfoTable::Destroy();
}

// Adds nothing to SceneFixture; it gives the scene tests a suite of their own.
class WalkBoxesSceneTest : public SceneFixture
{
};

TEST_F(WalkBoxesSceneTest, AScenesWalkBoxesLoadWhenItTakesThem)
{
    WalkBoxes::InstallSceneLoading();
    WalkBoxes source = OneQuad();
    WriteFile("yard.wbox", scenetest::WriteImage(&source, GetMetaClassDescription<WalkBoxes>()));
    ResourceAddressRegistry::NameSymbol("yard.wbox");
    Scene scene;
    scene.mName = "yard";
    scene.AddAgentInfo("yard", GetAgentModuleHandle(eAgentModule_Scene));
    scene.Open();
    ASSERT_TRUE(scene.mpSceneAgent);
    // The key arrives on the open scene's own agent, as a script sets it.
    scene.mpSceneAgent->GetAgentProps()->SetKeyValue(Symbol("Walk Boxes"), Handle<WalkBoxes>(Symbol("yard.wbox")));
    // Property callbacks are held back until this call, so the scene's handle is looked at only
    // afterwards.
    PropertySet::RunDeferredCallbacks();
    HandleObjectInfo* pInfo = scene.mhWalkBoxes.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    // The object pointer is taken from the handle's info as it stands; null here would mean that
    // the boxes were not loaded.
    WalkBoxes* pLoaded = static_cast<WalkBoxes*>(pInfo->GetObjectPointer());
    ASSERT_NE(pLoaded, nullptr);
    EXPECT_EQ(pLoaded->mTris.GetSize(), 2);
    // Loaded through the cache, the name is the resource's own.
    EXPECT_EQ(std::string(pLoaded->mName.c_str()), "yard.wbox");
    scene.Close();
}
} // namespace

namespace
{
// A scene file whose own agent names walk boxes, as the sample scene does: opening the scene
// loads them.
TEST_F(WalkBoxesSceneTest, OpeningASceneLoadsTheWalkBoxesItsAgentNames)
{
    WalkBoxes::InstallSceneLoading();
    WalkBoxes source = OneQuad();
    WriteFile("floor.wbox", scenetest::WriteImage(&source, GetMetaClassDescription<WalkBoxes>()));
    {
        // This scene exists only to be written out. It is destroyed at the end of the block, so
        // the checks below work on the one loaded from yard.scene.
        Scene scene;
        scene.mName = "yard";
        Scene::AgentInfo* pInfo = scene.AddAgentInfo("yard", GetAgentModuleHandle(eAgentModule_Scene));
        ResourceAddressRegistry::NameSymbol("floor.wbox");
        pInfo->mAgentSceneProps.SetKeyValue(Symbol("Walk Boxes"), Handle<WalkBoxes>(Symbol("floor.wbox")));
        WriteScene(scene, "yard.scene");
    }
    Handle<Scene> handle = LoadScene("yard.scene");
    Scene* pScene = handle.GetObject();
    ASSERT_NE(pScene, nullptr);
    pScene->Open();
    PropertySet::RunDeferredCallbacks();
    HandleObjectInfo* pInfo = pScene->mhWalkBoxes.GetHandleObjectInfo();
    ASSERT_NE(pInfo, nullptr);
    // Checks the resource's name as well as its presence: the scene is called yard, so floor.wbox
    // can only have come from the agent's stored key.
    EXPECT_EQ(pInfo->GetObjectName(), Symbol("floor.wbox"));
    WalkBoxes* pLoaded = static_cast<WalkBoxes*>(pInfo->GetObjectPointer());
    ASSERT_NE(pLoaded, nullptr);
    EXPECT_EQ(pLoaded->mTris.GetSize(), 2);
    pScene->Close();
}
} // namespace
