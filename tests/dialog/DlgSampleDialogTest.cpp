// The sample game's dialog, as tools/SampleDialog writes it, run by the dialog manager frame by
// frame the way the sample's boot script does: the greeting's lines are shown, the choices
// arrive, "Ask" is taken, its line follows and "Leave"'s never shows.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "dialog/DlgChoices.h"
#include "dialog/DlgManager.h"
#include "dialog/DlgSystemSettings.h"
#include "dialog/DlgRuntimeTestUtil.h"
#include "language/LocalizeInfo.h"
#include "platform/EngineLife.h"

namespace
{
// Prints the lines of every exchange a run (not an evaluation) begins.
class ExchangePrinter : public DlgContextVisitor
{
public:
    void VisitExchange(Ptr<DlgNodeInstance> instance) override
    {
        // The cast yields null both for a missing node and for a node of another class, so one
        // test covers both.
        auto* pExchange = dynamic_cast<DlgNodeExchange*>(instance->GetNode());
        // A choices node's evaluation runs carry the same visitors. Without the kind check, lines
        // of choices that are merely being tested would be printed, and the farewell could show up
        // in the output though nobody took it.
        if (!pExchange || instance->GetKind() != DlgContext::eKind_Run)
            return;
        std::vector<int32_t> ids;
        pExchange->GetEntryIDs(DlgNodeExchange::Entry::eLine, ids);
        for (int32_t id : ids)
        {
            // An id for which the exchange has no line is skipped without a message.
            if (DlgLine* pLine = pExchange->GetLine(id))
                ConsolePrintf("%s\n", pLine->mLangResProxy.GetText(true).c_str());
        }
    }
};
// Printers hold no state, so a new one per request is fine. What they print goes through the
// console into the fixture's mLines, where the test looks for it.
struct ExchangePrinterFactory : DlgContextVisitorFactory
{
    Ptr<DlgContextVisitor> Create() override { return Ptr<DlgContextVisitor>(new ExchangePrinter()); }
};

// Reads the whole file as raw bytes. Binary mode keeps line-end translation away from the resource
// data. A file that can't be opened gives an empty string, which the callers assert against.
std::string ReadSampleFile(const char* name)
{
    std::ifstream in(std::string(ENGINE_BINARY_DIR) + "/sample-data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

// Adds the script state and a running dialog manager to the runtime world, so a test drives the
// manager's Update itself.
class DlgSampleDialog : public DlgRuntimeFixture
{
protected:
    void SetUp() override
    {
        DlgRuntimeFixture::SetUp();
        StartScript();
        PropertySet info;
        // The properties have to be on disk before the switch is reset and the system started, so
        // that start-up finds version 2.
        info.SetKeyValue(Symbol("Dialog System Version"), int32_t(2));
        WriteObject("dialog_system_info.prop", info);
        ResetDlgSystemSwitchForTests();
        DlgNodeClassInfo::ClearAll();
        DlgChildClassInfo::ClearAll();
        DlgManager::StartDialogSystem();
        ASSERT_NE(DlgManager::GetManager(), nullptr);
    }
    void TearDown() override
    {
        // The manager goes down first, while the script state and the console that the base
        // TearDown destroys still exist.
        DlgManager::ShutdownDialogSystem();
        ResetDlgSystemSwitchForTests();
        DlgRuntimeFixture::TearDown();
    }
};

TEST_F(DlgSampleDialog, TheGreetingThenTheAskedLineAndNeverTheFarewell)
{
    const std::string dialog = ReadSampleFile("sample.dlog");
    const std::string language = ReadSampleFile("sample_english.landb");
    ASSERT_FALSE(dialog.empty()) << "tools/SampleDialog writes the sample data";
    ASSERT_FALSE(language.empty());
    WriteFile("sample.dlog", dialog);
    WriteFile("sample_english.landb", language);
    // The game language is the project's own, as the engine's start-up reads it.
    for (const char* name : {"project.prop", "project_language.prop"})
    {
        const std::string bytes = ReadSampleFile(name);
        ASSERT_FALSE(bytes.empty()) << name;
        WriteFile(name, bytes);
    }
    // Both property files must be in place before this call. The language check that follows
    // confirms that they took effect before any dialog text is asked for.
    GameEngine::LoadProjectProps();
    ASSERT_EQ(GetGameLanguage(), String("english"));
    Handle<Dlg> hDlg(Symbol("sample.dlog"));
    Dlg* pDlg = hDlg.GetObject();
    ASSERT_NE(pDlg, nullptr);
    EXPECT_TRUE(pDlg->mFlags.mFlags & Dlg::eFlag_ExternalLanguageDB);

    DlgManager* pManager = DlgManager::GetManager();
    std::vector<int32_t> available;
    // Records the value passed at each call. It doubles as the signal in the frame loop that
    // choices have arrived.
    DlgManager::ChoicesAvailableCallbacks().Add(new dlgrt::IntRecorder(&available));
    ExchangePrinterFactory printers;
    Ptr<DlgContext> request(new DlgContext(hDlg, DlgContext::eKind_Run));
    request->AddVisitor(printers);
    const int32_t id = pManager->StartInstanceByName(request, Symbol("Start"), false);
    ASSERT_NE(id, -1);

    bool asked = false;
    // Ten frames is a ceiling, not the expected length: a run that hangs leaves the loop and fails
    // the FindInstance check below instead of blocking the test.
    for (int frame = 0; frame < 10 && pManager->FindInstance(id); ++frame)
    {
        pManager->Update();
        // The block below is entered in a single frame, the first one after which choices have
        // been announced. Later frames just update until the run is gone.
        if (asked || available.empty())
            continue;
        Ptr<DlgInstance> instance = pManager->FindInstance(id);
        ASSERT_NE(instance, nullptr);
        DlgChoiceArray choices;
        DlgChoiceLists::GetActiveChoices(*instance, choices);
        ASSERT_EQ(choices.GetSize(), 2);
        EXPECT_EQ(choices[0]->GetFirstLine(), "I came to ask about the road north.");
        EXPECT_EQ(choices[1]->GetFirstLine(), "Farewell, then.");
        for (const Ptr<DlgChoiceInstance>& choice : choices)
        {
            int32_t input = 0;
            // GetInputID fills input only on success. If no choice matches or has an input, asked
            // stays false and the assert after the loop stops the test.
            if (choice->GetChoice() && choice->GetChoice()->mName == Symbol("Ask") && choice->GetInputID(input))
            {
                // Stands in for the player's press. The state is set between two updates, so the
                // run can react to it in the next one.
                DlgConditionInstanceInput::SetInputState(input, true);
                asked = true;
            }
        }
        ASSERT_TRUE(asked);
    }
    EXPECT_TRUE(asked);
    // Equality with a one-element vector checks two things: the value is this run's id, and the
    // callback came once.
    EXPECT_EQ(available, (std::vector<int32_t>{id}));
    EXPECT_EQ(pManager->FindInstance(id), nullptr) << "the asked chain ends the run";

    std::vector<std::string> said;
    for (const std::string& line : mLines)
    {
        // Other console output is ignored, because a line counts when it contains one of the four
        // texts. The result keeps the order of printing, and a text printed twice would appear
        // twice.
        for (const char* text : {"Hello, traveller.", "Welcome to the sample.", "I came to ask about the road north.",
                                 "Farewell, then."})
        {
            if (line.find(text) != std::string::npos)
                said.push_back(text);
        }
    }
    EXPECT_EQ(said, (std::vector<std::string>{"Hello, traveller.", "Welcome to the sample.",
                                              "I came to ask about the road north."}));
}

// The sample's "dialog_system_settings.dss" holds what a settings object of the engine's own
// starts with: the choice-presentation module set for every child, nothing for production.
TEST_F(DlgSampleDialog, TheSettingsGiveEveryChildTheChoicePresentationSet)
{
    const std::string settings = ReadSampleFile("dialog_system_settings.dss");
    ASSERT_FALSE(settings.empty()) << "tools/SampleDialog writes the sample data";
    WriteFile("dialog_system_settings.dss", settings);
    DlgSystemSettings* pSettings = DlgSystemSettings::GetHandle().GetObject();
    ASSERT_NE(pSettings, nullptr);
    EXPECT_EQ(pSettings->mPropsMapProduction.GetGroupCount(), 0);
    ASSERT_EQ(pSettings->mPropsMapUser.GetGroupCount(), 1);
    const DlgObjectPropsMap::GroupDefinition* pGroup = pSettings->mPropsMapUser.GetGroup(0);
    EXPECT_EQ(pGroup->mGroupCat, int32_t(DlgObjectPropsMap::eCat_AllChildren));
    EXPECT_EQ(pGroup->mhProps.GetObjectName(), Symbol("module_dlg_choice_presentation.prop"));
    // Two different child types must both be matched, since the single group is in the
    // all-children category.
    const struct
    {
        int32_t mChildType;
        bool mApplies;
    } rows[] = {{100, true}, {105, true}};
    for (const auto& row : rows)
    {
        std::vector<Handle<PropertySet>> found;
        EXPECT_EQ(pSettings->mPropsMapUser.CollectForChild(row.mChildType, found), row.mApplies) << row.mChildType;
    }
    std::vector<Handle<PropertySet>> none;
    // That category must not leak over to nodes, so the lookup by node type finds nothing.
    EXPECT_FALSE(pSettings->mPropsMapUser.CollectForNode(4, none));
}
