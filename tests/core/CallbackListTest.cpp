/*
 * Exercises a callback list kept as a ring, then the performance counter tree. Callbacks append
 * ids to one shared vector, and the tests compare it with the expected order after a walk, so it
 * has to be cleared between walks. Some listeners remove elements or clear the list from inside a
 * call, which makes the list change while it is being walked. The counter test enters and leaves
 * nested counters, then reads the parent-to-child data and the dump text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/CallbackList.h"
#include "core/PerfCounter.h"

namespace {

// Shared by the tests in this file, which run in one process, so a test that compares it clears it
// first.
std::vector<int> sCalls;

// The offsets keep free functions apart from listener ids: with v = 5, RecordA logs 105, RecordB
// logs 205 and a listener logs its own small id.
void RecordA(int v)
{
    sCalls.push_back(100 + v);
}
// Takes a const reference where RecordA takes a value, so both parameter forms are fed from the
// same untyped value pointer.
void RecordB(const int& v)
{
    sCalls.push_back(200 + v);
}

// An aggregate: Listener a{1} sets mId, the first field, and leaves the others at their defaults.
// A field placed before mId would change what those initializers set.
struct Listener
{
    int mId = 0;
    int mSum = 0;
    CallbackList* mpList = nullptr;
    void OnValue(int v)
    {
        mSum += v;
        sCalls.push_back(mId);
    }
    // Removes the element bound to the other listener (one not yet called), or clears the list.
    Listener* mpOther = nullptr;
    // The id is logged before the list changes, so the call shows up even when the element removed
    // is the one now running.
    void RemoveOther(int)
    {
        sCalls.push_back(mId);
        if (mpOther)
            mpList->RemoveForTarget(mpOther);
        else
            mpList->Clear();
    }
    void RemoveSelf(int)
    {
        sCalls.push_back(mId);
        // A stack object equal to the stored callable. Remove compares by target and method, not
        // by address, so no pointer to the stored one has to be kept.
        MethodOptimizedImpl<Listener, void (Listener::*)(int)> me(this, &Listener::RemoveSelf);
        mpList->Remove(&me);
    }
};

} // namespace

TEST(CallbackList, EmptyAndSingle)
{
    CallbackList list;
    int v = 1;
    // Call returns how many callables ran, which is 0 for an empty list.
    EXPECT_EQ(list.Call(&v, nullptr), 0);
    EXPECT_EQ(list.Count(), 0);
    auto* f = MakeFunctionCallback(&RecordA);
    EXPECT_TRUE(list.Add(f));
    EXPECT_FALSE(list.Add(nullptr));
    EXPECT_EQ(f->mpNext, f); // one element links to itself
    EXPECT_EQ(list.Count(), 1);
    // A separate object bound to the same function as f. Contains and Remove match it by equality,
    // and the second Remove below returns false because nothing equal is left.
    FunctionImpl<void (*)(int)> same(&RecordA);
    EXPECT_TRUE(list.Contains(&same));
    EXPECT_TRUE(list.Remove(&same));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_FALSE(list.Remove(&same));
}

TEST(CallbackList, CallsInOrderAndRemovesByTarget)
{
    sCalls.clear();
    CallbackList list;
    Listener a{1}, b{2};
    // The two bindings of a have b's binding and RecordB between them, and one of them is last, so
    // removal by target has to handle scattered elements and the end of the ring.
    list.Add(MakeFunctionCallback(&RecordA));
    list.Add(MakeMethodCallback(&a, &Listener::OnValue));
    list.Add(MakeFunctionCallback(&RecordB));
    list.Add(MakeMethodCallback(&b, &Listener::OnValue));
    list.Add(MakeMethodCallback(&a, &Listener::OnValue));
    int v = 5;
    EXPECT_EQ(list.Call(&v, nullptr), 5);
    EXPECT_EQ(sCalls, (std::vector<int>{105, 1, 205, 2, 1}));
    // Both bindings of a ran, since equal callables are kept as separate elements: 5 + 5 = 10.
    EXPECT_EQ(a.mSum, 10);

    // No callback is bound to the address of v, so nothing goes; the free functions do not match
    // it either.
    EXPECT_EQ(list.RemoveForTarget(&v), 0);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.RemoveForTarget(&a), 2);
    EXPECT_EQ(list.Count(), 3);
    sCalls.clear();
    EXPECT_EQ(list.Call2(&v, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(sCalls, (std::vector<int>{105, 205, 2}));
    // Removing the last element keeps the ring intact.
    EXPECT_EQ(list.RemoveForTarget(&b), 1);
    sCalls.clear();
    list.Call(&v, nullptr);
    EXPECT_EQ(sCalls, (std::vector<int>{105, 205}));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(CallbackList, CallbackMayRemoveItself)
{
    sCalls.clear();
    CallbackList list;
    Listener a{1}, b{2}, c{3};
    a.mpList = b.mpList = c.mpList = &list;
    list.Add(MakeMethodCallback(&a, &Listener::OnValue));
    list.Add(MakeMethodCallback(&b, &Listener::RemoveSelf));
    list.Add(MakeMethodCallback(&c, &Listener::RemoveSelf)); // the last one
    int v = 1;
    EXPECT_EQ(list.Call(&v, nullptr), 3);
    EXPECT_EQ(sCalls, (std::vector<int>{1, 2, 3}));
    // b and c each removed themselves during their own call. They still count among the 3 calls
    // above, and a alone is left for the next walk.
    EXPECT_EQ(list.Count(), 1);
    sCalls.clear();
    EXPECT_EQ(list.Call(&v, nullptr), 1);
    EXPECT_EQ(sCalls, (std::vector<int>{1}));
}

// A callback that removes an element not yet called, or clears the list, while the list is being called: the walk
// goes on over what is still there, the removed elements are not called, and later walks see the list as it is.
TEST(CallbackList, CallbackMayRemoveOthersOrClearTheList)
{
    struct Case
    {
        int mRemover;            // 0-based element that removes
        int mVictim;             // element it removes, -1: it clears the list
        std::vector<int> mFirst;  // ids called by the walk it runs in
        std::vector<int> mSecond; // ids called by the next walk
    };
    // First row traced: listener 1 runs and removes listener 2, so the walk logs 1, 3, 4. In the
    // next walk listener 1 runs again, finds nothing to remove, and the ids are the same.
    const Case kCases[] = {
        {0, 1, {1, 3, 4}, {1, 3, 4}},   // the next one
        {1, 3, {1, 2, 3}, {1, 2, 3}},   // the last one
        {0, 0, {1, 2, 3, 4}, {2, 3, 4}}, // itself, as before
        {2, 1, {1, 2, 3, 4}, {1, 3, 4}}, // one already called
        {1, -1, {1, 2}, {}},             // everything
    };
    for (const Case& c : kCases)
    {
        sCalls.clear();
        CallbackList list;
        // Index i holds id i + 1, so the row with mRemover 2 and mVictim 1 has id 3 removing id 2.
        Listener listeners[4] = {{1}, {2}, {3}, {4}};
        for (int i = 0; i < 4; ++i)
        {
            listeners[i].mpList = &list;
            if (i == c.mRemover)
            {
                // A null mpOther is what makes RemoveOther clear the list.
                listeners[i].mpOther = c.mVictim >= 0 ? &listeners[c.mVictim] : nullptr;
                list.Add(MakeMethodCallback(&listeners[i], &Listener::RemoveOther));
            }
            else
                list.Add(MakeMethodCallback(&listeners[i], &Listener::OnValue));
        }
        int v = 1;
        list.Call(&v, nullptr);
        EXPECT_EQ(sCalls, c.mFirst) << c.mRemover << " removes " << c.mVictim;
        sCalls.clear();
        // The next walk goes through Call2, so the list left behind by a removal is checked with
        // both calling forms.
        list.Call2(&v, nullptr, &v, nullptr);
        EXPECT_EQ(sCalls, c.mSecond) << c.mRemover << " removes " << c.mVictim << ", next walk";
        EXPECT_EQ(list.Count(), int32_t(c.mSecond.size()));
    }
}

TEST(CallbackList, CallForTargetLooksUpOnce)
{
    sCalls.clear();
    CallbackList list;
    Listener a{1}, b{2};
    list.Add(MakeMethodCallback(&a, &Listener::OnValue));
    list.Add(MakeMethodCallback(&b, &Listener::OnValue));
    list.Add(MakeMethodCallback(&a, &Listener::OnValue));
    int value = 7;
    int lookups = 0;
    // Stands in for a key lookup: it hands back the value by reference and counts how often it is
    // asked.
    auto lookup = [&](void*& v, MetaClassDescription*& d) {
        ++lookups;
        v = &value;
        d = nullptr;
        return true;
    };
    bool other = false;
    // Two bindings of a share one fetched value, giving 2 calls, 1 lookup and a sum of 7 + 7 = 14.
    // The flag turns true because b's element has another target.
    EXPECT_EQ(list.CallForTarget(&a, lookup, &other), 2);
    EXPECT_EQ(lookups, 1);
    EXPECT_TRUE(other);
    EXPECT_EQ(a.mSum, 14);

    // A key without a value stops the walk.
    auto missing = [](void*&, MetaClassDescription*&) { return false; };
    EXPECT_EQ(list.CallForTarget(&b, missing, nullptr), 0);
    EXPECT_EQ(b.mSum, 0);

    const std::set<intptr_t> targets{reinterpret_cast<intptr_t>(&b)};
    other = false;
    EXPECT_EQ(list.CallForTargets(targets, lookup, &other), 1);
    EXPECT_EQ(b.mSum, 7);
    EXPECT_TRUE(other);
}

TEST(PerfCounter, RegistrationAndTree)
{
    PerfCounter* top = PerfCounter::GetTop();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(std::string_view(top->GetName()), "top");
    // Counts are compared with this starting value, because the root and other counters may
    // already be registered.
    const int32_t before = PerfCounter::GetCounterCount();
    {
        // The counters live in an inner scope so that their destructors run before the last check,
        // which expects the count to be back at its start.
        PerfCounter loop("GameEngine::Loop");
        PerfCounter rendering("Rendering");
        EXPECT_EQ(PerfCounter::GetCounterCount(), before + 2);
        PerfCounter::Enter(&loop);
        PerfCounter::Enter(&rendering);
        PerfCounter::Leave();
        PerfCounter::Leave();
        PerfCounter::Leave(); // the root stays on the stack
        // rendering was entered while loop was current, so it is filed as a child of loop, keyed
        // by the counter's address.
        ASSERT_EQ(loop.GetChildren().count(&rendering), 1u);
        EXPECT_EQ(loop.GetChildren().at(&rendering).mCalls, 1u);
        EXPECT_GE(loop.GetChildren().at(&rendering).mSeconds, 0.0f);
        String out;
        top->Dump(1.0, &out);
        // The dump indents four spaces per level: loop sits one level below the root and Rendering
        // two.
        EXPECT_NE(out.find("    GameEngine::Loop"), String::npos);
        EXPECT_NE(out.find("        Rendering"), String::npos);
    }
    EXPECT_EQ(PerfCounter::GetCounterCount(), before);
}

TEST(CallbackList, CallablesComeFromThePool)
{
    Listener a{1};
    FunctionBase* pooled = MakeMethodCallback(&a, &Listener::OnValue);
    // Stops the build if a method callable outgrows one pool block.
    static_assert(sizeof(MethodOptimizedImpl<Listener, void (Listener::*)(int)>) <= FunctionBase::kPoolBlockSize);
    ASSERT_NE(pooled, nullptr);
    CallbackList list;
    list.Add(pooled);
    int v = 2;
    EXPECT_EQ(list.Call(&v, nullptr), 1);
    EXPECT_EQ(a.mSum, 2);
    list.Clear(); // deletes through the pool
}
