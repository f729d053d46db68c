// Effect preload recordings are written next to the resource they are named after, and packs
// are found the same way, whether the resource is named by a bare name or by its full address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/device/R3EffectPreload.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/ResourceLocationTestUtil.h"
#include "streams/DataStreamCursor.h"

namespace
{
class EffectPreloadLocationTest : public LocationTreeTest
{
protected:
    void SetUp() override
    {
        LocationTreeTest::SetUp();
        CreateRootLocation();
        mpGame = new MemoryLocation("<PreloadGame>/", "preloadgame");
        mpGame->Put("scene.scene", "scene bytes");
        GetRootLocation()->AddChild(ResourceAddressRegistry::NameSymbol("PreloadGame"), 100,
                                    Ptr<ResourceLogicalLocation>(mpGame));
        R3EffectPreloadRecorder::Initialize();
    }
    void TearDown() override
    {
        EndEffectPreloadRecording();
        R3EffectPreloadRecorder::Shutdown();
        LocationTreeTest::TearDown();
    }

    std::string Written()
    {
        std::string bytes;
        if (!mpGame->mLastCreated)
            return bytes;
        bytes.resize(static_cast<size_t>(mpGame->mLastCreated->GetSize()));
        DataStreamCursor cursor(mpGame->mLastCreated, uint64_t{0}, 1);
        cursor.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return bytes;
    }

    MemoryLocation* mpGame = nullptr;
};
} // namespace

TEST_F(EffectPreloadLocationTest, RecordingGoesNextToTheNamedResource)
{
    struct Case
    {
        const char* mpWhat;
        ResourceAddress mAddress;
    };
    const Case cases[] = {
        {"bare name", ParseResourceAddress("scene.scene")},
        {"full address", ResourceAddressMakeChild(mpGame->GetAddress(), std::string_view("scene.scene"))},
    };
    int32_t recorded = 0;
    for (const Case& c : cases)
    {
        // Each recording adds an effect of its own: the list outlives a recording and a flush
        // writes only when it changed.
        const int32_t type = 3 + recorded++;
        mpGame->mLastCreated = nullptr;
        mpGame->mLastCreatedName.clear();
        ASSERT_TRUE(BeginEffectPreloadRecording(c.mAddress)) << c.mpWhat;
        EXPECT_TRUE(R3EffectPreloadRecorder::IsRecording()) << c.mpWhat;
        EXPECT_EQ(mpGame->mLastCreatedName, "scene.r3fxpreloadpack") << c.mpWhat;
        R3EffectStaticFeatureSet staticFeatures;
        R3EffectDynamicFeatureSet dynamicFeatures;
        R3EffectPreloadRecorder::RecordEffectUse(type, staticFeatures, dynamicFeatures, -1);
        EndEffectPreloadRecording();
        const std::string bytes = Written();
        ASSERT_EQ(bytes.size(), 8u + 24u * static_cast<size_t>(recorded)) << c.mpWhat;
        uint32_t magic = 0;
        int32_t count = 0, stored = 0;
        std::memcpy(&magic, bytes.data(), 4);
        std::memcpy(&count, bytes.data() + 4, 4);
        EXPECT_EQ(magic, R3EffectPreloadRecorder::kMagic);
        EXPECT_EQ(count, recorded);
        // Entries are in time order; equal times may come in either order.
        bool found = false;
        for (int32_t i = 0; i < recorded; ++i)
        {
            std::memcpy(&stored, bytes.data() + 8 + 24 * i, 4);
            found = found || stored == type;
        }
        EXPECT_TRUE(found) << c.mpWhat;
    }
}

TEST_F(EffectPreloadLocationTest, ResourcesNoLocationHoldsAreRefused)
{
    EXPECT_FALSE(BeginEffectPreloadRecording(ParseResourceAddress("missing.scene")));
    EXPECT_FALSE(R3EffectPreloadRecorder::IsRecording());
    EXPECT_TRUE(mpGame->mLastCreatedName.empty());
    EXPECT_FALSE(LoadEffectPreloadPack(ParseResourceAddress("missing.r3fxpreloadpack"), 0.0f));
}

TEST_F(EffectPreloadLocationTest, PackIsFoundByBareNameAndByAddress)
{
    std::string pack(8, '\0');
    const uint32_t magic = R3EffectPreloadRecorder::kMagic;
    std::memcpy(pack.data(), &magic, 4);
    mpGame->Put("scene.r3fxpreloadpack", pack);
    EXPECT_TRUE(LoadEffectPreloadPack(ParseResourceAddress("scene.r3fxpreloadpack"), 0.0f));
    EXPECT_TRUE(LoadEffectPreloadPack(
        ResourceAddressMakeChild(mpGame->GetAddress(), std::string_view("scene.r3fxpreloadpack")), 0.0f));
}
