/*
 * Checks how described objects are stored in a MetaStream, and how an image written with one
 * layout is read by a program that runs another. The types at the top are described through the
 * META macros; WriteObject and ReadObject take them through an image, and tests look at raw bytes
 * as well as values. Such an image holds a record count at offset 16, then 12-byte version records
 * from offset 20 (type symbol CRC in eight bytes, version CRC in four), then the data. Tests for
 * older layouts overwrite the type symbol in the first record, so the reader meets a known type
 * with an unfamiliar version CRC and asks SerializedVersionDatabase for the stored layout. That
 * database, the Files map and the open counter are shared between tests, so each test sets up the
 * entries it needs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <thread>

#include "MetaStreamTestUtil.h"
#include "core/Checksum.h"
#include "core/Quaternion.h"
#include "core/Vector.h"
#include "meta/DCArray.h"
#include "meta/ValueTypes.h"
#include "meta/Meta.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
struct SerInner
{
    int32_t mA = 0;
    String mB;
};

// The order in which the members are described fixes their order in the image, and the byte
// offsets checked in the fast path test depend on it. mSkipped sits between stored members to show
// that leaving it out does not shift mU.
struct SerOuter
{
    SerInner mInner;
    float mF = 0.0f;
    bool mFlag = false;
    Symbol mSym;
    int32_t mSkipped = 0;
    uint32_t mU = 0;
};

// This type and the next have no members and differ in the no-block flag, so their version CRCs
// rest on the block marker and the type symbol alone.
struct SerEmptyBlocked
{
};
struct SerEmptyNoBlock
{
};

// The old and new layouts of one type.
struct SerOld
{
    int32_t a = 0;
    int32_t b = 0;
    String gone;
};
struct SerNew
{
    float a = 0.0f;
    int32_t b = 0;
    // Not zero, so a test can tell a member left alone from one that was cleared.
    int32_t added = 42;
};

// A value type that reflection cannot make (New gives null), stored unblocked as one int32.
struct SerUnmade
{
    int32_t mWord = 0;
    // Has the common signature of a meta operation; the user data is the stream. SerializeInt both
    // reads and writes, so this one routine serves both directions.
    static int32_t Serialize(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
    {
        static_cast<MetaStream*>(pUserData)->SerializeInt(&static_cast<SerUnmade*>(pObj)->mWord);
        return eMetaOp_Succeed;
    }
};
// An older layout holding such a member between two others, and the layout that dropped it.
struct SerWithUnmade
{
    // The dropped member lies between a and b on purpose: if it were passed over by the wrong
    // number of bytes, b would come out wrong.
    int32_t a = 0;
    SerUnmade gone;
    int32_t b = 0;
};
struct SerWithoutUnmade
{
    int32_t a = 0;
    int32_t b = 0;
};

// An older layout with a text stored without a block, and running layouts read from it or from
// an image of SerOld (a, b: int32 unblocked; gone: String blocked): one that dropped all but b,
// one whose gone became an int32.
struct SerOldNote
{
    int32_t a = 0;
    String note;
    int32_t b = 0;
};
struct SerKeepsB
{
    int32_t b = 0;
};
struct SerGoneAsInt
{
    int32_t a = 0;
    int32_t b = 0;
    // The starting value 5 shows whether a failed conversion touched the member.
    int32_t gone = 5;
};

// A place: a vector and a rotation as members.
struct SerPlace
{
    Vector3 mPos;
    Quaternion mRot;
};
} // namespace

// The unnamed namespace is closed before these macros and opened again after the descriptions, so
// they expand at global scope while the type names still resolve within this source file.
META_DESCRIBED(SerInner);
META_DESCRIBED(SerOuter);
META_DESCRIBED(SerEmptyBlocked);
META_DESCRIBED(SerEmptyNoBlock);
META_DESCRIBED(SerOld);
META_DESCRIBED(SerNew);
META_DESCRIBED(SerPlace);
META_DESCRIBED(SerOldNote);
META_DESCRIBED(SerKeepsB);
META_DESCRIBED(SerGoneAsInt);
META_DESCRIBED(SerUnmade);
META_DESCRIBED(SerWithUnmade);
META_DESCRIBED(SerWithoutUnmade);

META_DESCRIBE(SerUnmade)
{
    b.Name("SerUnmade");
    b.Flags(TypeFlag_NoBlock);
    // The abstract lifecycle table is what makes New give null for this type, which the test of
    // dropped members asserts before relying on it.
    b.Lifecycle(&MetaLifecycleAbstract<SerUnmade>::kTable);
    // With its own serialize operation the type writes its word itself instead of being walked
    // member by member.
    b.Operation(eMetaOpSerialize, &SerUnmade::Serialize);
    b.Member("mWord", &SerUnmade::mWord);
}
META_DESCRIBE(SerWithUnmade)
{
    b.Name("SerWithUnmade");
    b.Member("a", &SerWithUnmade::a);
    b.Member("gone", &SerWithUnmade::gone);
    b.Member("b", &SerWithUnmade::b);
}
META_DESCRIBE(SerWithoutUnmade)
{
    b.Name("SerWithoutUnmade");
    b.Member("a", &SerWithoutUnmade::a);
    b.Member("b", &SerWithoutUnmade::b);
}

META_DESCRIBE(SerInner)
{
    b.Name("SerInner");
    b.Member("mA", &SerInner::mA);
    b.Member("mB", &SerInner::mB);
}
META_DESCRIBE(SerOuter)
{
    b.Name("SerOuter");
    b.Member("mInner", &SerOuter::mInner);
    b.Member("mF", &SerOuter::mF);
    b.Member("mFlag", &SerOuter::mFlag);
    b.Member("mSym", &SerOuter::mSym);
    // The flag is on the member, not on its type: int32 members elsewhere are stored as usual.
    b.Member("mSkipped", &SerOuter::mSkipped, MemberFlag_NotSerialized);
    b.Member("mU", &SerOuter::mU);
}
META_DESCRIBE(SerEmptyBlocked) { b.Name("SerEmptyBlocked"); }
META_DESCRIBE(SerEmptyNoBlock)
{
    b.Name("SerEmptyNoBlock");
    b.Flags(TypeFlag_NoBlock);
}
META_DESCRIBE(SerOld)
{
    b.Name("SerOld");
    b.Member("a", &SerOld::a);
    b.Member("b", &SerOld::b);
    b.Member("gone", &SerOld::gone);
}
META_DESCRIBE(SerNew)
{
    b.Name("SerNew");
    b.Member("a", &SerNew::a);
    b.Member("b", &SerNew::b);
    b.Member("added", &SerNew::added);
}

META_DESCRIBE(SerOldNote)
{
    b.Name("SerOldNote");
    b.Member("a", &SerOldNote::a);
    // A String member normally gets a block; this flag stores the text without one, so a reader
    // that drops it has no block size to jump by.
    b.Member("note", &SerOldNote::note, MemberFlag_NoBlock);
    b.Member("b", &SerOldNote::b);
}
META_DESCRIBE(SerKeepsB)
{
    b.Name("SerKeepsB");
    b.Member("b", &SerKeepsB::b);
}
META_DESCRIBE(SerGoneAsInt)
{
    b.Name("SerGoneAsInt");
    b.Member("a", &SerGoneAsInt::a);
    b.Member("b", &SerGoneAsInt::b);
    b.Member("gone", &SerGoneAsInt::gone);
}

META_DESCRIBE(SerPlace)
{
    b.Name("SerPlace");
    b.Member("mPos", &SerPlace::mPos);
    b.Member("mRot", &SerPlace::mRot);
}

namespace
{
using metastreamtest::ReadObject;
using metastreamtest::WriteObject;

// Writes a SerOuter, checks the header and the first bytes of the data, then reads it into an
// object whose members start out different.
TEST(MetaStreamSerialize, DescribedObjectsRoundTripOnTheFastPath)
{
    SerOuter out;
    out.mInner.mA = 17;
    out.mInner.mB = "inner text";
    out.mF = 0.25f;
    out.mFlag = true;
    out.mSym = Symbol("agent");
    out.mSkipped = 5;
    out.mU = 0xFFFFFFFFu;
    Bytes image = WriteObject(out);

    // Records in first use: the outer type, then the inner one, then Symbol.
    ASSERT_EQ(GetU32(image, 16), 3u);
    EXPECT_EQ(GetU64(image, 20), GetMetaClassDescription<SerOuter>()->GetSymbol().GetCRC());
    EXPECT_EQ(GetU64(image, 32), GetMetaClassDescription<SerInner>()->GetSymbol().GetCRC());
    EXPECT_EQ(GetU64(image, 44), kSymbolTypeSymbolCrc);
    EXPECT_EQ(GetU32(image, 28), SerializedVersionInfo::GetForDescription(GetMetaClassDescription<SerOuter>())->mVersionCrc);

    // Main: the inner object in a block (mA plain, mB in its own block), then mF, mFlag, mSym, mU.
    size_t main = 20 + 36;
    // A block's size word counts itself. Here that is 4 for the word, 4 for mA, 4 for the block
    // word of mB, 4 for the text length and 10 for "inner text", 26 in all; the block of mB alone
    // is 18.
    EXPECT_EQ(GetU32(image, main), 4u + 4u + 4u + 4u + 10u);
    EXPECT_EQ(GetU32(image, main + 4), 17u);
    EXPECT_EQ(GetU32(image, main + 8), 4u + 4u + 10u) << "String members sit in a block";

    SerOuter in;
    // 99 is neither the default 0 nor the written 5, so it survives only if the reader leaves the
    // member alone.
    in.mSkipped = 99;
    uint32_t flags = 0;
    EXPECT_EQ(ReadObject(image, in, &flags), eMetaOp_Succeed);
    EXPECT_EQ(in.mInner.mA, 17);
    EXPECT_EQ(in.mInner.mB, "inner text");
    EXPECT_EQ(in.mF, 0.25f);
    EXPECT_TRUE(in.mFlag);
    EXPECT_EQ(in.mSym, Symbol("agent"));
    EXPECT_EQ(in.mSkipped, 99) << "a member that is not serialised is neither written nor read";
    EXPECT_EQ(in.mU, 0xFFFFFFFFu);
    // Matching versions without the converted flag show that the value was read directly, with no
    // remapping from a stored layout.
    EXPECT_TRUE(flags & eMetaStreamFlag_VersionsMatch);
    EXPECT_FALSE(flags & eMetaStreamFlag_Converted);
}

TEST(MetaStreamSerialize, NotSerialisedMembersAnswerTwo)
{
    SerOuter o;
    MetaStream s;
    s.OpenForWrite(nullptr, nullptr);
    // The refusal has to come from this member description, since the type passed next to it is
    // plain int32, which can be stored. The size check shows that nothing was written before the
    // answer.
    MetaMemberDescription* pMember = GetMetaClassDescription<SerOuter>()->GetMemberDescription("mSkipped");
    ASSERT_NE(pMember, nullptr);
    EXPECT_EQ(Meta::MetaOperation_Serialize(&o.mSkipped, GetMetaClassDescription<int32_t>(), pMember, &s), eMetaOp_Invalid);
    EXPECT_EQ(s.GetSize(), 0u);
}

TEST(MetaStreamSerialize, AStreamWithoutTheTypesRecordFailsTheValue)
{
    // A record of a type this program does not describe clears the versions-match flag.
    SerializedVersionInfo unknown;
    unknown.mTypeSymbolCrc = 11;
    Bytes image = WriteImage([&](MetaStream& s) {
        s.AddVersionInfo(&unknown);
        int32_t v = 1;
        s.SerializeInt(&v);
    });
    SerInner in;
    uint32_t flags = 0;
    EXPECT_EQ(ReadObject(image, in, &flags), eMetaOp_Fail);
    EXPECT_FALSE(flags & eMetaStreamFlag_VersionsMatch);
    // The image does hold the word 1, so a value of 0 shows that nothing was read into the object
    // after the type's record was found missing.
    EXPECT_EQ(in.mA, 0);
}

// Rebuilds the version CRC of a type without members: 12 bytes, made of a four-byte marker (all
// ones when blocked, zero when not) and the eight-byte type symbol, hashed from a start value of
// 0.
uint32_t ExpectedEmptyCrc(bool blocked, uint64_t symbol)
{
    uint8_t bytes[12];
    uint32_t marker = blocked ? 0xFFFFFFFFu : 0u;
    std::memcpy(bytes, &marker, 4);
    std::memcpy(bytes + 4, &symbol, 8);
    return Crc32Update(0, bytes, 12);
}

TEST(MetaStreamSerialize, VersionCrcFollowsTheLayout)
{
    MetaClassDescription* pBlocked = GetMetaClassDescription<SerEmptyBlocked>();
    MetaClassDescription* pNoBlock = GetMetaClassDescription<SerEmptyNoBlock>();
    const SerializedVersionInfo* a = SerializedVersionInfo::GetForDescription(pBlocked);
    const SerializedVersionInfo* b = SerializedVersionInfo::GetForDescription(pNoBlock);
    EXPECT_EQ(a->mVersionCrc, ExpectedEmptyCrc(true, pBlocked->GetSymbol().GetCRC()));
    EXPECT_EQ(b->mVersionCrc, ExpectedEmptyCrc(false, pNoBlock->GetSymbol().GetCRC()));
    EXPECT_TRUE(a->mbBlocked);
    EXPECT_FALSE(b->mbBlocked);
    // Compares pointers, not contents: a second request must return the same record. Code that
    // wants to alter a layout therefore copies it first, as the tests below do.
    EXPECT_EQ(SerializedVersionInfo::GetForDescription(pBlocked), a) << "built once and kept";

    const SerializedVersionInfo* sym = SerializedVersionInfo::GetForDescription(GetMetaClassDescription<Symbol>());
    // Fixed numbers rather than recomputed ones, so a change in the CRC rule shows up here even if
    // the calculation in this test were changed along with it.
    EXPECT_EQ(sym->mTypeSymbolCrc, 0x004F023463D89FB0ull);
    EXPECT_EQ(sym->mVersionCrc, 0x8472F3D3u);

    // A record's CRC over its members: name, member type symbol, blocked byte, member version CRC.
    const SerializedVersionInfo* inner = SerializedVersionInfo::GetForDescription(GetMetaClassDescription<SerInner>());
    ASSERT_EQ(inner->mMembers.size(), 2u);
    // For a type with members the type's own symbol is not hashed. The marker goes in first, then
    // each member in order, with the running value passed on, so swapping two members changes the
    // result.
    uint32_t crc = 0;
    uint32_t marker = 0xFFFFFFFFu;
    crc = Crc32Update(crc, &marker, 4);
    for (const SerializedVersionMemberInfo& m : inner->mMembers)
    {
        crc = Crc32Update(crc, m.mName.data(), m.mName.size());
        crc = Crc32Update(crc, &m.mTypeSymbolCrc, 8);
        // Copied into a single byte so that exactly one byte is hashed, whatever the type of the
        // field.
        uint8_t blocked = m.mbBlocked;
        crc = Crc32Update(crc, &blocked, 1);
        crc = Crc32Update(crc, &m.mVersionCrc, 4);
    }
    EXPECT_EQ(inner->mVersionCrc, crc);
    EXPECT_EQ(inner->mMembers[0].mName, "mA");
    EXPECT_FALSE(inner->mMembers[0].mbBlocked);
    EXPECT_TRUE(inner->mMembers[1].mbBlocked);
    EXPECT_EQ(inner->mMembers[1].mTypeName, "String");
    const SerializedVersionInfo* outer = SerializedVersionInfo::GetForDescription(GetMetaClassDescription<SerOuter>());
    // SerOuter describes six members; without mSkipped five remain.
    EXPECT_EQ(outer->mMembers.size(), 5u) << "the member that is not serialised is not in the layout";
}

TEST(MetaStreamSerialize, VersionFileNamesAreCleaned)
{
    uint64_t sym = GetMetaClassDescription<SerInner>()->GetSymbol().GetCRC();
    // The version CRC is written in base 36: 35 is the single digit z, and 36 carries over to 10.
    EXPECT_EQ(FormatVersionFileName(sym, 35, eVersionFileName_Normalized), "SerInner(z).vers");
    EXPECT_EQ(FormatVersionFileName(sym, 36, eVersionFileName_Normalized), "SerInner(10).vers");
    EXPECT_EQ(FormatVersionFileName(12345, 1, eVersionFileName_Normalized), "") << "no description, no name";
}

// Version files served from memory by name.
std::map<std::string, Bytes>& Files()
{
    static std::map<std::string, Bytes> sFiles;
    return sFiles;
}
std::atomic<int> sOpens{0};

// Counts every call before looking, so failed lookups show in sOpens too. An unknown name gives a
// null stream.
Ptr<DataStream> OpenTestFile(const String& name)
{
    ++sOpens;
    auto it = Files().find(name.ToStd());
    return it == Files().end() ? Ptr<DataStream>() : StreamOf(it->second, "v.vers");
}

// An image written with the old layout but naming the new type, and the old layout's file.
Bytes OldImageAsNew(bool provideFile)
{
    SerOld old;
    old.a = 7;
    old.b = 9;
    old.gone = "dropped text";
    Bytes image = WriteObject(old);
    uint64_t oldSym = GetMetaClassDescription<SerOld>()->GetSymbol().GetCRC();
    uint64_t newSym = GetMetaClassDescription<SerNew>()->GetSymbol().GetCRC();
    // Confirms that the first record is that of the outer type before its bytes are overwritten.
    EXPECT_EQ(GetU64(image, 20), oldSym);
    for (int i = 0; i < 8; ++i)
        image[20 + i] = uint8_t(newSym >> (8 * i));
    uint32_t oldCrc = GetU32(image, 28);

    // A copy, because the record returned for a description is shared. Its symbol must match the
    // patched image, while its members stay those of SerOld.
    SerializedVersionInfo layout = *SerializedVersionInfo::GetForDescription(GetMetaClassDescription<SerOld>());
    layout.mTypeSymbolCrc = newSym;
    String name = FormatVersionFileName(newSym, oldCrc, eVersionFileName_Normalized);
    if (provideFile)
        Files()[name.ToStd()] = WriteImage([&](MetaStream& s) { layout.Save(s); });
    else
        Files().erase(name.ToStd());
    return image;
}

// Routes version file requests to OpenTestFile for the length of a test. Reset on entry drops
// layouts and failures remembered from earlier tests; on exit the opener is removed and the
// database cleared again, so later tests do not see the files served here.
struct OpenerScope
{
    OpenerScope()
    {
        SerializedVersionDatabase::Reset();
        SerializedVersionDatabase::SetFileOpener(&OpenTestFile);
    }
    ~OpenerScope()
    {
        SerializedVersionDatabase::SetFileOpener(nullptr);
        SerializedVersionDatabase::Reset();
    }
};

TEST(MetaStreamSerialize, OlderLayoutsRemapThroughTheVersionDatabase)
{
    OpenerScope scope;
    Bytes image = OldImageAsNew(true);
    SerNew value;
    uint32_t flags = 0;
    EXPECT_EQ(ReadObject(image, value, &flags), eMetaOp_Succeed);
    EXPECT_EQ(value.a, 7.0f) << "int32 converted to float";
    EXPECT_EQ(value.b, 9);
    EXPECT_EQ(value.added, 42) << "a member the old layout lacks keeps its constructed value";
    // The flag comes from a, whose stored int32 had to become a float; dropping a member alone
    // does not set it.
    EXPECT_TRUE(flags & eMetaStreamFlag_Converted);
    EXPECT_FALSE(flags & eMetaStreamFlag_VersionsMatch);
}

TEST(MetaStreamSerialize, AMissingVersionFileFailsTheValueAndStaysFailed)
{
    OpenerScope scope;
    Bytes image = OldImageAsNew(false);
    SerNew value;
    EXPECT_EQ(ReadObject(image, value), eMetaOp_Fail);
    // Taken after the first failure because the counter runs on across tests. The second read must
    // fail without another call to the opener.
    int opens = sOpens.load();
    EXPECT_EQ(ReadObject(image, value), eMetaOp_Fail) << "a failed load is not taken for an empty layout";
    EXPECT_EQ(sOpens.load(), opens) << "the failure is remembered";
}

// A stored unblocked member the running type dropped, of a type reflection cannot make, is passed
// over by its stored size: the members after it read their own bytes.
TEST(MetaStreamSerialize, ADroppedMemberOfATypeThatCannotBeMadeIsPassedOverBySize)
{
    OpenerScope scope;
    ASSERT_EQ(GetMetaClassDescription<SerUnmade>()->New(), nullptr);
    SerWithUnmade old;
    old.a = 3;
    // The three stored words are 3, 77 and 5. If the middle one were not passed over, b would read
    // 77 instead of 5.
    old.gone.mWord = 77;
    old.b = 5;
    Bytes image = WriteObject(old);
    const uint64_t oldSym = GetMetaClassDescription<SerWithUnmade>()->GetSymbol().GetCRC();
    const uint64_t newSym = GetMetaClassDescription<SerWithoutUnmade>()->GetSymbol().GetCRC();
    ASSERT_EQ(GetU64(image, 20), oldSym);
    // The same patch as in OldImageAsNew, here for another pair of types: new symbol, old version
    // CRC, and the old layout filed under both.
    for (int i = 0; i < 8; ++i)
        image[20 + i] = uint8_t(newSym >> (8 * i));
    SerializedVersionInfo layout = *SerializedVersionInfo::GetForDescription(GetMetaClassDescription<SerWithUnmade>());
    layout.mTypeSymbolCrc = newSym;
    Files()[FormatVersionFileName(newSym, GetU32(image, 28), eVersionFileName_Normalized).ToStd()] =
        WriteImage([&](MetaStream& s) { layout.Save(s); });
    SerWithoutUnmade value;
    EXPECT_EQ(ReadObject(image, value), eMetaOp_Succeed);
    EXPECT_EQ(value.a, 3);
    EXPECT_EQ(value.b, 5);
}

// Stored members the running layout cannot take as they are: dropped unblocked members of known
// types are read and dropped (a text by its own length, not its type's size); a member whose
// stored type no description has is passed over by its stored size and fails the value; a
// changed type without a conversion rule reads the stored value, leaves the member as it was and
// fails the value. The members after each still read their own bytes.
TEST(MetaStreamSerialize, StoredMembersTheRunningLayoutCannotTakeAsTheyAre)
{
    OpenerScope scope;
    // An image of the old type read as another: its header names that type, whose version file
    // holds the old layout (with the stored type of "a" replaced when asked).
    auto imageAs = [](Bytes image, MetaClassDescription* pOld, MetaClassDescription* pType, uint64_t storedTypeOfA) {
        const uint32_t oldCrc = GetU32(image, 28);
        const uint64_t sym = pType->GetSymbol().GetCRC();
        for (int i = 0; i < 8; ++i)
            image[20 + i] = uint8_t(sym >> (8 * i));
        SerializedVersionInfo layout = *SerializedVersionInfo::GetForDescription(pOld);
        layout.mTypeSymbolCrc = sym;
        if (storedTypeOfA)
            layout.mMembers[0].mTypeSymbolCrc = storedTypeOfA;
        Files()[FormatVersionFileName(sym, oldCrc, eVersionFileName_Normalized).ToStd()] =
            WriteImage([&](MetaStream& s) { layout.Save(s); });
        return image;
    };
    SerOld old;
    old.a = 7;
    old.b = 9;
    old.gone = "dropped text";
    const Bytes written = WriteObject(old);
    SerOldNote noted;
    noted.a = 7;
    noted.note = "dropped text";
    noted.b = 9;
    const Bytes writtenNote = WriteObject(noted);
    MetaClassDescription* pOld = GetMetaClassDescription<SerOld>();
    // The case rests on the text being unblocked, so this is checked first.
    ASSERT_FALSE(SerializedVersionInfo::GetForDescription(GetMetaClassDescription<SerOldNote>())->mMembers[1].mbBlocked);
    const uint64_t kNoSuchType = 0x1234567890ABCDEFull;
    ASSERT_EQ(MetaClassDescription::FindByCrc(kNoSuchType), nullptr);

    {
        // The stored data is a, then the text as a length word and 12 characters, then b. Dropping
        // the text means reading those 16 bytes; going by the size of the String type would leave
        // b at the wrong place.
        SerKeepsB value;
        uint32_t flags = 0;
        EXPECT_EQ(ReadObject(imageAs(writtenNote, GetMetaClassDescription<SerOldNote>(), GetMetaClassDescription<SerKeepsB>(), 0),
                             value, &flags),
                  eMetaOp_Succeed)
            << "dropped unblocked members";
        EXPECT_EQ(value.b, 9) << "dropped unblocked members";
        EXPECT_FALSE(flags & eMetaStreamFlag_Converted) << "dropped unblocked members";
    }
    {
        // Here a is dropped before b and has no block, while gone comes after b in a block of its
        // own.
        SerKeepsB value;
        EXPECT_EQ(ReadObject(imageAs(written, pOld, GetMetaClassDescription<SerKeepsB>(), 0), value), eMetaOp_Succeed)
            << "dropped unblocked and blocked members";
        EXPECT_EQ(value.b, 9) << "dropped unblocked and blocked members";
    }
    {
        // The type of a is unknown but its stored size is in the layout, so four bytes are passed
        // over. The member keeps 0.0f, b still reads 9, and the value as a whole fails.
        SerNew value;
        EXPECT_EQ(ReadObject(imageAs(written, pOld, GetMetaClassDescription<SerNew>(), kNoSuchType), value), eMetaOp_Fail)
            << "unknown stored type";
        EXPECT_EQ(value.a, 0.0f) << "unknown stored type";
        EXPECT_EQ(value.b, 9) << "unknown stored type";
    }
    {
        // The stored String cannot become an int32, so gone keeps its 5. The converted flag is set
        // even though the result is a failure, and the members before it hold their stored values.
        SerGoneAsInt value;
        uint32_t flags = 0;
        EXPECT_EQ(ReadObject(imageAs(written, pOld, GetMetaClassDescription<SerGoneAsInt>(), 0), value, &flags), eMetaOp_Fail)
            << "no conversion rule";
        EXPECT_EQ(value.a, 7) << "no conversion rule";
        EXPECT_EQ(value.b, 9) << "no conversion rule";
        EXPECT_EQ(value.gone, 5) << "no conversion rule";
        EXPECT_TRUE(flags & eMetaStreamFlag_Converted) << "no conversion rule";
    }
}

TEST(MetaStreamSerialize, StoredMembersWithoutAPlaceAreOfferedToTheCallback)
{
    OpenerScope scope;
    Bytes image = OldImageAsNew(true);
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    std::vector<std::string> offered;
    // The lambda captures nothing, so the list of names travels through the user pointer and has
    // to outlive the read. The argument is the stored member's layout entry. The callback returns
    // false, and the read still succeeds.
    r.PushSerializeCallback(
        [](MetaStream*, const void* arg, void* user) {
            static_cast<std::vector<std::string>*>(user)->push_back(
                static_cast<const SerializedVersionMemberInfo*>(arg)->mName.ToStd());
            return false;
        },
        &offered);
    SerNew value;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &value, GetMetaClassDescription<SerNew>()), eMetaOp_Succeed);
    // a and b both have a counterpart in SerNew, so neither is offered.
    EXPECT_EQ(offered, std::vector<std::string>{"gone"});
    EXPECT_EQ(value.b, 9);
}

// The running engine finds version files through the resource locations under "<>"; a tool's
// folder is the fallback (names matched ignoring case).
TEST(MetaStreamSerialize, VersionFilesAreFoundWhereTheyLive)
{
    enum Where
    {
        kToolFolder,
        kResourceLocation,
        kNowhere,
    };
    const struct
    {
        const char* label;
        Where where;
        bool found;
    } rows[] = {{"tool folder", kToolFolder, true}, {"resource location under <>", kResourceLocation, true},
                {"nowhere", kNowhere, false}};
    for (const auto& row : rows)
    {
        // Without this reset a layout found in one row would still be known in the next, and the
        // last row would not fail as it should.
        SerializedVersionDatabase::Reset();
        std::filesystem::path dir = std::filesystem::temp_directory_path() / "metastream_vers_test";
        std::filesystem::create_directories(dir);
        // This test installs no opener, so the Files entry made here is not served to the
        // database; it only supplies the bytes that the rows put in a folder or a resource
        // location.
        Bytes image = OldImageAsNew(true);
        uint64_t newSym = GetMetaClassDescription<SerNew>()->GetSymbol().GetCRC();
        String name = FormatVersionFileName(newSym, GetU32(image, 28), eVersionFileName_Normalized);
        const Bytes& content = Files()[name.ToStd()];
        if (row.where == kToolFolder)
        {
            String upper = name;
            // Stored under an upper-case name while the lookup uses the normal one, which covers
            // the matching that ignores case.
            upper.ToUpper();
            std::FILE* f = std::fopen((dir / upper.ToStd()).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
            SerializedVersionDatabase::SetDirectory(dir.c_str());
        }
        if (row.where == kResourceLocation)
        {
            // The pointer is not kept: the location is found by name on a line below and goes away
            // with DestroyAllLogicalLocations at the end of the row.
            new ResourceLogicalLocation(ResourceAddressRegistry::NameSymbol("<>"));
            MemoryFolder* folder = new MemoryFolder("meta");
            // The Ptr passed here shares ownership of the folder, so the raw pointer stays usable
            // while the location exists.
            FindLogicalLocation(Symbol("<>"))->AddChild(Symbol("Tool"), 0, Ptr<ResourceLogicalLocation>(folder));
            Ptr<DataStream> file = folder->CreateStream(name, eResourceStream_Write);
            ASSERT_TRUE(file);
            DataStreamOp op;
            // The operation's buffer pointer is not const, hence the cast; this operation is
            // passed to Write.
            op.mpBuffer = const_cast<uint8_t*>(content.data());
            op.mSize = uint32_t(content.size());
            op.mOffset = 0;
            ASSERT_TRUE(file->Write(op));
        }
        const SerializedVersionInfo* p = SerializedVersionDatabase::Find(newSym, GetU32(image, 28));
        EXPECT_EQ(p != nullptr, row.found) << row.label;
        if (p)
        {
            EXPECT_EQ(p->mMembers.size(), 3u) << row.label;
            EXPECT_EQ(p->mMembers[2].mName, "gone") << row.label;
            EXPECT_EQ(p->mMembers[2].mTypeName, "String") << row.label;
        }
        // Puts back the shared state for the next row and for other tests: no tool folder, an
        // empty database, no resource locations and no files on disk.
        SerializedVersionDatabase::SetDirectory(nullptr);
        SerializedVersionDatabase::Reset();
        DestroyAllLogicalLocations();
        std::filesystem::remove_all(dir);
    }
}

TEST(MetaStreamSerialize, VersionFilesOfBothFormatsLoad)
{
    uint64_t intSym = GetMetaClassDescription<int32_t>()->GetSymbol().GetCRC();
    uint64_t newSym = GetMetaClassDescription<SerNew>()->GetSymbol().GetCRC(); // names resolve through built types
    // Format 0: leading text, type and member types by name, no type-name section.
    Bytes v0 = WriteImage([&](MetaStream& s) {
        // The first word is the length of the leading text: 3, followed by the three bytes of
        // "abc". In the images further down a -1 stands in its place and a format number comes
        // next.
        int32_t marker = 3;
        s.SerializeInt(&marker);
        s.WriteData("abc", 3);
        String type("SerNew");
        s.SerializeString(&type);
        uint32_t crc = 5;
        // The values are written in the order in which Load takes them: type, CRC, size, blocked
        // flag, member count, then the members one after the other.
        int32_t size = 12, count = 1;
        bool blocked = true;
        s.SerializeUInt(&crc);
        s.SerializeInt(&size);
        s.SerializeBool(&blocked);
        s.SerializeInt(&count);
        String name("b"), memberType("int32"), unknown;
        s.SerializeString(&name);
        s.SerializeString(&memberType);
        int32_t msize = 4;
        bool mblocked = false;
        uint32_t mcrc = 1;
        s.SerializeInt(&msize);
        s.SerializeBool(&mblocked);
        s.SerializeUInt(&mcrc);
    });
    SerializedVersionInfo info;
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(v0), eMetaStreamMode_Read, nullptr));
    EXPECT_TRUE(info.Load(r));
    EXPECT_EQ(info.mTypeSymbolCrc, newSym);
    EXPECT_EQ(info.mVersionCrc, 5u);
    ASSERT_EQ(info.mMembers.size(), 1u);
    // The file gave the member type as the text int32, and loading turned it into the symbol of
    // the running type.
    EXPECT_EQ(info.mMembers[0].mTypeSymbolCrc, intSym);
    EXPECT_TRUE(info.mMembers[0].mTypeName.empty());

    // A format number other than 0 or 1, and counts that cannot fit, are refused.
    Bytes bad = WriteImage([](MetaStream& s) {
        int32_t marker = -1;
        uint32_t format = 2;
        s.SerializeInt(&marker);
        s.SerializeUInt(&format);
    });
    Bytes huge = WriteImage([](MetaStream& s) {
        // The count is 2147483647 but the image ends right after it, so Load has to refuse the
        // count instead of making room for that many members.
        int32_t marker = -1, size = 0, count = 0x7FFFFFFF;
        uint32_t format = 1, crc = 0;
        uint64_t type = 1;
        bool blocked = false;
        s.SerializeInt(&marker);
        s.SerializeUInt(&format);
        s.SerializeUInt64(&type);
        s.SerializeUInt(&crc);
        s.SerializeInt(&size);
        s.SerializeBool(&blocked);
        s.SerializeInt(&count);
    });
    for (const Bytes* image : {&bad, &huge})
    {
        SerializedVersionInfo refused;
        MetaStream r2;
        ASSERT_TRUE(r2.Attach(StreamOf(*image), eMetaStreamMode_Read, nullptr));
        EXPECT_FALSE(refused.Load(r2));
    }
}

// SerializeFinish walks the table and stops at the first failure.
struct FinishProbe
{
    int32_t mValue = 0;
};
std::vector<int32_t> sFinishCalls;
int32_t ProbeFinish(void* pObj, MetaClassDescription*, MetaMemberDescription*, void*)
{
    int32_t v = static_cast<FinishProbe*>(pObj)->mValue;
    sFinishCalls.push_back(v);
    // The member holding 2 fails, which puts the failure in the middle of FinishHost, with one
    // member before it and one after.
    return v == 2 ? eMetaOp_Fail : eMetaOp_Succeed;
}
struct FinishHost
{
    FinishProbe m1{1}, m2{2}, m3{3};
};
struct OnlySkipped
{
    int32_t mX = 0;
};
} // namespace

META_DESCRIBED(FinishProbe);
META_DESCRIBED(FinishHost);
META_DESCRIBED(OnlySkipped);
META_DESCRIBE(FinishProbe)
{
    b.Name("FinishProbe");
    b.Member("mValue", &FinishProbe::mValue);
    // Registers the probe for the finish step alone; serializing the type still follows its
    // members.
    b.Operation(eMetaOpSerializeFinish, &ProbeFinish);
}
META_DESCRIBE(FinishHost)
{
    b.Name("FinishHost");
    b.Member("m1", &FinishHost::m1);
    b.Member("m2", &FinishHost::m2);
    b.Member("m3", &FinishHost::m3);
}
META_DESCRIBE(OnlySkipped)
{
    b.Name("OnlySkipped");
    b.Member("mX", &OnlySkipped::mX, MemberFlag_NotSerialized);
}

namespace
{
TEST(MetaStreamSerialize, SerializeFinishStopsAtTheFirstFailure)
{
    MetaSerialize::Install();
    FinishHost host;
    // The log is shared state, so it is emptied before the walk that is checked.
    sFinishCalls.clear();
    EXPECT_EQ(Meta::MetaOperation_SerializeFinish(&host, GetMetaClassDescription<FinishHost>(), nullptr, nullptr), eMetaOp_Fail);
    // The walk visits m1, fails at m2 and never reaches m3, so 3 is missing.
    EXPECT_EQ(sFinishCalls, (std::vector<int32_t>{1, 2}));

    OnlySkipped skipped;
    // A type with no member to store has no table at all, and finishing it counts as success, not
    // as an error. Code that uses the table has to check for null.
    EXPECT_EQ(GetMemberSerialisationTable(GetMetaClassDescription<OnlySkipped>()), nullptr);
    EXPECT_EQ(Meta::MetaOperation_SerializeFinish(&skipped, GetMetaClassDescription<OnlySkipped>(), nullptr, nullptr),
              eMetaOp_Succeed);
}

TEST(MetaStreamSerialize, ConcurrentTableRequestsAgree)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<SerOuter>();
    // Each thread writes to its own slot and the slots are read after the joins, so the array
    // needs no lock.
    const MetaMemberSerializeEntry* results[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { results[i] = GetMemberSerialisationTable(pDesc); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(results[i], results[0]);
    ASSERT_NE(results[0], nullptr);
    int count = 0;
    // The table carries no count; it ends at the entry whose member pointer is null.
    for (const MetaMemberSerializeEntry* p = results[0]; p->mpMember; ++p)
        ++count;
    EXPECT_EQ(count, 5);
}
} // namespace

// Members whose type is flagged not serialised are left out of the table too.
namespace
{
// Unlike SerOuter::mSkipped, the flag is on this type itself, so a member of the type is left out
// without a flag of its own.
struct NeverStored
{
    int32_t mX = 0;
};
struct HoldsNeverStored
{
    int32_t mA = 0;
    NeverStored mSkipped;
    int32_t mB = 0;
};
} // namespace

META_DESCRIBED(NeverStored);
META_DESCRIBED(HoldsNeverStored);
META_DESCRIBE(NeverStored)
{
    b.Name("NeverStored");
    b.Flags(TypeFlag_NotSerialized);
    b.Member("mX", &NeverStored::mX);
}
META_DESCRIBE(HoldsNeverStored)
{
    b.Name("HoldsNeverStored");
    b.Member("mA", &HoldsNeverStored::mA);
    b.Member("mSkipped", &HoldsNeverStored::mSkipped);
    b.Member("mB", &HoldsNeverStored::mB);
}

namespace
{
TEST(MetaStreamSerialize, TheTableSkipsTypesThatAreNeverStored)
{
    MetaSerialize::Install();
    const MetaMemberSerializeEntry* pTable = GetMemberSerialisationTable(GetMetaClassDescription<HoldsNeverStored>());
    ASSERT_NE(pTable, nullptr);
    std::vector<std::string> names;
    for (const MetaMemberSerializeEntry* p = pTable; p->mpMember; ++p)
    {
        names.push_back(p->mpMember->mpName);
        // Intrinsics run their own routine; finishing falls back to the member-wise default.
        EXPECT_NE(p->mpSerialize, nullptr);
        EXPECT_EQ(p->mpSerializeFinish, &Meta::MetaOperation_SerializeFinish);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"mA", "mB"}));

    HoldsNeverStored value;
    value.mA = 1;
    // 77 differs from the default 0 that the reader's object starts with, so a stored value would
    // be noticed.
    value.mSkipped.mX = 77;
    value.mB = 2;
    Bytes image = WriteImage([&](MetaStream& s) {
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &value, GetMetaClassDescription<HoldsNeverStored>()), eMetaOp_Succeed);
    });
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    HoldsNeverStored back;
    EXPECT_EQ(MetaSerialize::SerializeObject(r, &back, GetMetaClassDescription<HoldsNeverStored>()), eMetaOp_Succeed);
    EXPECT_EQ(back.mA, 1);
    EXPECT_EQ(back.mSkipped.mX, 0);
    EXPECT_EQ(back.mB, 2);
}

TEST(MetaStreamSerialize, ObjectScopesOpenNamedOrAnonymousObjects)
{
    // In JSON the scope shows: a record with a name opens that key, without one an array entry.
    Ptr<DataStream> target = CreateMemoryStream(Symbol("scope.json"), 0x1000, 1);
    MetaStream_JSON w(eMetaStreamJSON_Plain);
    ASSERT_TRUE(w.Attach(target, eMetaStreamMode_Write, nullptr));
    SerializedVersionMemberInfo named;
    named.mName = "mSpeed";
    {
        // The scope closes its object when it is destroyed, so the braces end the mSpeed entry
        // before the list begins.
        MetaStreamObjectScope scope(&named, w);
        float f = 1.5f;
        w.SerializeFloat(&f);
    }
    SerializedVersionMemberInfo unnamed;
    w.BeginObject("list", 0);
    w.SetObjectAsArrayType();
    for (int32_t i = 0; i < 2; ++i)
    {
        // Covers both ways of having no name: the first pass gives a record with an empty name,
        // the second gives no record. Both must add a plain entry to the array.
        MetaStreamObjectScope scope(i == 0 ? &unnamed : nullptr, w);
        w.SerializeInt32(&i);
    }
    w.EndObject("list");
    w.Close();
    Bytes bytes = ReadAll(target);
    std::string text(bytes.begin(), bytes.end());
    // In the plain form the key is the decimal text of the name's symbol, not the name itself.
    std::string speedKey = "\"" + std::string(Symbol("mSpeed").AsDecimalText()) + "\":1.5";
    EXPECT_NE(text.find(speedKey), std::string::npos) << text;
    EXPECT_NE(text.find(":[0,1]"), std::string::npos) << text;
}
// Vectors and rotations go as their floats alone: the stream's header lists only the record
// that holds them (an array lists nothing), the floats follow each other in order, and they
// read back.
TEST(MetaStreamSerialize, VectorsAndRotationsStoreTheirFloatsAlone)
{
    SerPlace place;
    place.mPos = Vector3(1.0f, 2.0f, 3.0f);
    place.mRot = Quaternion(0.5f, -0.5f, 0.25f, 0.75f);
    DCArray<Vector3> points;
    points.Add(Vector3(4.0f, 5.0f, 6.0f));
    points.Add(Vector3(7.0f, 8.0f, 9.0f));
    DCArray<Quaternion> turns;
    turns.Add(Quaternion(0.1f, 0.2f, 0.3f, 0.9f));

    // One row of the test: how to write the value, which types must have a version record, which
    // floats must lie together, and how to check the value read back. The lambdas refer to the
    // locals above by reference, so those must outlive the table.
    struct Case
    {
        const char* name;
        std::function<Bytes()> write;
        std::vector<MetaClassDescription*> records;
        std::vector<std::vector<float>> runs; // each run of floats stored back to back
        std::function<bool(const Bytes&)> readsBack;
    };
    const Case cases[] = {
        {"a vector and a rotation as members", [&] { return metastreamtest::WriteObject(place); },
         {GetMetaClassDescription<SerPlace>()}, {{1.0f, 2.0f, 3.0f}, {0.5f, -0.5f, 0.25f, 0.75f}},
         [&](const Bytes& image) {
             SerPlace in;
             return ReadObject(image, in) == eMetaOp_Succeed && in.mPos == place.mPos && in.mRot == place.mRot;
         }},
        {"an array of vectors", [&] { return metastreamtest::WriteObject(points); },
         {}, {{4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f}},
         [&](const Bytes& image) {
             DCArray<Vector3> in;
             // The size is tested before the elements, so a short array gives false instead of an
             // index out of range.
             return ReadObject(image, in) == eMetaOp_Succeed && in.GetSize() == 2 && in[0] == points[0] &&
                    in[1] == points[1];
         }},
        {"an array of rotations", [&] { return metastreamtest::WriteObject(turns); },
         {}, {{0.1f, 0.2f, 0.3f, 0.9f}},
         [&](const Bytes& image) {
             DCArray<Quaternion> in;
             // Comparing floats for equality works here because they are stored and read back bit
             // for bit; 0.1f needs no tolerance.
             return ReadObject(image, in) == eMetaOp_Succeed && in.GetSize() == 1 && in[0] == turns[0];
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes image = c.write();
        // The count word ends at byte 20, so a shorter image could not be examined by the next
        // check.
        ASSERT_GE(image.size(), 20u);
        ASSERT_EQ(GetU32(image, 16), uint32_t(c.records.size())) << "no version record for the vector or rotation";
        for (size_t i = 0; i < c.records.size(); ++i)
            EXPECT_EQ(GetU64(image, 20 + 12 * i), c.records[i]->GetSymbol().GetCRC());
        for (const std::vector<float>& run : c.runs)
        {
            // Lays the floats out as they are in memory and looks for those bytes anywhere after
            // the fixed start of the image. Any word between two floats of a run would make the
            // search fail.
            Bytes wanted(run.size() * sizeof(float));
            std::memcpy(wanted.data(), run.data(), wanted.size());
            EXPECT_NE(std::search(image.begin() + 20, image.end(), wanted.begin(), wanted.end()), image.end());
        }
        EXPECT_TRUE(c.readsBack(image));
    }
}

} // namespace

