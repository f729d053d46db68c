#pragma once
// What the mix path tests share: scripted values that log their calls, entry lists built into a
// mixer, the lists drawn from a fixed seed, and the run of a case through a reference procedure
// and through the mixer's own compute. A test adds its type's contribution factors, its value's
// report and the comparison of the fields' bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AnimationTestUtil.h"
#include "animation/AnimationMixer.h"
#include "animation/AnimationMixing.h"
#include "animation/PlaybackController.h"

namespace MixPath
{
struct Call
{
    int32_t mValue;
    bool mAbsolute; // the absolute-node compute
    float mTime;
    float mWeight;
    bool operator==(const Call& o) const
    {
        return mValue == o.mValue && mAbsolute == o.mAbsolute && std::memcmp(&mTime, &o.mTime, 4) == 0 &&
               std::memcmp(&mWeight, &o.mWeight, 4) == 0;
    }
};

// An entry's controller and value, as every mixer type varies them; a test's entry adds how its
// value turns the weight into contributions.
template <class T>
struct EntryBase
{
    int32_t mPriority = 1;
    float mContribution = 1.0f; // the controller's
    T mValue = T();
    bool mAdditive = false;
    T mOffset = T();
    float mControllerMix = 1.0f;
    float mRecordMix = 1.0f;
    float mEntryFactor = 1.0f; // what the entry's contribution pointer reads
    bool mPaused = false;
    bool mDeactivateAfterSort = false; // stays in the active list with weight 0
    int32_t mPriorityAfterSort = INT32_MIN; // written directly: the list is then out of order
    float mWeightAfter = -1.0f;

    // Anything more the entry sets on its value and controller.
    void Prepare(AnimationValueInterfaceBase&, PlaybackController&) const {}
};

template <class Entry>
struct Case
{
    std::string mName;
    std::vector<Entry> mEntries;
    float mScale = 1.0f;
    bool mSkipPaused = false;
};

// Every float lane to the bit, except that a NaN matches any NaN: which operand's sign and
// payload a sum of two NaNs keeps is up to the order the compiler gives the operands, and it may
// give the two paths different orders (it does at -O1).
template <class X>
bool SameBits(const X& a, const X& b)
{
    static_assert(sizeof(X) % sizeof(float) == 0);
    for (size_t i = 0; i < sizeof(X); i += sizeof(float))
    {
        uint32_t x = 0, y = 0;
        std::memcpy(&x, reinterpret_cast<const char*>(&a) + i, sizeof(x));
        std::memcpy(&y, reinterpret_cast<const char*>(&b) + i, sizeof(y));
        const bool bothNaN = (x & 0x7FFFFFFFu) > 0x7F800000u && (y & 0x7FFFFFFFu) > 0x7F800000u;
        if (x != y && !bothNaN)
            return false;
    }
    return true;
}

// Logs its call, may change the weight it was handed (as a value is allowed to), reports its own
// additive mix and with the additive flag its offset; otherwise its value, with the
// contributions the entry's Report gives from the weight handed and the weight it left.
template <class T, class Entry>
class ScriptedValue : public AnimatedValueInterface<T>
{
public:
    void ComputeValue(void* pOut, PlaybackController*, float time, const float* pContribution) override
    {
        Compute(*static_cast<ComputedValue<T>*>(pOut), time, pContribution, false);
    }
    void Compute(ComputedValue<T>& r, float time, const float* pContribution, bool absolute)
    {
        mpLog->push_back({mId, absolute, time, *pContribution});
        const float handed = *pContribution;
        if (mEntry.mWeightAfter >= 0.0f)
            *const_cast<float*>(pContribution) = mEntry.mWeightAfter;
        r.mAdditiveMix = mEntry.mRecordMix;
        if (this->mFlags & eAnimValue_Additive)
        {
            r.mAdditiveValue = mEntry.mOffset;
            return;
        }
        r.mValue = mEntry.mValue;
        mEntry.Report(r, handed, *pContribution, absolute);
    }
    int32_t mId = 0;
    std::vector<Call>* mpLog = nullptr;
    Entry mEntry;
};

// The drawn lists' numbers: a linear congruential sequence from a fixed seed.
class Draw
{
public:
    explicit Draw(uint32_t seed) : mSeed(seed) {}
    uint32_t operator()(uint32_t n)
    {
        mSeed = mSeed * 1664525u + 1013904223u;
        return (mSeed >> 8) % n;
    }

private:
    uint32_t mSeed;
};

template <class T, class Entry, class Value = ScriptedValue<T, Entry>>
class Fixture : public AnimationFixture
{
protected:
    using MixCase = Case<Entry>;
    using MixEntry = Entry;

