/*
 * Checks the type descriptions of the input mapper's raw event, its pointer type and its mapping
 * records. Two tests walk the linked list of members against tables of expected rows, so a
 * reordered, missing or extra member fails. Others create, copy and delete a raw event through its
 * description, or assign events directly, and watch array storage and weak reference counts. The
 * lookups by symbol need the types registered first, and the tests that use them do that
 * themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "meta/Meta.h"
#include "platform/InputMapper.h"
#include "streams/TypeRegistrar.h"

namespace
{
// One expected member. The position of a row in its table is part of the expectation, because the
// list is walked in step with it.
struct MemberRow
{
    const char* mName;
    const char* mType;
    uint32_t mFlags;
};

TEST(InputMapperDescriptions, RawEventMembersInOrderWithTheirFlags)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<InputMapper::RawEvent>();
    EXPECT_STREQ(pDesc->GetName(), "InputMapper::RawEvent");
    EXPECT_EQ(pDesc->mClassSize, sizeof(InputMapper::RawEvent));
    const MemberRow rows[] = {
        {"mKey", "int32", MemberFlag_EnumInt},   {"mType", "int32", MemberFlag_EnumInt},
        {"mX", "float", 0},                      {"mY", "float", 0},
        {"mController", "int32", 0},             {"mIMAPFilter", "DArray<InputMapper*>", 0},
    };
    // The walk follows mpNextMember once per row. The assertion inside the loop stops the test
    // before a list that is too short is dereferenced, and the null check after the loop catches a
    // seventh member.
    MetaMemberDescription* pMember = pDesc->mpFirstMember;
    for (const MemberRow& row : rows)
    {
        ASSERT_NE(pMember, nullptr) << row.mName;
        EXPECT_STREQ(pMember->mpName, row.mName);
        EXPECT_STREQ(pMember->mpMemberDesc->GetName(), row.mType) << row.mName;
        EXPECT_EQ(pMember->mFlags, row.mFlags) << row.mName;
        EXPECT_EQ(pMember->mpEnumDescriptions, nullptr) << row.mName << ": no value names";
        pMember = pMember->mpNextMember;
    }
    EXPECT_EQ(pMember, nullptr) << "the weak agent reference is not described";
    EXPECT_EQ(pDesc->mpFirstOperation.load(), nullptr) << "no operations of its own";
}

// A description without a function table has no way to construct its type, so New returns null
// here instead of a block of memory.
TEST(InputMapperDescriptions, MapperPointerHasNoLifecycleMembersOrOperations)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<InputMapper*>();
    EXPECT_STREQ(pDesc->GetName(), "InputMapper*");
    EXPECT_EQ(pDesc->mpVTable, nullptr);
    EXPECT_EQ(pDesc->mpFirstMember, nullptr);
    EXPECT_EQ(pDesc->mpFirstOperation.load(), nullptr);
    EXPECT_EQ(pDesc->New(), nullptr);
}

// Deriving from WeakPointerID gives the object the mpWeakPointerSlot that the test reads to count
// references.
struct Agent : WeakPointerID
{
};

TEST(InputMapperDescriptions, CopyThroughTheDescriptionOwnsItsFilterAndSharesTheAgent)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<InputMapper::RawEvent>();
    InputMapper first, second;
    Agent agent;
    InputMapper::RawEvent source;
    source.mKey = 65;
    source.mType = 2;
    source.mX = 0.25f;
    source.mY = 0.75f;
    source.mController = 3;
    ASSERT_TRUE(source.mIMAPFilter.Add(&first));
    ASSERT_TRUE(source.mIMAPFilter.Add(&second));
    source.mAgent = &agent;

    // New hands back a constructed event, so its filter must already be a valid empty array: size
    // 0, capacity 0 and no storage.
    auto* pCopy = static_cast<InputMapper::RawEvent*>(pDesc->New());
    ASSERT_NE(pCopy, nullptr);
    EXPECT_EQ(pCopy->mIMAPFilter.GetSize(), 0);
    EXPECT_EQ(pCopy->mIMAPFilter.GetCapacity(), 0);
    EXPECT_EQ(pCopy->mIMAPFilter.mpStorage, nullptr);
    // Destroy ends the event's lifetime but leaves its memory, which CopyConstruct then fills
    // again. Copying over the live event would skip its destructor.
    pDesc->Destroy(pCopy);
    pDesc->CopyConstruct(pCopy, &source);
    EXPECT_EQ(pCopy->mKey, 65);
    EXPECT_EQ(pCopy->mType, 2);
    EXPECT_EQ(pCopy->mX, 0.25f);
    EXPECT_EQ(pCopy->mY, 0.75f);
    EXPECT_EQ(pCopy->mController, 3);
    ASSERT_EQ(pCopy->mIMAPFilter.GetSize(), 2);
    // With a shared block, deleting the copy would free the storage that the source still uses.
    EXPECT_NE(pCopy->mIMAPFilter.mpStorage, source.mIMAPFilter.mpStorage) << "its own storage";
    EXPECT_EQ(pCopy->mIMAPFilter[0], &first);
    EXPECT_EQ(pCopy->mIMAPFilter[1], &second);
    ASSERT_NE(agent.mpWeakPointerSlot, nullptr);
    // The two references are source.mAgent and the copy's mAgent. Delete takes the count from 2 to
    // 1, which leaves the source's reference in place.
    EXPECT_EQ(agent.mpWeakPointerSlot->mRefCount, 2) << "the copy shares the weak slot";
    EXPECT_EQ(pCopy->mAgent.Get(), &agent);
    pDesc->Delete(pCopy);
    EXPECT_EQ(agent.mpWeakPointerSlot->mRefCount, 1) << "deleting releases the shared slot";
}

// Assigning a filter array reuses the target's block when the source's elements fit and replaces
// it otherwise. Capacity therefore never shrinks in this sequence: nine elements bring in the big
// capacity, and one element afterwards keeps it.
TEST(InputMapperDescriptions, AssignmentKeepsLargeEnoughStorageAndFreesSmallerStorage)
{
    InputMapper a, b, c;
    InputMapper::RawEvent big, small, target;
    // Three mappers are added three times over to reach nine entries, which also shows that the
    // array accepts duplicates.
    for (InputMapper* p : {&a, &b, &c, &a, &b, &c, &a, &b, &c})
        ASSERT_TRUE(big.mIMAPFilter.Add(p));
    ASSERT_TRUE(small.mIMAPFilter.Add(&c));
    ASSERT_TRUE(target.mIMAPFilter.Add(&a));
    const int32_t bigCapacity = big.mIMAPFilter.GetCapacity();
    // Without this difference in capacity the first assignment below would not have to allocate,
    // and the test would prove nothing about growth.
    ASSERT_GT(bigCapacity, target.mIMAPFilter.GetCapacity());

    target = big; // too little room: a new block of the larger capacity
    EXPECT_EQ(target.mIMAPFilter.GetSize(), 9);
    EXPECT_EQ(target.mIMAPFilter.GetCapacity(), bigCapacity);
    InputMapper** pKept = target.mIMAPFilter.mpStorage;
    target = small; // room enough: the block stays, the size follows the source
    EXPECT_EQ(target.mIMAPFilter.mpStorage, pKept);
    EXPECT_EQ(target.mIMAPFilter.GetSize(), 1);
    EXPECT_EQ(target.mIMAPFilter.GetCapacity(), bigCapacity);
    EXPECT_EQ(target.mIMAPFilter[0], &c);
    InputMapper::RawEvent empty;
    InputMapper::RawEvent bare;
    // Neither side has storage, so the assignment must not allocate a block for zero elements.
    bare = empty;
    EXPECT_EQ(bare.mIMAPFilter.mpStorage, nullptr);
    EXPECT_EQ(bare.mIMAPFilter.GetCapacity(), 0) << "an array left without storage has capacity 0";
}

TEST(InputMapperDescriptions, StartUpRegistrationMakesThemFindableBySymbol)
{
    // Registration functions are added first and run by RegisterGameTypes. A symbol lookup finds a
    // type by name, so it depends on this having happened.
    AddGameTypeRegistration(&RegisterInputMapperTypes);
    RegisterGameTypes();
    for (const char* name :
         {"InputMapper::RawEvent", "InputMapper::EventMapping", "InputMapper*", "PlatformInputMapper::EventMapping"})
        EXPECT_NE(MetaClassDescription::FindBySymbol(Symbol(name)), nullptr) << name;
}

// One record type with its expected members in order. The vector lets the two records differ in
// length: two members for one, four for the other.
struct MappingRecordRow
{
    const char* mType;
    std::vector<std::pair<const char*, const char*>> mMembers; // name, type
};

TEST(InputMapperDescriptions, MappingRecordsFoundBySymbolHaveTheirMembersInOrder)
{
    AddGameTypeRegistration(&RegisterInputMapperTypes);
    RegisterGameTypes();
    const MappingRecordRow rows[] = {
        {"PlatformInputMapper::EventMapping", {{"mPlatformInputCode", "int32"}, {"mInputCode", "int32"}}},
        {"InputMapper::EventMapping",
         {{"mInputCode", "int32"}, {"mEvent", "int32"}, {"mScriptFunction", "String"}, {"mControllerIndexOverride", "int32"}}},
    };
    for (const MappingRecordRow& row : rows)
    {
        // The description is fetched by name instead of by C++ type, so this also covers the path
        // taken when just the type's name is known.
        MetaClassDescription* pDesc = MetaClassDescription::FindBySymbol(Symbol(row.mType));
        ASSERT_NE(pDesc, nullptr) << row.mType;
        MetaMemberDescription* pMember = pDesc->mpFirstMember;
        for (const auto& [name, type] : row.mMembers)
        {
            ASSERT_NE(pMember, nullptr) << row.mType << "." << name;
            EXPECT_STREQ(pMember->mpName, name) << row.mType;
            EXPECT_STREQ(pMember->mpMemberDesc->GetName(), type) << row.mType << "." << name;
            pMember = pMember->mpNextMember;
        }
        EXPECT_EQ(pMember, nullptr) << row.mType << ": no further members";
    }
}
} // namespace
