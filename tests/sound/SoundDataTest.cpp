/*
 * Drives the sound-data store of a running audio thread and checks how its entries are loaded,
 * counted, retained and let go. The tests put the project and small generated WAV files in place,
 * start the thread, and then reach the store in two ways: by messages and length queries, or by
 * callbacks given to Parked, which work on the store directly. Loading finishes later than the
 * call that asks for it, so the tests poll with WaitFor before they judge a state. File contents
 * must be put in place before the load or query that needs them.
 */
#include <cstring>

#include "Host/audio/SoundFile.h"
#include "sound/SoundTestUtil.h"

using namespace SoundTest;

namespace
{
// Silence of a given length at 1 kHz, so that a 10 s file stays small.
std::string SilenceWav(uint32_t milliseconds)
{
    // At 1000 Hz one sample lasts one millisecond, so the same number serves as buffer size and
    // frame count: 1500 samples make a 1.5 s file.
    std::vector<float> samples(milliseconds, 0.0f);
    std::string wav;
    HostAudio::WriteWav16(samples.data(), milliseconds, 1, 1000, wav);
    return wav;
}
} // namespace

class SoundDataTest : public AudioThreadTest
{
protected:
    // Loads and lookups must build the same key, so both go through here; the payloads in the
    // tests carry the same file and location names.
    SoundDataKey Key(const char* file) { return {Symbol(file), mpLocation->GetName(), false}; }
    // Gives -1 when the table holds no entry, which lets a test tell an erased entry from one that
    // is still listed as released or failed.
    int32_t StateOf(const char* file)
    {
        int32_t state = -1;
        Parked([&](Context& c) {
            if (SoundDataEntry* e = c.mSoundData.FindEntry(Key(file)))
                state = e->mState;
        });
        return state;
    }
};

TEST_F(SoundDataTest, TwoChannelsShareOneEntryAndUsesNeverGoBelowZero)
{
    PutProject();
    mpLocation->Put("one.wav", SilenceWav(100));
    Start();
    Parked([&](Context& c) {
        c.mSoundData.LoadSound(Key("one.wav"), eSoundLoad_Sample, false, 0.0f, -1.0f, -1);
        c.mSoundData.LoadSound(Key("one.wav"), eSoundLoad_Sample, false, 0.0f, -1.0f, -1);
        // A fatal assertion inside a callback leaves only the callback; the test body carries on
        // after Parked.
        ASSERT_EQ(c.mSoundData.mSounds.size(), 1u);
        EXPECT_EQ(c.mSoundData.FindEntry(Key("one.wav"))->mUses, 2);
        c.mSoundData.ReleaseUse(Key("one.wav"), true);
        EXPECT_EQ(c.mSoundData.FindEntry(Key("one.wav"))->mUses, 1);
    });
    ASSERT_TRUE(WaitFor([&] { return StateOf("one.wav") == eSoundData_Ready; }));
    // Extra "UnloadSoundData" stop at 0, so a later drop cannot take a channel's use.
    SoundDataKeyPayload p;
    p.mFile = Symbol("one.wav");
    p.mLocation = mpLocation->GetName();
    // Two loads and one release leave one use. The first message takes it to 0 and the other two
    // must change nothing; a count that fell to -2 would make the load below end at -1 instead of
    // 1.
    for (int i = 0; i < 3; ++i)
        Post("UnloadSoundData", &p, sizeof(p));
    Parked([&](Context& c) {
        EXPECT_EQ(c.mSoundData.FindEntry(Key("one.wav"))->mUses, 0);
        c.mSoundData.LoadSound(Key("one.wav"), eSoundLoad_Sample, false, 0.0f, -1.0f, -1);
        EXPECT_EQ(c.mSoundData.FindEntry(Key("one.wav"))->mUses, 1);
    });
}

TEST_F(SoundDataTest, PreloadsStreamSoundsOfTenSecondsOrMore)
{
    PutProject();
    // The two files straddle the limit by a single sample: 9.999 s stays a sample, while exactly
    // 10 s is already streamed.
    mpLocation->Put("short.wav", SilenceWav(9999));
    mpLocation->Put("long.wav", SilenceWav(10000));
    Start();
    for (const char* file : {"short.wav", "long.wav"})
    {
        QueueSoundDataForPreloadPayload p;
        p.mFile = Symbol(file);
        p.mLocation = mpLocation->GetName();
        p.mBatch = -1;
        ASSERT_TRUE(AudioImmediateCall(*mpContext, "QueueSoundDataForPreload", &p, sizeof(p)));
    }
    ASSERT_TRUE(WaitForAudioPreloads(*mpContext));
    ASSERT_TRUE(WaitFor([&] { return StateOf("short.wav") == eSoundData_Ready && StateOf("long.wav") == eSoundData_Ready; }));
    Parked([&](Context& c) {
        EXPECT_FALSE(c.mSoundData.FindEntry(Key("short.wav"))->mbStream);
        EXPECT_TRUE(c.mSoundData.FindEntry(Key("long.wav"))->mbStream);
        // Batch -1 keeps no record and counts no use.
        EXPECT_TRUE(c.mSoundData.mRetention.empty());
        EXPECT_EQ(c.mSoundData.FindEntry(Key("short.wav"))->mUses, 0);
    });
}

