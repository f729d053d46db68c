/*
 * Exercises the audio thread from the outside: tests put bank files into an in-memory location,
 * start the thread, send it messages and then compare its replies and its inner state with what
 * the project data should give. State owned by the thread is mostly read in lambdas handed to
 * Parked, whose results are used as soon as it returns. Effects that need further turns of the
 * thread are polled with WaitFor, so a check placed before the wait would race with the thread.
 * The last test runs no thread: it drives a bare Context by hand to check when frame batches are
 * handed over.
 */
#include <cmath>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Host/os/HostClock.h"
#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/FunctionBase.h"
#include "core/TextBuffer.h"
#include "core/CriticalSection.h"
#include "Host/audio/SoundFile.h"
#include "sound/audio/AudioBuses.h"
#include "sound/audio/EventChannel.h"
#include "sound/SoundTestUtil.h"

using namespace SoundTest;

namespace
{
// Console lines as "level text".
struct LineRecorder : FunctionBase
{
    // Keeps only the pointer, so the vector has to outlive the recorder for as long as the console
    // may still call it.
    explicit LineRecorder(std::vector<std::string>* out) : mOut(out) {}
    // Identity comparison: two recorders that write to the same vector still count as different
    // listeners.
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        const auto* line = static_cast<const TextBuffer::Line*>(value);
        // The last character counted by GetLength is dropped, so a length of 6 copies 5
        // characters. The max keeps a length of 0 at 0; without it, -1 would turn into a huge
        // size_t. The level goes in front, which gives the "1 " prefix that the master bank test
        // looks for.
        if (line)
            mOut->push_back(std::to_string(line->GetLevel()) + " " + std::string(line->GetText(), size_t(std::max(0, line->GetLength() - 1))));
    }
    std::vector<std::string>* mOut;
};

// An unchecked downcast: the id must belong to an event channel. When no channel has the id, null
// passes through the cast, so callers can test the result.
EventChannel* EventOf(Context& c, int32_t id) { return static_cast<EventChannel*>(FindChannel(c, id)); }
} // namespace

// Runs a full start and stop for each row, with a different set of bank files. Bad or absent banks
// must not fail the start itself; they only switch the event system off, and exactly one level 1
// line has to name the file at fault.
TEST_F(AudioThreadTest, MasterBanksDecideTheModeAndAFailedPairSaysWhichFileAndWhy)
{
    struct Row
    {
        // Labels the failures, and also picks out the "both" row, which gets an extra step in the
        // loop.
        const char* mName;
        std::function<void(MemoryLocation&)> mSetUp;
        // Expected value of byte 2 of the InitComplete payload; the expected bank count follows
        // from it as well.
        uint8_t mEventSystem;
        const char* mLine; // the sound line expected, at level 1 ("" for none)
    };
    // With one of the pair absent or damaged, a line is expected. With neither file present, the
    // event system is off too, but that counts as a project without sound events, so no line may
    // appear.
    const Row rows[] = {
        {"both", [](MemoryLocation& l) { for (auto& [n, b] : BuildProject()) l.Put(n, b); }, 1, ""},
        {"no strings bank", [](MemoryLocation& l) { l.Put("Master Bank.bank", BuildProject()["Master Bank.bank"]); }, 0,
         "\"Master Bank.strings.bank\" is missing from the game data: sound events are off"},
        {"corrupt strings bank",
         [](MemoryLocation& l) {
             l.Put("Master Bank.bank", BuildProject()["Master Bank.bank"]);
             l.Put("Master Bank.strings.bank", "KRBANK 1\x10\0\0\0{not json");
         },
         0, "\"Master Bank.strings.bank\" could not be loaded (the file is damaged or not a bank"},
        {"corrupt master bank",
         [](MemoryLocation& l) {
             l.Put("Master Bank.bank", "not a bank at all");
             l.Put("Master Bank.strings.bank", BuildProject()["Master Bank.strings.bank"]);
         },
         0, "\"Master Bank.bank\" could not be loaded (the file is damaged or not a bank"},
        {"no master bank", [](MemoryLocation& l) { l.Put("Master Bank.strings.bank", BuildProject()["Master Bank.strings.bank"]); }, 0,
         "\"Master Bank.bank\" is missing from the game data: sound events are off"},
        {"no banks", [](MemoryLocation&) {}, 0, ""},
    };
    ConsoleBase* console = CreateConsole();
    std::vector<std::string> lines;
    // The recorder is attached before the first Start, so lines written during start-up are caught
    // too.
    console->GetLineListeners().Add(new LineRecorder(&lines));
    for (const Row& row : rows)
    {
        mpLocation->mFiles.clear();
        row.mSetUp(*mpLocation);
        // Takes the third bank out again, so that only the master pair is left and the count of 2
        // below holds.
        if (std::string(row.mName) == "both")
            mpLocation->mFiles.erase(Symbol("Extra.bank"));
        // Replies and lines pile up across rows. Without clearing them, Find could return the
        // InitComplete of an earlier row and the line count would include old failures.
        mLog.mReplies.clear();
        lines.clear();
        Start();
        const auto* init = mLog.Find("InitComplete");
        ASSERT_NE(init, nullptr) << row.mName;
        // Byte 0 is the start result: 0 here even when the banks are bad, and 1 in the test where
        // creating the system fails.
        EXPECT_EQ(init->mPayload[0], 0) << row.mName;
        EXPECT_EQ(init->mPayload[2], row.mEventSystem) << row.mName;
        // Starts at -1, a value that matches neither expected count, so a call that writes nothing
        // is noticed.
        int32_t banks = -1;
        Parked([&](Context& c) { c.mpStudioSystem->getBankCount(&banks); });
        EXPECT_EQ(banks, row.mEventSystem ? 2 : 0) << row.mName;
        Stop();
        // Counting comes after Stop, so lines written while shutting down are included.
        int failures = 0;
        bool found = false;
        for (const std::string& line : lines)
        {
            // rfind with position 0 is a "starts with" test. The space in "1 " keeps a level such
            // as 10 from matching.
            failures += line.rfind("1 ", 0) == 0 ? 1 : 0;
            found = found || (row.mLine[0] && line.find(row.mLine) != std::string::npos);
        }
        // Exactly one failure line is allowed: reporting the same bad pair twice would fail the
        // row just as silence would.
        EXPECT_EQ(failures, row.mLine[0] ? 1 : 0) << row.mName << (lines.empty() ? "" : ": " + lines[0]);
        EXPECT_EQ(found, row.mLine[0] != 0) << row.mName;
    }
    DestroyConsole();
}

