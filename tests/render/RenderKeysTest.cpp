// The render key constants: the mesh keys in binding order, case-folded lookups, the keys the
// mesh module's defaults write, and the text names.
#include <gtest/gtest.h>

#include "core/String.h"
#include "render/objects/RenderKeys.h"

TEST(RenderKeysTest, MeshKeysKeepTheirOrderAndFoldCapitals)
{
    EXPECT_STREQ(RenderKeys::GetMeshKeyText(0), "D3D Mesh");
    EXPECT_STREQ(RenderKeys::GetMeshKeyText(6), "Render Layer");
    EXPECT_STREQ(RenderKeys::GetMeshKeyText(RenderKeys::kMeshKeyCount - 1), "Render After Post-Effects");
    // The count is one past the last valid index, and the lookup answers null there, so callers
    // must check before using the text as a string.
    EXPECT_EQ(RenderKeys::GetMeshKeyText(RenderKeys::kMeshKeyCount), nullptr);
    EXPECT_EQ(RenderKeys::FindMeshKey(Symbol("render layer")), 6) << "a key written with other capitals is the same key";
    // This is the same key that line of text reached through the count minus one, so the last
    // index is 64 and the table holds 65 keys.
    EXPECT_EQ(RenderKeys::FindMeshKey(Symbol("RENDER AFTER POST-EFFECTS")), 64);
    // One extra letter after the key at index 6 gives -1: folding covers capitals only, and a key
    // that is merely a prefix doesn't match.
    EXPECT_EQ(RenderKeys::FindMeshKey(Symbol("Render Layers")), -1);
    EXPECT_EQ(RenderKeys::GetMeshKey(23), Symbol("Cast Shadow"));
    EXPECT_EQ(RenderKeys::SoundListenerMaxMoveDistanceBeforeLerp(), Symbol("Sound Listener - Max Move Distance Before Lerp"));
    EXPECT_EQ(RenderKeys::LightProbeExtentsReflection(), Symbol("LightProbe - Extents Reflection"));
}

// Several cases pair keys with similar names but opposite answers, such as "Receive Shadows Decal"
// (written) and "Receive Shadows" (not written), so a default flag set on the neighbouring key
// shows up.
TEST(RenderKeysTest, TheMeshModuleDefaultsWriteTheTellingKeysOnly)
{
    struct Case
    {
        const char* key;
        bool written;
    };
    for (const Case& c : {Case{"D3D Mesh List", true}, Case{"D3D Mesh", false}, Case{"Render Texture Overrides", false},
                          Case{"Render Shadow Cast Group", true}, Case{"Receive Shadows Decal", true},
                          Case{"Receive Shadows", false}, Case{"Render Emission Color", true},
                          Case{"Motion Blur Enabled", false}, Case{"Render After Post-Effects", true}})
    {
        const int32_t index = RenderKeys::FindMeshKey(Symbol(c.key));
        // An unknown key gives -1, and the fatal check leaves the test before that value is used
        // as an index.
        ASSERT_GE(index, 0) << c.key;
        EXPECT_EQ(RenderKeys::IsMeshModuleDefault(index), c.written) << c.key;
    }
}

TEST(RenderKeysTest, TextNames)
{
    EXPECT_EQ(RenderKeys::GetTextAlignmentName(0), "Centered");
    EXPECT_EQ(RenderKeys::GetTextAlignmentName(2), "Right Justified");
    EXPECT_EQ(RenderKeys::GetTextAlignmentName(6), "None");
    // Index 6 is a real entry whose name is "None"; 7 is past the end and gives an empty name,
    // where the mesh key text gives null.
    EXPECT_TRUE(RenderKeys::GetTextAlignmentName(7).empty());
    EXPECT_EQ(RenderKeys::SelectableKeyName(), "Selectable");
}
