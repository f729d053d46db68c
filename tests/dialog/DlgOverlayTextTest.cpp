// Overlay text elements that name a dialog node: the dialog area's start-up install finds the
// first text node reached from that node and gives its line in the game language (the text objects
// take the named node only when it is a text node); a name the
// dialog lacks, or a dialog that does not load, gives no text.
#include <gtest/gtest.h>

#include "dialog/DialogEngineSteps.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "dialog/DlgTextSources.h"
#include "language/LanguageTestUtil.h"
#include "render/frame/R3OverlayData.h"
#include "render/frame/R3OverlayInstance.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/TextLayout.h"
#include "resources/PropertySet.h"

namespace
{
class DlgOverlayTextTest : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        InstallDialogEngineSteps();
        mDB.miUniqueID = 1;
        mDB.mProjectID = 1;
        mDB.AddToActiveList();
        langtest::AddRecord(mDB, kTitle, "The Lighthouse");
    }
    void TearDown() override
    {
        mDB.RemoveFromActiveList();
        DlgRuntimeFixture::TearDown();
    }

    // The text an overlay text element naming the node shows once loaded.
    std::string Shown(const Handle<Dlg>& dialog, const char* node)
    {
        R3OverlayTextParams params;
        params.mhDlg = dialog;
        params.mDlgNodeName = Symbol(node);
        R3OverlayObject_Text element(Symbol("caption"), params);
        element.Load();
        const std::string text = element.mText.c_str();
        element.Unload();
        return text;
    }

    // A dialog whose chain runs from a notes node "intro" to a text node "title" holding kTitle,
    // shown in English.
    Handle<Dlg> AddTitleDialog(const char* name)
    {
        Dlg* pDlg = nullptr;
        Handle<Dlg> dialog = AddDlg(name, pDlg);
        DlgBuilder build(*pDlg);
        DlgFolder* pFolder = build.AddFolder("Main");
        DlgFolderChild* pChain = build.AddChain(*pFolder, "chain");
        DlgNode* pIntro = build.Append(new DlgNodeNotes(), pChain, nullptr, "intro");
        auto* pText = static_cast<DlgNodeText*>(build.Append(new DlgNodeText(), nullptr, pIntro, "title"));
        pText->mLangResProxy = LanguageResProxy(kTitle);
        build.Finish();
        Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("english"));
        return dialog;
    }

    static constexpr uint32_t kTitle = LanguageDB::ComposeID(1, 1, 1);
    LanguageDB mDB;
};
} // namespace

TEST_F(DlgOverlayTextTest, ANamedNodeLeadsToItsTextNodesLine)
{
    Handle<Dlg> dialog = AddTitleDialog("titles.dlog");

    EXPECT_EQ(Shown(dialog, "title"), "The Lighthouse");
    EXPECT_EQ(Shown(dialog, "intro"), "The Lighthouse") << "the first text node reached from the named one";
    EXPECT_EQ(Shown(dialog, "missing"), "");
    EXPECT_EQ(Shown(Handle<Dlg>(Symbol("absent.dlog")), "title"), "");
}

// The text objects take the named node only when it is a text node: they do not walk on to the
// first text node reached, as the overlays do, and they find nothing while no dialog manager runs.
TEST_F(DlgOverlayTextTest, TextObjectsTakeTheNamedNodeOnlyWhenItIsATextNode)
{
    Handle<Dlg> dialog = AddTitleDialog("captions.dlog");
    InstallDlgTextSources();
    PropertySet info;
    info.SetKeyValue(Symbol("Dialog System Version"), int32_t(2));
    WriteObject("dialog_system_info.prop", info);
    struct Case
    {
        const char* mNode;
        bool mbManager;
        const char* mShown;
    };
    const Case cases[] = {
        {"title", true, "The Lighthouse"},
        {"intro", true, "own"},
        {"missing", true, "own"},
        {"title", false, "own"},
    };
    for (const Case& c : cases)
    {
        ResetDlgSystemSwitchForTests();
        if (c.mbManager)
        {
            DlgNodeClassInfo::ClearAll();
            DlgChildClassInfo::ClearAll();
            DlgManager::StartDialogSystem();
            ASSERT_NE(DlgManager::GetManager(), nullptr);
        }
        TextLayout layout;
        layout.mText = "own";
        layout.SetDialog(dialog);
        layout.SetDialogNodeName(String(c.mNode));
        EXPECT_EQ(std::string(layout.GetText().c_str()), c.mShown) << c.mNode << " manager " << c.mbManager;

        PropertySet props;
        {
            RenderObject_Text object{Ptr<Scene>()};
            object.BindKeys(&props);
            props.SetKeyValue(Symbol("Text String"), String("own"));
            props.SetKeyValue(Symbol("Text Dialog 2.0 File"), dialog);
            props.SetKeyValue(Symbol("Text Dialog 2.0 Node Name"), String(c.mNode));
            PropertySet::RunDeferredCallbacks();
            EXPECT_EQ(std::string(object.GetDisplayText().c_str()), c.mShown) << c.mNode << " manager " << c.mbManager;
            props.RemoveAllCallbacks(&object);
        }
        if (c.mbManager)
            DlgManager::ShutdownDialogSystem();
        DlgNodeClassInfo::ClearAll();
        DlgChildClassInfo::ClearAll();
        DlgNodeClassInfo::RegisterAll();
    }
    ResetDlgSystemSwitchForTests();
}