TEST_F(SoundDataTest, MemoryPressureEvictsRecordsWithoutExpiry)
{
    PutProject();
    mpLocation->Put("keep.wav", SilenceWav(100));
    mpLocation->Put("go.wav", SilenceWav(100));
    Start();
    void* ballast = nullptr;
    Parked([&](Context& c) {
        // The two loads differ, besides the file, only in the fifth argument: the record given 1e9
        // must outlive the pressure, the one given -1 must go.
        c.mSoundData.LoadSound(Key("keep.wav"), eSoundLoad_PreloadSample, false, 0.0f, 1e9f, 5);
        c.mSoundData.LoadSound(Key("go.wav"), eSoundLoad_PreloadSample, false, 0.0f, -1.0f, 5);
        EXPECT_EQ(c.mSoundData.mRetention.size(), 2u);
        // The pool runs above its eviction mark.
        ballast = HostAudio::AudioAlloc(size_t(kSoundPoolPressureBytes) + 1);
        ASSERT_NE(ballast, nullptr);
    });
    // Eviction is not requested by any call here; the running thread has to notice the pressure
    // itself, so the record count is polled until one is left.
    ASSERT_TRUE(WaitFor([&] {
        size_t n = 0;
        Parked([&](Context& c) { n = c.mSoundData.mRetention.size(); });
        return n == 1;
    }));
    Parked([&](Context& c) {
        EXPECT_NE(c.mSoundData.FindRetention(Key("keep.wav")), nullptr);
        EXPECT_EQ(c.mSoundData.FindRetention(Key("go.wav")), nullptr);
        // The ballast is held until both lookups are done, so the surviving record is checked
        // while the pool is still under pressure.
        HostAudio::AudioFree(ballast);
    });
}

TEST_F(SoundDataTest, LengthQueriesAnswerEvenWhenTheOpenIsRefused)
{
    PutProject();
    mpLocation->Put("one.wav", SilenceWav(1500));
    Start();
    EXPECT_FLOAT_EQ(QuerySoundLength(*mpContext, Symbol("one.wav"), mpLocation->GetName(), false), 1.5f);
    EXPECT_EQ(QuerySoundLength(*mpContext, Symbol("missing.wav"), mpLocation->GetName(), false), 0.0f);
    // The layer refuses the open itself: the entry ends failed instead of opening for ever.
    HostAudio::FailAllocationAfter(0);
    EXPECT_EQ(QuerySoundLength(*mpContext, Symbol("other.wav"), mpLocation->GetName(), false), 0.0f);
    // Lifts the refusal before the asynchronous query below, which has to succeed.
    HostAudio::FailAllocationAfter(-1);
    EXPECT_EQ(StateOf("other.wav"), eSoundData_Failed);

    QueryAsyncSoundDataLengthPayload async;
    async.mFile = Symbol("one.wav");
    async.mLocation = mpLocation->GetName();
    Post("QueryAsyncSoundDataLength", &async, sizeof(async));
    ASSERT_TRUE(WaitFor([&] { return mLog.Find("AsyncSoundDataLengthResult") != nullptr; }));
    AsyncSoundDataLengthResultPayload result;
    // The answer comes back as a logged message, so its payload is copied into a typed struct
    // before the fields are read.
    std::memcpy(&result, mLog.Find("AsyncSoundDataLengthResult")->mPayload.data(), sizeof(result));
    EXPECT_EQ(result.mFile, Symbol("one.wav"));
    EXPECT_FLOAT_EQ(result.mSeconds, 1.5f);
}

