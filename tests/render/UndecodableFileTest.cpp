// Texture, font and mesh files whose bytes do not read, through the real load path (a handle,
// the object cache and a folder location): the load fails, the handle stays empty, and one
// console line names the file and what is wrong with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tools/MeshBuilder.h"
#include "Host/gfx/GfxConfig.h"
#include "core/Thread.h"
#include "render/device/Font.h"
#include "render/device/R3RenderResource.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderDevice.h"
#include "render/objects/D3DMesh.h"
#include "resources/HandleObjectInfo.h"
#include "scene/SceneTestUtil.h"
#include "support/ObjectImage.h"
#include "support/RecordingRenderer.h"

using namespace Host::Gfx;

namespace
{
// Builds valid texture, font and mesh images in memory, derives damaged variants from them, writes
// them all out as files and loads each one by name. Console output reaches sLines through a
// diagnostic hook that SetUp installs, and the test then picks the failure lines out of it. That
// list is shared by the whole file because the hook is a plain function with no context argument,
// so it has to be cleared before each load that is judged.
struct Line
{
    std::string mCategory;
    std::string mText;
};
std::vector<Line> sLines;
// A null category is stored as an empty string, but text goes straight into a std::string and so
// must not be null. Both strings are copied, so the records outlive the call.
void RecordLine(int32_t, const char* category, const char* text) { sLines.push_back({category ? category : "", text}); }

class UndecodableFileTest : public SceneFixture
{
protected:
    // If the device fails to start, the fatal failure leaves SetUp early and gtest skips the test
    // body. The list is cleared last, so lines printed while the hook was being set do not count.
    void SetUp() override
    {
        SceneFixture::SetUp();
        ThreadContext::InitializeMainThread();
        ASSERT_NO_FATAL_FAILURE(testsupport::StartRecordingDevice());
        ResourceDiagnosticHooks hooks;
        hooks.Line = &RecordLine;
        SetResourceDiagnosticHooks(hooks);
        sLines.clear();
    }
    // The hook goes first, so nothing printed during the rest of the teardown is recorded. The
    // device is reset last, after the base fixture has finished.
    void TearDown() override
    {
        SetResourceDiagnosticHooks(ResourceDiagnosticHooks());
        SceneFixture::TearDown();
        RenderDevice::ResetForTests();
    }

    static R3TextureCreateParams Params(uint16_t size)
    {
        R3TextureCreateParams p;
        p.mWidth = size;
        p.mHeight = size;
        p.mFormat = eSurface_ARGB8;
        return p;
    }
    // The helpers that return a string use EXPECT, since gtest's ASSERT macros need a void
    // function. The test body therefore checks that each image is not empty before cutting it up.
    std::string TextureFile()
    {
        R3Texture texture;
        EXPECT_TRUE(texture.Create(Params(16)));
        return testsupport::WriteImage(&texture, GetMetaClassDescription<R3Texture>());
    }
    // One 8x8 page and one default glyph under key 65 give the image a nested texture as well as a
    // glyph entry.
    std::string FontFile()
    {
        Font font;
        font.mName = "small";
        font.mHeight = 12.0f;
        EXPECT_TRUE(font.mTexturePages.Add()->Create(Params(8)));
        font.mGlyphInfo[65u] = Font::GlyphInfo();
        return testsupport::WriteImage(&font, GetMetaClassDescription<Font>());
    }
    static std::string MeshFile()
    {
        D3DMesh mesh;
        mesh.mName = "box.d3dmesh";
        MeshBuilder::FillBox(mesh, 0.5f, "box_skin.d3dtx");
        const std::vector<uint8_t> bytes = MeshBuilder::Write(mesh, "box.d3dmesh");
        // The iterator pair keeps zero bytes inside the image, which a C string would end at.
        return std::string(bytes.begin(), bytes.end());
    }

    // Loads through a handle of the type the extension names; true when an object came.
    static bool Load(const std::string& name)
    {
        const Symbol symbol(name.c_str());
        if (name.ends_with(".d3dtx"))
            return Handle<R3Texture>(symbol).GetObject() != nullptr;
        if (name.ends_with(".font"))
            return Handle<Font>(symbol).GetObject() != nullptr;
        // Any other extension is treated as a mesh, so a new file type needs its own branch above.
        return Handle<D3DMesh>(symbol).GetObject() != nullptr;
    }
};
} // namespace

TEST_F(UndecodableFileTest, AFileThatDoesNotReadFailsItsLoadWithOneLineSayingWhy)
{
    const std::string texture = TextureFile(), font = FontFile(), mesh = MeshFile();
    ASSERT_FALSE(texture.empty());
    ASSERT_FALSE(font.empty());
    ASSERT_FALSE(mesh.empty());
    struct Case
    {
        std::string mName;
        std::string mBytes;
        std::string mLine; // empty: the file loads, with no failure line
    };
    // Each type gets the same four variants: foreign text, a cut image, no bytes and the whole
    // image. The byte count in a "cut short" line is the length of the shortened file, so
    // cut.font, cut to 40 bytes, reports 40.
    const Case cases[] = {
        {"text.d3dtx", "this is a text file\n", "Failed to load text.d3dtx: not a d3dtx file\n"},
        {"cut.d3dtx", texture.substr(0, texture.size() / 2),
         "Failed to load cut.d3dtx: the file is cut short after " + std::to_string(texture.size() / 2) + " bytes\n"},
        {"empty.d3dtx", "", "Failed to load empty.d3dtx: the file is empty\n"},
        {"good.d3dtx", texture, ""},
        {"text.font", "this is a text file\n", "Failed to load text.font: not a font file\n"},
        {"cut.font", font.substr(0, 40), "Failed to load cut.font: the file is cut short after 40 bytes\n"},
        {"empty.font", "", "Failed to load empty.font: the file is empty\n"},
        {"good.font", font, ""},
        {"text.d3dmesh", "this is a text file\n", "Failed to load text.d3dmesh: not a d3dmesh file\n"},
        {"cut.d3dmesh", mesh.substr(0, mesh.size() - 1),
         "Failed to load cut.d3dmesh: the file is cut short after " + std::to_string(mesh.size() - 1) + " bytes\n"},
        {"empty.d3dmesh", "", "Failed to load empty.d3dmesh: the file is empty\n"},
        {"good.d3dmesh", mesh, ""},
    };
    for (const Case& c : cases)
        WriteFile(c.mName, c.mBytes);
    for (const Case& c : cases)
    {
        sLines.clear();
        EXPECT_EQ(Load(c.mName), c.mLine.empty()) << c.mName;
        std::vector<Line> failures;
        // Other console lines are allowed; just those with a failure wording are counted.
        for (const Line& line : sLines)
            if (line.mText.find("Failed") != std::string::npos || line.mText.find("Could not") != std::string::npos)
                failures.push_back(line);
        if (c.mLine.empty())
        {
            // The streamed message is evaluated only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(failures.empty()) << c.mName << ": " << failures.front().mText;
            continue;
        }
        // This has to be fatal, because the next checks index the first element.
        ASSERT_EQ(failures.size(), 1u) << c.mName;
        EXPECT_EQ(failures[0].mCategory, "Cache") << c.mName;
        EXPECT_EQ(failures[0].mText, c.mLine);
        // The failure stays: a second look neither loads nor says it again.
        sLines.clear();
        EXPECT_FALSE(Load(c.mName)) << c.mName;
        EXPECT_TRUE(sLines.empty()) << c.mName;
    }
}