// The failure is armed before Start, because the system is created during start-up. The thread
// then reports 1, frees the pool and ends without being told to stop.
TEST_F(AudioThreadTest, AFailedStartReportsAndReleasesThePool)
{
    PutProject();
    HostAudio::FailNextSystemCreate(true);
    Start();
    EXPECT_EQ(mLog.Find("InitComplete")->mPayload[0], 1);
    // The reply can arrive before the thread has finished, so the end is polled. The pool is
    // checked only after that.
    ASSERT_TRUE(WaitFor([&] { return mpContext->mbThreadEnded.load(); }));
    EXPECT_FALSE(SoundPoolExists());
    // Calls on a thread that has ended give up at once with the neutral answer.
    EXPECT_EQ(QuerySoundEventLength(*mpContext, GuidName("event:/Test/Beep")), 0.0f);
    EXPECT_EQ(ParkAudioThread(*mpContext), nullptr);
}

// Owners of a bank form a set, not a counter. The bank stays loaded while at least one owner is
// left, and repeated requests by one owner change nothing.
TEST_F(AudioThreadTest, TwoOwnersKeepOneBank)
{
    PutProject();
    Start();
    EXPECT_TRUE(SoundPoolExists());
    BankRequestPayload p;
    p.mBank = Symbol("Extra.bank");
    p.mLocation = mpLocation->GetName();
    // Sends the shared payload p by reference, so a later change to p.mBank also applies to the
    // requests after it.
    auto request = [&](const char* kind, const char* owner) {
        p.mOwner = Symbol(owner);
        ASSERT_TRUE(AudioImmediateCall(*mpContext, kind, &p, sizeof(p)));
    };
    auto extraLoaded = [&] {
        int32_t banks = 0;
        Parked([&](Context& c) { c.mpStudioSystem->getBankCount(&banks); });
        // Three banks are the master pair, which the first test counts as 2, plus Extra.bank.
        return banks == 3;
    };
    request("LoadEventBank", "first");
    request("LoadEventBank", "second");
    ASSERT_TRUE(WaitFor(extraLoaded));
    EXPECT_NE(QuerySoundEventLength(*mpContext, GuidName("event:/Extra/One")), 0.0f);
    request("UnloadEventBank", "first");
    // The repeat is deliberate. With a plain counter, two loads and two unloads would give 0 and
    // drop the bank; with the set, the second removal finds nothing and "second" still holds it.
    request("UnloadEventBank", "first");
    Parked([&](Context& c) {
        // One entry although three banks are loaded: the master pair is not kept in this table.
        ASSERT_EQ(c.mSoundData.mBanks.size(), 1u);
        EXPECT_EQ(c.mSoundData.mBanks.begin()->second.mOwners, std::set<Symbol>{Symbol("second")});
    });
    EXPECT_TRUE(extraLoaded());
    // An empty name removes the owner everywhere.
    p.mBank = Symbol();
    request("UnloadEventBank", "second");
    // Unloading need not be finished when the request returns, so the count is polled. Afterwards
    // the event is unknown again and its length reads as 0.
    ASSERT_TRUE(WaitFor([&] { return !extraLoaded(); }));
    EXPECT_EQ(QuerySoundEventLength(*mpContext, GuidName("event:/Extra/One")), 0.0f);
}

// Calls the file callbacks of the low-level system directly, with a 3 byte file, to pin down their
// results at and past the end of the file.
TEST_F(AudioThreadTest, FileHooksAnswerLikeTheLayerExpects)
{
    PutProject();
    mpLocation->Put("short.bin", "abc");
    Start();
    Parked([&](Context& c) {
        HostAudio::System* low = c.mpLowLevelSystem;
        uint32_t size = 0;
        void* handle = nullptr;
        EXPECT_EQ(low->mFileOpen("nolocation", &size, &handle, nullptr), HostAudio::kErrFileNotFound);
        EXPECT_EQ(low->mFileOpen("12/34", &size, &handle, nullptr), HostAudio::kErrFileNotFound);
        // BankPath joins location and file into the one string that the open callback can split
        // again. The two names tried before lead to no file.
        const String name = BankPath(mpLocation->GetName(), Symbol("short.bin"));
        ASSERT_EQ(low->mFileOpen(name.c_str(), &size, &handle, nullptr), HostAudio::kOk);
        EXPECT_EQ(size, 3u);
        char buffer[8] = {};
        uint32_t got = 0;
        // A short read gives both: the 3 bytes that exist and the end-of-file result. A caller
        // that ignores the count on this result would lose the data.
        EXPECT_EQ(low->mFileRead(handle, buffer, 8, &got, nullptr), HostAudio::kErrEndOfFile);
        EXPECT_EQ(got, 3u);
        EXPECT_EQ(std::string(buffer, 3), "abc");
        // The position moved by the full request: the next read starts past the end.
        EXPECT_EQ(low->mFileRead(handle, buffer, 1, &got, nullptr), HostAudio::kErrEndOfFile);
        EXPECT_EQ(got, 0u);
        // The seek is absolute and brings the position back from past the end. Reading 2 bytes
        // from offset 1 of "abc" ends exactly at the end of the file and is still a success: end
        // of file means fewer bytes than asked for, not that the end was reached.
        low->mFileSeek(handle, 1, nullptr);
        EXPECT_EQ(low->mFileRead(handle, buffer, 2, &got, nullptr), HostAudio::kOk);
        EXPECT_EQ(std::string(buffer, 2), "bc");
        low->mFileClose(handle, nullptr);
    });
}