    void TearDown() override
    {
        PlaybackController::DeleteUnreferenced();
        AnimationFixture::TearDown();
    }

    static MixEntry E(int32_t priority, float contribution, const T& value)
    {
        MixEntry e;
        e.mPriority = priority;
        e.mContribution = contribution;
        e.mValue = value;
        return e;
    }

    static MixEntry Additive(int32_t priority, float contribution, const T& offset)
    {
        MixEntry e = E(priority, contribution, T());
        e.mAdditive = true;
        e.mOffset = offset;
        return e;
    }

    template <class F>
    static MixEntry With(MixEntry e, F f)
    {
        f(e);
        return e;
    }

    // Cases of the rotation and transform paths, in the type's values: turned and turnedBack, the
    // same turn with the other sign.
    static void AddTurnCases(std::vector<MixCase>& cases, const T& turned, const T& turnedBack)
    {
        const std::vector<MixCase> turns = {
            {"zero additive mix at full weight hides lower offsets",
             {With(E(10, 1.0f, turned), [](MixEntry& e) { e.mControllerMix = 0.0f; }), Additive(5, 1.0f, turnedBack),
              E(5, 0.5f, turned)}},
            {"spent pass-through stops an additive walk",
             {With(E(10, 1.0f, turned), [](MixEntry& e) { e.mRecordMix = 0.0f; }), Additive(10, 1.0f, turned),
              E(5, 1.0f, turnedBack), Additive(5, 1.0f, turnedBack), E(1, 1.0f, turned)}},
            {"paused roots skipped with the option",
             {With(E(3, 1.0f, turned), [](MixEntry& e) { e.mPaused = true; }), E(3, 0.5f, turnedBack),
              Additive(3, 1.0f, turned), With(E(1, 1.0f, turned), [](MixEntry& e) { e.mPaused = true; })},
             1.0f,
             true},
            {"entry factors, a scale and a value that changes its weight",
             {With(E(3, 1.0f, turned),
                   [](MixEntry& e) { e.mEntryFactor = 0.5f, e.mControllerMix = 0.5f, e.mWeightAfter = 0.25f; }),
              Additive(3, 1.0f, turnedBack), With(E(3, 0.5f, turnedBack), [](MixEntry& e) { e.mEntryFactor = 2.0f; }),
              E(1, 0.75f, turned)},
             0.7f},
            {"priorities changed behind the mixer's back",
             {E(5, 0.5f, turned), With(E(5, 0.5f, turnedBack), [](MixEntry& e) { e.mPriorityAfterSort = 1; }),
              E(3, 0.5f, turned), With(E(3, 0.5f, turned), [](MixEntry& e) { e.mPriorityAfterSort = 9; }),
              Additive(1, 1.0f, turned)}},
        };
        cases.insert(cases.end(), turns.begin(), turns.end());
    }

