// The dialog text sources of the text objects and overlays: a text node's line by node name, and
// a legacy dialog resource's text by its name.
#include <gtest/gtest.h>

#include "dialog/DialogObjects.h"
#include "dialog/DialogResource.h"
#include "dialog/DialogTestUtil.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgTextSources.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/TextLayout.h"
#include "language/LanguageDatabase.h"
#include "resources/PropertySet.h"

namespace {

// Checks the two lookups that turn a dialog reference into display text, first by direct call,
// then through the service pointers that InstallDlgTextSources sets for the text objects. Dialogs,
// resources and the language database are registered in the fixture's cache under a resource
// address, and the lookups take handles to them. Where a lookup yields no words, the text object
// shows its own string. The last test covers how a handle to a legacy resource is made from text.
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
    // Starts non-empty, so the empty result below proves that the lookup wrote to it. True means
    // that a text node of that name exists, not that it has words.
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
    // The lookup for "line" succeeds with an empty text, so the layout must judge by the text and
    // not by the answer alone to end up with "own".
    layout.mText = "own";
    layout.SetDialog(handle);
    layout.SetDialogNodeName(String("line"));
    EXPECT_EQ(std::string(layout.GetText().c_str()), "own");
}

TEST_F(DlgTextSourcesTest, TheOlderTextObjectShowsALegacyDialogText)
{
    // The active older database holds record 5; the resource's text "intro" names it.
    auto* database = new LanguageDatabase();
    database->mName = "english.langdb";
    LanguageResource& record = database->mLanguageResources[5];
    record.mId = 5;
    // The lookup returns the braces untouched; the text object drops them for display together
    // with the spare space, giving "Hello there".
    record.mText = "Hello {aside} there";
    mpCache->AddObject(ResourceAddress(Symbol("english.langdb"), eResourceScheme_Locator), database,
                       GetMetaClassDescription<LanguageDatabase>());
    LanguageDatabase::SetCurrent(String("english.langdb"));
    auto* resource = new DialogResource();
    resource->AddNewText("intro")->mLangResProxy.mLangID = 5;
    // No language id is set here, so the name is found in the resource but leads to no words.
    resource->AddNewText("silent");
    Handle<DialogResource> handle(mpCache->AddObject(ResourceAddress(Symbol("talk.dlg"), eResourceScheme_Locator), resource,
                                                     GetMetaClassDescription<DialogResource>()));
    String text;
    EXPECT_TRUE(FindDialogResourceText(handle, String("intro"), text));
    EXPECT_EQ(text, String("Hello {aside} there"));
    EXPECT_FALSE(FindDialogResourceText(handle, String("missing"), text));
    EXPECT_FALSE(FindDialogResourceText(Handle<DialogResource>(), String("intro"), text));

    InstallDlgTextSources();
    ASSERT_NE(RenderObject_Text::GetServices().mpDialogResourceText, nullptr);
    PropertySet props;
    {
        RenderObject_Text object{Ptr<Scene>()};
        object.BindKeys(&props);
        struct Case
        {
            const char* mName;
            const char* mShown;
        };
        // A text that yields nothing leaves "Text String" showing.
        const Case cases[] = {{"intro", "Hello there"}, {"missing", "own"}, {"silent", "own"}};
        props.SetKeyValue(Symbol("Text String"), String("own"));
        props.SetKeyValue(Symbol("Text Dialog File"), handle);
        for (const Case& c : cases)
        {
            props.SetKeyValue(Symbol("Text Dialog Text Resource"), String(c.mName));
            // Key changes reach the object through deferred callbacks, so they must run before the
            // displayed text is read.
            PropertySet::RunDeferredCallbacks();
            EXPECT_EQ(object.GetDisplayText(), String(c.mShown)) << c.mName;
        }
        // The property set outlives the object, so its callbacks must go before the object is
        // destroyed at the end of this block.
        props.RemoveAllCallbacks(&object);
    }
    // Pairs with SetCurrent above, so this database does not stay current after the test.
    LanguageDatabase::ReleaseCurrent();
}

// "Text Dialog File" values come as texts from tools and property files: a name without an
// extension gets the dialog resource's.
TEST_F(DlgTextSourcesTest, ADialogFileNameTakesTheResourcesExtension)
{
    MetaClassDescription* pType = GetMetaClassDescription<Handle<DialogResource>>();
    ASSERT_NE(pType->GetOperation(eMetaOpFromString), nullptr);
    struct Case
    {
        const char* mText;
        const char* mName;
    };
    // "talk" gains ".dlg", "talk.dlg" does not gain a second one, and "other.prop" keeps its
    // foreign extension.
    const Case cases[] = {{"talk", "talk.dlg"}, {"talk.dlg", "talk.dlg"}, {"other.prop", "other.prop"}};
    for (const Case& c : cases)
    {
        Handle<DialogResource> handle;
        String text(c.mText);
        EXPECT_EQ(pType->GetOperation(eMetaOpFromString)(&handle, pType, nullptr, &text), eMetaOp_Succeed) << c.mText;
        EXPECT_EQ(handle.GetObjectName(), Symbol(c.mName)) << c.mText;
    }
    Handle<DialogResource> empty;
    // This text stands for no object: the handle must stay empty instead of being named "
    // (empty).dlg".
    String none(" (empty)");
    pType->GetOperation(eMetaOpFromString)(&empty, pType, nullptr, &none);
    EXPECT_TRUE(empty.IsEmpty());
}

} // namespace
