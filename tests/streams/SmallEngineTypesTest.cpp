/*
 * Exercises small engine types through both their C++ interface and their run-time class
 * descriptions. The Periodic tests build objects on one process-wide list, so each has to leave
 * that list empty for the next one's order and count checks to hold. The description tests create,
 * copy and delete objects through untyped pointers, then cast back to look at the fields. The
 * round-trip tests write a value into a byte image, attach a second stream to that image and
 * compare what is read into a fresh object.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MetaStreamTestUtil.h"
#include "core/FastTempStack.h"
#include "meta/DCArray.h"
#include "meta/DFA.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Periodic.h"
#include "meta/R3Allocator.h"
#include "meta/SmallEngineTypes.h"
#include "meta/ValueTypes.h"
#include "streams/MetaSerialize.h"
#include "streams/ResourceAddress.h"

namespace
{
// Ids in the order Update ran. It is shared by the tests in this process, so a test clears it
// before the frame it wants to check.
std::vector<int> sUpdates;

// Records its id on every update and can, on request, destroy another Ticker or create one in the
// middle of a walk. Constructing it is enough to join the Periodic list, and destroying it leaves
// the list.
class Ticker : public Periodic
{
public:
    explicit Ticker(int id) : mId(id) {}
    void Update() override
    {
        sUpdates.push_back(mId);
        if (mpVictim)
        {
            delete mpVictim;
            // Cleared so that a later frame does not delete the same object twice.
            mpVictim = nullptr;
        }
        if (mbSpawn)
        {
            // One-shot: without the reset every further frame would add another Ticker and lose
            // the pointer to the previous one.
            mbSpawn = false;
            mpSpawned = new Ticker(99);
        }
    }
    int mId;
    // Deleted by the next Update, so it must come from new and the test must not delete it as
    // well.
    Ticker* mpVictim = nullptr;
    bool mbSpawn = false;
    // Not deleted by this class; the test that sets mbSpawn has to delete it.
    Ticker* mpSpawned = nullptr;
};

TEST(Periodic, NewestIsUpdatedFirst)
{
    sUpdates.clear();
    LinkedList<Periodic>& list = Periodic::GetList();
    int before = list.GetCount();
    {
        // Construction runs a, b, c and each joins at the head, giving the list c, b, a and hence
        // the updates 3, 2, 1.
        Ticker a(1), b(2), c(3);
        EXPECT_EQ(list.GetCount(), before + 3);
        EXPECT_EQ(list.GetHead(), &c);
        Periodic::UpdateAll();
        EXPECT_EQ(sUpdates, (std::vector<int>{3, 2, 1}));
    }
    EXPECT_EQ(list.GetCount(), before);
}

TEST(Periodic, DestroyingUnlinks)
{
    LinkedList<Periodic>& list = Periodic::GetList();
    // The head and tail checks below compare with exact objects and null, which only holds if
    // nothing else is linked, so the test stops here otherwise.
    ASSERT_EQ(list.GetCount(), 0);
    {
        Ticker only(1);
        EXPECT_EQ(list.GetHead(), &only);
        EXPECT_EQ(list.GetTail(), &only);
    }
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);

    Ticker* a = new Ticker(1);
    Ticker* b = new Ticker(2);
    Ticker* c = new Ticker(3);
    delete c; // the head of three
    EXPECT_EQ(list.GetHead(), b);
    EXPECT_EQ(b->mpPrev, nullptr);
    delete a; // the tail
    EXPECT_EQ(list.GetTail(), b);
    // Remove only unlinks: b still exists and has to be deleted below. That delete then runs on an
    // object that is already off the list and must leave the count at 0.
    EXPECT_TRUE(list.Remove(b));
    EXPECT_FALSE(list.Remove(b)) << "not linked any more";
    EXPECT_EQ(list.GetCount(), 0);
    delete b;
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(Periodic, UpdatesMayDestroyOthersAndMakeNewOnes)
{
    sUpdates.clear();
    Ticker* first = new Ticker(1);
    Ticker* second = new Ticker(2);
    Ticker* third = new Ticker(3);
    // The list is third, second, first. Updating third frees second, the very next node, so a walk
    // that fetched the next pointer before calling Update would step into freed memory.
    third->mpVictim = second; // destroyed before the walk reaches it
    third->mbSpawn = true;    // joins at the head: next frame
    Periodic::UpdateAll();
    EXPECT_EQ(sUpdates, (std::vector<int>{3, 1}));
    sUpdates.clear();
    Periodic::UpdateAll();
    // Both requests on third were used up in the first frame, so this one only records ids: the
    // spawned 99 from the head, then 3 and 1.
    EXPECT_EQ(sUpdates, (std::vector<int>{99, 3, 1}));
    delete third->mpSpawned;
    delete third;
    delete first;
    EXPECT_EQ(Periodic::GetList().GetCount(), 0);
}

TEST(R3Allocator, EachImplementationAsDocumented)
{
    R3NullAllocator none;
    for (size_t size : {size_t(0), size_t(1), size_t(1) << 20})
        EXPECT_EQ(none.Allocate(size), nullptr);
    none.Free(nullptr);

    R3HeapAllocator heap;
    void* p = heap.Allocate(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
    heap.Free(p);
    heap.Free(nullptr);

    R3FastTempAllocator temp;
    FastTempStack::Create(1 << 16);
    // Decides which half of the contract is checked: with room on the stack the allocation must
    // succeed, with none it must give null.
    int32_t before = FastTempStack::GetFreeBytes();
    void* t = temp.Allocate(64);
    if (before > 0)
    {
        ASSERT_NE(t, nullptr);
        int32_t after = FastTempStack::GetFreeBytes();
        EXPECT_LT(after, before);
        temp.Free(t);
        // The expected value is after, not before: the bytes taken by Allocate are not handed back
        // by Free.
        EXPECT_EQ(FastTempStack::GetFreeBytes(), after) << "Free leaves the stack as it is";
        EXPECT_EQ(temp.Allocate(size_t(1) << 30), nullptr) << "a full stack answers null";
    }
    else
        EXPECT_EQ(t, nullptr) << "no stack, no memory";
}

TEST(SmallEngineTypes, OwnerIdsAndCopies)
{
    UID::Owner plain;
    EXPECT_EQ(plain.miUniqueID, -1);
    UID::Generator generator;
    NoteCategory category;
    EXPECT_EQ(category.miUniqueID, -1);
    EXPECT_EQ(category.mColor, Color(0, 0, 0, 1));
    // Assigns the base part alone, giving the category a generated id while its name and colour
    // stay as they were.
    static_cast<UID::Owner&>(category) = UID::Owner(generator);
    category.mName = "todo";
    NoteCategory copy(category);
    // A copy keeps the id of its source; it does not draw a new one.
    EXPECT_EQ(copy.miUniqueID, category.miUniqueID);
    EXPECT_EQ(copy.mName, "todo");

    MetaClassDescription* pOwner = GetMetaClassDescription<UID::Owner>();
    ASSERT_NE(pOwner->mpFirstMember, nullptr);
    EXPECT_STREQ(pOwner->mpFirstMember->mpName, "miUniqueID");
    // Masked, so other flags on the member do not matter to this check.
    EXPECT_EQ(pOwner->mpFirstMember->mFlags & MemberFlag_0x20, uint32_t(MemberFlag_0x20));
    UID::Owner* pNew = static_cast<UID::Owner*>(pOwner->New());
    ASSERT_NE(pNew, nullptr);
    EXPECT_EQ(pNew->miUniqueID, -1);
    pOwner->Delete(pNew);

    MetaClassDescription* pCategory = GetMetaClassDescription<NoteCategory>();
    MetaMemberDescription* pBase = pCategory->mpFirstMember;
    ASSERT_NE(pBase, nullptr);
    EXPECT_STREQ(pBase->mpName, "Baseclass_UID::Owner");
    EXPECT_TRUE(pBase->mFlags & MemberFlag_BaseClass);
    EXPECT_EQ(pCategory->mpVTable->CastToConcreteObject, nullptr);
}

TEST(SmallEngineTypes, AnOwnerPointerAnswersTheCompleteObject)
{
    GetMetaClassDescription<NoteCategory>(); // registers the derived type
    NoteCategory category;
    UID::Owner* pAsOwner = &category;
    void* pObj = pAsOwner;
    MetaClassDescription* pDesc = GetMetaClassDescription<UID::Owner>();
    ASSERT_NE(pDesc->mpVTable->CastToConcreteObject, nullptr);
    // Both arguments are read and overwritten: the pointer becomes the start of the complete
    // object and the description that of its real type.
    pDesc->mpVTable->CastToConcreteObject(&pObj, &pDesc);
    EXPECT_EQ(pObj, static_cast<void*>(&category));
    EXPECT_EQ(pDesc, GetMetaClassDescription<NoteCategory>());

    UID::Owner plain;
    pObj = &plain;
    // Set again because the call above left pDesc pointing at the NoteCategory description.
    pDesc = GetMetaClassDescription<UID::Owner>();
    pDesc->mpVTable->CastToConcreteObject(&pObj, &pDesc);
    EXPECT_EQ(pObj, static_cast<void*>(&plain));
    EXPECT_EQ(pDesc, GetMetaClassDescription<UID::Owner>());
}

TEST(SmallEngineTypes, IdPairsAndDialogIds)
{
    MetaClassDescription* pPair = GetMetaClassDescription<ProjectDatabaseIDPair>();
    auto* pNew = static_cast<ProjectDatabaseIDPair*>(pPair->New());
    ASSERT_NE(pNew, nullptr);
    EXPECT_EQ(pNew->mProjectID, 0u);
    EXPECT_EQ(pNew->mDBID, -1);
    pPair->Delete(pNew);
    EXPECT_STREQ(pPair->mpFirstMember->mpName, "mProjectID");
    EXPECT_EQ(pPair->mpFirstMember->mFlags, 0u);
    EXPECT_STREQ(pPair->mpFirstMember->mpNextMember->mpName, "mDBID");

    // The language database's ranges: a DCArray of pairs, serialised member by member.
    DCArray<ProjectDatabaseIDPair> ranges;
    ranges.Add(ProjectDatabaseIDPair{7, 100});
    // A default pair, project 0 and id -1, checks that the negative id survives the trip next to
    // the ordinary {7, 100}.
    ranges.Add(ProjectDatabaseIDPair{});
    Bytes image = WriteImage([&](MetaStream& s) {
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &ranges, GetMetaClassDescription<DCArray<ProjectDatabaseIDPair>>()),
                  eMetaOp_Succeed);
    });
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    DCArray<ProjectDatabaseIDPair> back;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<DCArray<ProjectDatabaseIDPair>>()),
              eMetaOp_Succeed);
    ASSERT_EQ(back.GetSize(), 2);
    EXPECT_EQ(back[0].mProjectID, 7u);
    EXPECT_EQ(back[0].mDBID, 100);
    EXPECT_EQ(back[1].mDBID, -1);

    MetaClassDescription* pId = GetMetaClassDescription<DlgObjID>();
    auto* pIdNew = static_cast<DlgObjID*>(pId->New());
    ASSERT_NE(pIdNew, nullptr);
    EXPECT_EQ(*pIdNew, DlgObjID::kNull);
    // The null id is a particular non-empty symbol, so testing mID for emptiness does not detect
    // it; compare with kNull.
    EXPECT_FALSE(pIdNew->mID.IsEmpty());
    pId->Delete(pIdNew);
    EXPECT_STREQ(pId->mpFirstMember->mpName, "mID");
    EXPECT_EQ(pId->mpFirstMember->mpMemberDesc, GetMetaClassDescription<Symbol>());
}

TEST(SmallEngineTypes, NoteCategoriesRoundTripInAMap)
{
    Map<String, NoteCategory> categories;
    UID::Generator generator;
    // Indexing inserts a default category, and the reference is to the element inside the map, so
    // the edits below are what gets serialised.
    NoteCategory& bug = categories[String("bug")];
    static_cast<UID::Owner&>(bug) = UID::Owner(generator);
    bug.mName = "bug";
    bug.mColor = Color(1.0f, 0.5f, 0.0f, 1.0f);
    Bytes image = WriteImage([&](MetaStream& s) {
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &categories, GetMetaClassDescription<Map<String, NoteCategory>>()),
                  eMetaOp_Succeed);
    });
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    Map<String, NoteCategory> back;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<Map<String, NoteCategory>>()),
              eMetaOp_Succeed);
    NoteCategory* pBack = back.Find(String("bug"));
    ASSERT_NE(pBack, nullptr);
    EXPECT_EQ(pBack->miUniqueID, bug.miUniqueID);
    EXPECT_EQ(pBack->mName, "bug");
    EXPECT_EQ(pBack->mColor, bug.mColor);

    String text;
    Color c(1.0f, 0.5f, 0.0f, 1.0f);
    // The text is returned through the last argument: four components with six decimals each,
    // separated by commas.
    Meta::PerformOperation(&c, GetMetaClassDescription<Color>(), nullptr, eMetaOpToString, nullptr, &text);
    EXPECT_EQ(text, "1.000000,0.500000,0.000000,1.000000");
}
} // namespace

namespace
{
TEST(SmallEngineTypes, AutomatonStatesAreFoundByExactName)
{
    DFA<String> dfa;
    EXPECT_TRUE(dfa.mCurrentState.empty());
    EXPECT_TRUE(dfa.mStartState.empty());
    EXPECT_FALSE(dfa.mbAccepting);
    EXPECT_EQ(dfa.mpUserData, nullptr);
    EXPECT_EQ(dfa.mpClassifier, nullptr);
    DFA<String>::State<String>& idle = dfa.mStates[String("idle")];
    idle.mName = "idle";
    idle.mbAccepting = true;
    idle.mTransitions[String("walk")] = String("walking");
    EXPECT_EQ(dfa.FindState(String("idle")), &idle);
    EXPECT_EQ(dfa.FindState(String("Idle")), nullptr) << "names are case-sensitive";
    // Naming "walking" as the target of a transition does not create that state; only idle was
    // added to mStates.
    EXPECT_EQ(dfa.FindState(String("walking")), nullptr);
    EXPECT_EQ(*idle.mTransitions.Find(String("walk")), "walking");

    // Containers of states make, copy and free them through the description.
    MetaClassDescription* pState = GetMetaClassDescription<DFA<String>::State<String>>();
    // The state type lists no members, so its description serves to create, copy and delete it,
    // not to walk its fields.
    EXPECT_EQ(pState->mpFirstMember, nullptr);
    auto* pNew = static_cast<DFA<String>::State<String>*>(pState->New());
    ASSERT_NE(pNew, nullptr);
    EXPECT_FALSE(pNew->mbAccepting);
    EXPECT_EQ(pNew->mpOnEnter, nullptr);
    EXPECT_EQ(pNew->mTransitions.size(), 0u);
    pState->CopyConstruct(pNew, &idle);
    pState->Delete(pNew);
}

TEST(SmallEngineTypes, ResourceAddressesHaveALifecycleOnly)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<ResourceAddress>();
    EXPECT_EQ(pDesc->mpFirstMember, nullptr);
    EXPECT_EQ(pDesc->mClassSize, sizeof(ResourceAddress));
    // Static storage keeps the parent pointer passed to source valid for the rest of the run.
    static const ResourceAddress sParent(Symbol("/memory/dir/"), eResourceScheme_File);
    ResourceAddress source(Symbol("a.prop"), eResourceScheme_File, &sParent);
    auto* pCopy = static_cast<ResourceAddress*>(pDesc->New());
    ASSERT_NE(pCopy, nullptr);
    EXPECT_TRUE(pCopy->IsEmpty());
    // Destroy ends the object but keeps its memory, which CopyConstruct then fills with a new one.
    // Delete at the end both destroys the copy and releases the block, so pCopy must hold a live
    // object by then.
    pDesc->Destroy(pCopy);
    pDesc->CopyConstruct(pCopy, &source);
    EXPECT_EQ(*pCopy, source);
    pDesc->Delete(pCopy);
}
} // namespace

namespace
{
TEST(SmallEngineTypes, ATaskOwnerRoundTripsThroughItsOwnSerializeOperation)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<TaskOwner>();
    // The type registers its own serialise operation, and the round trip below goes through the
    // general entry point with this description.
    EXPECT_NE(pDesc->GetOperation(eMetaOpSerialize), nullptr);
    EXPECT_NE(pDesc->GetOperation(eMetaOp4), nullptr);
    TaskOwner owner;
    owner.mTaskID = 0xC0FFEE;
    Bytes image = WriteImage([&](MetaStream& s) {
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &owner, pDesc), eMetaOp_Succeed);
    });
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    TaskOwner back;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, pDesc), eMetaOp_Succeed);
    EXPECT_EQ(back.mTaskID, 0xC0FFEEu);
}
} // namespace
