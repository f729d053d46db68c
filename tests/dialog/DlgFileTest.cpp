// Dialogs as files: the stored form, hostile counts and classes, lookups and walks over a read
// dialog, the language database, object properties and the system settings.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/TextBuffer.h"
#include "dialog/DialogTestUtil.h"
#include "dialog/DlgConditions.h"
#include "platform/EngineSettingKeys.h"
#include "script/Rule.h"
#include "resources/HandleObjectInfo.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
// Line listener that copies console text into a vector it only borrows. The vector must outlive
// the console; here it is the fixture's mLines, which still exists when TearDown destroys the
// console.
struct ConsoleRecorder : FunctionBase
{
    explicit ConsoleRecorder(std::vector<std::string>* out) : mOut(out) {}
    // Equality is identity, so two recorders that write to the same vector still count as
    // different listeners.
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    // The value arrives untyped and the type description is ignored, so the cast holds only while
    // this object is attached to a source that passes TextBuffer::Line, as the console's line
    // listeners do.
    void Call(void* value, MetaClassDescription*) override
    {
        mOut->push_back(static_cast<TextBuffer::Line*>(value)->GetText());
    }
    std::vector<std::string>* mOut;
};

// A node id that a test named.
DlgNode* Named(Dlg& dlg, const char* name)
{
    // Returns null for an unknown name and the first node for a repeated one. Callers static_cast
    // the result, so the name must belong to a node of the kind they cast to; nothing checks that
    // at run time.
    return dlg.FindNodeByName(Symbol(name));
}

// Whether the database is on the global list that lookups search.
bool Listed(const LanguageDB* pDB)
{
    // Walks the linked list from its head and compares addresses only. Two databases with equal
    // contents are therefore told apart, and pDB itself is not dereferenced.
    for (const LanguageDB* p = LanguageDB::GetActiveHead(); p; p = p->GetNextActive())
        if (p == pDB)
            return true;
    return false;
}

// The image is taken by value, so the caller's copy stays whole and can be patched again at
// another place. The caller must keep at + 4 within the size. memcpy is used because the offset
// need not be a multiple of 4.
std::string PatchInt32(std::string bytes, size_t at, int32_t value)
{
    std::memcpy(&bytes[at], &value, 4);
    return bytes;
}
} // namespace

// Adds console capture to the dialog fixture, so that a test can check how often a message was
// reported as well as what a call returned.
class DlgFile : public DialogFixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up before the console exists, so lines logged during its setup
        // are not in mLines. Recording starts with the listener added below.
        DialogFixture::SetUp();
        mpConsole = CreateConsole();
        mpConsole->GetLineListeners().Add(new ConsoleRecorder(&mLines));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse order. mLines is a member and lives past both calls, so the
        // recorder's pointer stays valid while the console goes away.
        DestroyConsole();
        DialogFixture::TearDown();
    }
    // Counts lines that contain the text, not occurrences: the comparison adds 0 or 1 for a line,
    // even if the text is in it twice. The match is a plain substring, so a short text also counts
    // longer messages that include it.
    int CountLines(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : mLines)
            n += line.find(text) != std::string::npos;
        return n;
    }
    ConsoleBase* mpConsole = nullptr;
    std::vector<std::string> mLines;
};

// Compares the written and the read dialog in two ways: by the state checksum, and then by reading
// single fields. The field checks are needed because a checksum cannot show a loss in data that it
// does not cover, such as condition sets.
TEST_F(DlgFile, EveryKindRoundTripsWithAnEqualStateCrc)
{
    for (bool json : {false, true})
    {
        // Both dialogs are made anew for each form, so nothing left by the binary pass can make
        // the JSON pass succeed.
        Dlg written;
        dlgtest::BuildEveryKind(written);
        ASSERT_EQ(written.GetNodeCount(), 19);
        const std::string bytes = WriteDlgImage(written, json);
        ASSERT_FALSE(bytes.empty()) << json;
        Dlg read;
        ASSERT_EQ(ReadDlgImage(bytes, read, json), eMetaOp_Succeed) << json;
        EXPECT_EQ(read.GetNodeCount(), 19);
        EXPECT_EQ(read.GetFolderCount(), 1);
        EXPECT_EQ(StateCrc(read), StateCrc(written)) << json;

        // Nodes are found by name rather than by index, which also shows that the names survived
        // and can be looked up after the read. The casts below rely on the names that
        // BuildEveryKind gave to these kinds.
        auto* pExchange = static_cast<DlgNodeExchange*>(Named(read, "exchange"));
        ASSERT_NE(pExchange, nullptr);
        ASSERT_NE(pExchange->FindLine(1), nullptr);
        EXPECT_EQ(pExchange->FindLine(1)->mLangResProxy.mID, 42u);
        ASSERT_NE(pExchange->FindNote(1), nullptr);
        EXPECT_EQ(pExchange->FindNote(1)->GetEntry(0)->mText, "check timing");
        auto* pCond = static_cast<DlgNodeConditional*>(Named(read, "cond"));
        ASSERT_EQ(pCond->mCases.GetChildCount(), 1);
        ASSERT_TRUE(pCond->mCases.GetChild(0)->mVisCond.HasRule());
        EXPECT_EQ(pCond->mCases.GetChild(0)->mVisCond.GetRule()->mName, "case rule");
        auto* pSequence = static_cast<DlgNodeSequence*>(Named(read, "sequence"));
        EXPECT_EQ(static_cast<DlgNodeSequence::Element*>(pSequence->mElements.GetChild(0))->mRepeat, 4);
        EXPECT_EQ(static_cast<DlgNodeChore*>(Named(read, "chore"))->mPriority, 7);
        EXPECT_EQ(static_cast<DlgNodeText*>(Named(read, "text"))->mLangResProxy.mID, 7u);
        // Reading rebuilt the child index: a choice finds its node.
        auto* pChoices = static_cast<DlgNodeChoices*>(Named(read, "choices"));
        EXPECT_EQ(read.GetParentNodeID(pChoices->mChoices.GetChild(0)->GetID()), pChoices->GetID());
    }
}

