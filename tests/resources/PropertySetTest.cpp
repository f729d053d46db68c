/*
 * Builds small property sets in memory and checks how keys are found through parents, how parents
 * are linked and locked, when change callbacks run, and how keys are imported, cleared and
 * embedded. By default a store only marks its key, and RunDeferredCallbacks later delivers the
 * value the key then holds; a set with the ImmediateCallbacks flag delivers before the store
 * returns. Listener collects what is delivered, so tests first drain the changes of their own
 * preparation and then compare the list. The pending list and the switch for unchanged values are
 * reached through static functions, so what one test leaves there could reach the next.
 */
#include <memory>
#include <string>
#include <vector>

#include "ResourceTestUtil.h"
#include "core/FunctionBase.h"
#include "resources/PropertySet.h"

namespace {

// Records every value it is called with.
struct Listener
{
    std::vector<int32_t> mValues;
    void OnInt(int32_t value) { mValues.push_back(value); }
};

// The callback keeps the address of the listener, which therefore has to live as long as the
// callback can still run. The result is meant to be handed to AddKeyCallback; no caller deletes
// it.
FunctionBase* Bind(Listener& listener)
{
    return MakeMethodCallback(&listener, &Listener::OnInt);
}

class PropertySetTest : public ResourceFixture
{
protected:
    void TearDown() override
    {
        // The switch is static and outlives the fixture. Resetting it here also covers a test that
        // stops halfway after turning it on.
        PropertySet::SetCallbacksOnUnchangedValues(false);
        ResourceFixture::TearDown();
    }
    static int32_t Int(PropertySet& set, const char* key)
    {
        // Comes back unchanged when the key is missing or has another type, so no test may store
        // -999 itself. The lookup goes through the parents too.
        int32_t value = -999;
        set.GetKeyValue(Symbol(key), value);
        return value;
    }
};

TEST_F(PropertySetTest, LookupOrderFollowsTheParentList)
{
    PropertySet child, a, b;
    a.SetKeyValue(Symbol("k"), int32_t(1));
    b.SetKeyValue(Symbol("k"), int32_t(2));
    b.SetKeyValue(Symbol("onlyB"), int32_t(3));
    // Parents are asked in the order they were added, so a answers for "k" with 1 although b holds
    // 2. Moving b to the front turns the answer into 2.
    ASSERT_TRUE(child.AddParent(a.GetHandle()));
    ASSERT_TRUE(child.AddParent(b.GetHandle()));
    EXPECT_EQ(Int(child, "k"), 1);
    EXPECT_EQ(Int(child, "onlyB"), 3);
    EXPECT_TRUE(child.MoveParentToFront(b.GetHandle()));
    EXPECT_EQ(Int(child, "k"), 2);
    // An empty handle is refused here, while AddParent accepts one and does nothing.
    EXPECT_FALSE(child.MoveParentToFront(Handle<PropertySet>()));
    // Own keys win over parents; without parent search the key is missing.
    int32_t v = 0;
    EXPECT_FALSE(child.GetKeyValue(Symbol("k"), v, false));
    child.SetKeyValue(Symbol("k"), int32_t(7));
    EXPECT_EQ(Int(child, "k"), 7);
    // Another type gives false.
    float f = 0.0f;
    // The key exists as int32_t 7; there is no conversion to float, so the lookup fails.
    EXPECT_FALSE(child.GetKeyValue(Symbol("k"), f));
}

TEST_F(PropertySetTest, GrandparentThroughTheFirstParentComesFirst)
{
    PropertySet child, first, second, grand;
    grand.SetKeyValue(Symbol("k"), int32_t(10));
    second.SetKeyValue(Symbol("k"), int32_t(20));
    first.AddParent(grand.GetHandle());
    child.AddParent(first.GetHandle());
    child.AddParent(second.GetHandle());
    // The search goes deep before it goes wide: first has no "k", but its own parent is asked
    // before second is, so 10 wins over 20.
    EXPECT_EQ(Int(child, "k"), 10);
    Handle<PropertySet> owner = child.FindKeyOwner(Symbol("k"), true);
    EXPECT_EQ(GetPropertySetOf(owner), &grand);
    // The same key is counted once for each set that holds it, here grand and second; hidden
    // duplicates are not removed from the count.
    EXPECT_EQ(child.GetKeyCount(true), 2);
}

TEST_F(PropertySetTest, CyclesAreRefusedInEitherOrder)
{
    PropertySet a, b, c;
    ASSERT_TRUE(a.AddParent(b.GetHandle()));
    // b gets a: a already inherits from b.
    EXPECT_FALSE(b.AddParent(a.GetHandle()));
    ASSERT_TRUE(b.AddParent(c.GetHandle()));
    // By now a inherits from b and b from c, so the loop would close over two steps. The check has
    // to follow the whole chain, not just direct parents.
    EXPECT_FALSE(c.AddParent(a.GetHandle()));
    EXPECT_FALSE(a.AddParent(a.GetHandle()));
    // An existing ancestor again.
    EXPECT_FALSE(a.AddParent(c.GetHandle()));
    EXPECT_EQ(a.GetParentCount(), 1);
    EXPECT_EQ(c.GetParentCount(), 0);
    // An empty handle is accepted and changes nothing.
    EXPECT_TRUE(a.AddParent(Handle<PropertySet>()));
    EXPECT_EQ(a.GetParentCount(), 1);
    // Lookups end.
    EXPECT_FALSE(c.HasKey(Symbol("nothing"), true));
}

TEST_F(PropertySetTest, ChildrenLockTheParentRecord)
{
    PropertySet parent;
    Handle<PropertySet> h = parent.GetHandle();
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    EXPECT_EQ(pInfo->GetLockCount(), 0);
    {
        PropertySet c1, c2;
        c1.AddParent(h);
        // The parent's record is locked once for having children at all, not once per child. The
        // count stays 1 with the second child and also after one of the two has been removed.
        EXPECT_EQ(pInfo->GetLockCount(), 1);
        c2.AddParent(h);
        EXPECT_EQ(pInfo->GetLockCount(), 1);
        c1.RemoveParent(h);
        EXPECT_EQ(pInfo->GetLockCount(), 1);
    }
    // Destroying c2, the last child, gives the lock back without an explicit RemoveParent.
    EXPECT_EQ(pInfo->GetLockCount(), 0);
    EXPECT_TRUE(parent.GetChildList().empty());
}

TEST_F(PropertySetTest, DestroyingAParentLeavesNoChildPointingAtIt)
{
    PropertySet c1, c2;
    {
        PropertySet parent;
        parent.SetKeyValue(Symbol("k"), int32_t(1));
        c1.AddParent(parent.GetHandle());
        c2.AddParent(parent.GetHandle());
        EXPECT_EQ(Int(c1, "k"), 1);
    }
    // The dying parent takes itself out of both lists, so the children need not outlive it or
    // remove it first.
    EXPECT_EQ(c1.GetParentCount(), 0);
    EXPECT_EQ(c2.GetParentCount(), 0);
    EXPECT_FALSE(c1.HasKey(Symbol("k")));
}

TEST_F(PropertySetTest, HandlesThatOutliveTheirSetNameNothing)
{
    Handle<PropertySet> kept;
    Symbol oldName;
    {
        PropertySet set;
        kept = set.GetHandle();
        Handle<PropertySet> second = kept;
        oldName = kept.GetObjectName();
        EXPECT_EQ(kept.GetObject(), &set);
        kept = second;
    }
    // The handle keeps the record alive after the set is gone. The record then has no object and
    // goes by another name than before.
    EXPECT_EQ(kept.GetHandleObjectInfo()->GetObjectPointer(), nullptr);
    EXPECT_NE(kept.GetObjectName(), oldName);
    EXPECT_FALSE(kept.IsLoaded());
    // A set whose only handle went away drops its record with it.
    int32_t before = HandleObjectInfoTable::Get()->Count();
    {
        PropertySet set;
        // The returned handle is a temporary that dies at the end of this statement, so nothing
        // keeps the record once the set is destroyed.
        set.GetHandle();
    }
    EXPECT_EQ(HandleObjectInfoTable::Get()->Count(), before);
}

// A dying run-time set's record drops the script object that stands for it, when scripts hold one.
const void* sDetachedRecord = nullptr;

TEST_F(PropertySetTest, ADyingSetsScriptLockedRecordLosesItsScriptObject)
{
    const ObjectCacheEnvironment saved = ObjectCache::GetEnvironment();
    // Starts from a copy so that the other hooks stay in force while one is replaced.
    ObjectCacheEnvironment env = saved;
    // The lambda captures nothing and reports through the file-level variable. What it is given is
    // the address of the record, not of the set.
    env.DetachScriptObject = [](const void* pObject) { sDetachedRecord = pObject; };
    ObjectCache::SetEnvironment(env);
    for (const bool scriptLocked : {false, true})
    {
        sDetachedRecord = nullptr;
        HandleObjectInfo* pInfo = nullptr;
        Handle<PropertySet> kept;
        {
            PropertySet set;
            kept = set.GetHandle();
            pInfo = kept.GetHandleObjectInfo();
            ASSERT_NE(pInfo, nullptr);
            // Pretends that a script holds the record. The handle declared outside this block
            // keeps pInfo valid after the set dies, which the checks below depend on.
            pInfo->mScriptLockCount = scriptLocked ? 1 : 0;
        }
        EXPECT_EQ(sDetachedRecord, scriptLocked ? static_cast<const void*>(pInfo) : nullptr) << scriptLocked;
        // No script really holds the lock, so it is taken back before kept releases the record.
        pInfo->mScriptLockCount = 0;
    }
    // The environment belongs to ObjectCache and not to this test, so the saved one has to be put
    // back for whatever runs next.
    ObjectCache::SetEnvironment(saved);
}

TEST_F(PropertySetTest, TwoChangesInOneFrameRunTheCallbackOnceWithTheLastValue)
{
    PropertySet set;
    Listener listener;
    set.SetKeyValue(Symbol("k"), int32_t(0));
    // Delivers the change of the first store before the listener is bound, so that the 0 cannot
    // turn up in its list.
    PropertySet::RunDeferredCallbacks();
    set.AddKeyCallback(Symbol("k"), Bind(listener));
    set.SetKeyValue(Symbol("k"), int32_t(1));
    set.SetKeyValue(Symbol("k"), int32_t(2));
    EXPECT_TRUE(listener.mValues.empty()); // nothing inside the change
    EXPECT_EQ(PropertySet::GetPendingCount(), 1);
    PropertySet::RunDeferredCallbacks();
    // The value is fetched when the callback runs, not when the key is marked. The stores of 1 and
    // 2 share one pending entry, so 1 is never seen.
    EXPECT_EQ(listener.mValues, std::vector<int32_t>{2});
    EXPECT_EQ(PropertySet::GetPendingCount(), 0);
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(listener.mValues.size(), 1u);
}

TEST_F(PropertySetTest, StoringAnEqualValueChangesNothing)
{
    PropertySet set;
    Listener listener;
    set.SetKeyValue(Symbol("k"), int32_t(5));
    set.AddKeyCallback(Symbol("k"), Bind(listener));
    PropertySet::RunDeferredCallbacks();
    set.SetKeyValue(Symbol("k"), int32_t(5));
    PropertySet::RunDeferredCallbacks();
    EXPECT_TRUE(listener.mValues.empty());
    // With the switch on through the preference key, an equal store notifies.
    PropertySet prefs;
    // Ties the switch to a key of this set through a key callback; Shutdown takes that callback
    // off again, as the last check shows.
    PropertySet::Initialize(&prefs);
    // Makes the switch take effect inside the store on the next line. Without it the switch would
    // still be off when the equal value is stored.
    prefs.SetFlag(PropertySet::ePropertyFlag_ImmediateCallbacks, true);
    prefs.SetKeyValue(Symbol("Enable Callbacks For Unchanged Key Sets"), true);
    set.SetKeyValue(Symbol("k"), int32_t(5));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(listener.mValues, std::vector<int32_t>{5});
    // Has to come before Shutdown: afterwards the key has no callback left that could turn the
    // switch off.
    prefs.SetKeyValue(Symbol("Enable Callbacks For Unchanged Key Sets"), false);
    PropertySet::Shutdown(&prefs);
    EXPECT_FALSE(prefs.HasKeyCallback(Symbol("Enable Callbacks For Unchanged Key Sets"), nullptr));
}

TEST_F(PropertySetTest, ParentChangesReachChildrenThatSeeTheValue)
{
    PropertySet parent, open, shadowed;
    parent.SetKeyValue(Symbol("k"), int32_t(1));
    open.AddParent(parent.GetHandle());
    shadowed.AddParent(parent.GetHandle());
    shadowed.SetKeyValue(Symbol("k"), int32_t(100));
    Listener seesParent, ownValue;
    open.AddKeyCallback(Symbol("k"), Bind(seesParent));
    shadowed.AddKeyCallback(Symbol("k"), Bind(ownValue));
    PropertySet::RunDeferredCallbacks();
    parent.SetKeyValue(Symbol("k"), int32_t(2));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(seesParent.mValues, std::vector<int32_t>{2});
    // shadowed has its own "k" of 100, so the value it sees did not change and its callback stays
    // silent.
    EXPECT_TRUE(ownValue.mValues.empty());
}

TEST_F(PropertySetTest, AKeyMarkedChangedRunsItsCallbacksWithTheDeferredPassOnly)
{
    PropertySet parent, set;
    parent.SetKeyValue(Symbol("inherited"), int32_t(7));
    set.AddParent(parent.GetHandle());
    set.SetFlag(PropertySet::ePropertyFlag_ImmediateCallbacks, true);
    Listener mine, other;
    set.AddKeyCallback(Symbol("inherited"), Bind(mine));
    set.AddKeyCallback(Symbol("inherited"), MakeMethodCallback(&other, &Listener::OnInt));
    PropertySet::RunDeferredCallbacks();
    // Starts both lists empty, so that the counts below cover only what MarkKeyChanged causes.
    mine.mValues.clear();
    other.mValues.clear();
    // A key held by a parent is found there; even an immediate set waits for the deferred pass.
    set.MarkKeyChanged(Symbol("inherited"));
    EXPECT_TRUE(mine.mValues.empty());
    EXPECT_EQ(PropertySet::GetPendingCount(), 1);
    // Callbacks of chosen owners run at once without taking the mark away from the others.
    Set<void*> owners;
    owners.insert(&mine);
    // Callbacks are chosen by the address of the object they are bound to. The call leaves the
    // pending mark in place, which is why mine receives 7 twice in the end, once here and once in
    // the deferred pass.
    set.CallKeyCallbacksOfOwners(owners);
    EXPECT_EQ(mine.mValues, std::vector<int32_t>{7});
    EXPECT_TRUE(other.mValues.empty());
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(other.mValues, std::vector<int32_t>{7});
    EXPECT_EQ(mine.mValues, (std::vector<int32_t>{7, 7}));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(other.mValues.size(), 1u) << "marked once, run once";
    // A key nobody holds marks nothing.
    set.MarkKeyChanged(Symbol("missing"));
    EXPECT_EQ(PropertySet::GetPendingCount(), 0);
}

TEST_F(PropertySetTest, ImmediateSetsCallBeforeTheStoreReturns)
{
    PropertySet set;
    set.SetFlag(PropertySet::ePropertyFlag_ImmediateCallbacks, true);
    Listener first, second;
    set.AddKeyCallback(Symbol("k"), Bind(first));
    set.AddKeyCallback(Symbol("k"), MakeMethodCallback(&second, &Listener::OnInt));
    set.SetKeyValue(Symbol("k"), int32_t(3));
    EXPECT_EQ(first.mValues, std::vector<int32_t>{3});
    EXPECT_EQ(second.mValues, std::vector<int32_t>{3});
    // The change was delivered inside the store, so no mark is left that would run the callbacks a
    // second time.
    EXPECT_EQ(PropertySet::GetPendingCount(), 0);
}

// A callback that sets its own key again, each time one higher, up to a limit.
struct Bumper
{
    PropertySet* mpSet = nullptr;
    int32_t mCalls = 0;
    void OnInt(int32_t value)
    {
        ++mCalls;
        // The limit lies far above ten, so in the test below it is the set that ends the feedback
        // and not this condition.
        if (value < 100)
            mpSet->SetKeyValue(Symbol("k"), value + 1);
    }
};

TEST_F(PropertySetTest, FeedbackStopsAfterTenPasses)
{
    PropertySet set;
    Bumper bumper{&set};
    set.AddKeyCallback(Symbol("k"), MakeMethodCallback(&bumper, &Bumper::OnInt));
    set.SetKeyValue(Symbol("k"), int32_t(0));
    // The first pass delivers 0 and stores 1, the next delivers 1 and stores 2, and the tenth
    // delivers 9 and stores 10. The return value is the number of passes.
    EXPECT_EQ(set.RunPendingCallbacks(false), 10);
    EXPECT_EQ(bumper.mCalls, 10);
    EXPECT_EQ(Int(set, "k"), 10);
    // The store of 10 made in the last pass is not left waiting: its value stays in the set, but
    // no callback is told about it.
    EXPECT_EQ(PropertySet::GetPendingCount(), 0);
}

struct SelfRemover
{
    PropertySet* mpSet = nullptr;
    bool mSawKeyAfterRemove = false;
    void OnInt(int32_t)
    {
        mpSet->RemoveKey(Symbol("k"));
        // Notes whether the key is still there straight after its removal, while its callbacks are
        // running.
        mSawKeyAfterRemove = mpSet->HasKey(Symbol("k"), false);
    }
};

TEST_F(PropertySetTest, RemovingAKeyInsideItsOwnCallback)
{
    PropertySet set;
    SelfRemover remover{&set};
    Listener after;
    set.AddKeyCallback(Symbol("k"), MakeMethodCallback(&remover, &SelfRemover::OnInt));
    set.AddKeyCallback(Symbol("k"), Bind(after));
    set.SetKeyValue(Symbol("k"), int32_t(4));
    PropertySet::RunDeferredCallbacks();
    // The removal takes effect only when all callbacks of the key have run. Until then the value
    // stays readable, so the second callback still receives 4.
    EXPECT_TRUE(remover.mSawKeyAfterRemove);
    EXPECT_EQ(after.mValues, std::vector<int32_t>{4}); // the later callback still saw the value
    EXPECT_FALSE(set.HasKey(Symbol("k"), false));
}

struct SelfUnbinder
{
    PropertySet* mpSet = nullptr;
    int32_t mCalls = 0;
    void OnInt(int32_t)
    {
        ++mCalls;
        // Removes the callback that is running at this moment, and with it the last one of the
        // key, so the callback list must survive a change in the middle of its own pass.
        mpSet->RemoveAllCallbacks(this);
    }
};

TEST_F(PropertySetTest, ACallbackMayRemoveItselfAndItsRecord)
{
    PropertySet set;
    SelfUnbinder unbinder{&set};
    set.AddKeyCallback(Symbol("k"), MakeMethodCallback(&unbinder, &SelfUnbinder::OnInt));
    set.SetKeyValue(Symbol("k"), int32_t(1));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(unbinder.mCalls, 1);
    // Passing nullptr asks whether the key has any callback at all, whoever it belongs to.
    EXPECT_FALSE(set.HasKeyCallback(Symbol("k"), nullptr));
    set.SetKeyValue(Symbol("k"), int32_t(2));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(unbinder.mCalls, 1);
}

TEST_F(PropertySetTest, RemoveAllCallbacksLeavesOtherObjects)
{
    PropertySet set;
    Listener a, b;
    set.AddKeyCallback(Symbol("k"), Bind(a));
    set.AddKeyCallback(Symbol("k"), Bind(b));
    set.AddKeyCallback(Symbol("j"), Bind(a));
    EXPECT_TRUE(set.RemoveAllCallbacks(&a));
    EXPECT_FALSE(set.HasKeyCallback(Symbol("j"), nullptr));
    EXPECT_TRUE(set.HasKeyCallback(Symbol("k"), nullptr));
    // Of three callbacks the two bound to a are gone, one on each key, and the one of b remains. A
    // second removal finds nothing and says so with false.
    EXPECT_EQ(set.mCallbackCount, 1);
    EXPECT_FALSE(set.RemoveAllCallbacks(&a));
}

TEST_F(PropertySetTest, CallAllCallbacksGivesPresentValuesToOneObject)
{
    PropertySet parent, set;
    parent.SetKeyValue(Symbol("inherited"), int32_t(8));
    set.AddParent(parent.GetHandle());
    set.SetKeyValue(Symbol("own"), int32_t(9));
    PropertySet::RunDeferredCallbacks();
    Listener newcomer, other;
    set.AddKeyCallback(Symbol("inherited"), Bind(newcomer));
    set.AddKeyCallback(Symbol("own"), Bind(newcomer));
    set.AddKeyCallback(Symbol("own"), Bind(other));
    set.AddKeyCallback(Symbol("missing"), Bind(newcomer));
    set.CallAllCallbacks(&newcomer);
    // The inherited 8 is found through the parent. "missing" has no value, so its callback is left
    // out instead of being called with a default.
    EXPECT_EQ(newcomer.mValues, (std::vector<int32_t>{8, 9}));
    EXPECT_TRUE(other.mValues.empty());
}

TEST_F(PropertySetTest, KeyFunctionForwardsIntoAnotherSet)
{
    PropertySet source, target;
    source.SetFlag(PropertySet::ePropertyFlag_ImmediateCallbacks, true);
    // The created function stores the value it receives into target under "copy". Since source
    // calls at once, the copy is there as soon as the store into source returns.
    source.AddKeyCallback(Symbol("k"), target.CreateKeyFunction(Symbol("copy")));
    source.SetKeyValue(Symbol("k"), int32_t(12));
    EXPECT_EQ(Int(target, "copy"), 12);
    // A separately made function for the same set and key matches the bound one, so callbacks are
    // compared by what they do and not by address. This one is never handed to a set, so the test
    // has to free it.
    std::unique_ptr<FunctionBase> probe(target.CreateKeyFunction(Symbol("copy")));
    EXPECT_TRUE(source.HasKeyCallback(Symbol("k"), probe.get()));
}

TEST_F(PropertySetTest, KeysAreOrderedAsUnsigned)
{
    PropertySet set;
    set.SetKeyValue(Symbol(uint64_t(0x7FFFFFFF00000000ull)), int32_t(1));
    set.SetKeyValue(Symbol(uint64_t(0x8000000000000000ull)), int32_t(2));
    set.SetKeyValue(Symbol(uint64_t(1)), int32_t(3));
    std::vector<uint64_t> order;
    for (auto& entry : set.mKeyMap)
        order.push_back(entry.second.mKeyName.GetCRC());
    // The values lie on both sides of the top bit. Compared as signed numbers, 0x8000000000000000
    // would be negative and come first instead of last.
    EXPECT_EQ(order, (std::vector<uint64_t>{1, 0x7FFFFFFF00000000ull, 0x8000000000000000ull}));
}

TEST_F(PropertySetTest, ImportWithAndWithoutOverwrite)
{
    PropertySet source, sourceParent, target, targetParent;
    sourceParent.SetKeyValue(Symbol("fromParent"), int32_t(5));
    source.AddParent(sourceParent.GetHandle());
    source.SetKeyValue(Symbol("a"), int32_t(1));
    source.SetKeyValue(Symbol("b"), int32_t(2));
    targetParent.SetKeyValue(Symbol("b"), int32_t(20));
    target.AddParent(targetParent.GetHandle());
    target.SetKeyValue(Symbol("a"), int32_t(10));

    PropertySet keep(target);
    keep.AddParent(targetParent.GetHandle());
    // This import also takes keys that source inherits, which is how "fromParent" arrives, but it
    // overwrites nothing and leaves the parent list alone.
    keep.ImportKeyValues(source, true, false, Handle<PropertySet>(), false);
    EXPECT_EQ(Int(keep, "a"), 10); // own key kept
    EXPECT_EQ(Int(keep, "b"), 20); // key seen through a parent kept
    EXPECT_EQ(Int(keep, "fromParent"), 5);
    // A key that is visible through a parent counts as present, so no local copy of "b" is made
    // that would hide the 20.
    EXPECT_FALSE(keep.HasKey(Symbol("b"), false));

    // Here existing keys are overwritten and the parents of source are added, giving two in all:
    // targetParent and sourceParent.
    target.ImportKeyValues(source, false, true, Handle<PropertySet>(), true);
    EXPECT_EQ(Int(target, "a"), 1);
    EXPECT_EQ(Int(target, "b"), 2);
    EXPECT_TRUE(target.HasParent(sourceParent.GetHandle(), false));
    EXPECT_EQ(target.GetParentCount(), 2);
}

TEST_F(PropertySetTest, ImportWithAFilter)
{
    PropertySet source, filter, other, target;
    filter.SetKeyValue(Symbol("known"), int32_t(0));
    source.SetKeyValue(Symbol("known"), int32_t(1));
    source.SetKeyValue(Symbol("unknown"), int32_t(2));
    source.AddParent(filter.GetHandle());
    source.AddParent(other.GetHandle());
    // Only keys that the filter set has are let through, so "unknown" is dropped. The parents are
    // filtered as well: filter itself is taken over and other is not.
    target.ImportKeyValues(source, false, true, filter.GetHandle(), true);
    EXPECT_EQ(Int(target, "known"), 1);
    EXPECT_FALSE(target.HasKey(Symbol("unknown"), false));
    EXPECT_TRUE(target.HasParent(filter.GetHandle(), false));
    EXPECT_FALSE(target.HasParent(other.GetHandle(), false));
}

TEST_F(PropertySetTest, RemoveParentKindOneRemovesKeysThatParentDefines)
{
    PropertySet parent, kind0, kind1;
    parent.SetKeyValue(Symbol("k"), int32_t(1));
    for (PropertySet* pSet : {&kind0, &kind1})
    {
        pSet->AddParent(parent.GetHandle());
        pSet->SetKeyValue(Symbol("k"), int32_t(2));
        pSet->SetKeyValue(Symbol("own"), int32_t(3));
    }
    // The two lookups differ when a set overrides a key: GetKeyPropertySet names the parent that
    // defines it, FindKeyOwner the set whose value wins.
    EXPECT_EQ(GetPropertySetOf(kind1.GetKeyPropertySet(Symbol("k"))), &parent);
    EXPECT_EQ(GetPropertySetOf(kind1.FindKeyOwner(Symbol("k"), true)), &kind1);
    kind0.RemoveParent(parent.GetHandle(), 0);
    kind1.RemoveParent(parent.GetHandle(), 1);
    EXPECT_TRUE(kind0.HasKey(Symbol("k"), false));
    // Kind 1 also drops own keys that the removed parent defines, even where the values differ, as
    // with 2 against 1 here. Kind 0 only cuts the link.
    EXPECT_FALSE(kind1.HasKey(Symbol("k"), false));
    EXPECT_TRUE(kind1.HasKey(Symbol("own"), false));
}

TEST_F(PropertySetTest, RedirectCreatesKeysInTheTarget)
{
    PropertySet target, set;
    set.mhRedirect = target.GetHandle();
    PropertySet::KeyInfo* pKey = nullptr;
    PropertySet* pOwner = nullptr;
    // The new key goes to the redirect target, and the owner handed back is that target. A caller
    // must therefore use pOwner and not assume that the key is in the set it asked.
    set.GetKeyInfo(Symbol("k"), &pKey, &pOwner, PropertySet::eKeyInfo_Create);
    EXPECT_EQ(pOwner, &target);
    EXPECT_TRUE(target.HasKey(Symbol("k"), false));
    EXPECT_FALSE(set.HasKey(Symbol("k"), false));
    set.mhRedirect.Clear();
}

TEST_F(PropertySetTest, EqualityAndMakeLocal)
{
    PropertySet parent, a, b;
    parent.SetKeyValue(Symbol("p"), String("from parent"));
    a.SetKeyValue(Symbol("x"), 1.5f);
    b.SetKeyValue(Symbol("x"), 1.5f);
    EXPECT_TRUE(a == b);
    b.SetKeyValue(Symbol("x"), 2.5f);
    EXPECT_FALSE(a == b);
    a.AddParent(parent.GetHandle());
    EXPECT_FALSE(a == b);
    // Copies the inherited value into the set itself. A key that no parent has either gives a null
    // pointer instead of a new key.
    PropertySet::KeyInfo* pLocal = a.MakeKeyLocal(Symbol("p"));
    ASSERT_NE(pLocal, nullptr);
    EXPECT_TRUE(a.HasKey(Symbol("p"), false));
    EXPECT_EQ(a.MakeKeyLocal(Symbol("absent")), nullptr);
    // Undoes the local copy: "p" equals the value in the parent and goes, while "x" has no
    // counterpart there and stays, so the count is 1.
    EXPECT_EQ(a.RemoveKeysEqualToParents(), 1);
    EXPECT_FALSE(a.HasKey(Symbol("p"), false));
}

// Clearing a set forgets what it had of the run: keys, callbacks and the described flag that
// announced script callbacks; the flags a game chose (save-game selection) stay.
TEST_F(PropertySetTest, ClearingKeepsOnlyTheChosenFlags)
{
    struct Case
    {
        int32_t mMode;
        uint32_t mFlagsBefore;
        uint32_t mWantAfter;
    } cases[] = {
        {0, PropertySet::ePropertyFlag_HasScriptCallbacks, 0},
        {1, PropertySet::ePropertyFlag_HasScriptCallbacks | PropertySet::ePropertyFlag_InSaveGames,
         PropertySet::ePropertyFlag_InSaveGames},
        {0, PropertySet::ePropertyFlag_NotInSaveGames, PropertySet::ePropertyFlag_NotInSaveGames},
    };
    for (const Case& c : cases)
    {
        PropertySet set;
        set.SetKeyValue(Symbol("k"), int32_t(3));
        set.mPropertyFlags.mFlags |= c.mFlagsBefore;
        set.Clear(c.mMode);
        EXPECT_FALSE(set.HasKey(Symbol("k"), false));
        // The whole word is compared, so a flag left over from the store above would show up as
        // well.
        EXPECT_EQ(set.mPropertyFlags.mFlags, c.mWantAfter) << c.mFlagsBefore;
    }
}

TEST_F(PropertySetTest, EmbeddedSetsFollowAsValues)
{
    PropertySet set;
    PropertySet inner;
    inner.SetKeyValue(Symbol("deep"), int32_t(6));
    set.SetKeyValue(Symbol("inner"), inner);
    PropertySet* pInner = set.GetEmbeddedSet(Symbol("inner"));
    ASSERT_NE(pInner, nullptr);
    // The store copied the set, so later changes to inner do not reach the embedded one; to change
    // that, go through GetEmbeddedSet.
    EXPECT_NE(pInner, &inner);
    EXPECT_EQ(Int(*pInner, "deep"), 6);
    EXPECT_STREQ(PropertySet::MakeEmbeddedName(Symbol(uint64_t(12)), Symbol(uint64_t(34))).c_str(),
                 "12-34 Embedded Properties");
}

TEST_F(PropertySetTest, ALoadedSetIsPinnedByItsFirstChangeAndEmbedsItsSets)
{
    auto* pSet = static_cast<PropertySet*>(GetMetaClassDescription<PropertySet>()->New());
    PropertySet inner;
    // Stored before the set joins the cache, so this change does not pin the record, and the check
    // for NonPurgeable further down can start from false.
    pSet->SetKeyValue(Symbol("inner"), inner);
    HandleBase h = mpCache->AddObject(ResourceAddress(Symbol("loaded.prop"), eResourceScheme_Locator), pSet,
                                      GetMetaClassDescription<PropertySet>());
    HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
    ASSERT_EQ(pSet->GetHandleObjectInfo(), pInfo);
    PropertySet* pInner = pSet->GetEmbeddedSet(Symbol("inner"), false);
    ASSERT_NE(pInner, nullptr);
    EXPECT_TRUE(pInner->HasFlag(PropertySet::ePropertyFlag_Embedded));
    ASSERT_NE(pInner->GetHandleObjectInfo(), nullptr);
    // Becoming part of the cache also gives each embedded set a record, whose name is made from
    // the name of the owner and the key.
    EXPECT_EQ(pInner->GetHandleObjectInfo()->GetObjectName(),
              Symbol(PropertySet::MakeEmbeddedName(Symbol("loaded.prop"), Symbol("inner"))));
    // Messages about the embedded entry print its name, not its hash.
    EXPECT_EQ(pInner->GetHandleObjectInfo()->GetNameText(),
              PropertySet::MakeEmbeddedName(Symbol("loaded.prop"), Symbol("inner")));
    EXPECT_FALSE(pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    pSet->SetKeyValue(Symbol("k"), int32_t(1));
    EXPECT_TRUE(pInfo->HasFlag(HandleObjectInfo::eFlag_NonPurgeable));
    EXPECT_TRUE(pSet->HasFlag(PropertySet::ePropertyFlag_Modified));
    // Unpinned, the cache can unload it; the embedded entry is released with it.
    pInfo->SetNonPurgeable(false);
    EXPECT_TRUE(pInfo->Unload());
    PropertySet::RunDeferredCallbacks();
}

// A parent added or removed with the embedded switch takes the owner's embedded sets with it:
// each own embedded set gains (and later loses) the parent's embedded set of the same key.
TEST_F(PropertySetTest, EmbeddedParentsFollowTheirOwnersParents)
{
    PropertySet parent;
    PropertySet child;
    PropertySet inner;
    inner.SetKeyValue(Symbol("hp"), int32_t(5));
    parent.SetKeyValue(Symbol("inner"), inner);
    child.SetKeyValue(Symbol("inner"), PropertySet());
    // A key that is not a set, so that following the embedded sets has to pass over ordinary
    // values.
    child.SetKeyValue(Symbol("plain"), int32_t(1));
    PropertySet* pTheirs = parent.GetEmbeddedSet(Symbol("inner"), false);
    PropertySet* pMine = child.GetEmbeddedSet(Symbol("inner"), false);
    ASSERT_NE(pTheirs, nullptr);
    ASSERT_NE(pMine, nullptr);

    struct Case
    {
        bool mEmbedded;
        bool mWantLinked;
    };
    const Case kCases[] = {{false, false}, {true, true}};
    for (const Case& c : kCases)
    {
        // The last argument is the embedded switch. Without it the two owners are linked but their
        // "inner" sets are not.
        EXPECT_TRUE(child.AddParent(parent.GetHandle(), false, true, false, c.mEmbedded)) << c.mEmbedded;
        EXPECT_EQ(pMine->HasParent(pTheirs->GetHandle(), false), c.mWantLinked) << c.mEmbedded;
        // "hp" exists only in the parent's embedded set. It reads as 5 through the link, and as
        // the -999 of Int when there is none.
        EXPECT_EQ(Int(*pMine, "hp"), c.mWantLinked ? 5 : -999) << c.mEmbedded;
        child.RemoveParent(parent.GetHandle(), 0, c.mEmbedded);
        EXPECT_FALSE(child.HasParent(parent.GetHandle(), false)) << c.mEmbedded;
        EXPECT_FALSE(pMine->HasParent(pTheirs->GetHandle(), false)) << c.mEmbedded;
    }
    // Removed without the switch, the embedded link stays.
    EXPECT_TRUE(child.AddParent(parent.GetHandle(), false, true, false, true));
    child.RemoveParent(parent.GetHandle(), 0, false);
    EXPECT_TRUE(pMine->HasParent(pTheirs->GetHandle(), false));
    // That link no longer depends on the owners, so it has to be removed directly between the two
    // embedded sets.
    pMine->RemoveParent(pTheirs->GetHandle(), 0, false);
}

} // namespace

// A value edited in place is announced by name: the key is found through the parents, its
// callbacks run with the value it now holds, and an unknown key announces nothing.
TEST_F(PropertySetTest, AnInPlaceEditIsAnnouncedThroughTheParents)
{
    PropertySet parent, set;
    parent.SetKeyValue(Symbol("edited"), int32_t(3));
    set.AddParent(parent.GetHandle());
    Listener listener;
    set.AddKeyCallback(Symbol("edited"), Bind(listener));
    PropertySet::RunDeferredCallbacks();
    listener.mValues.clear();
    // Points at the value stored in parent. Writing through it bypasses SetKeyValue, so neither
    // set learns of the change until it is announced.
    int32_t* pValue = parent.GetKeyValuePointer<int32_t>(Symbol("edited"), false);
    ASSERT_NE(pValue, nullptr);
    *pValue = 9;
    // Announced on the child although the value lives in the parent. The callback then receives 9,
    // the value as it is when the deferred pass runs.
    set.NotifyKeyValueChanged(Symbol("edited"));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(listener.mValues, std::vector<int32_t>{9});
    set.NotifyKeyValueChanged(Symbol("nowhere"));
    PropertySet::RunDeferredCallbacks();
    EXPECT_EQ(listener.mValues.size(), 1u);
}
