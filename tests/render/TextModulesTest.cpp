// The text modules: defaults, attach rules and the seams they fill.
#include <memory>

#include "render/device/RenderDevice.h"
#include "render/objects/RenderAgentModules.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/RenderObject_Text2.h"
#include "render/objects/TextModules.h"
#include "scene/SceneTestUtil.h"
#include "scene/Node.h"
#include "scene/Subtitle.h"
#include "support/ConsoleLines.h"

namespace {

// Checks the text modules through a live scene: the fixture registers the modules, adds agents
// that differ only in name and module, opens the scene, and the tests then look up the text object
// on an agent by its name. Property writes and module defaults reach those objects through
// deferred callbacks, which are run before the fields are read. The subtitle services and the
// render preferences are shared beyond a single test, so both are put back after being changed.
struct CountedController
{
    // Moved by the delta given to the adjust hook, so it holds the net number of references taken:
    // 2 after two binds, 0 after both are undone.
    int32_t refs = 0;
};

class TextModulesTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        // Has to come before Install and before a test's own SetServices, so that TearDown
        // restores the table as it stood before either.
        mSaved = Subtitle::GetServices();
        RenderAgentModules::Install();
        // A fatal failure here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        mScene.mName = "room";
        mScene.AddAgentInfo("room", GetAgentModuleHandle(eAgentModule_Scene));
        mScene.AddAgentInfo("legacy", GetAgentModuleHandle(eAgentModule_Text));
        mScene.AddAgentInfo("marked", GetAgentModuleHandle(eAgentModule_Text2));
        // The control case: an agent with a module that is not a text module, on which text
        // lookups return null and binding does nothing.
        mScene.AddAgentInfo("plain", GetAgentModuleHandle(eAgentModule_Selectable));
        mScene.Open();
        // The tests read object fields directly, so callbacks still queued from opening the scene
        // have to run first.
        PropertySet::RunDeferredCallbacks();
    }
    void TearDown() override
    {
        mScene.Close();
        // From here on mScene refers to a destroyed object, so nothing later in the teardown may
        // use it.
        mpOwnedScene.reset();
        Subtitle::SetServices(mSaved);
        SceneFixture::TearDown();
    }
    Ptr<Agent> AgentNamed(const char* name) { return Agent::FindAgent(Symbol(name)); }
    // Walks the object list of the agent's node and compares type descriptions by pointer, so an
    // object counts only under its exact registered type. The agent must exist, because the lookup
    // result is dereferenced unchecked.
    int32_t CountObjects(const char* name, MetaClassDescription* type)
    {
        int32_t n = 0;
        for (ObjOwner::ObjData* d = AgentNamed(name)->mpNode->GetFirstObjData(); d; d = d->mpNext)
            n += d->mpType == type ? 1 : 0;
        return n;
    }

    Subtitle::Services mSaved;
    std::unique_ptr<Scene> mpOwnedScene = std::make_unique<Scene>();
    // Members initialise in declaration order, so this must stay below mpOwnedScene; above it, the
    // reference would be bound through a pointer not yet constructed.
    Scene& mScene = *mpOwnedScene;
};

TEST_F(TextModulesTest, FreshObjectsTakeTheModuleDefaults)
{
    RenderObject_Text* legacy = RenderObject_Text::FindOnAgent(AgentNamed("legacy").Get());
    ASSERT_NE(legacy, nullptr);
    // Alignment is a group of bits inside one flags word, so the group is masked out before
    // comparing; a vertical result of 0 means that no bit of that group is set.
    EXPECT_EQ(legacy->mFlags & RenderObject_Text::eHorizontalMask, RenderObject_Text::eCentered);
    EXPECT_EQ(legacy->mFlags & RenderObject_Text::eVerticalMask, 0u);
    EXPECT_EQ(legacy->mColor, Color(1, 1, 1, 1));
    EXPECT_EQ(legacy->mPlaybackSpeed, 5.0f);
    EXPECT_FALSE(legacy->mFlags & RenderObject_Text::eWrap);
    EXPECT_EQ(legacy->mMaxLinesToDisplay, 0);
    EXPECT_EQ(legacy->mReferenceScreenSize, Vector2(800.0f, 600.0f));
    // The two text classes are looked up separately: an agent with one kind must not be found
    // under the other.
    EXPECT_EQ(RenderObject_Text2::FindOnAgent(AgentNamed("legacy").Get()), nullptr);

    RenderObject_Text2* marked = RenderObject_Text2::FindOnAgent(AgentNamed("marked").Get());
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->mTextFlags & RenderObject_Text2::eHorizontalMask, RenderObject_Text2::eLeftJustified);
    EXPECT_EQ(marked->mTextFlags & RenderObject_Text2::eVerticalMask, RenderObject_Text2::eMiddle);
    EXPECT_EQ(marked->mTextFlags & RenderObject_Text2::eOrientMask, RenderObject_Text2::eOrientScreen);
    EXPECT_EQ(marked->mPlaybackSpeed, 1.0f);
    EXPECT_EQ(marked->mpLayout->mShadowHeight, 0.0f);
    EXPECT_TRUE(marked->mbDoubleSided);
    EXPECT_EQ(marked->mName, Symbol("marked"));
    EXPECT_EQ(RenderObject_Text::FindOnAgent(AgentNamed("plain").Get()), nullptr);
}