// The criteria's stored layout names its enumeration types, and those are wrappers with their
// value names: a file whose layout record says so reads member by member, with no conversion.
TEST_F(DlgFile, CriteriaAreStoredWithTheirEnumerationTypes)
{
    // The rows are in stored order, because the loop compares row i with member i of the record. A
    // member that is moved, added or removed in the class needs the same change here. A null type
    // skips the type checks, but the name is still compared.
    const struct
    {
        const char* mpMember;
        const char* mpType; // null: not an enumeration
    } layout[] = {{"mTestType", "DlgNodeCriteria::EnumTestT"},
                  {"mFlagsThreshold", "DlgNodeCriteria::EnumThresholdT"},
                  {"mCriteriaThreshold", "DlgNodeCriteria::EnumThresholdT"},
                  {"mDefaultResult", "DlgNodeCriteria::EnumDefaultResultT"},
                  {"mClassFlags", nullptr},
                  {"mClassIDs", nullptr}};
    const SerializedVersionInfo* pRecord = SerializedVersionInfo::GetForDescription(GetMetaClassDescription<DlgNodeCriteria>());
    ASSERT_NE(pRecord, nullptr);
    // Must stop the test on a mismatch: the loop below indexes mMembers by the table's length, so
    // a shorter record would be read past its end.
    ASSERT_EQ(pRecord->mMembers.size(), std::size(layout));
    for (size_t i = 0; i < std::size(layout); ++i)
    {
        const SerializedVersionMemberInfo& member = pRecord->mMembers[i];
        EXPECT_EQ(member.mName, layout[i].mpMember);
        if (!layout[i].mpType)
            continue;
        // The record keeps a member's type as the checksum of the type's name, so the expected
        // name is hashed for the comparison. The same checksum then has to lead back to a
        // registered type that carries the wrapper flag.
        EXPECT_EQ(member.mTypeSymbolCrc, Symbol(layout[i].mpType).GetCRC()) << layout[i].mpMember;
        EXPECT_EQ(member.mSize, 4u) << layout[i].mpMember;
        MetaClassDescription* pType = MetaClassDescription::FindByCrc(member.mTypeSymbolCrc);
        ASSERT_NE(pType, nullptr) << layout[i].mpType;
        EXPECT_TRUE(pType->HasFlag(TypeFlag_EnumWrapper)) << layout[i].mpType;
    }

    DlgNodeCriteria criteria;
    MetaClassDescription* pResultType = GetMetaClassDescription<DlgNodeCriteria::EnumDefaultResultT>();
    // Converts in both directions by value name: text to value for mDefaultResult, then value to
    // text for mTestType. The second check also fixes the default, since nothing has assigned
    // mTestType on this new object and it must print as eRequired.
    EXPECT_EQ(Meta::FromString(&criteria.mDefaultResult, pResultType, String("eDefaultToNotPassUnlessTransparent")),
              eMetaOp_Succeed);
    EXPECT_EQ(criteria.mDefaultResult, DlgNodeCriteria::eDefaultToNotPassUnlessTransparent);
    String name;
    EXPECT_EQ(Meta::ToString(&criteria.mTestType, GetMetaClassDescription<DlgNodeCriteria::EnumTestT>(), name), eMetaOp_Succeed);
    EXPECT_EQ(name, "eRequired");

    Dlg written;
    dlgtest::BuildEveryKind(written);
    auto* pSequence = static_cast<DlgNodeSequence*>(Named(written, "sequence"));
    ASSERT_NE(pSequence, nullptr);
    DlgNodeCriteria& stored = pSequence->mElemUseCriteria;
    // eForbidden differs from the default eRequired checked above, so finding it after the read
    // shows that the member came from the bytes and not from the constructor.
    stored.mTestType = DlgNodeCriteria::eForbidden;
    stored.mFlagsThreshold = DlgNodeCriteria::eAll;
    stored.mCriteriaThreshold = DlgNodeCriteria::eAll;
    stored.mDefaultResult = DlgNodeCriteria::eDefaultToPass;
    stored.AddClassID(12);
    const std::string bytes = WriteDlgImage(written, false);
    ASSERT_FALSE(bytes.empty());
    // Each type is checked against its stored layout record, not the whole header at once.
    Ptr<DataStream> image = CreateMemoryStream(Symbol("criteria.dlog"), 0x10000, eMemoryPages_Heap);
    DataStreamOp op;
    // The operation's buffer pointer is not const, hence the cast. Here the operation is a write
    // into the stream, with bytes as its source, and bytes must stay alive until Write returns.
    op.mpBuffer = const_cast<char*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    ASSERT_TRUE(image->Write(op));
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(image, eMetaStreamMode_Read, nullptr));
    EXPECT_TRUE(reader.GetFlags() & eMetaStreamFlag_VersionsMatch);
    // Attach has just found that the versions match, and that flag would let the read pass over
    // the checks for each type, so it is cleared. Converted is cleared with it to give the check
    // after the read a known start: if the flag is set there, this read set it.
    reader.ClearFlags(eMetaStreamFlag_VersionsMatch | eMetaStreamFlag_Converted);
    Dlg read;
    ASSERT_EQ(MetaSerialize::SerializeObject(reader, &read, GetMetaClassDescription<Dlg>()), eMetaOp_Succeed);
    EXPECT_FALSE(reader.GetFlags() & eMetaStreamFlag_Converted);
    auto* pRead = static_cast<DlgNodeSequence*>(Named(read, "sequence"));
    ASSERT_NE(pRead, nullptr);
    const DlgNodeCriteria& back = pRead->mElemUseCriteria;
    EXPECT_EQ(back.mTestType, DlgNodeCriteria::eForbidden);
    EXPECT_EQ(back.mFlagsThreshold, DlgNodeCriteria::eAll);
    EXPECT_EQ(back.mCriteriaThreshold, DlgNodeCriteria::eAll);
    EXPECT_EQ(back.mDefaultResult, DlgNodeCriteria::eDefaultToPass);
    EXPECT_EQ(back.mClassIDs.count(12), 1u);
}

// An empty visibility rule (or the flag without a rule) is neither stored nor hashed; a rule that
// says something is stored behind the flag and read back.
TEST_F(DlgFile, AnEmptyVisibilityRuleIsNeitherStoredNorHashed)
{
    MetaClassDescription* pDesc = GetMetaClassDescription<DlgVisibilityConditions>();
    // Runs the checksum operation on one object with a new info each time, so a result does not
    // depend on earlier calls. The parameter is not const because the operation takes an untyped,
    // writable pointer.
    auto crc = [pDesc](DlgVisibilityConditions& conditions) {
        MetaStateCrcInfo info;
        EXPECT_EQ(Meta::PerformOperation(&conditions, pDesc, nullptr, eMetaOpStateCrc, &Meta::MetaOperation_StateCrc, &info),
                  eMetaOp_Succeed);
        return info.mCrc;
    };
    DlgVisibilityConditions plain;
    // The image of an object that never had a rule is the reference. An empty rule has to give
    // exactly these bytes, not merely an image that reads back the same.
    const std::string plainBytes = langtest::WriteImage(&plain, pDesc);
    ASSERT_FALSE(plainBytes.empty());
    DlgVisibilityConditions empty;
    Rule* pRule = empty.GetOrCreateRule();
    // The mask 6 covers the bits 2 and 4, so the expected 4 means that 4 is set and 2 is clear.
    // Other flag bits are left out of the check.
    EXPECT_EQ(pRule->mFlags.mFlags & 6u, 4u) << "a rule made on demand clears 2 and sets 4";
    // A name alone does not make a rule count as filled. The image and checksum below still equal
    // the plain ones; only the condition item added later changes them.
    pRule->mName = "named but empty";
    EXPECT_EQ(langtest::WriteImage(&empty, pDesc), plainBytes);
    EXPECT_EQ(crc(empty), crc(plain));
    EXPECT_TRUE(empty.HasRule()) << "the flag and the rule come back after the write";
    // The same pointer must come back, not an equal copy, because pRule is used again below to add
    // an item to the rule that the object holds.
    EXPECT_EQ(empty.GetRule(), pRule);

    // One condition item is enough for the rule to be stored and hashed. The name given while the
    // rule was still empty now reaches the file as well, which the read below confirms.
    pRule->mConditions.mItems[String("a")].mName = "Game Logic";
    const std::string ruleBytes = langtest::WriteImage(&empty, pDesc);
    EXPECT_NE(ruleBytes, plainBytes);
    EXPECT_NE(crc(empty), crc(plain));
    DlgVisibilityConditions read;
    ASSERT_TRUE(langtest::ReadImage(ruleBytes, &read, pDesc));
    ASSERT_TRUE(read.HasRule(true));
    EXPECT_EQ(read.GetRule()->mName, "named but empty");
    EXPECT_EQ(crc(read), crc(empty));
    // Reading a form without the flag drops a rule the object held.
    ASSERT_TRUE(langtest::ReadImage(plainBytes, &read, pDesc));
    EXPECT_FALSE(read.HasRule());
    EXPECT_EQ(read.GetRule(), nullptr);
}

// The target is filled with every kind first, so anything the read failed to clear would show in
// the counts. Looking up "start", a name the target had before, shows that name lookups forget the
// old nodes too.
TEST_F(DlgFile, AnEmptyDialogReadsEmptyAndAReadReplacesWhatWasThere)
{
    Dlg empty;
    const std::string bytes = WriteDlgImage(empty, false);
    Dlg target;
    dlgtest::BuildEveryKind(target);
    ASSERT_EQ(ReadDlgImage(bytes, target, false), eMetaOp_Succeed);
    EXPECT_EQ(target.GetNodeCount(), 0);
    EXPECT_EQ(target.GetFolderCount(), 0);
    EXPECT_EQ(target.FindNodeByName(Symbol("start")), nullptr);
}

TEST_F(DlgFile, AConditionSetReadReplacesItsConditions)
{
    DlgConditionSet written;
    written.AddCondition(new DlgConditionTime());
    written.AddCondition(new DlgConditionInput());
    const std::string bytes = langtest::WriteImage(&written, GetMetaClassDescription<DlgConditionSet>());
    ASSERT_FALSE(bytes.empty());
    DlgConditionSet target;
    // The target begins with a condition of a class that the written set lacks. If the read
    // appended instead of replacing, the count would be 3 and the rule condition would still be in
    // slot 0.
    target.AddCondition(new DlgConditionRule());
    ASSERT_TRUE(langtest::ReadImage(bytes, &target, GetMetaClassDescription<DlgConditionSet>()));
    ASSERT_EQ(target.GetConditionCount(), 2);
    EXPECT_NE(dynamic_cast<DlgConditionTime*>(target.GetCondition(0)), nullptr);
    EXPECT_NE(dynamic_cast<DlgConditionInput*>(target.GetCondition(1)), nullptr);
}

