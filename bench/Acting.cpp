// Acting per frame and acting commands. BM_StyleStatuses: 100 agents each playing a palette
// class's idle through the palette-class runtime, one frame each iteration (controllers, then
// the statuses and the monitor); BM_BareIdleControllers: the same 100 idles on bare controllers
// (goal: the runtime costs at most 1.5 times as much). BM_ParseCommands: 10,000 acting commands
// parsed; BM_SplitCommands: the same texts only split into words (goal: at most 10 times).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/PlaybackController.h"
#include "chore/ActingCommand.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/ChoreInst.h"
#include "chore/PaletteClassRuntime.h"
#include "chore/StyleGuide.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "streams/TypeRegistrar.h"

namespace
{
constexpr int kAgents = 100;
constexpr int kCommands = 10000;

struct World
{
    Handle<Chore> mIdle;
    StyleGuide* mpGuide = nullptr;
    ActingPaletteClass* mpClass = nullptr;
    Handle<StyleGuide> mhGuide;
};

// Built by the first caller and shared by the benchmarks after that, so registration runs once per
// process whichever benchmark is selected.
World& GetWorld()
{
    static World sWorld = [] {
        World world;
        // The order counts: the handle table must exist before AddRuntimeObject is reached through
        // Get(), and the types are registered before a Chore is made from its description.
        HandleObjectInfoTable::Create();
        new ObjectCache();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        InitializeContributionOnes();
        GameEngine::CreatePrefs();
        auto* pChore = static_cast<Chore*>(GetMetaClassDescription<Chore>()->New());
        pChore->mName = "idle.chore";
        // At 0.033 a frame this length lasts about 91 frames, so a long measurement runs past its
        // end many times.
        pChore->mLength = 3.0f;
        world.mIdle = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<Chore>(), pChore, true,
                                                                     ResourceAddress(Symbol("idle.chore"), eResourceScheme_Locator));
        pChore->SetRuntimeHandle(world.mIdle);
        world.mpGuide = new StyleGuide();
        world.mpClass = world.mpGuide->AddNewPaletteClass(true);
        world.mpClass->mName = "calm";
        world.mpClass->GetDefaultGroup()->mIdle.SetChore(world.mIdle);
        world.mhGuide = HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<StyleGuide>(), world.mpGuide,
                                                                       true, ResourceAddress(Symbol("bench.style"), eResourceScheme_Locator));
        return world;
    }();
    return sWorld;
}

void StatusFrame()
{
    PlaybackController::UpdateAll(0.033f, 0.033f);
    PaletteClassRuntime::UpdateStatuses();
}

void BM_StyleStatuses(benchmark::State& state)
{
    World& world = GetWorld();
    for (int i = 0; i < kAgents; ++i)
        ActingPaletteClass::PlayPaletteClass(1, String(("agent" + std::to_string(i)).c_str()), world.mhGuide, world.mpClass,
                                              false, -1, -1);
    // Warm-up outside the timed loop: 60 frames of 0.033 advance the idles by 1.98, so starting
    // them is not part of the measured frames.
    for (int i = 0; i < 60; ++i)
        StatusFrame();
    for (auto _ : state)
        StatusFrame();
    // UpdateAll works on the controllers of the whole process, so whatever stayed alive here would
    // also be paid for by the next benchmark. The statuses go first, then the controllers they
    // started are killed and deleted.
    ActingPaletteClass::ClearAllStatuses();
    PlaybackController::KillAll();
    PlaybackController::DeleteUnreferenced();
}
BENCHMARK(BM_StyleStatuses)->Unit(benchmark::kMicrosecond);

void BM_BareIdleControllers(benchmark::State& state)
{
    World& world = GetWorld();
    // These references keep the controllers alive through the run, since nothing else in this
    // function holds them.
    std::vector<Ptr<PlaybackController>> controllers;
    Map<String, String> remap;
    for (int i = 0; i < kAgents; ++i)
    {
        Ptr<PlaybackController> controller(new PlaybackController());
        ChoreInstance::Create(*world.mIdle.GetObject(), -600, &remap, controller.Get(), true, false);
        controller->Play();
        // The fade of 0.5 is over after about 16 frames of 0.033, well inside the 60 warm-up
        // frames, so the timed loop sees steady playback.
        controller->FadeIn(0.5f, 0);
        // Without looping the idle would reach its end at 3.0, about 31 frames after the warm-up,
        // and the loop would no longer time 100 playing idles.
        controller->mFlags |= PlaybackController::eFlagLooping;
        controllers.push_back(controller);
    }
    for (int i = 0; i < 60; ++i)
        PlaybackController::UpdateAll(0.033f, 0.033f);
    for (auto _ : state)
        PlaybackController::UpdateAll(0.033f, 0.033f);
    // The references must be dropped before DeleteUnreferenced, which would otherwise still find
    // these controllers in use.
    controllers.clear();
    PlaybackController::KillAll();
    PlaybackController::DeleteUnreferenced();
}
BENCHMARK(BM_BareIdleControllers)->Unit(benchmark::kMicrosecond);

// The eight texts repeat in turn, 1250 copies of each for 10,000 commands. The list is built once,
// so both command benchmarks read the same strings and neither times their construction.
const std::vector<String>& Commands()
{
    static const std::vector<String> sCommands = [] {
        const char* const kTexts[] = {"look at cam", "stop", "pause 2", "act slightly happy", "s 3.5",
                                      "stop look towards cam", "immediately", "alias 12"};
        std::vector<String> out;
        for (int i = 0; i < kCommands; ++i)
            out.push_back(String(kTexts[i % 8]));
        return out;
    }();
    return sCommands;
}

void BM_ParseCommands(benchmark::State& state)
{
    // Called for its side effect only: the type and chore services are set up before the first
    // parse.
    GetWorld();
    const std::vector<String>& commands = Commands();
    for (auto _ : state)
        for (const String& text : commands)
        {
            ActingCommandSequence::Context context(text, String("hero"));
            // Reading the result through DoNotOptimize keeps the compiler from discarding the
            // parse.
            benchmark::DoNotOptimize(context.mbValid);
        }
}
BENCHMARK(BM_ParseCommands)->Unit(benchmark::kMillisecond);

void BM_SplitCommands(benchmark::State& state)
{
    const std::vector<String>& commands = Commands();
    for (auto _ : state)
        for (const String& text : commands)
        {
            std::vector<String> words;
            String current;
            for (char c : text)
            {
                // Commas and spaces both end a word, and the empty check below drops the gaps
                // between neighbouring separators. "pause 2" gives "pause" at the space and leaves
                // "2" in current.
                if (c == ',' || c == ' ')
                {
                    if (!current.empty())
                        words.push_back(current);
                    current.clear();
                }
                else
                {
                    current += c;
                }
            }
            // The last word has no separator after it, so it is added here; a text such as "stop"
            // would otherwise give no words.
            if (!current.empty())
                words.push_back(current);
            benchmark::DoNotOptimize(words.data());
        }
}
BENCHMARK(BM_SplitCommands)->Unit(benchmark::kMillisecond);
} // namespace