    // Appends 400 lists drawn from `seed`, every option mixed with every other. Draws gives the
    // type's own parts (Value, Offset, Factors, EntryFactor, Rest), drawn at their place in the
    // sequence, and how often a list skips paused roots (kSkipPausedOneIn).
    template <class Draws>
    static void AddDrawnLists(std::vector<MixCase>& cases, uint32_t seed)
    {
        Draw next(seed);
        const float contributions[] = {0.0f, 1e-6f, 1e-5f, 0.2f, 0.5f, 0.99999f, 1.0f, 0.37f};
        const float mixes[] = {1.0f, 1.0f, 1.0f, 0.5f, 0.0f, 0.9f};
        for (int32_t c = 0; c < 400; ++c)
        {
            MixCase mixCase{"drawn list " + std::to_string(c), {}};
            mixCase.mScale = next(4) == 0 ? 0.5f : 1.0f;
            mixCase.mSkipPaused = next(Draws::kSkipPausedOneIn) == 0;
            const uint32_t count = next(c % 10 == 0 ? 22 : 10);
            for (uint32_t i = 0; i < count; ++i)
            {
                MixEntry e = E(int32_t(next(5)) - 1, contributions[next(8)], Draws::Value(next));
                e.mAdditive = next(4) == 0;
                e.mOffset = Draws::Offset(next);
                e.mControllerMix = mixes[next(6)];
                e.mRecordMix = mixes[next(6)];
                Draws::Factors(next, e);
                e.mEntryFactor = Draws::EntryFactor(next);
                e.mPaused = next(6) == 0;
                e.mDeactivateAfterSort = next(12) == 0;
                if (next(15) == 0)
                    e.mPriorityAfterSort = int32_t(next(5));
                if (next(10) == 0)
                    e.mWeightAfter = 0.3f;
                Draws::Rest(next, e);
                mixCase.mEntries.push_back(e);
            }
            cases.push_back(mixCase);
        }
    }

    // Builds the case's mixer and mixes it with `reference` and with the mixer's own compute from
    // the same `start`: expectSame(own, reference) compares the fields' bits, and the value calls
    // must be the same in the same order.
    template <class Reference, class ExpectSame>
    void Check(const MixCase& mixCase, const ComputedValue<T>& start, Reference reference, ExpectSame expectSame)
    {
        SCOPED_TRACE(mixCase.mName);
        std::vector<Ptr<PlaybackController>> controllers;
        std::vector<std::unique_ptr<Value>> values;
        std::vector<float> factors(mixCase.mEntries.size());
        std::vector<Call> log;
        std::unique_ptr<AnimationMixerBase> pMixer(CreateAnimationMixerFor(GetMetaMemberTypeDescription<T>()));
        ASSERT_NE(pMixer, nullptr);
        if (mixCase.mSkipPaused)
            pMixer->mFlags |= eAnimValue_MixerSkipPaused;
        for (size_t i = 0; i < mixCase.mEntries.size(); ++i)
        {
            const MixEntry& e = mixCase.mEntries[i];
            Ptr<PlaybackController> c(new PlaybackController());
            c->SetLength(10.0f);
            c->SetPriority(e.mPriority);
            c->SetContribution(e.mContribution);
            c->SetAdditiveMix(e.mControllerMix);
            c->SetActive(true);
            c->SetTime(0.25f * float(i));
            if (e.mPaused)
                c->Pause();
            auto pValue = std::make_unique<Value>();
            pValue->mId = int32_t(i);
            pValue->mpLog = &log;
            pValue->mEntry = e;
            if (e.mAdditive)
                pValue->mFlags = eAnimValue_Additive;
            e.Prepare(*pValue, *c);
            factors[i] = e.mEntryFactor;
            pMixer->AddValue(c.Get(), pValue.get(), nullptr, &factors[i], 0);
            pMixer->SortValues();
            controllers.push_back(c);
            values.push_back(std::move(pValue));
        }
        for (size_t i = 0; i < mixCase.mEntries.size(); ++i)
        {
            const MixEntry& e = mixCase.mEntries[i];
            if (e.mDeactivateAfterSort)
                controllers[i]->mFlags &= ~PlaybackController::eFlagActive;
            if (e.mPriorityAfterSort != INT32_MIN)
                controllers[i]->mPriority = e.mPriorityAfterSort;
        }

        ComputedValue<T> referenceOut = start;
        reference(*pMixer, referenceOut, mixCase.mScale);
        const std::vector<Call> referenceCalls = log;
        log.clear();
        ComputedValue<T> own = start;
        pMixer->ComputeValue(&own, nullptr, 0.0f, &mixCase.mScale);

        expectSame(own, referenceOut);
        EXPECT_TRUE(log == referenceCalls) << log.size() << " calls vs " << referenceCalls.size();
        mCompared += 1;
        mCalls += int32_t(referenceCalls.size());
        for (const Call& call : referenceCalls)
            mAbsoluteCalls += call.mAbsolute ? 1 : 0;
    }

    int32_t mCompared = 0;
    int32_t mCalls = 0;
    int32_t mAbsoluteCalls = 0;
};
} // namespace MixPath