// A condition or a visibility rule whose own read fails (here a rule whose item count is more
// than the bytes left) fails the read that holds it, and a failed condition is not kept: reporting
// success would let the dialog's read go on from the middle of the broken object.
TEST_F(DlgFile, AFailedConditionOrRuleReadFailsItsHolder)
{
    // The key "zzzzzz" is a landmark: the test finds it in the written bytes and from there
    // reaches the item count stored in front of it. It must not occur earlier in either image,
    // because find takes the first match.
    auto* pRuleCondition = new DlgConditionRule();
    pRuleCondition->mRule.mConditions.mItems[String("zzzzzz")].mName = "Game Logic";
    DlgConditionSet set;
    // A sound condition goes in first, so that the broken read has something to keep. That is why
    // the counts expected below are 1 and not 0.
    set.AddCondition(new DlgConditionTime());
    set.AddCondition(pRuleCondition);
    DlgVisibilityConditions conditions;
    conditions.GetOrCreateRule()->mConditions.mItems[String("zzzzzz")].mName = "Game Logic";
    const struct
    {
        const char* mpWhat;
        void* mpWritten;
        MetaClassDescription* mpType;
    } rows[] = {
        {"condition set", &set, GetMetaClassDescription<DlgConditionSet>()},
        {"visibility rule", &conditions, GetMetaClassDescription<DlgVisibilityConditions>()},
    };
    for (const auto& row : rows)
    {
        const std::string bytes = langtest::WriteImage(row.mpWritten, row.mpType);
        const size_t key = bytes.find("zzzzzz");
        ASSERT_NE(key, std::string::npos) << row.mpWhat;
        ASSERT_GE(key, 8u);
        int32_t count = 0;
        // In front of the key's characters stand its 4-byte length and, before that, the 4-byte
        // item count, so the count begins 8 bytes before the key. The check for exactly 1 proves
        // that the right word was found before it is patched.
        std::memcpy(&count, &bytes[key - 8], 4);
        ASSERT_EQ(count, 1) << row.mpWhat << ": the item count before the key's length";
        const std::string broken = PatchInt32(bytes, key - 8, 0x40000000);
        if (row.mpType == GetMetaClassDescription<DlgConditionSet>())
        {
            DlgConditionSet read;
            EXPECT_FALSE(langtest::ReadImage(broken, &read, row.mpType)) << row.mpWhat;
            EXPECT_EQ(read.GetConditionCount(), 1) << "the conditions before the broken one stay";
            // A second condition of a class that is not registered ends the read the same way.
            const uint64_t rule = GetMetaClassDescription<DlgConditionRule>()->GetSymbol().GetCRC();
            const size_t at = bytes.rfind(std::string(reinterpret_cast<const char*>(&rule), 8));
            ASSERT_NE(at, std::string::npos);
            std::string unknown = bytes;
            const uint64_t replacement = 0x1234567812345678ull;
            std::memcpy(&unknown[at], &replacement, 8);
            DlgConditionSet other;
            EXPECT_FALSE(langtest::ReadImage(unknown, &other, row.mpType)) << "unknown class";
            EXPECT_EQ(other.GetConditionCount(), 1) << "unknown class";
        }
        else
        {
            // Only the result is checked for the visibility rule. What the object holds after a
            // failed read is left open here, unlike the condition set, which must keep its earlier
            // conditions.
            DlgVisibilityConditions read;
            EXPECT_FALSE(langtest::ReadImage(broken, &read, row.mpType)) << row.mpWhat;
        }
    }
}

TEST_F(DlgFile, AnUnknownNodeClassEndsTheReadKeepingEarlierNodes)
{
    Dlg written;
    DlgBuilder build(written);
    DlgFolderChild* pChain = build.AddChain(*build.AddFolder("f"), "c");
    // Append takes either a parent or a previous node. The first node of a chain names its parent
    // and has no previous node; a later one passes null as the parent and names the node it
    // follows.
    DlgNode* pFirst = build.Append(new DlgNodeExit(), pChain, nullptr, "first");
    build.Append(new DlgNodeMarker(), nullptr, pFirst, "second");
    build.Finish();
    std::string bytes = WriteDlgImage(written, false);
    // The second node's class Symbol is replaced by one that names no class, then by a class
    // that is described but is no node kind.
    const uint64_t marker = GetMetaClassDescription<DlgNodeMarker>()->GetSymbol().GetCRC();
    // The last match is patched because the same eight bytes may also occur earlier in the image,
    // outside the node's own record. The marker is the last node written, so its record is the one
    // to break.
    const size_t at = bytes.rfind(std::string(reinterpret_cast<const char*>(&marker), 8));
    ASSERT_NE(at, std::string::npos);
    for (uint64_t replacement : {uint64_t(0x1234567812345678ull), uint64_t(GetMetaClassDescription<DlgFolder>()->GetSymbol().GetCRC())})
    {
        std::string broken = bytes;
        std::memcpy(&broken[at], &replacement, 8);
        Dlg read;
        EXPECT_EQ(ReadDlgImage(broken, read, false), eMetaOp_Fail);
        // The first node must be usable and not just counted: looking up its stored id has to
        // return the very object at index 0.
        ASSERT_EQ(read.GetNodeCount(), 1);
        EXPECT_EQ(read.FindNode(pFirst->GetID()), read.GetNode(0));
    }
}

// A child record whose class is unknown, or described but no child kind, ends the child set's read
// with 0 and appends nothing for it; the chain read before it stays in the folder.
TEST_F(DlgFile, AnUnknownChildClassEndsTheChildSetsReadKeepingEarlierChildren)
{
    Dlg written;
    DlgBuilder build(written);
    DlgFolder* pFolder = build.AddFolder("f");
    DlgFolderChild* pFirst = build.AddChain(*pFolder, "first");
    // Both chains get a node, so the folder's two child records are complete and ordinary until
    // the second one's class is overwritten.
    build.Append(new DlgNodeExit(), pFirst, nullptr, "a");
    build.Append(new DlgNodeMarker(), build.AddChain(*pFolder, "second"), nullptr, "b");
    build.Finish();
    std::string bytes = WriteDlgImage(written, false);
    const uint64_t child = GetMetaClassDescription<DlgFolderChild>()->GetSymbol().GetCRC();
    const size_t at = bytes.rfind(std::string(reinterpret_cast<const char*>(&child), 8));
    ASSERT_NE(at, std::string::npos);
    // If the first and the last match were the same place, there would be only one record, and
    // patching it would break the first chain instead of the second. The checks for one surviving
    // child would then fail for the wrong reason.
    ASSERT_NE(bytes.find(std::string(reinterpret_cast<const char*>(&child), 8)), at) << "two child records";
    for (uint64_t replacement :
         {uint64_t(0x1234567812345678ull), uint64_t(GetMetaClassDescription<DlgNodeMarker>()->GetSymbol().GetCRC())})
    {
        std::string broken = bytes;
        std::memcpy(&broken[at], &replacement, 8);
        Dlg read;
        EXPECT_EQ(ReadDlgImage(broken, read, false), eMetaOp_Fail) << std::hex << replacement;
        // The folder that was being read is kept together with its first chain, although the
        // dialog's read as a whole reports failure.
        ASSERT_EQ(read.GetFolderCount(), 1) << std::hex << replacement;
        ASSERT_EQ(read.GetFolder(0)->GetChildCount(), 1) << std::hex << replacement;
        EXPECT_EQ(read.GetFolder(0)->GetChild(0)->GetID(), pFirst->GetID());
    }
}

TEST_F(DlgFile, CountsBeyondTheBytesFailWithoutAllocating)
{
    Dlg written;
    dlgtest::BuildEveryKind(written);
    const std::string bytes = WriteDlgImage(written, false);
    // Every 32-bit word that holds a small count is in turn made huge: no read may crash, hang
    // or succeed with more nodes than were written.
    int patched = 0;
    // Advances by one byte, not four, because fields in the image need not be aligned. Writing the
    // bound as at + 4 <= size also avoids the unsigned wrap that size - 4 would give for an image
    // shorter than four bytes.
    for (size_t at = 0; at + 4 <= bytes.size(); ++at)
    {
        int32_t value = 0;
        std::memcpy(&value, &bytes[at], 4);
        // 19 and 1 are the node and folder counts of this dialog, and 2 catches further small
        // counts. A match may equally be an ordinary value or straddle two fields, which does no
        // harm: the limits below hold for those reads too.
        if (value != 1 && value != 19 && value != 2)
            continue;
        ++patched;
        Dlg read;
        // The result is ignored on purpose. When the patched word is a plain value and not a
        // count, the read may rightly succeed, so only the number of nodes and folders is limited.
        ReadDlgImage(PatchInt32(bytes, at, 0x40000000), read, false);
        EXPECT_LE(read.GetNodeCount(), 19);
        EXPECT_LE(read.GetFolderCount(), 1);
    }
    // Guards the test itself: if the stored form changed so that hardly any word matched, the loop
    // would pass without having tried anything.
    EXPECT_GT(patched, 10);
}