TEST_F(SoundDataTest, OpensRunOnTheLoaderThreadOutsideTests)
{
    // The switch outlives this test: it is set before the thread starts and put back only after
    // Stop, so the loading mode never changes under a running thread.
    HostAudio::SetInlineLoading(false);
    PutProject();
    mpLocation->Put("one.wav", SilenceWav(1500));
    Start();
    EXPECT_FLOAT_EQ(QuerySoundLength(*mpContext, Symbol("one.wav"), mpLocation->GetName(), false), 1.5f);
    EXPECT_EQ(QuerySoundLength(*mpContext, Symbol("missing.wav"), mpLocation->GetName(), false), 0.0f);
    PlayEvent("event:/Test/Beep", 1);
    ASSERT_TRUE(WaitFor([&] {
        int32_t state = -1;
        // Until the channel exists the state reads -1, which keeps the poll going.
        Parked([&](Context& c) { state = FindChannel(c, 1) ? FindChannel(c, 1)->mState : -1; });
        return state == ePlaying;
    }));
    Stop();
    HostAudio::SetInlineLoading(true);
}

TEST_F(SoundDataTest, APurgeLetsGoOfSoundsWhoseFileWent)
{
    PutProject();
    mpLocation->Put("kept.wav", SilenceWav(100));
    mpLocation->Put("gone.wav", SilenceWav(100));
    Start();
    Parked([&](Context& c) {
        for (const char* file : {"kept.wav", "gone.wav"})
            c.mSoundData.LoadSound(Key(file), eSoundLoad_Sample, false, 0.0f, -1.0f, -1);
    });
    ASSERT_TRUE(WaitFor([&] { return StateOf("kept.wav") == eSoundData_Ready && StateOf("gone.wav") == eSoundData_Ready; }));
    ASSERT_TRUE(mpLocation->DeleteResource(Symbol("gone.wav")));
    Parked([&](Context& c) {
        // Both sounds still hold the use from their load, so the purge goes by the missing file
        // and not by the count. The entry is released but still listed, which is why it can be
        // looked up in this same callback.
        c.mSoundData.PurgeStaleEntries();
        EXPECT_EQ(c.mSoundData.FindEntry(Key("gone.wav"))->mState, eSoundData_Released);
        EXPECT_EQ(c.mSoundData.FindEntry(Key("gone.wav"))->mpSound, nullptr);
        EXPECT_EQ(c.mSoundData.FindEntry(Key("kept.wav"))->mState, eSoundData_Ready);
    });
    // The store's next turn erases what the purge released.
    ASSERT_TRUE(WaitFor([&] { return StateOf("gone.wav") == -1; }));
    EXPECT_EQ(StateOf("kept.wav"), eSoundData_Ready);
}

// An entry let go earlier in the same turn still sits in the table (released) until the store's
// next update erases it; loading its file again must open a live entry, not the erased one.
TEST_F(SoundDataTest, LoadingAFileLetGoInTheSameTurnOpensItAgain)
{
    struct Case
    {
        const char* name;
        bool purge;
    };
    // Two ways to reach a released entry: its last use is dropped, or its file is missing during a
    // purge.
    const Case cases[] = {{"dropped at zero", false}, {"purged", true}};
    PutProject();
    mpLocation->Put("one.wav", SilenceWav(100));
    Start();
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Parked([&](Context& c) { c.mSoundData.LoadSound(Key("one.wav"), eSoundLoad_Sample, false, 0.0f, -1.0f, -1); });
        ASSERT_TRUE(WaitFor([&] { return StateOf("one.wav") == eSoundData_Ready; }));
        Parked([&](Context& c) {
            if (test.purge)
            {
                ASSERT_TRUE(mpLocation->DeleteResource(Symbol("one.wav")));
                c.mSoundData.PurgeStaleEntries();
                // The file returns within the same callback, so the reload finds it while the
                // released entry is still in the table.
                mpLocation->Put("one.wav", SilenceWav(100));
            }
            else
                c.mSoundData.ReleaseUse(Key("one.wav"), true);
            // Confirms the starting point; with the entry already erased, the load below would be
            // an ordinary first load.
            ASSERT_EQ(c.mSoundData.FindEntry(Key("one.wav"))->mState, eSoundData_Released);
            c.mSoundData.LoadSound(Key("one.wav"), eSoundLoad_Sample, false, 0.0f, -1.0f, -1);
            // Looked up afresh after the load, since the entry may have been replaced.
            SoundDataEntry* entry = c.mSoundData.FindEntry(Key("one.wav"));
            ASSERT_NE(entry, nullptr);
            EXPECT_NE(entry->mpSound, nullptr);
            // The new load must count alone: the purged entry still had one use, and carrying it
            // over would give 2.
            EXPECT_EQ(entry->mUses, 1);
        });
        ASSERT_TRUE(WaitFor([&] { return StateOf("one.wav") == eSoundData_Ready; }));
        // Gives back the reload's use so the next round starts without one; otherwise its single
        // release would leave 1 and never reach the released state.
        Parked([&](Context& c) { c.mSoundData.ReleaseUse(Key("one.wav"), true); });
    }
}
