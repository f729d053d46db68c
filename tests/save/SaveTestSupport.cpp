/*
 * Sets up the surroundings in which a save test starts the engine, and copies a storage's events
 * into plain structs that a test can compare. SetUp resets the engine's shared state, points it at
 * a scratch folder and installs the start-up steps, but leaves GameEngine::Startup to the test;
 * TearDown shuts down and resets again. The clock value and data folder path are file-level
 * variables because the plain function and the captureless lambda that read them cannot carry
 * state.
 */
#include "save/SaveTestSupport.h"

#include "platform/GameLoop.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "save/SaveEngineSteps.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"

namespace SaveTest
{
namespace
{
uint32_t sNowMs = 0;
std::string sDataFolder;

// Runs as the "Mount Resources" step, so sDataFolder must be set before the engine starts. A
// failing ASSERT_TRUE returns from this function only, not from its caller.
void MountDataFolder()
{
    Ptr<ResourceConcreteLocation> folder = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<Project>/"), String(sDataFolder.c_str()), 0);
    ASSERT_TRUE(folder);
    Ptr<ResourceLogicalLocation> project(new ResourceLogicalLocation(Symbol("<Project>")));
    project->AddChild(Symbol("Project"), 0, Ptr<ResourceLogicalLocation>(folder.Get()));
    GetRootLocation()->AddChild(Symbol("Project"), 100, project);
}
} // namespace

bool StoredEvent::Has(const char* key) const
{
    const uint64_t crc = Symbol(key).GetCRC();
    for (const auto& [k, v] : mIntegers)
        if (k == crc)
            return true;
    for (const auto& [k, v] : mSymbols)
        if (k == crc)
            return true;
    return false;
}

int64_t StoredEvent::Integer(const char* key) const
{
    const uint64_t crc = Symbol(key).GetCRC();
    for (const auto& [k, v] : mIntegers)
        if (k == crc)
            return v;
    // A stored -1 looks the same as a missing key, and so does a key whose value went to mSymbols;
    // Has tells them apart.
    return -1;
}

uint64_t StoredEvent::SymbolOf(const char* key) const
{
    const uint64_t crc = Symbol(key).GetCRC();
    for (const auto& [k, v] : mSymbols)
        if (k == crc)
            return v;
    return 0;
}

std::vector<StoredEvent> ReadEvents(EventStorage& storage)
{
    std::vector<StoredEvent> out;
    for (EventStorage::EventIterator it = storage.Begin(); !it.IsEnd(); ++it)
    {
        StoredEvent seen;
        seen.mId = it.GetEvent()->mEventID;
        for (const EventLoggerEvent::KeyGroup* g = it.GetEvent()->mpFirstGroup; g; g = g->mpNext)
        {
            // A key without values is dropped, so Has answers false for it.
            if (!g->mpFirst)
                continue;
            if (g->mpFirst->mType == eEventValueType_Symbol)
                seen.mSymbols.emplace_back(g->mKey.GetCRC(), g->mpFirst->mSymbolCrc);
            else
                seen.mIntegers.emplace_back(g->mKey.GetCRC(), g->mpFirst->AsInt64());
        }
        out.push_back(seen);
    }
    return out;
}

void Log(std::initializer_list<std::pair<const char*, int64_t>> values)
{
    EventLogger::BeginEvent(__FILE__, __LINE__);
    for (const auto& [key, value] : values)
        EventLogger::AddData(Symbol(key), value, eEventSeverity_Info);
    EventLogger::EndEvent();
}

void EngineFixture::SetUp()
{
    ASSERT_FALSE(mScratch.Path().empty());
    // Held as optionals because the scratch path is needed to build them. They are destroyed
    // before mScratch, which is declared ahead of them.
    mDocuments.emplace("KESTRUNE_DOCUMENTS_DIR", (mScratch / "Documents").c_str());
    mRegistry.emplace("KESTRUNE_REGISTRY_FILE", (mScratch / "registry").c_str());
    FrameClock::ResetState();
    // The clock reads sNowMs on each call and nothing advances it after SetUp, so time stands
    // still at 1000 during a test.
    FrameClock::SetTimeSource([] { return sNowMs; });
    sNowMs = 1000;
    GameLoop::Get().ResetForTests();
    Application::ResetForTests();
    GameEngine::ResetForTests();
    KRPlatform::ResetForTests();
    sDataFolder = mScratch / "data/";
    std::filesystem::create_directories(sDataFolder);
    std::filesystem::create_directories(mScratch / "Story");
    GameEngine::SetExecutablePath((mScratch / "Story/Game.exe").c_str());
    GameEngine::SetGameDataFolder(sDataFolder.c_str());
    GameEngine::GetInitializeSteps().SetAction("Mount Resources", &MountDataFolder);
    InstallSaveEngineSteps();
    mUserFolder = mScratch / "Documents/Kestrune Games/Story/";
}

void EngineFixture::TearDown()
{
    // Some tests have already shut the engine down, so this may be the second Shutdown in a row.
    GameEngine::Shutdown();
    GameLoop::Get().ResetForTests();
    Application::ResetForTests();
    GameEngine::ResetForTests();
    KRPlatform::ResetForTests();
    FrameClock::SetTimeSource(nullptr);
    FrameClock::ResetState();
}

std::string EngineFixture::SessionName() const
{
    return "session_" + std::to_string(GameEngine::GetSessionID());
}
} // namespace SaveTest