TEST_F(DlgFile, LookupsReportDuplicatesOncePerProcess)
{
    Dlg dlg;
    dlg.mName = "dup.dlog";
    DlgBuilder build(dlg);
    DlgFolderChild* pChain = build.AddChain(*build.AddFolder("f"), "c");
    DlgNode* pA = build.Append(new DlgNodeExit(), pChain, nullptr, "twin");
    build.Append(new DlgNodeMarker(), nullptr, pA, "twin");
    // Two nodes are added without a name, so the empty name is a duplicate as well. GetNode(1) is
    // the second twin, which makes them follow it in the same chain.
    DlgNode* pEmpty1 = build.Append(new DlgNodeMarker(), nullptr, dlg.GetNode(1));
    build.Append(new DlgNodeMarker(), nullptr, pEmpty1);
    build.Finish();
    // With two nodes of one name the first in the dialog wins. The lookup is repeated to show that
    // the answer is stable and that the second call adds no console line.
    EXPECT_EQ(dlg.FindNodeByName(Symbol("twin")), pA);
    EXPECT_EQ(dlg.FindNodeByName(Symbol("twin")), pA);
    // A second dialog with the same repeated name adds no line either: the report is remembered
    // for the name and not for the dialog. Another test that expects this message would need a
    // name other than "twin".
    Dlg other;
    DlgBuilder otherBuild(other);
    DlgFolderChild* pOtherChain = otherBuild.AddChain(*otherBuild.AddFolder("f"), "c");
    DlgNode* pB = otherBuild.Append(new DlgNodeExit(), pOtherChain, nullptr, "twin");
    otherBuild.Append(new DlgNodeExit(), nullptr, pB, "twin");
    EXPECT_EQ(other.FindNodeByName(Symbol("twin")), pB);
    EXPECT_EQ(CountLines("several nodes named"), 1);
    dlg.FindNodeByName(Symbol());
    EXPECT_EQ(CountLines("several nodes named"), 1); // the empty name is never reported
}

TEST_F(DlgFile, ChainWalksEndOnBrokenAndLoopingChains)
{
    Dlg dlg;
    dlgtest::BuildEveryKind(dlg);
    DlgNode* pStart = Named(dlg, "start");
    DlgNode* pExit = Named(dlg, "exit");
    DlgNode* pSaid = Named(dlg, "said"); // below a choice
    EXPECT_EQ(dlg.FindChainFirstNode(pExit->GetID()), pStart);
    // This node lies in a chain below a choice. The backward walk does not stop at the first node
    // of that inner chain, but climbs through the choice to the node that owns it and goes on to
    // the start of the outer chain.
    EXPECT_EQ(dlg.FindChainFirstNode(pSaid->GetID()), pStart);
    DlgFolder* pFolder = dlg.GetFolder(0);
    // The id belongs to a chain and not to a node, so there is nothing to walk from. The count of
    // one error line further down also shows that this call did not log the message.
    EXPECT_EQ(dlg.FindChainFirstNode(pFolder->GetChild(0)->GetID()), nullptr);

    // A loop: the walk must end with the error line instead of running for ever.
    DlgNode* pMarker = Named(dlg, "marker");
    // The start node's flag is what ends the backward walk, so it has to go before the loop can
    // form. With mPrev then pointing at the marker, a later node, walking back from the exit
    // returns to nodes already passed.
    pStart->mFlags.mFlags &= ~uint32_t(DlgNode::eFlag_ChainFirst);
    pStart->mPrev = DlgNodeLink(pMarker->GetID(), 1);
    EXPECT_EQ(dlg.FindChainFirstNode(pExit->GetID()), nullptr);
    EXPECT_EQ(CountLines("node chain ended abruptly"), 1);

    // The visit walk passes each node once even on the loop.
    pMarker->mNext = DlgNodeLink(pStart->GetID(), 1);
    int visits = 0;
    // Counts calls and ignores the value, so a node visited twice would raise the total. The
    // recorder lives on the stack and is lent to VisitNodes for that one call.
    struct Counter : FunctionBase
    {
        explicit Counter(int* p) : mp(p) {}
        bool IsEqual(const FunctionBase* other) const override { return other == this; }
        void Call(void*, MetaClassDescription*) override { ++*mp; }
        int* mp;
    } counter(&visits);
    dlg.VisitNodes(pStart->GetID(), &counter);
    EXPECT_EQ(visits, 17); // the chain up to the marker and the text below the choice
    EXPECT_EQ(dlg.ClassifyDownstream(DlgObjID(Symbol(3))), 1);
}

// Builds two choices, with a and a2 below the first and b below the second, and a node after the
// choices node. The expected order shows depth before breadth: the chain below the first choice is
// finished before the second choice is entered.
TEST_F(DlgFile, VisitOrderIsChildrenFirstThenNext)
{
    Dlg dlg;
    DlgBuilder build(dlg);
    DlgFolderChild* pChain = build.AddChain(*build.AddFolder("f"), "c");
    auto* pChoices = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), pChain, nullptr, "choices"));
    DlgChoice* pOne = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices);
    DlgChoice* pTwo = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices);
    DlgNode* pA = build.Append(new DlgNodeText(), pOne, nullptr, "a");
    build.Append(new DlgNodeText(), nullptr, pA, "a2");
    build.Append(new DlgNodeText(), pTwo, nullptr, "b");
    build.Append(new DlgNodeExit(), nullptr, pChoices, "after");
    build.Finish();
    std::vector<uint64_t> order;
    struct Recorder : FunctionBase
    {
        explicit Recorder(std::vector<uint64_t>* p) : mp(p) {}
        bool IsEqual(const FunctionBase* other) const override { return other == this; }
        // A visit passes the node's id, not the node, so the value is cast to DlgObjID. Only the
        // checksum of the id is kept, which is enough to compare the order.
        void Call(void* value, MetaClassDescription*) override
        {
            mp->push_back(static_cast<DlgObjID*>(value)->mID.GetCRC());
        }
        std::vector<uint64_t>* mp;
    } recorder(&order);
    dlg.VisitNodes(pChoices->GetID(), &recorder);
    std::vector<uint64_t> expected;
    // The ids of the two DlgChoice objects are missing from the list on purpose: the walk goes
    // through them to reach their nodes but reports nodes only.
    for (const char* name : {"choices", "a", "a2", "b", "after"})
        expected.push_back(Named(dlg, name)->GetID().mID.GetCRC());
    EXPECT_EQ(order, expected);
    EXPECT_EQ(dlg.ClassifyDownstream(pChoices->GetID()), 2); // the exit node is visited last
}

// The outer chain is choices, after, wait, target, topjump, and the other jump sits below a choice
// of the first node. One jump therefore has a parent node and the other has none, which the parent
// cases depend on.
TEST_F(DlgFile, JumpTargets)
{
    Dlg dlg;
    DlgBuilder build(dlg);
    DlgFolderChild* pChain = build.AddChain(*build.AddFolder("f"), "c");
    auto* pChoices = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), pChain, nullptr, "choices"));
    DlgNode* pAfter = build.Append(new DlgNodeMarker(), nullptr, pChoices, "after");
    DlgNode* pWait = build.Append(new DlgNodeWait(), nullptr, pAfter, "wait");
    DlgNode* pTarget = build.Append(new DlgNodeExit(), nullptr, pWait, "target");
    DlgChoice* pChoice = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices);
    auto* pJump = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), pChoice, nullptr, "jump"));
    auto* pTopJump = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), nullptr, pTarget, "topjump"));
    build.Finish();

    DlgObjID out;
    // An empty expected id means that there is no target. For the wait case the search starts at
    // the parent: choices leads to after, after to wait, and the node behind the wait is target.
    // Classes 0 and 4 stand for values outside the known kinds and give no target.
    const struct
    {
        DlgNodeJump* mpJump;
        int32_t mClass;
        const char* mpName;
        DlgObjID mExpected;
    } cases[] = {
        {pJump, DlgNodeJump::eToName, "", DlgObjID()},
        {pJump, DlgNodeJump::eToName, "target", pTarget->GetID()},
        {pJump, DlgNodeJump::eToName, "nowhere", DlgObjID()},
        {pJump, DlgNodeJump::eToParent, "", pChoices->GetID()},
        {pTopJump, DlgNodeJump::eToParent, "", DlgObjID()},
        {pJump, DlgNodeJump::eToNodeAfterParentWaitNode, "", pTarget->GetID()},
        {pJump, 0, "", DlgObjID()},
        {pJump, 4, "", DlgObjID()},
    };
    for (const auto& c : cases)
    {
        c.mpJump->mJumpTargetClass = c.mClass;
        // An empty name in the table becomes a default Symbol, the state of a jump whose target
        // name was never set.
        c.mpJump->mJumpToName = c.mpName[0] ? Symbol(c.mpName) : Symbol();
        EXPECT_EQ(c.mpJump->GetJumpTargetIn(out, dlg), c.mExpected) << c.mClass << " " << c.mpName;
    }
    // A wait node at the end of its chain leads nowhere.
    pJump->mJumpTargetClass = DlgNodeJump::eToNodeAfterParentWaitNode;
    // The edits from here on add up and are not undone: the wait node's cut link stays cut while
    // the following cases change other links. A new case put between them has to allow for that.
    pWait->mNext = DlgNodeLink();
    EXPECT_EQ(pJump->GetJumpTargetIn(out, dlg), DlgObjID());
    // No wait after the parent: the walk reaches the end.
    pAfter->mNext = DlgNodeLink();
    EXPECT_EQ(pJump->GetJumpTargetIn(out, dlg), DlgObjID());
    // Links that lead in a circle (a damaged file) end both walks with no target.
    pAfter->mNext = DlgNodeLink(pChoices->GetID(), 1);
    EXPECT_EQ(pJump->GetJumpTargetIn(out, dlg), DlgObjID()) << "mNext comes back to the parent before a wait";
    EXPECT_EQ(CountLines("node chain loops when looking for a wait node"), 1);
    // The top jump's mPrev already leads to target, so this link closes a ring of two nodes for
    // the backward walk that looks for a parent.
    pTarget->mPrev = DlgNodeLink(pTopJump->GetID(), 1);
    pTopJump->mJumpTargetClass = DlgNodeJump::eToParent;
    EXPECT_EQ(pTopJump->GetJumpTargetIn(out, dlg), DlgObjID()) << "mPrev comes back to the jump";
    EXPECT_EQ(CountLines("node chain loops when traversing backwards"), 1);
}

