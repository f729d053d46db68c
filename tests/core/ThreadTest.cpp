/*
 * Checks what a thread sees of itself: its context, id, flags, names, local slots and temporary
 * stack, plus the semaphore and event wrappers. Threads made through Thread::Create carry a
 * context from the start, while those made directly through Host have none until they acquire one
 * from a limited pool. Entry functions write their findings into a struct owned by the test, and
 * the test reads it after joining the thread, so those plain fields need no lock. Tests that
 * depend on contexts set up the main thread's context first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Host/os/HostThread.h"
#include "core/Semaphore.h"
#include "core/Thread.h"
#include "core/ThreadEvent.h"

namespace
{
// What a thread reports about itself. No test expects the starting id of 99, so an entry function
// that never ran shows up as a failure.
struct Seen
{
    int32_t mId = 99;
    bool mHasContext = false;
    bool mMainFlag = true;
    bool mIsMain = true;
    std::string mName;
    std::string mOsName;
};

// Has to run on the thread under test, because every query here is about the calling thread. The
// context name and the operating system's name are stored apart since they are cut at different
// lengths.
void Observe(void* p)
{
    Seen* s = static_cast<Seen*>(p);
    s->mId = ThreadContext::GetCurrentId();
    s->mHasContext = ThreadContext::GetCurrent() != nullptr;
    s->mMainFlag = ThreadContext::HasFlags(eThreadContextFlag_MainThread);
    s->mIsMain = Thread::IsMainThread();
    s->mName = ThreadContext::GetCurrentName();
    // Zeroed, so that it reads as an empty string if no name is written.
    char buffer[64] = {};
    Host::GetCurrentThreadName(buffer, sizeof(buffer));
    s->mOsName = buffer;
}

// Runs Observe on a thread built from the given description, replacing just its entry and
// argument. The thread writes into a local variable, so it must be joined before the result is
// returned.
Seen RunObserved(const ThreadDescription& d, std::string* osName = nullptr)
{
    Seen seen;
    ThreadDescription desc = d;
    desc.mEntry = &Observe;
    desc.mArgument = &seen;
    Thread* t = Thread::Create(desc);
    EXPECT_NE(t, nullptr);
    if (!t)
        return seen;
    t->Join();
    if (osName)
        *osName = seen.mOsName;
    // The Thread object keeps the full name, even where the context and the operating system hold
    // a shortened one.
    EXPECT_EQ(t->GetName(), d.mName);
    delete t;
    return seen;
}
} // namespace

TEST(ThreadContext, MainThreadContext)
{
    ThreadContext::InitializeMainThread();
    ThreadContext::InitializeMainThread(); // idempotent
    ASSERT_NE(ThreadContext::GetCurrent(), nullptr);
    EXPECT_EQ(ThreadContext::GetCurrent(), ThreadContext::GetMain());
    EXPECT_EQ(ThreadContext::GetCurrentId(), 0);
    EXPECT_TRUE(ThreadContext::HasFlags(eThreadContextFlag_MainThread));
    EXPECT_FALSE(ThreadContext::HasFlags(0x2));
    EXPECT_STREQ(ThreadContext::GetCurrentName(), "MainThread");
    EXPECT_TRUE(Thread::IsMainThread());
    // An external context is for a thread that has none, so the request is refused here.
    EXPECT_FALSE(ThreadContext::AcquireForExternalThread()) << "the main thread has a context";
}

// Id and flags are taken from the description as given. The 46-character name is cut to 31
// characters in the context and to 15 in the operating system. The last row carries the
// main-thread flag, yet IsMainThread stays false: the flag alone does not make a thread the main
// one.
TEST(ThreadContext, RolesAndNamesOfEngineThreads)
{
    ThreadContext::InitializeMainThread();
    const std::string longName = "AVeryLongThreadNameThatKeepsGoingPastThirtyOne";
    const struct
    {
        const char* name;
        int32_t id;
        uint32_t flags;
        std::string contextName;
        std::string osName;
    } rows[] = {
        {"RenderThread", 1, 0, "RenderThread", "RenderThread"},
        {"JobSched0a", -1, 0, "JobSched0a", "JobSched0a"},
        {"", -1, 0, "", ""},
        {longName.c_str(), -1, 0, longName.substr(0, 31), longName.substr(0, 15)},
        {"FlaggedButNotMain", 5, 0x1, "FlaggedButNotMain", "FlaggedButNotMa"},
    };
    for (const auto& row : rows)
    {
        ThreadDescription d;
        d.mName = row.name;
        d.mContextId = row.id;
        d.mContextFlags = row.flags;
        std::string osName;
        Seen seen = RunObserved(d, &osName);
        EXPECT_TRUE(seen.mHasContext) << row.name;
        EXPECT_EQ(seen.mId, row.id) << row.name;
        EXPECT_EQ(seen.mMainFlag, row.flags != 0) << row.name;
        EXPECT_FALSE(seen.mIsMain) << row.name;
        EXPECT_EQ(seen.mName, row.contextName) << row.name;
        // With an empty name just the context's copy is checked, not the operating system's.
        if (*row.name)
        {
            EXPECT_EQ(osName, row.osName) << row.name;
        }
    }
}

TEST(ThreadContext, ThreadWithoutContext)
{
    ThreadContext::InitializeMainThread();
    Seen seen;
    Host::HostThread* t = Host::CreateThreadSuspended(&Observe, &seen, 0, nullptr);
    // The thread is created suspended; without this call the join below would wait forever.
    Host::ResumeThread(t);
    Host::JoinThread(t);
    Host::CloseThread(t);
    EXPECT_FALSE(seen.mHasContext);
    EXPECT_EQ(seen.mId, -3);
    EXPECT_FALSE(seen.mMainFlag);
    EXPECT_FALSE(seen.mIsMain);
    EXPECT_EQ(seen.mName, "ExternalThread");
}

namespace
{
int sDestroyed = 0;
// Adding 100 marks the value itself, so the test can tell which pointer the destructor received as
// well as how often it ran.
void CountingDestructor(void* value)
{
    sDestroyed++;
    *static_cast<int*>(value) += 100;
}

struct SlotArg
{
    const ThreadLocalSlot* mWith;
    const ThreadLocalSlot* mWithout;
    int* mValueA;
    int* mValueB;
    // Starts as a non-null pointer, so the null expected later must have come from the slot.
    void* mSeenBefore = reinterpret_cast<void*>(1);
};
} // namespace

TEST(ThreadContext, SlotsReleasedWhenTheThreadEnds)
{
    ThreadContext::InitializeMainThread();
    // Static, so the slot objects outlive the threads that store values in them.
    static ThreadLocalSlot withDestructor(&CountingDestructor);
    static ThreadLocalSlot withoutDestructor(nullptr);
    ASSERT_TRUE(withDestructor.IsValid());
    ASSERT_TRUE(withoutDestructor.IsValid());
    EXPECT_NE(withDestructor.GetIndex(), withoutDestructor.GetIndex());

    int a = 1, b = 2;
    SlotArg arg{&withDestructor, &withoutDestructor, &a, &b};
    ThreadDescription d;
    d.mName = "SlotUser";
    d.mArgument = &arg;
    d.mEntry = [](void* p) {
        SlotArg* s = static_cast<SlotArg*>(p);
        s->mSeenBefore = s->mWith->Get();
        s->mWith->Set(s->mValueA);
        s->mWithout->Set(s->mValueB);
    };
    sDestroyed = 0;
    Thread* t = Thread::Create(d);
    ASSERT_NE(t, nullptr);
    t->Join();
    EXPECT_EQ(arg.mSeenBefore, nullptr) << "a new thread starts with empty slots";
    EXPECT_EQ(sDestroyed, 1);
    EXPECT_EQ(a, 101);
    EXPECT_EQ(b, 2);
    // The thread's context can still be read after the join, as it lives in the Thread object
    // until the delete. The slot with a destructor has been cleared: a went from 1 to 101 and the
    // entry became null.
    EXPECT_EQ(t->GetContext().mSlots[withDestructor.GetIndex()], nullptr);
    EXPECT_EQ(t->GetContext().mSlots[withoutDestructor.GetIndex()], &b) << "no destructor: value stays";
    delete t;

    // The main thread's slot is its own.
    int mine = 7;
    EXPECT_TRUE(withoutDestructor.Set(&mine));
    EXPECT_EQ(withoutDestructor.Get(), &mine);
    // Cleared again so that the main thread's slot does not keep a pointer to a local variable.
    EXPECT_TRUE(withoutDestructor.Set(nullptr));
}

TEST(ThreadContext, SlotPast512IsRefused)
{
    // Slot indices are never reused, so exhaust them in a child process.
    EXPECT_EXIT(
        {
            ThreadContext::InitializeMainThread();
            std::vector<ThreadLocalSlot*> slots;
            while (ThreadLocalSlot::GetRegisteredCount() < ThreadContext::kSlotCount)
            {
                // The loop runs on the registered count, not a fixed 512, because slots may
                // already be registered in the process. Each exit code names the check that
                // failed.
                slots.push_back(new ThreadLocalSlot(nullptr));
                if (!slots.back()->IsValid())
                    std::exit(2);
            }
            if (slots.empty() || slots.back()->GetIndex() != 511)
                std::exit(3);
            int value = 0;
            for (int i = 0; i < 3; ++i)
            {
                // A refused slot is inert: it has index -1, stores nothing, reads as null and
                // leaves the registered count at 512. Three tries show that repeated refusals do
                // not push the count on.
                ThreadLocalSlot refused(nullptr);
                if (refused.IsValid() || refused.GetIndex() != -1 || refused.Set(&value) || refused.Get())
                    std::exit(4);
            }
            if (ThreadLocalSlot::GetRegisteredCount() != 512)
                std::exit(5);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
// Shared by the test and one external thread. mSecondResult starts as true, so the expected false
// must come from a real second request.
struct ExternalArg
{
    Semaphore* mAcquired;
    ThreadEvent* mRelease;
    std::atomic<int>* mGot;
    bool mResult = false;
    bool mSecondResult = true;
    int32_t mId = 99;
    std::string mName;
    uint32_t mFlags = 99;
};

void ExternalEntry(void* p)
{
    ExternalArg* a = static_cast<ExternalArg*>(p);
    a->mResult = ThreadContext::AcquireForExternalThread();
    if (a->mResult)
    {
        (*a->mGot)++;
        a->mSecondResult = ThreadContext::AcquireForExternalThread();
        a->mId = ThreadContext::GetCurrentId();
        a->mName = ThreadContext::GetCurrentName();
        a->mFlags = ThreadContext::GetCurrent()->mContextFlags;
    }
    // Posted on refusal too, since the test waits once per thread. The context is then held until
    // mRelease, which keeps the pool at its limit while later threads try.
    a->mAcquired->Post(1);
    a->mRelease->Wait();
    if (a->mResult)
    {
        ThreadContext::ReleaseExternal(ThreadContext::GetCurrent());
        // A context still attached after the release turns the result to false, which fails the
        // test's check for this thread.
        if (ThreadContext::GetCurrent() != nullptr)
            a->mResult = false;
    }
}
} // namespace

TEST(ThreadContext, ThirtyThirdExternalContextIsRefused)
{
    ThreadContext::InitializeMainThread();
    Semaphore acquired;
    ThreadEvent release;
    ASSERT_TRUE(acquired.Create(0));
    ASSERT_TRUE(release.Create(false));
    std::atomic<int> got{0};
    constexpr int kThreads = 33;
    // Sized up front, so the addresses handed to the threads stay valid.
    std::vector<ExternalArg> args(kThreads, ExternalArg{&acquired, &release, &got, false, true, 99, {}, 99});
    std::vector<Host::HostThread*> threads;
    // One at a time, so that the 33rd is known to come last.
    for (int i = 0; i < kThreads; ++i)
    {
        Host::HostThread* t = Host::CreateThreadSuspended(&ExternalEntry, &args[i], 0, nullptr);
        ASSERT_NE(t, nullptr);
        Host::ResumeThread(t);
        acquired.Wait();
        threads.push_back(t);
    }
    // The event stays set, so this one call lets all 33 threads go on.
    release.Set();
    for (auto* t : threads)
    {
        Host::JoinThread(t);
        Host::CloseThread(t);
    }
    for (int i = 0; i < kThreads; ++i)
    {
        // Indices 0 to 31 are granted a context; index 32, the 33rd request, is refused.
        const bool expected = i < 32;
        EXPECT_EQ(args[i].mResult, expected) << "acquisition " << i + 1;
        if (expected)
        {
            EXPECT_FALSE(args[i].mSecondResult) << i;
            EXPECT_EQ(args[i].mId, 0) << "a fresh pooled context has id 0";
            EXPECT_EQ(args[i].mName, "");
            EXPECT_EQ(args[i].mFlags, 0u);
        }
    }
    EXPECT_EQ(got.load(), 32);

    // All released: the pool serves again.
    ExternalArg again{&acquired, &release, &got, false, true, 99, {}, 99};
    // Does not block in its entry function, because the release event is still set from before.
    Host::HostThread* t = Host::CreateThreadSuspended(&ExternalEntry, &again, 0, nullptr);
    Host::ResumeThread(t);
    Host::JoinThread(t);
    Host::CloseThread(t);
    EXPECT_TRUE(again.mResult);
}

// A context that is not from the external pool, or a null one, must be left alone: the stray keeps
// its name and the caller keeps its own context.
TEST(ThreadContext, ReleasingAnUnknownContextIsIgnored)
{
    ThreadContext::InitializeMainThread();
    ThreadContext stray;
    stray.SetName("stray");
    ThreadContext::ReleaseExternal(&stray);
    ThreadContext::ReleaseExternal(nullptr);
    EXPECT_STREQ(stray.mName, "stray");
    EXPECT_EQ(ThreadContext::GetCurrent(), ThreadContext::GetMain());
}

// The limit is 31 characters: 31 fit unchanged, and 32 lose the last one.
TEST(ThreadContext, NameKeepsThirtyOneCharacters)
{
    const struct
    {
        std::string in;
        std::string out;
    } rows[] = {
        {"", ""},
        {"MainThread", "MainThread"},
        {std::string(31, 'x'), std::string(31, 'x')},
        {std::string(32, 'y'), std::string(31, 'y')},
        {std::string(100, 'z'), std::string(31, 'z')},
    };
    for (const auto& row : rows)
    {
        ThreadContext c;
        c.SetName(row.in.c_str());
        EXPECT_EQ(std::string(c.mName), row.out) << row.in.size();
    }
}

TEST(Semaphore, WrapperCounts)
{
    Semaphore s;
    EXPECT_FALSE(s.IsValid());
    EXPECT_FALSE(s.TryWait()) << "no handle";
    ASSERT_TRUE(s.Create(1));
    EXPECT_TRUE(s.TryWait());
    EXPECT_FALSE(s.TryWait());
    EXPECT_FALSE(s.WaitFor(1));
    // Adds two counts. WaitFor(0) takes the first and Wait the second without blocking, so the
    // next TryWait finds none.
    EXPECT_TRUE(s.Post(2));
    EXPECT_TRUE(s.WaitFor(0));
    s.Wait();
    EXPECT_FALSE(s.TryWait());
    s.Close();
    EXPECT_FALSE(s.IsValid());
}

// One Set satisfies every wait that follows, in all the forms tried here, until Reset is called.
// An event that reset itself would fail the second check.
TEST(ThreadEvent, WrapperManualReset)
{
    ThreadEvent e;
    ASSERT_TRUE(e.Create(false));
    EXPECT_FALSE(e.TryWait());
    EXPECT_FALSE(e.WaitFor(1));
    EXPECT_TRUE(e.Set());
    EXPECT_TRUE(e.TryWait());
    EXPECT_TRUE(e.WaitTimeout(0));
    EXPECT_TRUE(ThreadEvent::WaitFor(e.GetHandle(), 0));
    e.Wait();
    EXPECT_TRUE(e.Reset());
    EXPECT_FALSE(e.TryWait());
}

// The requested size is wholly free when the entry function starts, and a negative size counts as
// 0. The stack object is installed even at size 0.
TEST(ThreadContext, EngineThreadsGetTheirTempStack)
{
    ThreadContext::InitializeMainThread();
    const struct
    {
        int32_t size;
        int32_t freeBytes;
    } rows[] = {{8192, 8192}, {0x63000, 0x63000}, {0, 0}, {-5, 0}};
    for (const auto& row : rows)
    {
        struct Arg
        {
            // Starts at -1 so that a reported 0 differs from no report at all.
            int32_t freeBytes = -1;
            bool installed = false;
        } arg;
        ThreadDescription d;
        d.mName = "TempStackUser";
        d.mTempStackSize = row.size;
        d.mArgument = &arg;
        d.mEntry = [](void* p) {
            Arg* a = static_cast<Arg*>(p);
            a->freeBytes = FastTempStack::GetFreeBytes();
            a->installed = GetThreadFastTempStack() == &ThreadContext::GetCurrent()->mTempStack;
        };
        Thread* t = Thread::Create(d);
        ASSERT_NE(t, nullptr);
        t->Join();
        EXPECT_EQ(arg.freeBytes, row.freeBytes) << row.size;
        EXPECT_TRUE(arg.installed) << row.size;
        EXPECT_EQ(t->GetContext().mTempStack.mpBase, nullptr) << "freed when the thread ends";
        delete t;
    }
}
