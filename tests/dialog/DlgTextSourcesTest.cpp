// The dialog text source of the text objects and overlays: a text node's line by node name.
#include <gtest/gtest.h>

#include "dialog/DialogTestUtil.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgTextSources.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/TextLayout.h"

namespace {

class DlgTextSourcesTest : public DialogFixture
{
};

TEST_F(DlgTextSourcesTest, FindsOnlyTextNodesByName)
{
    auto* dlg = new Dlg();
    {
        DlgBuilder build(*dlg);
        DlgFolderChild* pChain = build.AddChain(*build.AddFolder("f"), "c");
        DlgNode* pText = build.Append(new DlgNodeText(), pChain, nullptr, "line");
        build.Append(new DlgNodeExit(), nullptr, pText, "done");
        build.Finish();
    }
    Handle<Dlg> handle(mpCache->AddObject(ResourceAddress(Symbol("talk.dlog"), eResourceScheme_Locator), dlg,
                                          GetMetaClassDescription<Dlg>()));
    String text("unchanged");
    EXPECT_TRUE(FindDlgNodeText(handle, Symbol("line"), text));
    EXPECT_TRUE(text.empty()) << "no language record: no text";
    EXPECT_FALSE(FindDlgNodeText(handle, Symbol("done"), text)) << "not a text node";
    EXPECT_FALSE(FindDlgNodeText(handle, Symbol("missing"), text));
    EXPECT_FALSE(FindDlgNodeText(Handle<Dlg>(), Symbol("line"), text));

    // With nothing resolved the text objects fall back to their own string.
    InstallDlgTextSources();
    ASSERT_NE(TextLayout::GetServices().mpResolveDialogText, nullptr);
    ASSERT_NE(RenderObject_Text::GetServices().mpDlgNodeText, nullptr);
    TextLayout layout;
    layout.mText = "own";
    layout.SetDialog(handle);
    layout.SetDialogNodeName(String("line"));
    EXPECT_EQ(std::string(layout.GetText().c_str()), "own");
}

} // namespace