// Follows one dialog through several languages. The database's name is built from the dialog's
// name and the language, so each change of language must move the handle to another name and, if
// that file exists, to other text for record 5.
TEST_F(DlgFile, ExternalLanguageDatabaseFollowsTheGameLanguage)
{
    LanguageDB french;
    langtest::AddRecord(french, 5, "bonjour");
    WriteObject("bar_scene_french.landb", french);
    LanguageDB german;
    langtest::AddRecord(german, 5, "hallo");
    WriteObject("bar_scene_german.landb", german);
    // The language has to be set before the dialog is read, because the read itself chooses the
    // database handle.
    Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("French"));

    Dlg written;
    written.mName = "Bar_Scene.DLOG";
    written.mFlags.mFlags |= Dlg::eFlag_ExternalLanguageDB;
    // The name is put in lower case, loses its extension and gets the language and the new
    // extension: Bar_Scene.DLOG with French gives bar_scene_french.landb.
    EXPECT_EQ(written.GetLanguageDBName(String("French")), "bar_scene_french.landb");
    const std::string bytes = WriteDlgImage(written, false);
    {
        Dlg read;
        ASSERT_EQ(ReadDlgImage(bytes, read, false), eMetaOp_Succeed);
        EXPECT_EQ(read.GetExternalLanguageDBHandle().GetObjectName(), Symbol("bar_scene_french.landb"));
        ASSERT_NE(read.GetLanguageDB(), &read.mLangDB);
        EXPECT_EQ(read.GetLanguageDB()->FindRecord(5)->mLocalData.GetSize(), 1);
        // The preference key reaches every such dialog through the binding of the engine's life.
        BindDialogPrefs();
        BindDialogPrefs(); // bound once
        Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("German"));
        // The new key value is delivered through deferred callbacks, so they have to be run before
        // the dialog can be expected to have moved to the German database.
        PropertySet::RunDeferredCallbacks();
        EXPECT_EQ(read.GetExternalLanguageDBHandle().GetObjectName(), Symbol("bar_scene_german.landb"));
        EXPECT_EQ(read.GetLanguageDB()->FindRecord(5)->mLocalData[0].mText, "hallo");

        // A language without a database leaves the handle on the wanted name and the dialog
        // answers its embedded database, which stays off the global list; the missing name is
        // reported once.
        Dlg::OnGameLanguageChanged(String("Klingon"));
        EXPECT_EQ(read.GetExternalLanguageDBHandle().GetObjectName(), Symbol("bar_scene_klingon.landb"));
        EXPECT_EQ(read.GetLanguageDB(), &read.mLangDB);
        EXPECT_FALSE(Listed(&read.mLangDB));
        Dlg::OnGameLanguageChanged(String("Klingon"));
        // The same missing language was set twice, yet each message appears once. The second count
        // also requires the failure line to show the readable name.
        EXPECT_EQ(CountLines("Missing language database bar_scene_klingon.landb"), 1);
        EXPECT_EQ(CountLines("Failed to load bar_scene_klingon.landb"), 1) << "named, not numbered";
        // This calls the handler directly and leaves the preference key alone, which still says
        // German. The next block relies on that when it expects the German name.
        Dlg::OnGameLanguageChanged(String("French"));
        EXPECT_EQ(read.GetLanguageDB()->FindRecord(5)->mLocalData[0].mText, "bonjour");
        EXPECT_FALSE(Listed(&read.mLangDB));
    }
    {
        // The game language (German) has no database for this dialog: the English one beside it
        // is not taken; the embedded database answers.
        LanguageDB english;
        langtest::AddRecord(english, 5, "hello");
        WriteObject("other_scene_english.landb", english);
        Dlg other;
        other.mName = "Other_Scene.dlog";
        other.mFlags.mFlags |= Dlg::eFlag_ExternalLanguageDB;
        langtest::AddRecord(other.mLangDB, 5, "embedded");
        Dlg read;
        ASSERT_EQ(ReadDlgImage(WriteDlgImage(other, false), read, false), eMetaOp_Succeed);
        EXPECT_EQ(read.GetExternalLanguageDBHandle().GetObjectName(), Symbol("other_scene_german.landb"));
        ASSERT_EQ(read.GetLanguageDB(), &read.mLangDB);
        EXPECT_EQ(read.GetLanguageDB()->FindRecord(5)->mLocalData[0].mText, "embedded");
        EXPECT_FALSE(Listed(&read.mLangDB));
        // Shows that the English database was not even tried: its handle is not loaded, although
        // the file was written and could be found.
        EXPECT_FALSE(Handle<LanguageDB>(Symbol("other_scene_english.landb")).IsLoaded());
    }
    Dlg plain;
    EXPECT_EQ(plain.GetLanguageDB(), &plain.mLangDB);
    EXPECT_EQ(Dlg::GetPreloadPackageName(String("A.dlog")), "A.dlog.preloadpackagertd");
    // The version that takes a Symbol has to agree with hashing the full string, so that a package
    // can be found from a dialog's symbol as well as from its text name.
    EXPECT_EQ(Dlg::GetPreloadPackageSymbol(Symbol("A.dlog")), Symbol("A.dlog.preloadpackagertd"));
}

TEST_F(DlgFile, WithNoExternalDatabaseAtAllTheEmbeddedOneStaysOffTheGlobalList)
{
    // No lonely_scene_french.landb.
    Prefs().SetKeyValue(EngineKeys::kGameLanguage, String("French"));
    // The external flag is set although no such file exists. The read must still succeed, and
    // record 5 is put in the embedded database so that the dialog has text of its own.
    Dlg written;
    written.mName = "Lonely_Scene.dlog";
    written.mFlags.mFlags |= Dlg::eFlag_ExternalLanguageDB;
    langtest::AddRecord(written.mLangDB, 5, "embedded");
    Dlg read;
    ASSERT_EQ(ReadDlgImage(WriteDlgImage(written, false), read, false), eMetaOp_Succeed);
    EXPECT_EQ(read.GetExternalLanguageDBHandle().GetObjectName(), Symbol("lonely_scene_french.landb"));
    ASSERT_EQ(read.GetLanguageDB(), &read.mLangDB);
    EXPECT_FALSE(Listed(&read.mLangDB));
    EXPECT_EQ(CountLines("Missing language database lonely_scene_french.landb"), 1);
    EXPECT_EQ(CountLines("Failed to load lonely_scene_french.landb"), 1) << "named, not numbered";
}

