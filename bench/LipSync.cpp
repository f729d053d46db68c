// The phoneme-key lip sync per frame. BM_LipSyncUpdate: LipSync::Update with 64 phonemes
// active over two tables (32 each); BM_PlainPhonemeLoop: a plain loop evaluating the same
// cubic for 64 phonemes with one virtual contribution set each (goal: the module costs at most
// 3 times as much).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "animation/PhonemeTable.h"
#include "animation/PlaybackController.h"
#include "chore/Chore.h"
#include "chore/ChoreEngineSteps.h"
#include "chore/LipSync.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "streams/TypeRegistrar.h"

namespace
{
// Times one update of a lip sync module filled with phoneme keys that do not run out, and beside
// it a plain loop that computes as many contributions and passes each through a virtual call. The
// module is built on first use together with the engine services it runs on, and later runs share
// it. Both benchmarks count phonemes as items, so their rates compare directly.
constexpr int kPhonemes = 64;
// GetModule sets this many keys for each of its two tables, so twice this value must equal
// kPhonemes or the reported item rate is wrong.
constexpr int kPerTable = 32;

template <class T>
Handle<T> Add(const std::string& name, T* pObject)
{
    return Handle<T>(HandleObjectInfoTable::Get()->AddRuntimeObject(GetMetaClassDescription<T>(), pObject, true,
                                                                     ResourceAddress(Symbol(name.c_str()), eResourceScheme_Locator)));
}

// Each phoneme gets its own one-key animation. The table name is part of the animation's name, as
// in "first.ptableAA.anim", so the two tables register different names.
Handle<PhonemeTable> MakeTable(const std::string& name)
{
    auto* pTable = new PhonemeTable();
    for (const char* phoneme : {"AA", "EE", "I", "O"})
    {
        auto* pAnimation = new Animation();
        pAnimation->mLength = 1.0f;
        auto* pJaw = new KeyframedValue<float>();
        pJaw->mName = Symbol("jaw");
        pJaw->AddKey(0.0f, 1.0f, eTangentStepped);
        pAnimation->AddValue(pJaw);
        pTable->SetAnimation(Symbol(phoneme), Add(name + phoneme + ".anim", pAnimation));
    }
    return Add(name, pTable);
}

LipSync& GetModule()
{
    // The initialiser runs once, however often the benchmark function is entered. The module is
    // not deleted, so the reference stays valid until the process ends.
    static LipSync* spModule = [] {
        // The info table has to exist before MakeTable, because Add registers each animation and
        // table in it.
        HandleObjectInfoTable::Create();
        new ObjectCache();
        RegisterGameTypes();
        RegisterAnimationGameTypes();
        RegisterChoreTypes();
        InstallChoreServices();
        InitializeContributionOnes();
        auto* pModule = new LipSync();
        const char* phonemes[] = {"AA", "EE", "I", "O"};
        for (const char* table : {"first.ptable", "second.ptable"})
        {
            pModule->SetPhonemeTable(MakeTable(table));
            for (int i = 0; i < kPerTable; ++i)
            {
                // The index cycles through the four names, so 32 keys give each phoneme eight keys
                // per table.
                PhonemeKey key{Symbol(phonemes[i % 4])};
                key.mFadeInTime = 0.1f;
                key.mHoldTime = 1e9f; // stays active for the whole run
                key.mFadeOutTime = 0.1f;
                pModule->SetPhonemeKey(key);
            }
        }
        return pModule;
    }();
    return *spModule;
}

void BM_LipSyncUpdate(benchmark::State& state)
{
    LipSync& module = GetModule();
    for (auto _ : state)
        module.Update();
    state.SetItemsProcessed(state.iterations() * kPhonemes);
}
BENCHMARK(BM_LipSyncUpdate);

struct ContributionSink
{
    virtual ~ContributionSink() = default;
    virtual void Set(float value) = 0;
};
struct Sink final : ContributionSink
{
    void Set(float value) override { mValue = value; }
    float mValue = 0.0f;
};

void BM_PlainPhonemeLoop(benchmark::State& state)
{
    struct Phoneme
    {
        float mElapsed, mFadeIn, mHold, mFadeOut, mTarget;
        ContributionSink* mpSink;
    };
    std::vector<Sink> sinks(kPhonemes);
    std::vector<Phoneme> phonemes;
    // An elapsed time of 0.5 is past the 0.1 fade-in and far inside the hold, so the test in the
    // loop passes each time. The sinks vector already has its full size, which keeps these
    // pointers valid.
    for (int i = 0; i < kPhonemes; ++i)
        phonemes.push_back({0.5f, 0.1f, 1e9f, 0.1f, 1.0f, &sinks[size_t(i)]});
    for (auto _ : state)
    {
        for (Phoneme& p : phonemes)
        {
            if (p.mElapsed < p.mFadeIn + p.mHold + p.mFadeOut)
                p.mpSink->Set(PhonemeKeyContribution(p.mElapsed, p.mFadeIn, p.mHold, p.mFadeOut, p.mTarget));
            // Adding zero leaves the time at 0.5, so every pass evaluates the same point of the
            // curve.
            p.mElapsed += 0.0f;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kPhonemes);
}
BENCHMARK(BM_PlainPhonemeLoop);
} // namespace
