// The language area's engine-life part: the preference bindings step makes "Game Language
// Database" choose the current database, the shutdown steps unpin and release it, and the
// subtitles' text services are the language area's.
#include "LanguageTestUtil.h"
#include "animation/AnimationMixer.h"
#include "language/LanguageDatabase.h"
#include "platform/EngineSteps.h"
#include "scene/Subtitle.h"

namespace
{
void RunStep(EngineStepTable& table, const char* name)
{
    const int32_t index = table.Find(name);
    ASSERT_GE(index, 0) << name;
    ASSERT_TRUE(table.Get(index).mAction) << name;
    table.Get(index).mAction();
}

class LanguageEngineStepsTest : public LanguageFixture
{
};

TEST_F(LanguageEngineStepsTest, StepsBindThePreferencesAndReleaseTheDatabase)
{
    const Subtitle::Services saved = Subtitle::GetServices();
    InstallLanguageEngineSteps();
    EXPECT_NE(Subtitle::GetServices().mpSourceHasText, nullptr);
    EXPECT_NE(Subtitle::GetServices().mpGetSourceFlags, nullptr);

    LanguageDatabase db;
    LanguageResource& line = db.mLanguageResources[1];
    line.mId = 1;
    line.SetText(String("Welcome."));
    WriteObject("english.langdb", db);

    RunStep(GameEngine::GetInitializeSteps(), "Preference Bindings");
    Prefs().SetKeyValue(EngineKeys::kGameLanguageDatabase, String("english.langdb"));
    PropertySet::RunDeferredCallbacks();
    ASSERT_FALSE(LanguageDatabase::GetCurrent().IsEmpty());
    LanguageResource* pWelcome = LanguageDatabase::GetCurrent().GetObject()->FindResource(1);
    ASSERT_NE(pWelcome, nullptr);
    EXPECT_EQ(pWelcome->GetText(), String("Welcome."));
    // A line's text for the take sheets comes from the newer databases only.
    EXPECT_EQ(GetLanguageLineText(1), String());
    HandleObjectInfo* pInfo = LanguageDatabase::GetCurrent().GetHandleObjectInfo();
    EXPECT_TRUE(pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    // A value that is no text (a script may set any type) chooses nothing: it is not read as a name.
    Prefs().SetKeyValue(EngineKeys::kGameLanguageDatabase, int32_t(7));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(LanguageDatabase::GetCurrent().GetHandleObjectInfo(), pInfo);

    RunStep(GameEngine::GetShutdownSteps(), "Unpin Language Database");
    EXPECT_FALSE(pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    EXPECT_FALSE(LanguageDatabase::GetCurrent().IsEmpty());
    RunStep(GameEngine::GetShutdownSteps(), "Release Language Database");
    EXPECT_TRUE(LanguageDatabase::GetCurrent().IsEmpty());
    EXPECT_EQ(GetLanguageLineText(1), String());
    Subtitle::SetServices(saved);
}
// Handles of language databases and resources mix like every resource handle.
TEST_F(LanguageEngineStepsTest, LanguageResourceHandlesGetMixers)
{
    for (MetaClassDescription* pType :
         {GetMetaClassDescription<Handle<LanguageDatabase>>(), GetMetaClassDescription<Handle<LanguageResource>>()})
    {
        AnimationMixerBase* pMixer = CreateAnimationMixerFor(pType);
        ASSERT_NE(pMixer, nullptr) << pType->GetName();
        EXPECT_EQ(pMixer->GetValueMetaClassDescription(), pType);
        delete pMixer;
    }
}

} // namespace