TEST_F(DlgFile, AnUnsetGameLanguageNamesTheDatabaseWithAnEmptyLanguage)
{
    LanguageDB english;
    langtest::AddRecord(english, 5, "hello");
    WriteObject("quiet_scene_english.landb", english);
    // The rest of the test only makes sense with no language set, so a value left over from
    // elsewhere stops it here. The English file is written as bait and must not be picked up as a
    // default.
    ASSERT_TRUE(GetGameLanguage().empty());

    Dlg written;
    written.mName = "Quiet_Scene.dlog";
    written.mFlags.mFlags |= Dlg::eFlag_ExternalLanguageDB;
    langtest::AddRecord(written.mLangDB, 5, "embedded");
    Dlg read;
    ASSERT_EQ(ReadDlgImage(WriteDlgImage(written, false), read, false), eMetaOp_Succeed);
    EXPECT_EQ(read.GetExternalLanguageDBHandle().GetObjectName(), Symbol("quiet_scene_.landb"));
    ASSERT_EQ(read.GetLanguageDB(), &read.mLangDB);
    EXPECT_EQ(read.GetLanguageDB()->FindRecord(5)->mLocalData[0].mText, "embedded");
    // Asking again with the unset language keeps the handle and reports the name no second time.
    read.UpdateLanguageDBHandle(String());
    EXPECT_EQ(read.GetExternalLanguageDBHandle().GetObjectName(), Symbol("quiet_scene_.landb"));
    EXPECT_EQ(CountLines("Missing language database quiet_scene_.landb"), 1);
    // No console line may mention the English database, so it was neither reported as missing nor
    // as failed.
    EXPECT_EQ(CountLines("quiet_scene_english.landb"), 0);
}

// What a dialog's handle record is told when the dialog is put behind it.
TEST_F(DlgFile, RegisteringADialogBehindItsHandleMarksItInUse)
{
    // Both rows perform the same operation on a dialog and differ only in whether the handle's
    // record is passed as user data. Without the record the operation must fail and leave the
    // record's in-use flag clear.
    const struct
    {
        const char* mpName;
        bool mWithRecord;
        int32_t mResult;
        bool mInUse;
    } rows[] = {
        {"registered.dlog", true, eMetaOp_Succeed, true}, // the cache keeps a loaded dialog
        {"no-record.dlog", false, eMetaOp_Fail, false},   // nothing to register with
    };
    for (const auto& row : rows)
    {
        Dlg dlg;
        ResourceAddressRegistry::NameSymbol(row.mpName);
        Handle<Dlg> h{Symbol(row.mpName)};
        HandleObjectInfo* pInfo = h.GetHandleObjectInfo();
        ASSERT_NE(pInfo, nullptr);
        EXPECT_EQ(Meta::PerformOperation(&dlg, GetMetaClassDescription<Dlg>(), nullptr, eMetaOpRegisterEmbedded,
                                         Meta::GetDefaultOperation(eMetaOpRegisterEmbedded), row.mWithRecord ? pInfo : nullptr),
                  row.mResult)
            << row.mpName;
        EXPECT_EQ((pInfo->GetFlags() & HandleObjectInfo::eFlag_CountedAsInUse) != 0, row.mInUse) << row.mpName;
    }
}

// The conditions of a wait node or a choice are stored, not hashed: changing one leaves the
// dialog's state checksum as it was; a change elsewhere in the same node is seen.
TEST_F(DlgFile, ConditionSetsAddNothingToTheStateCrc)
{
    Dlg dlg;
    DlgBuilder build(dlg);
    DlgFolderChild* pChain = build.AddChain(*build.AddFolder("Main"), "Chain");
    DlgNode* pStart = build.Append(new DlgNodeStart(), pChain, nullptr, "Start");
    auto* pWait = static_cast<DlgNodeWait*>(build.Append(new DlgNodeWait(), nullptr, pStart, "Hold"));
    // The raw pointer is kept after the condition is handed to the node, so that the table's
    // change functions can alter it later. It stays valid as long as the node keeps the condition.
    auto* pWaitTime = new DlgConditionTime();
    pWait->AddCondition(pWaitTime);
    auto* pChoices = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), nullptr, pWait, "Choose"));
    auto* pChoiceTime = new DlgConditionTime();
    build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices, "Ask")->AddCondition(pChoiceTime);
    build.Finish();

    const struct
    {
        const char* mpWhat;
        std::function<void()> mChange;
        bool mbSameCrc;
    } rows[] = {
        {"wait condition", [&] { pWaitTime->mSeconds += 5.0f; }, true},
        {"choice condition", [&] { pChoiceTime->mDurationClass = DlgConditionTime::eIndefinitely; }, true},
        {"wait name", [&] { pWait->SetName(Symbol("Pause")); }, false},
    };
    for (const auto& row : rows)
    {
        // The checksum is taken again for each row, so a row is judged by its own change only,
        // although the changes of earlier rows remain. The renaming row is the control: without
        // it, a checksum that ignored everything would pass.
        const uint32_t before = StateCrc(dlg);
        row.mChange();
        EXPECT_EQ(StateCrc(dlg) == before, row.mbSameCrc) << row.mpWhat;
    }
}

TEST_F(DlgFile, TheSystemSwitchIsReadOnce)
{
    // The settings file is optional: without it the first system, and no failure line.
    EXPECT_FALSE(IsDlgSystem());
    EXPECT_EQ(CountLines("Failed to load"), 0);
    EXPECT_EQ(CountLines("dialog_system_info.prop"), 0);
    // The file is written after the first question was answered. A version of 2 would turn the
    // switch on, so the unchanged answer below shows that the file is not looked at again.
    PropertySet info;
    info.SetKeyValue(Symbol("Dialog System Version"), int32_t(2));
    WriteObject("dialog_system_info.prop", info);
    EXPECT_FALSE(IsDlgSystem());
}

TEST_F(DlgFile, TheSystemSwitchReadsTheVersionKey)
{
    PropertySet info;
    info.SetKeyValue(Symbol("Dialog System Version"), int32_t(2));
    WriteObject("dialog_system_info.prop", info);
    // The switch remembers its first answer. Without this reset the file just written might go
    // unread, depending on whether something asked earlier in the process.
    ResetDlgSystemSwitchForTests();
    EXPECT_TRUE(IsDlgSystem());
}

TEST_F(DlgFile, ObjectPropertiesInheritGroupsAndHideEmptySets)
{
    DlgSystemSettings* pSettings = new DlgSystemSettings();
    // The expected parents below show what the categories select: 1000 applies to every object
    // tested, 1001 to nodes, 1002 to children, 1003 to folders, and 12 to text nodes only.
    const struct
    {
        int32_t mCat;
        const char* mpSet;
    } groups[] = {{1000, "all.prop"}, {1001, "nodes.prop"}, {1002, "children.prop"}, {1003, "folders.prop"}, {12, "text.prop"}};
    for (const auto& g : groups)
    {
        PropertySet set;
        set.SetKeyValue(Symbol(g.mpSet), int32_t(1));
        WriteObject(g.mpSet, set);
        DlgObjectPropsMap::GroupDefinition* pGroup = pSettings->mPropsMapUser.AddGroup();
        pGroup->mGroupCat = g.mCat;
        pGroup->mhProps = Handle<PropertySet>(Symbol(g.mpSet));
    }
    // Registers the settings under the name by which the refresh finds them. The test keeps its
    // raw pointer and edits this registered object further down, so the refreshes there see the
    // changes.
    HandleObjectInfoTable::Get()->AddObject(ResourceAddress(Symbol("dialog_system_settings.dss"), eResourceScheme_Locator),
                                            GetMetaClassDescription<DlgSystemSettings>(), pSettings);

    // Collects the parents of the user set as checksums of their names. A std::set makes the
    // comparison independent of the order of the parents, and an object with no user set gives an
    // empty result.
    auto parents = [](DlgObjectPropsOwner& owner) {
        std::set<uint64_t> names;
        if (PropertySet* pSet = owner.mDlgObjectProps.GetProps(eDlgObjectProps_User))
            for (const PropertySet::ParentInfo& parent : pSet->GetParentList())
                names.insert(parent.mhParent.GetObjectName().GetCRC());
        return names;
    };
    DlgFolder folder;
    folder.RefreshUserProps();
    EXPECT_EQ(parents(folder), (std::set<uint64_t>{Symbol("all.prop").GetCRC(), Symbol("folders.prop").GetCRC()}));
    DlgNodeText text;
    text.RefreshUserProps();
    EXPECT_EQ(parents(text), (std::set<uint64_t>{Symbol("all.prop").GetCRC(), Symbol("nodes.prop").GetCRC(),
                                                Symbol("text.prop").GetCRC()}));
    DlgConditionalCase child;
    child.RefreshUserProps();
    EXPECT_EQ(parents(child), (std::set<uint64_t>{Symbol("all.prop").GetCRC(), Symbol("children.prop").GetCRC()}));

    // The user set holds only inherited keys: not written, the bit stays in memory.
    Dlg dlg;
    DlgBuilder build(dlg);
    DlgFolderChild* pChain = build.AddChain(*build.AddFolder("f"), "c");
    DlgNode* pNode = build.Append(new DlgNodeText(), pChain, nullptr, "t");
    build.Finish();
    ASSERT_TRUE(pNode->mDlgObjectProps.HasProps(eDlgObjectProps_User));
    PropertySet* pProduction = pNode->mDlgObjectProps.GetOrCreateProps(eDlgObjectProps_Production);
    pProduction->SetKeyValue(Symbol("Output Index"), int32_t(3));
    const std::string bytes = WriteDlgImage(dlg, false);
    EXPECT_TRUE(pNode->mDlgObjectProps.HasProps(eDlgObjectProps_User));
    Dlg read;
    ASSERT_EQ(ReadDlgImage(bytes, read, false), eMetaOp_Succeed);
    DlgNode* pRead = read.FindNodeByName(Symbol("t"));
    ASSERT_NE(pRead, nullptr);
    // Read back: the production set came from the file; the user set only from the refresh.
    EXPECT_EQ(pRead->mDlgObjectProps.mFlags.mFlags & 2u, 2u);
    PropertySet* pUser = pRead->mDlgObjectProps.GetProps(eDlgObjectProps_User);
    ASSERT_NE(pUser, nullptr);
    EXPECT_EQ(pUser->GetKeyCount(false), 0);
    // The three parents are the ones a text node gets: the sets for all objects, for nodes and for
    // text nodes. None of their keys count as the node's own.
    EXPECT_EQ(pUser->GetParentCount(), 3);

    // Settings that lost their node groups: a refresh drops those parents and keeps the set and
    // its own keys; with no group left it drops them all.
    PropertySet* pTextUser = text.mDlgObjectProps.GetProps(eDlgObjectProps_User);
    ASSERT_NE(pTextUser, nullptr);
    pTextUser->SetKeyValue(Symbol("own"), int32_t(7));
    // Builds a copy of the settings without category 1001. New settings come with a default group,
    // so the map is cleared first; otherwise that group would stay among the copied ones.
    DlgSystemSettings kept;
    kept.mPropsMapUser.ClearGroups();
    for (int32_t i = 0; i < pSettings->mPropsMapUser.GetGroupCount(); ++i)
        if (pSettings->mPropsMapUser.GetGroup(i)->mGroupCat != 1001)
            *kept.mPropsMapUser.AddGroup() = *pSettings->mPropsMapUser.GetGroup(i);
    pSettings->mPropsMapUser = kept.mPropsMapUser;
    text.RefreshUserProps();
    EXPECT_EQ(parents(text), (std::set<uint64_t>{Symbol("all.prop").GetCRC(), Symbol("text.prop").GetCRC()}));
    pSettings->mPropsMapUser.ClearGroups();
    text.RefreshUserProps();
    // The refresh has to edit the existing set in place. A replacement would lose the key "own"
    // and leave pTextUser pointing at the old set.
    EXPECT_EQ(text.mDlgObjectProps.GetProps(eDlgObjectProps_User), pTextUser);
    EXPECT_EQ(pTextUser->GetParentCount(), 0);
    int32_t own = 0;
    EXPECT_TRUE(pTextUser->GetKeyValue(Symbol("own"), own, false));
    EXPECT_EQ(own, 7);
}