TEST_F(TextModulesTest, AttachingTwiceGivesOneObject)
{
    // Opening the scene has already given each agent its object, so these calls are the second
    // attach and the counts below must stay at 1.
    TextModules::AttachTextModule(AgentNamed("legacy"), GetAgentModuleHandle(eAgentModule_Text));
    TextModules::AttachText2Module(AgentNamed("marked"), GetAgentModuleHandle(eAgentModule_Text2));
    EXPECT_EQ(CountObjects("legacy", GetMetaClassDescription<RenderObject_Text>()), 1);
    EXPECT_EQ(CountObjects("marked", GetMetaClassDescription<RenderObject_Text2>()), 1);
    // The handle passed in does not make an agent a text agent: this one was added with another
    // module, so the call leaves it without a text object.
    TextModules::AttachText2Module(AgentNamed("plain"), GetAgentModuleHandle(eAgentModule_Text2));
    EXPECT_EQ(CountObjects("plain", GetMetaClassDescription<RenderObject_Text2>()), 0);
}

TEST_F(TextModulesTest, SubtitlesBindTheirControllerToTheTextObject)
{
    Subtitle::Services s = Subtitle::GetServices();
    ASSERT_EQ(s.mpBindTextObject, &TextModules::BindTextObject);
    // Must be installed before the first bind, since the pointer bound below is no real
    // PlaybackController and reference changes have to reach this cast back to CountedController.
    s.mpAdjustControllerRef = [](PlaybackController* p, int d) { reinterpret_cast<CountedController*>(p)->refs += d; };
    Subtitle::SetServices(s);
    CountedController controller;
    auto* p = reinterpret_cast<PlaybackController*>(&controller);
    s.mpBindTextObject(AgentNamed("legacy").Get(), p);
    EXPECT_EQ(RenderObject_Text::FindOnAgent(AgentNamed("legacy").Get())->GetPlaybackController(), p);
    s.mpBindTextObject(AgentNamed("marked").Get(), p);
    EXPECT_EQ(RenderObject_Text2::FindOnAgent(AgentNamed("marked").Get())->GetPlaybackController(), p);
    EXPECT_EQ(controller.refs, 2);
    // Binding null drops the reference the object held, so the count goes 2, 1, 0 and neither
    // object keeps a pointer to the local controller.
    s.mpBindTextObject(AgentNamed("legacy").Get(), nullptr);
    s.mpBindTextObject(AgentNamed("marked").Get(), nullptr);
    s.mpBindTextObject(AgentNamed("plain").Get(), p); // no text object: nothing
    EXPECT_EQ(controller.refs, 0);
}

TEST_F(TextModulesTest, TheLeadingFixLaysEveryTextOutAgain)
{
    RenderObject_Text2* marked = RenderObject_Text2::FindOnAgent(AgentNamed("marked").Get());
    RenderObject_Text* legacy = RenderObject_Text::FindOnAgent(AgentNamed("legacy").Get());
    // Set by hand to the settled state, so that the values checked below can only come from the
    // preference change.
    marked->mbRebuildGeometry = false;
    marked->mpLayout->mbLaidOut = true;
    legacy->mbLayoutDirty = false;
    RenderDevice::RenderPrefs& prefs = RenderDevice::GetRenderPrefs();
    const bool before = prefs.mbTextLeadingFix;
    // Flipping the current value, rather than writing a fixed one, makes this a real change
    // whatever the preference was at the start.
    prefs.SetTextLeadingFix(!before);
    EXPECT_TRUE(marked->mbRebuildGeometry);
    EXPECT_FALSE(marked->mpLayout->mbLaidOut);
    EXPECT_TRUE(legacy->mbLayoutDirty);
    // The preferences outlive the test. The checks above are non-fatal, so this line is reached
    // even when one of them fails.
    prefs.SetTextLeadingFix(before);
}