// Checks how the names in the strings bank are sorted into the language, event and bus tables, and
// how display names are looked up across them.
TEST_F(AudioThreadTest, NamesGoToTheirTables)
{
    PutProject();
    Start();
    Parked([&](Context& c) {
        EXPECT_EQ(c.mLanguageEventNames.count(GuidName("event:/Langs/English/Line01")), 1u);
        EXPECT_EQ(c.mEventNames.count(GuidName("event:/Langs/English/Line01")), 0u);
        // The folder match is case sensitive: "/langs/" in lower case is an ordinary event, while
        // "/Langs/" goes to the language table and stays out of the event table.
        EXPECT_EQ(c.mEventNames.count(GuidName("event:/langs/lower")), 1u);
        // Snapshots are found through the event lookup, buses only through their own.
        EXPECT_NE(GuidForEventName(c, GuidName("snapshot:/Quiet")), nullptr);
        EXPECT_EQ(GuidForEventName(c, GuidName("bus:/Music")), nullptr);
        EXPECT_NE(GuidForBusName(c, GuidName("bus:/Music")), nullptr);
        // A display name in the event and the bus table resolves to the event.
        StudioNameEntry shared;
        shared.mDisplayNameSymbol = Symbol("/Test/Beep");
        // Gives a made-up bus the display name of a real event, so the query further down has two
        // candidates and must choose the event.
        c.mBusNames[Symbol("{bus}")] = shared;
    });
    EXPECT_EQ(QuerySoundEventGuidFromDisplayName(*mpContext, Symbol("/Test/Beep")), GuidName("event:/Test/Beep"));
    // A display name is the path without its "event:" or "bus:" prefix. One that is in neither
    // table gives the empty Symbol.
    EXPECT_EQ(QuerySoundEventGuidFromDisplayName(*mpContext, Symbol("/Music")), GuidName("bus:/Music"));
    EXPECT_EQ(QuerySoundEventGuidFromDisplayName(*mpContext, Symbol("/Nothing")), Symbol());
    EXPECT_FLOAT_EQ(QuerySoundEventLength(*mpContext, GuidName("event:/Test/Beep")), 0.25f);
}

// Three events, one for each way to stop, in order of preference: set the "Stop Trigger"
// parameter, else fire the cue, else fade out. The checks also make sure that a preferred way
// keeps the next one from being used.
TEST_F(AudioThreadTest, StopUsesTheTriggerElseTheCueElseAFadeOut)
{
    PutProject();
    Start();
    PlayEvent("event:/Test/StopTrigger", 1);
    PlayEvent("event:/Test/Cue", 2);
    PlayEvent("event:/Test/Plain", 3);
    // All three must be playing first, so that each stop acts on a live instance.
    ASSERT_TRUE(WaitFor([&] {
        bool playing = true;
        Parked([&](Context& c) {
            for (int id : {1, 2, 3})
                playing = playing && EventOf(c, id) && EventOf(c, id)->mState == ePlaying;
        });
        return playing;
    }));
    for (int id : {1, 2, 3})
    {
        ChannelIdPayload stop;
        stop.mId = id;
        Post("StopChannel", &stop, sizeof(stop));
    }
    Parked([&](Context& c) {
        HostAudio::Studio::ParameterInstance* trigger = nullptr;
        ASSERT_EQ(EventOf(c, 1)->mpInstance->getParameter("Stop Trigger", &trigger), HostAudio::kOk);
        float value = 0.0f;
        trigger->getValue(&value);
        // The trigger parameter goes to 1 and the cue count of the same event stays 0, so only the
        // trigger was used.
        EXPECT_EQ(value, 1.0f);
        EXPECT_EQ(EventOf(c, 1)->mpInstance->mCue.GetTriggerCount(), 0);
        EXPECT_EQ(EventOf(c, 2)->mpInstance->mCue.GetTriggerCount(), 1);
        EXPECT_FALSE(EventOf(c, 2)->mpInstance->mbFadingOut);
        EXPECT_TRUE(EventOf(c, 3)->mpInstance->mbFadingOut);
    });
}

// A one-shot with less time left than the threshold is not cut off. The stop is noted on the
// channel, but the instance neither fades nor loses its sound.
TEST_F(AudioThreadTest, AOneShotStoppedNearItsEndPlaysOut)
{
    PutProject();
    Start();
    PlayEvent("event:/Test/Beep", 4); // 0.25 s: within the 0.5 s threshold from the start
    ASSERT_TRUE(WaitFor([&] {
        bool playing = false;
        Parked([&](Context& c) { playing = EventOf(c, 4) && EventOf(c, 4)->mState == ePlaying; });
        return playing;
    }));
    ChannelIdPayload stop;
    stop.mId = 4;
    Post("StopChannel", &stop, sizeof(stop));
    Parked([&](Context& c) {
        EventChannel* e = EventOf(c, 4);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->mbStopRequested);
        EXPECT_FALSE(e->mpInstance->mbFadingOut);
        EXPECT_TRUE(e->mpInstance->ChannelAlive());
    });
}