TEST_F(DlgFile, SettingsAreWrittenInNameOrderAndDuplicatesKeepTheFirst)
{
    DlgSystemSettings settings;
    settings.mPropsMapUser.ClearGroups();
    // The name alpha.prop is used twice, at index 1 and index 3. Only the second gets category
    // 1002 below, so the category that survives tells which of the two was kept.
    for (const char* name : {"zeta.prop", "alpha.prop", "mid.prop", "alpha.prop"})
    {
        DlgObjectPropsMap::GroupDefinition* pGroup = settings.mPropsMapUser.AddGroup();
        pGroup->mhProps = Handle<PropertySet>(Symbol(name));
    }
    settings.mPropsMapUser.GetGroup(3)->mGroupCat = 1002;
    const std::string bytes = langtest::WriteImage(&settings, GetMetaClassDescription<DlgSystemSettings>());
    ASSERT_FALSE(bytes.empty());
    // Writing changes the object that is written: its four groups are already sorted and reduced
    // to three before anything is read back.
    ASSERT_EQ(settings.mPropsMapUser.GetGroupCount(), 3);
    // The order is that of the name checksums and not alphabetical, so do not expect alpha before
    // mid before zeta at these indexes.
    for (int32_t i = 0; i + 1 < 3; ++i)
        EXPECT_LT(settings.mPropsMapUser.GetGroup(i)->mhProps.GetObjectName().GetCRC(),
                  settings.mPropsMapUser.GetGroup(i + 1)->mhProps.GetObjectName().GetCRC());
    DlgSystemSettings read;
    ASSERT_TRUE(langtest::ReadImage(bytes, &read, GetMetaClassDescription<DlgSystemSettings>()));
    ASSERT_EQ(read.mPropsMapUser.GetGroupCount(), 3);
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(read.mPropsMapUser.GetGroup(i)->mhProps.GetObjectName(),
                  settings.mPropsMapUser.GetGroup(i)->mhProps.GetObjectName());
        EXPECT_EQ(read.mPropsMapUser.GetGroup(i)->mGroupCat, 1000); // the first alpha kept
    }
    EXPECT_EQ(read.mPropsMapProduction.GetGroupCount(), 0);
}

// A group stored without an id (-1) is given the next id of its map's generator, which a read
// restarts at 1; a stored id is kept, even one the generator issues again later.
TEST_F(DlgFile, ASettingsGroupStoredWithoutAnIdGetsTheNextIdOnRead)
{
    DlgSystemSettings settings;
    settings.mPropsMapUser.ClearGroups();
    DlgObjectPropsMap::GroupDefinition* pNoID = settings.mPropsMapProduction.AddGroup();
    pNoID->mhProps = Handle<PropertySet>(Symbol("noid.prop"));
    // AddGroup hands out an id of its own, so the missing one has to be set by hand. The other
    // group gets 2, the number the generator reaches next once the read has given 1 to this group.
    pNoID->miUniqueID = -1;
    DlgObjectPropsMap::GroupDefinition* pKept = settings.mPropsMapProduction.AddGroup();
    pKept->mhProps = Handle<PropertySet>(Symbol("kept.prop"));
    pKept->miUniqueID = 2;
    const std::string bytes = langtest::WriteImage(&settings, GetMetaClassDescription<DlgSystemSettings>());
    ASSERT_FALSE(bytes.empty());
    DlgSystemSettings read;
    ASSERT_TRUE(langtest::ReadImage(bytes, &read, GetMetaClassDescription<DlgSystemSettings>()));
    EXPECT_EQ(read.mPropsMapUser.GetGroupCount(), 0) << "the stored maps replace the default group";
    ASSERT_EQ(read.mPropsMapProduction.GetGroupCount(), 2);
    // Writing sorts the groups by checksum, so their indexes after the read are not those of the
    // AddGroup calls. The ids are therefore looked up by name.
    std::map<uint64_t, int32_t> ids;
    for (int32_t i = 0; i < 2; ++i)
        ids[read.mPropsMapProduction.GetGroup(i)->mhProps.GetObjectName().GetCRC()] =
            read.mPropsMapProduction.GetGroup(i)->miUniqueID;
    EXPECT_EQ(ids[Symbol("noid.prop").GetCRC()], 1);
    EXPECT_EQ(ids[Symbol("kept.prop").GetCRC()], 2);
    EXPECT_EQ(read.mPropsMapProduction.AddGroup()->miUniqueID, 2) << "the stored id is issued again";
    EXPECT_EQ(read.SelectMap(2), &read.mPropsMapProduction);
    EXPECT_EQ(read.SelectMap(4), nullptr);
}

TEST_F(DlgFile, ExchangeDropsEmptyCollectionsWhenWritten)
{
    Dlg dlg;
    DlgBuilder build(dlg);
    DlgFolderChild* pChain = build.AddChain(*build.AddFolder("f"), "c");
    auto* pExchange = static_cast<DlgNodeExchange*>(build.Append(new DlgNodeExchange(), pChain, nullptr, "x"));
    build.Finish();
    // The call returns null, as there is no such line, but it leaves an empty collection behind.
    // Together with the empty notes below, this gives the write two collections to drop.
    EXPECT_EQ(pExchange->GetLine(1), nullptr); // makes an empty line collection
    pExchange->GetOrCreateNotes();
    // The entry refers to note 2 in a collection that has no notes. It must go when the collection
    // does, or it would point at nothing after the read.
    pExchange->mEntries.Add({2, DlgNodeExchange::Entry::eNote});
    const std::string bytes = WriteDlgImage(dlg, false);
    // These checks look at the dialog that was written, not at one read back: the write removes
    // the collections from the live object. Pointers taken to them before the write must not be
    // used afterwards.
    EXPECT_EQ(pExchange->GetLines(), nullptr);
    EXPECT_EQ(pExchange->GetNotes(), nullptr);
    EXPECT_EQ(pExchange->mFlags.mFlags & 3u, 0u);
    EXPECT_EQ(pExchange->mEntries.GetSize(), 0);
    Dlg read;
    ASSERT_EQ(ReadDlgImage(bytes, read, false), eMetaOp_Succeed);
    EXPECT_EQ(static_cast<DlgNodeExchange*>(read.GetNode(0))->GetLines(), nullptr);
}