TEST_F(TextModulesTest, SceneRefreshLaysTheMarkedUpTextOutAgain)
{
    RenderObject_Text2* marked = RenderObject_Text2::FindOnAgent(AgentNamed("marked").Get());
    RenderObject_Text* legacy = RenderObject_Text::FindOnAgent(AgentNamed("legacy").Get());
    marked->mbRebuildGeometry = false;
    legacy->mbLayoutDirty = false;
    Scene::RefreshTextRenderObjects();
    EXPECT_TRUE(marked->mbRebuildGeometry);
    // Has to be checked before RefreshAllText, which marks this object as well.
    EXPECT_FALSE(legacy->mbLayoutDirty) << "only the marked-up objects";
    Scene::RefreshAllText();
    EXPECT_TRUE(legacy->mbLayoutDirty);
}

// Text agents made from the modules without a font: asked to draw, each says once that its text
// has no font, and only once it has a text to show.
TEST_F(TextModulesTest, TextWithoutAFontSaysSoOnceWhenAskedToDraw)
{
    RenderObject_Text* legacy = RenderObject_Text::FindOnAgent(AgentNamed("legacy").Get());
    RenderObject_Text2* marked = RenderObject_Text2::FindOnAgent(AgentNamed("marked").Get());
    ASSERT_NE(legacy, nullptr);
    ASSERT_NE(marked, nullptr);
    EXPECT_TRUE(legacy->mhFont.IsEmpty());
    EXPECT_TRUE(marked->mpLayout->mhFont.IsEmpty());
    TestConsole::Recorder console;
    const auto drawBoth = [&]() {
        legacy->Render(RenderObjectViews(), nullptr);
        marked->RenderView(nullptr);
    };
    // Both strings are still empty here. These draws must neither report nor use up the single
    // report each object may make later.
    drawBoth();
    EXPECT_TRUE(console.Find("no font").empty()) << "an empty text shows nothing anyway\n" << console.All();
    for (const char* name : {"legacy", "marked"})
        AgentNamed(name)->GetAgentProps()->SetKeyValue(Symbol("Text String"), String("Hello"), true);
    PropertySet::RunDeferredCallbacks();
    // Three frames with two objects make six draws, yet only two lines are expected, one for each
    // object.
    for (int32_t frame = 0; frame < 3; ++frame)
        drawBoth();
    const std::vector<TestConsole::Line> lines = console.Find("no font");
    ASSERT_EQ(lines.size(), 2u) << console.All();
    // The lines come in drawing order, and drawBoth draws the legacy object first.
    EXPECT_NE(lines[0].mText.find("\"legacy\""), std::string::npos) << lines[0].mText;
    EXPECT_NE(lines[1].mText.find("\"marked\""), std::string::npos) << lines[1].mText;
    EXPECT_EQ(marked->GetNumPages(), 0);
}

TEST_F(TextModulesTest, ModuleSetsHoldTheirKeysInOrder)
{
    PropertySet set;
    TextModules::WriteText2ModuleDefaults(set);
    EXPECT_TRUE(set.HasKey(Symbol("Text Double Sided")));
    // The two modules do not share all key names, so each set is also checked for a similar key
    // that it must not hold.
    EXPECT_FALSE(set.HasKey(Symbol("Text World Space Z")));
    PropertySet legacy;
    TextModules::WriteTextModuleDefaults(legacy);
    EXPECT_TRUE(legacy.HasKey(Symbol("Non-Proportional Text Scale")));
    EXPECT_FALSE(legacy.HasKey(Symbol("Text Scale Non-Proportional")));
    PropertySet dialog;
    TextModules::WriteDialogModuleDefaults(dialog);
    EXPECT_TRUE(dialog.HasKey(Symbol("Dialog Name")));
}

} // namespace