// For a snapshot, the play volume is no gain: it is scaled onto the "Intensity" parameter, where
// 0.5 becomes 20.
TEST_F(AudioThreadTest, SnapshotVolumeSetsIntensityHalfWay)
{
    PutProject();
    Start();
    PlayEvent("snapshot:/Quiet", 5, 0.5f, 1);
    ASSERT_TRUE(WaitFor([&] {
        bool playing = false;
        Parked([&](Context& c) { playing = EventOf(c, 5) && EventOf(c, 5)->mState == ePlaying; });
        return playing;
    }));
    Parked([&](Context& c) {
        HostAudio::Studio::ParameterInstance* intensity = nullptr;
        ASSERT_EQ(EventOf(c, 5)->mpInstance->getParameter("Intensity", &intensity), HostAudio::kOk);
        float value = 0.0f;
        intensity->getValue(&value);
        EXPECT_FLOAT_EQ(value, 20.0f);
        // Half of -12 dB on the music bus.
        float volume = 0.0f;
        c.mpStudioSystem->FindBusByPath("bus:/Music")->mpGroup->getVolume(&volume);
        // Decibels to gain is 10^(dB / 20), and 0.05 is 1 / 20. For -6 dB that is 10^-0.3, about
        // 0.501.
        EXPECT_NEAR(volume, std::pow(10.0f, -6.0f * 0.05f), 1e-5f);
    });
}

namespace
{
bool FindLine(void*, Symbol owner, Symbol wave, String& out)
{
    if (owner != Symbol("dialog") || wave != Symbol("line01.wav"))
        return false;
    out = "line01";
    return true;
}
} // namespace

// A dialog line without a voice file: owner and wave are turned into a key by the lookup, and the
// key selects the sound in the bank that the programmer callback delivers.
TEST_F(AudioThreadTest, DialogLinesPlayTheirBankSoundThroughTheProgrammerCallback)
{
    PutProject();
    Start();
    // Installed on the parked thread and before the play message, because the lookup has to be
    // there when the line is resolved.
    Parked([&](Context& c) { c.mWaveMaps.mFindWave = FindLine; });
    PlaySoundEventDataPayload p;
    p.mId = 6;
    p.mParams.mId = 6;
    p.mEvent = GuidName("event:/Langs/English/Line01");
    p.mEventKind = 2;
    p.mWaveMapOwner = Symbol("dialog");
    p.mWave = Symbol("line01.wav");
    p.mDialogLength = 0.5f;
    Post("PlaySoundEventData", &p, sizeof(p));
    ASSERT_TRUE(WaitFor([&] {
        bool playing = false;
        Parked([&](Context& c) { playing = EventOf(c, 6) && EventOf(c, 6)->mState == ePlaying; });
        return playing;
    }));
    Parked([&](Context& c) {
        // The cast relies on mEventKind 2, which makes the channel an EventDialogChannel; it is
        // not checked at run time.
        auto* dialog = static_cast<EventDialogChannel*>(EventOf(c, 6));
        HostAudio::Sound* delivered = dialog->mpInstance->mpProgrammerSound;
        ASSERT_NE(delivered, nullptr);
        void* marker = nullptr;
        delivered->getUserData(&marker);
        EXPECT_EQ(marker, GetDialogSoundMarker());
        // 24000 frames over 0.5 s correspond to 48000 frames a second.
        EXPECT_EQ(delivered->GetFrameCount(), 24000u); // the 0.5 s sample of the bank's sound table
        EXPECT_EQ(dialog->GetLength(), 0.5f);
    });
}

// One event that exists and one that does not: both are answered with a ChannelPlayed, with flag 1
// and 0, and the missing one gets a ChannelStopped as well.
TEST_F(AudioThreadTest, ChannelPlayedIsReportedAtMostOnce)
{
    PutProject();
    Start();
    PlayEvent("event:/Test/Loop", 8, 1.0f, 0, true);
    PlayEvent("event:/No/Such", 9, 1.0f, 0, true);
    ASSERT_TRUE(WaitFor([&] { return mLog.Count("ChannelPlayed") == 2 && mLog.Find("ChannelStopped"); }));
    for (int i = 0; i < 2; ++i)
    {
        ChannelReplyPayload r;
        // The payload is raw bytes, so it is copied into a struct instead of being read through a
        // cast pointer, which could break alignment and aliasing rules.
        std::memcpy(&r, mLog.Find("ChannelPlayed", i)->mPayload.data(), sizeof(r));
        // The expected flag is chosen by id, so the two replies may arrive in either order.
        EXPECT_EQ(r.mFlag, r.mId == 8 ? 1 : 0) << r.mId;
    }
    ChannelReplyPayload stopped;
    std::memcpy(&stopped, mLog.Find("ChannelStopped")->mPayload.data(), sizeof(stopped));
    EXPECT_EQ(stopped.mId, 9);
    // More frames add no report.
    Heartbeat();
    Heartbeat();
    // The replies are fetched again after the extra frames; without this, the count would still be
    // the old one and prove nothing.
    mLog.Drain(mReply);
    EXPECT_EQ(mLog.Count("ChannelPlayed"), 2);
}

namespace
{
// Atomic because the test moves the clock forward while the audio thread may be reading it. It
// sits at namespace scope because the counter source is a plain function without captures.
std::atomic<int64_t> sFakeNow{0};
int64_t FakeCounter() { return sFakeNow.load(); }
} // namespace

// With no heartbeat for longer than the time-out, one-shots are paused while loops go on. The next
// heartbeat releases the one-shots.
TEST_F(AudioThreadTest, LosingTheHeartbeatPausesOneShotsButNotLoops)
{
    PutProject();
    sFakeNow = 1000;
    // Set before Start, so the thread never compares a real time with a fake one.
    Host::SetPerformanceCounterSource(FakeCounter);
    Start();
    Parked([](Context& c) { c.mHeartbeatTimeout = 1.0; });
    Heartbeat();
    PlayEvent("event:/Test/Beep", 10);
    PlayEvent("event:/Test/Loop", 11);
    auto paused = [&](int id) {
        bool p = false;
        Parked([&](Context& c) { EventOf(c, id)->mpInstance->getPaused(&p); });
        return p;
    };
    ASSERT_TRUE(WaitFor([&] {
        bool playing = true;
        Parked([&](Context& c) {
            for (int id : {10, 11})
                playing = playing && EventOf(c, id) && EventOf(c, id)->mState == ePlaying;
        });
        return playing;
    }));
    // Two seconds pass at once against a time-out of 1 second, with no heartbeat in between.
    sFakeNow += Host::PerformanceFrequency() * 2;
    ASSERT_TRUE(WaitFor([&] { return paused(10); }));
    // Checked only after the one-shot was seen paused, so the pass that pauses channels has
    // already run and the loop was really left out.
    EXPECT_FALSE(paused(11));
    Heartbeat();
    ASSERT_TRUE(WaitFor([&] { return !paused(10); }));
    // The source is global, so the fake clock is taken out again before the test ends.
    Host::SetPerformanceCounterSource(nullptr);
}

