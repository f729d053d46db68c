// The seed corpus of fuzz/SceneAssets.cpp: one valid image of each scene asset kind, written
// by the engine's own writers (run the disabled test to refresh it), and a check that the
// committed seeds still read.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "SceneTestUtil.h"
#include "scene/LightProbeData.h"
#include "scene/Skeleton.h"
#include "scene/SoundRecords.h"
#include "scene/WalkBoxes.h"

namespace
{
// The path ends in a slash because callers append a bare file name to it. It points into the
// source tree, not the build folder, so both tests work on the committed files.
const std::string& Folder()
{
    static const std::string sFolder = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/SceneAssets/";
    return sFolder;
}

WalkBoxes SeedWalkBoxes()
{
    WalkBoxes boxes;
    // Bit 0 of k becomes x and bit 1 becomes z, so k = 0 to 3 gives (0,0,0), (1,0,0), (0,0,1) and
    // (1,0,1), the corners of a unit square on the ground plane.
    for (int k = 0; k < 4; ++k)
    {
        WalkBoxes::Vert v;
        v.mPos = Vector3(float(k & 1), 0.0f, float(k >> 1));
        boxes.mVerts.Add(v);
    }
    // The quad is the sole face added by hand. The two triangles the read test expects in mTris
    // are not made here, so they have to come out of the trip through the image.
    WalkBoxes::Quad q;
    for (int k = 0; k < 4; ++k)
        q.mVerts[k] = k;
    boxes.mQuads.Add(q);
    return boxes;
}

// The DISABLED_ prefix makes gtest skip this unless disabled tests are asked for, because a run
// overwrites the seeds in the source tree.
TEST(SceneAssetsFuzzSeedsTest, DISABLED_WriteFuzzSeeds)
{
    (void)std::system(("mkdir -p '" + Folder() + "'").c_str());
    // An ASSERT in a lambda leaves just the lambda: an empty image fails the test and keeps the
    // old file, and the seeds after it are still written.
    auto write = [](const char* name, const std::string& bytes) {
        ASSERT_FALSE(bytes.empty()) << name;
        std::ofstream(Folder() + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    WalkBoxes boxes = SeedWalkBoxes();
    write("quad.wbox", scenetest::WriteImage(&boxes, GetMetaClassDescription<WalkBoxes>()));
    Skeleton skeleton;
    skeleton.mEntries.AddDefault();
    skeleton.mEntries.AddDefault();
    // Bone 1 hangs under bone 0, which gives the image one real parent link. The read test checks
    // this same index.
    skeleton.mEntries[1].mParentIndex = 0;
    write("two-bones.skl", scenetest::WriteImage(&skeleton, GetMetaClassDescription<Skeleton>()));
    LightProbeData probes;
    // One tetrahedron over four probes is enough for its corners to name four different probes, 0
    // to 3.
    probes.Allocate(1, 4);
    for (int k = 0; k < 4; ++k)
        probes.mpTetrahedra[0].mProbes[k] = uint16_t(k);
    write("one-tetrahedron.probe", scenetest::WriteImage(&probes, GetMetaClassDescription<LightProbeData>()));
    SoundBusSnapshot::Snapshot snapshot;
    snapshot.mBusVolumes[Symbol("music")] = 0.5f;
    write("music.bussnapshot", scenetest::WriteImage(&snapshot, GetMetaClassDescription<SoundBusSnapshot::Snapshot>()));
    SoundReverbDefinition reverb;
    write("default.reverb", scenetest::WriteImage(&reverb, GetMetaClassDescription<SoundReverbDefinition>()));
}

TEST(SceneAssetsFuzzSeedsTest, TheCommittedSeedsRead)
{
    // A file that cannot be opened yields an empty string here, so a missing seed shows up at the
    // ReadImage assertion and not in this lambda.
    auto read = [](const char* name) {
        std::ifstream in(Folder() + name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    WalkBoxes boxes;
    ASSERT_TRUE(testsupport::ReadImage(read("quad.wbox"), &boxes, GetMetaClassDescription<WalkBoxes>()));
    EXPECT_EQ(boxes.mTris.GetSize(), 2);
    Skeleton skeleton;
    ASSERT_TRUE(testsupport::ReadImage(read("two-bones.skl"), &skeleton, GetMetaClassDescription<Skeleton>()));
    EXPECT_EQ(skeleton.GetParentIndex(1), 0);
    LightProbeData probes;
    ASSERT_TRUE(testsupport::ReadImage(read("one-tetrahedron.probe"), &probes, GetMetaClassDescription<LightProbeData>()));
    EXPECT_EQ(probes.mProbeCount, 4);
    SoundBusSnapshot::Snapshot snapshot;
    ASSERT_TRUE(testsupport::ReadImage(read("music.bussnapshot"), &snapshot,
                                       GetMetaClassDescription<SoundBusSnapshot::Snapshot>()));
    EXPECT_EQ(snapshot.mBusVolumes.size(), 1u);
    SoundReverbDefinition reverb;
    ASSERT_TRUE(testsupport::ReadImage(read("default.reverb"), &reverb, GetMetaClassDescription<SoundReverbDefinition>()));
    EXPECT_TRUE(reverb.mbEnabled);
}
} // namespace