// A note collection reads back with every note under its stored id, each note with its name, id,
// next entry id and entries in order; a note id stored twice keeps the note read last (a note is
// stored under its id as it is read), and the one it replaces is deleted.
TEST_F(DlgFile, NotesReadBackUnderTheirStoredIds)
{
    struct Row
    {
        const char* mWhat;
        std::vector<int32_t> mStoredIDs; // the id each written note carries, in writing order
        // Shorter than mStoredIDs when an id repeats. For the ids 2, 3, 3 the notes 1 and 2 share
        // the id 3, the later one wins, and two notes remain: note 0 under 2 and note 2 under 3.
        std::vector<std::pair<int32_t, std::string>> mRead; // id and name of each note read, by id
    };
    const Row rows[] = {
        {"no notes", {}, {}},
        {"two notes", {1, 2}, {{1, "note 0"}, {2, "note 1"}}},
        {"an id stored twice", {1, 1}, {{1, "note 1"}}},
        {"an id stored twice among others", {2, 3, 3}, {{2, "note 0"}, {3, "note 2"}}},
    };
    for (const Row& row : rows)
    {
        NoteCollection written;
        for (size_t i = 0; i < row.mStoredIDs.size(); ++i)
        {
            Note* pNote = nullptr;
            written.AddNote(&pNote);
            pNote->mName = ("note " + std::to_string(i)).c_str();
            // Overwrites the id that AddNote gave, which is how the table gets the same id stored
            // twice. The collection's own next id is not touched, and it must read back as it was
            // written.
            pNote->miUniqueID = row.mStoredIDs[i];
            Note::Entry* pEntry = pNote->AddEntry();
            pEntry->mText = "first";
            pEntry->mCategory = "Bug";
            pNote->AddEntry()->mText = "second";
        }
        const std::string bytes = langtest::WriteImage(&written, GetMetaClassDescription<NoteCollection>());
        ASSERT_FALSE(bytes.empty()) << row.mWhat;
        NoteCollection read;
        ASSERT_TRUE(langtest::ReadImage(bytes, &read, GetMetaClassDescription<NoteCollection>())) << row.mWhat;
        EXPECT_EQ(read.miNextUniqueID, written.miNextUniqueID) << row.mWhat;
        ASSERT_EQ(read.GetNoteCount(), int32_t(row.mRead.size())) << row.mWhat;
        for (const auto& [id, name] : row.mRead)
        {
            const Note* pNote = read.GetNote(id);
            ASSERT_NE(pNote, nullptr) << row.mWhat << " " << id;
            EXPECT_EQ(std::string(pNote->mName.c_str()), name) << row.mWhat << " " << id;
            EXPECT_EQ(pNote->miUniqueID, id) << row.mWhat;
            // Entry ids count from 1 within a note. Two entries took 1 and 2, so the next one is 3
            // in every row, whatever id the note itself has.
            EXPECT_EQ(pNote->miNextUniqueID, 3) << row.mWhat;
            ASSERT_EQ(pNote->GetEntryCount(), 2) << row.mWhat;
            EXPECT_EQ(pNote->GetEntry(0)->miUniqueID, 1) << row.mWhat;
            EXPECT_EQ(pNote->GetEntry(0)->mText, "first") << row.mWhat;
            EXPECT_EQ(pNote->GetEntry(0)->mCategory, "Bug") << row.mWhat;
            EXPECT_EQ(pNote->GetEntry(1)->miUniqueID, 2) << row.mWhat;
            EXPECT_EQ(pNote->GetEntry(1)->mText, "second") << row.mWhat;
        }
    }
}

// The fuzz target's seeds: a dialog of every kind (whole and cut short) and the settings. The
// first byte picks the reader. Written on demand (generated ids differ per run); read back by
// the test below.
TEST_F(DlgFile, DISABLED_WriteFuzzSeeds)
{
    // The DISABLED_ prefix keeps GoogleTest from running this unless disabled tests are asked for.
    // A normal run therefore does not overwrite the stored seeds.
    Dlg written;
    dlgtest::BuildEveryKind(written);
    const std::string dialog = WriteDlgImage(written, false);
    ASSERT_FALSE(dialog.empty());
    // The reader byte is built with a count and a character because the literal "\0" would convert
    // to an empty string and the byte would be lost. Zero selects the dialog reader and one the
    // settings reader.
    langtest::WriteCorpus("Dialog", "every-kind", std::string(1, '\0') + dialog);
    // Keeps three fifths of the image. Multiplying before dividing keeps the integer result close
    // to the exact share.
    langtest::WriteCorpus("Dialog", "every-kind-truncated", std::string(1, '\0') + dialog.substr(0, dialog.size() * 3 / 5));

    DlgSystemSettings settings;
    DlgObjectPropsMap::GroupDefinition* pGroup = settings.mPropsMapUser.AddGroup();
    pGroup->mGroupCat = 1002;
    pGroup->mhProps = Handle<PropertySet>(Symbol("children.prop"));
    settings.mPropsMapProduction.AddGroup()->mhProps = Handle<PropertySet>(Symbol("production.prop"));
    const std::string dss = langtest::WriteImage(&settings, GetMetaClassDescription<DlgSystemSettings>());
    ASSERT_FALSE(dss.empty());
    langtest::WriteCorpus("Dialog", "settings", std::string(1, '\1') + dss);
}

TEST_F(DlgFile, FuzzSeedsStillRead)
{
    auto seed = [](const char* name) {
        std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/Dialog/" + name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Removes the reader byte. An empty result, as from a missing file, is returned unchanged,
        // since substr(1) on an empty string would throw; the caller's read then fails and reports
        // the problem.
        return bytes.empty() ? bytes : bytes.substr(1);
    };
    Dlg whole;
    ASSERT_EQ(ReadDlgImage(seed("every-kind"), whole, false), eMetaOp_Succeed);
    EXPECT_EQ(whole.GetNodeCount(), 19);
    Dlg cut;
    // Only success is excluded here. Which failure a cut image gives depends on where the cut
    // falls, so no particular result is expected.
    EXPECT_NE(ReadDlgImage(seed("every-kind-truncated"), cut, false), eMetaOp_Succeed);
    // The run target's seeds are whole dialogs as they are stored (no reader byte).
    auto runSeed = [](const char* name) {
        std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/DialogRun/" + name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    for (const char* name : {"every-kind", "sample-dialog"})
    {
        Dlg run;
        EXPECT_EQ(ReadDlgImage(runSeed(name), run, false), eMetaOp_Succeed) << name;
    }
    DlgSystemSettings settings;
    ASSERT_TRUE(langtest::ReadImage(seed("settings"), &settings, GetMetaClassDescription<DlgSystemSettings>()));
    EXPECT_EQ(settings.mPropsMapUser.GetGroupCount(), 1);
    EXPECT_EQ(settings.mPropsMapProduction.GetGroupCount(), 1);
}

TEST_F(DlgFile, AJumpIntoADialogThatCannotLoadStaysInTheCallersDialog)
{
    // Made with new because the object is handed to the handle table below. The table's handle
    // then stands for the dialog that the jump is made from.
    auto* pDlg = new Dlg();
    DlgBuilder build(*pDlg);
    DlgFolderChild* pChain = build.AddChain(*build.AddFolder("f"), "c");
    DlgNode* pTarget = build.Append(new DlgNodeExit(), pChain, nullptr, "target");
    auto* pJump = static_cast<DlgNodeJump*>(build.Append(new DlgNodeJump(), nullptr, pTarget, "jump"));
    build.Finish();
    pJump->mJumpToName = Symbol("target");
    // No file of this name is written by the test, so the handle cannot be loaded. The jump names
    // a node that exists in the calling dialog, which gives the fallback something to find.
    pJump->mhJumpToDlg = Handle<Dlg>(Symbol("missing.dlog"));
    Handle<Dlg> caller = HandleObjectInfoTable::Get()->AddObject(
        ResourceAddress(Symbol("caller.dlog"), eResourceScheme_Locator), GetMetaClassDescription<Dlg>(), pDlg);
    ASSERT_EQ(caller.GetObject(), pDlg);
    DlgObjID out;
    Handle<Dlg> used;
    // The target's id alone would not say which dialog it belongs to, so the call also reports the
    // dialog it used. That must be the caller's, because a node id is looked up in one particular
    // dialog.
    EXPECT_EQ(pJump->GetJumpTarget(out, caller, &used), pTarget->GetID());
    EXPECT_EQ(used.GetObject(), pDlg);
}