// While the system is paused, messages are still taken and channels created, but channels do not
// advance. Resuming lets the waiting one play.
TEST_F(AudioThreadTest, PausingTheSystemStopsTheChannelPass)
{
    PutProject();
    Start();
    const uint8_t pause = 1, resume = 0;
    ASSERT_TRUE(AudioImmediateCall(*mpContext, "PauseSystem", &pause, 1));
    PlayEvent("event:/Test/Beep", 12);
    Heartbeat(); // a whole further wake with the pass stopped
    Parked([&](Context& c) {
        EXPECT_TRUE(c.mbSystemPaused);
        EXPECT_TRUE(c.mpLowLevelSystem->IsMixerSuspended());
        ASSERT_NE(FindChannel(c, 12), nullptr);
        // The channel exists, so the play message was handled, yet it is still in its first state.
        EXPECT_EQ(FindChannel(c, 12)->mState, eCreated);
    });
    ASSERT_TRUE(AudioImmediateCall(*mpContext, "PauseSystem", &resume, 1));
    ASSERT_TRUE(WaitFor([&] {
        int32_t state = -1;
        Parked([&](Context& c) { state = FindChannel(c, 12) ? FindChannel(c, 12)->mState : -1; });
        return state == ePlaying;
    }));
}

// Checks the parking that the tests rely on: a batch handed over while the thread is parked stays
// in the hand-off slot until the thread resumes.
TEST_F(AudioThreadTest, SynchronizeParksTheThread)
{
    PutProject();
    Start();
    CriticalSection* lock = ParkAudioThread(*mpContext);
    ASSERT_NE(lock, nullptr);
    // While parked nothing is taken.
    ASSERT_TRUE(PostQueued(*mpContext, "Heartbeat", nullptr, 0));
    // Posting only adds to the write buffer; publishing moves the batch into the hand-off slot,
    // which the thread empties.
    ASSERT_TRUE(PublishQueued(*mpContext));
    // Gives a thread that is not really parked time to take the batch, so that the next check
    // would fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(IsHandOffFree(mpContext->mQueue));
    // Takes the lock that ParkAudioThread returned; the thread stays parked until this call.
    ResumeAudioThread(lock);
    EXPECT_TRUE(WaitFor([&] { return IsHandOffFree(mpContext->mQueue); }));
}

TEST_F(AudioThreadTest, RepliesThatDoNotFitWaitForTheNextPublish)
{
    PutProject();
    Start();
    // Done on the parked thread, so the buffer length used for the size cannot change before the
    // filler is posted.
    Parked([&](Context& c) {
        // Fill the reply buffer so that the next reply cannot fit.
        std::vector<uint8_t> filler(65536 - 16 - c.mpReplyWriter->mpWrite->mLength);
        ASSERT_TRUE(PostAudioMessage(*c.mpReplyWriter, Symbol("Filler"), filler.data(), uint32_t(filler.size())));
    });
    PlayEvent("event:/No/Such", 13);
    // The failed play produces replies while the buffer is full. Seeing ChannelStopped here shows
    // that they were kept and sent later, not dropped.
    ASSERT_TRUE(WaitFor([&] { return mLog.Find("ChannelStopped") != nullptr; }));
    ChannelReplyPayload stopped;
    std::memcpy(&stopped, mLog.Find("ChannelStopped")->mPayload.data(), sizeof(stopped));
    EXPECT_EQ(stopped.mId, 13);
}

// Unloading a bank ends the channels that use its events, and the stop reply says that the sound
// was lost.
TEST_F(AudioThreadTest, AnEventWhoseBankGoesIsReportedLost)
{
    PutProject();
    Start();
    BankRequestPayload p;
    p.mBank = Symbol("Extra.bank");
    p.mLocation = mpLocation->GetName();
    p.mOwner = Symbol("owner");
    ASSERT_TRUE(AudioImmediateCall(*mpContext, "LoadEventBank", &p, sizeof(p)));
    ASSERT_TRUE(WaitFor([&] { return QuerySoundEventLength(*mpContext, GuidName("event:/Extra/One")) > 0.0f; }));
    PlaySoundEventDataPayload play;
    play.mId = play.mParams.mId = 14;
    play.mEvent = GuidName("event:/Extra/One");
    Post("PlaySoundEventData", &play, sizeof(play));
    // There is no wait for the event to be playing, so the report must come however far the
    // channel has got.
    ASSERT_TRUE(AudioImmediateCall(*mpContext, "UnloadEventBank", &p, sizeof(p)));
    ASSERT_TRUE(WaitFor([&] { return mLog.Find("ChannelStopped") != nullptr; }));
    ChannelReplyPayload stopped;
    std::memcpy(&stopped, mLog.Find("ChannelStopped")->mPayload.data(), sizeof(stopped));
    EXPECT_EQ(stopped.mId, 14);
    // In this reply, flag 1 marks a lost sound; in ChannelPlayed the same field is 1 for success.
    EXPECT_EQ(stopped.mFlag, 1);
}

// In event-system mode the bus table follows the loaded banks, and the player's settings on a
// bus outlive a temporary shutdown.
TEST_F(AudioThreadTest, EventSystemBusesFollowTheBanksAndKeepThePlayersSettings)
{
    // Works on a copy of the project text, giving Extra.bank a bus of its own. The text searched
    // for must match the project exactly: if it is not found, replace throws out_of_range.
    std::string project = kProject;
    const std::string extra = R"({"file": "Extra.bank", "events")";
    project.replace(project.find(extra), extra.size(),
                    R"({"file": "Extra.bank", "buses": [{"path": "bus:/Extra"}], "events")");
    PutProject(project.c_str());
    Start();
    auto busHeld = [&](const char* path) {
        bool held = false;
        Parked([&](Context& c) { held = c.mBuses.count(GuidName(path)) != 0; });
        return held;
    };
    auto musicFader = [&] {
        // Stays at -1 while there is no music bus or it has no studio bus, as can happen around a
        // shutdown, so that moment is never mistaken for the expected 0.5.
        float level = -1.0f;
        Parked([&](Context& c) {
            auto* bus = static_cast<EventSystemBus*>(c.mpMusicBus);
            if (bus && bus->mpStudioBus)
                bus->mpStudioBus->getFaderLevel(&level);
        });
        return level;
    };
    BankRequestPayload bank;
    bank.mBank = Symbol("Extra.bank");
    bank.mLocation = mpLocation->GetName();
    bank.mOwner = Symbol("owner");

    // The rows share one running thread and depend on their order: the second unloads what the
    // first has loaded. An ASSERT that fails inside mAct leaves only that lambda, so mHolds is
    // still checked.
    struct Row
    {
        const char* mName;
        std::function<void()> mAct;
        std::function<bool()> mHolds;
    };
    const Row rows[] = {
        {"a loaded bank's bus joins the table",
         [&] { ASSERT_TRUE(AudioImmediateCall(*mpContext, "LoadEventBank", &bank, sizeof(bank))); },
         [&] { return busHeld("bus:/Extra"); }},
        {"an unloaded bank's bus leaves it",
         [&] { ASSERT_TRUE(AudioImmediateCall(*mpContext, "UnloadEventBank", &bank, sizeof(bank))); },
         [&] { return !busHeld("bus:/Extra") && busHeld("bus:/Music"); }},
        {"the music volume survives a restart",
         [&] {
             UserControlVolumePayload volume;
             volume.mUserControl = 1;
             volume.mVolume = 0.5f;
             Post("AdjustUserControlVolume", &volume, sizeof(volume));
             // The volume must have reached the bus before the shutdown, otherwise the check after
             // the restart could pass through a late message and not through the kept setting.
             ASSERT_TRUE(WaitFor([&] { return musicFader() == 0.5f; }));
             ASSERT_TRUE(QueryShutdownTemporarily(*mpContext));
             ASSERT_TRUE(QueryRestartFromTemporaryShutdown(*mpContext));
         },
         [&] { return musicFader() == 0.5f; }},
    };
    for (const Row& row : rows)
    {
        row.mAct();
        EXPECT_TRUE(WaitFor(row.mHolds)) << row.mName;
    }
}

// A temporary shutdown destroys the studio system and the event instances but keeps the channel
// objects. Loops wait in eSuspended and get a new instance on restart.
TEST_F(AudioThreadTest, TemporaryShutdownSuspendsLoopsAndRestartBringsThemBack)
{
    PutProject();
    Start();
    PlayEvent("event:/Test/Loop", 20);
    ASSERT_TRUE(WaitFor([&] {
        bool playing = false;
        Parked([&](Context& c) { playing = EventOf(c, 20) && EventOf(c, 20)->mState == ePlaying; });
        return playing;
    }));
    ASSERT_TRUE(QueryShutdownTemporarily(*mpContext));
    Parked([&](Context& c) {
        EXPECT_TRUE(c.mbTemporarilyShutDown);
        EXPECT_EQ(c.mpStudioSystem, nullptr);
        ASSERT_NE(EventOf(c, 20), nullptr);
        EXPECT_EQ(EventOf(c, 20)->mState, eSuspended);
        EXPECT_EQ(EventOf(c, 20)->mpInstance, nullptr);
    });
    ASSERT_TRUE(QueryRestartFromTemporaryShutdown(*mpContext));
    ASSERT_TRUE(WaitFor([&] {
        bool playing = false;
        Parked([&](Context& c) {
            // The studio system is checked first and EventOf next, so the chain stops before a
            // null pointer is used.
            playing = c.mpStudioSystem && EventOf(c, 20) && EventOf(c, 20)->mState == ePlaying &&
                      EventOf(c, 20)->IsPlaying();
        });
        return playing;
    }));
    // The length query answers again, so the banks are loaded into the new system as well.
    EXPECT_FLOAT_EQ(QuerySoundEventLength(*mpContext, GuidName("event:/Test/Beep")), 0.25f);
}

TEST_F(AudioThreadTest, ALoopSuspendedByATemporaryShutdownGoesOnFromWhereItWas)
{
    PutProject();
    Start();
    PlayEvent("event:/Test/Loop", 22); // a 1 s loop
    ASSERT_TRUE(WaitFor([&] {
        bool playing = false;
        Parked([&](Context& c) { playing = EventOf(c, 22) && EventOf(c, 22)->mState == ePlaying; });
        return playing;
    }));
    HostAudio::NullOutput* out = Output();
    // Room for 480 frames of two channels, which is 10 ms at 48000 frames a second. The 70 renders
    // below move the sound on by 0.7 s, still inside the first pass of the 1 s loop.
    std::vector<float> block(2 * 480);
    for (int i = 0; i < 70; ++i)
        out->Render(10, block.data());
    ASSERT_TRUE(QueryShutdownTemporarily(*mpContext));
    float suspendedAt = 0.0f;
    Parked([&](Context& c) {
        ASSERT_NE(EventOf(c, 22), nullptr);
        EXPECT_EQ(EventOf(c, 22)->mState, eSuspended);
        // The suspended position is kept as the start position, which the new instance begins from
        // after the restart.
        suspendedAt = EventOf(c, 22)->mParams.mStartPosition;
    });
    EXPECT_NEAR(suspendedAt, 0.7f, 0.011f); // the position it had, past the 0.5 s finish threshold
    ASSERT_TRUE(QueryRestartFromTemporaryShutdown(*mpContext));
    ASSERT_TRUE(WaitFor([&] {
        bool playing = false;
        Parked([&](Context& c) { playing = EventOf(c, 22) && EventOf(c, 22)->mState == ePlaying; });
        return playing;
    }));
    // The tolerance of 0.011 s is just over one 10 ms block, so a loop that began again at 0 would
    // clearly fail.
    Parked([&](Context& c) { EXPECT_NEAR(EventOf(c, 22)->GetPosition(), suspendedAt, 0.011f); });
}

// One play and one listener update, then a look at what arrived in the low-level system. Forward
// and up are not set here, so the 1.0 values below come from the defaults of the payload.
TEST_F(AudioThreadTest, ListenerUpdatesReachTheLayerAndReplaceSounds)
{
    PutProject();
    Start();
    PlaySoundEventDataPayload p;
    p.mId = p.mParams.mId = 21;
    p.mEvent = GuidName("event:/Test/Ignore");
    p.mParams.mPosition[0] = 3.0f;
    Post("PlaySoundEventData", &p, sizeof(p));
    UpdateListenerPayload listener;
    listener.mPosition[2] = 2.0f;
    listener.mbPlayerOrigin = 1;
    listener.mPlayerOrigin[0] = 100.0f;
    Post("UpdateListener", &listener, sizeof(listener));
    Parked([&](Context& c) {
        EXPECT_TRUE(c.mbPlayerOriginEnabled);
        EXPECT_EQ(c.mpLowLevelSystem->mListener.position.z, 2.0f);
        EXPECT_EQ(c.mpLowLevelSystem->mListener.forward.z, 1.0f);
        EXPECT_EQ(c.mpLowLevelSystem->mListener.up.y, 1.0f);
        // "TRUE" reads as true whatever its case: this event keeps its own position.
        ASSERT_NE(EventOf(c, 21), nullptr);
        EXPECT_TRUE(EventOf(c, 21)->IgnoresPlayerOrigin());
    });
}

// Preloading an event loads its sample data and keeps a retention record with the batch number; an
// unknown event is accepted by the call but leaves no record.
TEST_F(AudioThreadTest, EventPreloadsLoadSampleDataAndKeepARecord)
{
    PutProject();
    Start();
    QueueSoundEventDataForPreloadPayload p;
    p.mEvent = GuidName("event:/Test/Beep");
    p.mBatch = 3;
    // Far enough ahead that the record cannot expire during the test.
    p.mExpiry = 1e9f;
    ASSERT_TRUE(AudioImmediateCall(*mpContext, "QueueSoundEventDataForPreload", &p, sizeof(p)));
    p.mEvent = GuidName("event:/Unknown");
    ASSERT_TRUE(AudioImmediateCall(*mpContext, "QueueSoundEventDataForPreload", &p, sizeof(p)));
    // The wait has to succeed with the unknown event in the queue too, so a preload that cannot be
    // done must not hold it up.
    ASSERT_TRUE(WaitForAudioPreloads(*mpContext));
    Parked([&](Context& c) {
        // Events have an empty location and true as the last part of the key. The voice file test
        // uses a location and false, which keeps events and files apart in the same store.
        const SoundDataKey key{GuidName("event:/Test/Beep"), Symbol(), true};
        ASSERT_NE(c.mSoundData.FindRetention(key), nullptr);
        EXPECT_EQ(c.mSoundData.FindRetention(key)->mBatch, 3);
        EXPECT_EQ(c.mSoundData.mRetention.size(), 1u);
        HostAudio::Studio::EventDescription* d = nullptr;
        c.mpStudioSystem->getEventByID(GuidForEventName(c, key.mFile), &d);
        EXPECT_EQ(d->GetSampleLoadCount(), 1);
    });
}

// Setting the volume to 0 is ignored for a one-shot inside the finish threshold but applied to a
// loop. Both get the same message, so only the kind of sound makes the difference.
TEST_F(AudioThreadTest, AOneShotNearItsEndIsNotSilenced)
{
    PutProject();
    Start();
    PlayEvent("event:/Test/Beep", 22);
    PlayEvent("event:/Test/Loop", 23);
    ASSERT_TRUE(WaitFor([&] {
        bool playing = true;
        Parked([&](Context& c) {
            for (int id : {22, 23})
                playing = playing && EventOf(c, id) && EventOf(c, id)->mState == ePlaying;
        });
        return playing;
    }));
    for (int id : {22, 23})
    {
        ChangeChannelParameterPayload p;
        p.mId = id;
        p.mParameter = 2;
        p.mValue = 0.0f;
        Post("ChangeChannelParameter", &p, sizeof(p));
    }
    Parked([&](Context& c) {
        float volume = -1.0f;
        EventOf(c, 22)->mpInstance->getVolume(&volume);
        EXPECT_EQ(volume, 1.0f);
        EventOf(c, 23)->mpInstance->getVolume(&volume);
        EXPECT_EQ(volume, 0.0f);
    });
}

// With a voice file given, the dialog line plays the file from the sound store, with no wave
// lookup, and takes its length from the file.
TEST_F(AudioThreadTest, DialogLinesWithAVoiceFilePlayItFromTheSoundStore)
{
    PutProject();
    std::vector<float> line(4800, 0.25f);
    std::string wav;
    // 4800 mono frames at 48000 a second are 0.1 s, the length expected below.
    HostAudio::WriteWav16(line.data(), 4800, 1, 48000, wav);
    mpLocation->Put("line.wav", wav);
    Start();
    PlaySoundEventDataPayload p;
    p.mId = p.mParams.mId = 24;
    p.mEvent = GuidName("event:/Test/Voice");
    p.mEventKind = 2;
    p.mVoiceFile = Symbol("line.wav");
    p.mVoiceLocation = mpLocation->GetName();
    Post("PlaySoundEventData", &p, sizeof(p));
    ASSERT_TRUE(WaitFor([&] {
        bool playing = false;
        Parked([&](Context& c) { playing = EventOf(c, 24) && EventOf(c, 24)->mState == ePlaying; });
        return playing;
    }));
    Parked([&](Context& c) {
        auto* dialog = static_cast<EventDialogChannel*>(EventOf(c, 24));
        EXPECT_FLOAT_EQ(dialog->GetLength(), 0.1f); // from the loaded voice file
        SoundDataEntry* entry = c.mSoundData.FindEntry({Symbol("line.wav"), mpLocation->GetName(), false});
        ASSERT_NE(entry, nullptr);
        // The same object and not a copy: the instance plays the store's own sound. The use count
        // of 1 is the claim of this channel on the entry.
        EXPECT_EQ(dialog->mpInstance->mpProgrammerSound, entry->mpPlayable.load());
        EXPECT_EQ(entry->mUses, 1);
    });
}

namespace
{
std::atomic<int64_t> sBatchClock{0};
int64_t BatchClock() { return sBatchClock.load(); }
} // namespace

// Runs on one thread, with a clock that moves only when told to, so each hand-over decision can be
// checked exactly. The steps build on each other: the time of the last batch, the count of ended
// turns and the settling flag carry over.
TEST(AudioFrameBatch, HeartbeatOnlyBatchesAreSpacedAndOtherMessagesWakeTheThread)
{
    sBatchClock = 5000;
    Host::SetPerformanceCounterSource(BatchClock);
    Context c;
    // Stands in for the thread: takes the batch and ends the turn that took it.
    auto take = [&] {
        // Asked before taking, because taking frees the slot. Only a real batch raises
        // mBatchesDone; counting empty turns as well would hide a turn that is still open.
        const bool had = !IsHandOffFree(c.mQueue);
        TakeAudioMessages(c.mQueue);
        if (had)
            c.mBatchesDone.fetch_add(1);
        return had;
    };
    auto woken = [&] {
        const bool set = c.mWakeEvent.TryWait();
        // Reset after each look, so the next check sees only a wake-up caused by its own step.
        c.mWakeEvent.Reset();
        return set;
    };
    // The call returns true although nothing is handed over: having nothing to send is not a
    // failure.
    EXPECT_TRUE(PublishFrameBatch(c));
    EXPECT_FALSE(take()) << "an empty batch is not handed over";
    EXPECT_FALSE(woken());

    ASSERT_TRUE(PostQueued(c, "Heartbeat", nullptr, 0));
    EXPECT_TRUE(PublishFrameBatch(c));
    EXPECT_TRUE(take()) << "the first heartbeat goes";
    EXPECT_TRUE(woken());

    // The clock has not moved since the first heartbeat, so no spacing has passed.
    ASSERT_TRUE(PostQueued(c, "Heartbeat", nullptr, 0));
    EXPECT_TRUE(PublishFrameBatch(c));
    EXPECT_FALSE(take()) << "a heartbeat right after a batch is dropped";
    EXPECT_FALSE(woken());
    EXPECT_EQ(c.mQueue.mpWrite->mLength, 0u) << "dropped heartbeats do not pile up";

    const int32_t id = 7;
    ASSERT_TRUE(PostQueued(c, "Heartbeat", nullptr, 0));
    ASSERT_TRUE(PostQueued(c, "StopChannel", &id, sizeof(id)));
    EXPECT_TRUE(PublishFrameBatch(c));
    EXPECT_FALSE(IsHandOffFree(c.mQueue)) << "any other message goes at once";
    // Taken directly and not through the helper, so mBatchesDone is not raised and the turn stays
    // open for the next step.
    TakeAudioMessages(c.mQueue);
    EXPECT_TRUE(woken());

    // Until the turn that took the last batch has ended, or while a channel settles, heartbeats go.
    ASSERT_TRUE(PostQueued(c, "Heartbeat", nullptr, 0));
    EXPECT_TRUE(PublishFrameBatch(c));
    EXPECT_FALSE(IsHandOffFree(c.mQueue)) << "the last batch's turn has not ended";
    c.mBatchesDone.fetch_add(1); // the stop's turn ends
    EXPECT_TRUE(take());
    EXPECT_TRUE(woken());
    c.mbChannelsSettling = true;
    ASSERT_TRUE(PostQueued(c, "Heartbeat", nullptr, 0));
    EXPECT_TRUE(PublishFrameBatch(c));
    EXPECT_TRUE(take()) << "a settling channel keeps the frames waking the thread";
    EXPECT_TRUE(woken());
    c.mbChannelsSettling = false;
    // One turn per batch is enough: the frames go quiet once it has ended.
    ASSERT_TRUE(PostQueued(c, "Heartbeat", nullptr, 0));
    EXPECT_TRUE(PublishFrameBatch(c));
    EXPECT_FALSE(take()) << "the turn that took the last batch has ended and nothing settles";
    EXPECT_FALSE(woken());

    // Moves the clock by 0.2 s, enough for the normal spacing.
    sBatchClock += Host::PerformanceFrequency() / 5;
    ASSERT_TRUE(PostQueued(c, "Heartbeat", nullptr, 0));
    EXPECT_TRUE(PublishFrameBatch(c));
    EXPECT_TRUE(take()) << "a heartbeat goes once the spacing has passed";
    EXPECT_TRUE(woken());

    // A short time-out shortens the spacing to a quarter of it.
    c.mHeartbeatTimeout = 0.2;
    // A quarter of the 0.2 s time-out is 0.05 s, and the clock moves by 1/15 s, about 0.067 s, so
    // the heartbeat goes.
    sBatchClock += Host::PerformanceFrequency() / 15;
    ASSERT_TRUE(PostQueued(c, "Heartbeat", nullptr, 0));
    EXPECT_TRUE(PublishFrameBatch(c));
    EXPECT_TRUE(take());
    Host::SetPerformanceCounterSource(nullptr);
}
