// The resource types that travel with animation data (locomotion databases, agent maps, voice
// data) and their handle types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <speex/speex.h>

#include "AnimationTestUtil.h"
#include "animation/AgentMap.h"
#include "animation/LocomotionDB.h"
#include "animation/VoiceData.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "streams/Blowfish.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"

// Checks that locomotion databases, agent maps and voice records survive being written to a byte
// image and read back, and that handles to them resolve from text and from other handles. The
// small templates at the top do the write, the read and the comparison through the type's meta
// description, so the tests exercise the registered member tables rather than hand-written code.
// The voice tests encode a tone with Speex, build a header-plus-packets image from it, and compare
// the record's decoding with a plain library decode. Some images are also passed on as fuzz seeds.
void WriteFuzzSeed(const char* target, const char* name, const Bytes& bytes);

namespace
{
// The object is taken by non-const reference because the same SerializeObject call serves both
// directions; the stream's mode decides whether members are read or written.
template <class T>
Bytes AnimationResourcesWriteObject(T& object)
{
    return WriteImage([&](MetaStream& s) { MetaSerialize::SerializeObject(s, &object, GetMetaClassDescription<T>()); });
}

// Gives false both when the stream cannot attach to the image and when serialization does not
// succeed, so a caller's ASSERT_TRUE covers both. Members are read into the object as passed,
// which lets a test preset a member and see it overwritten.
template <class T>
bool AnimationResourcesReadObject(const Bytes& image, T& object)
{
    MetaStream stream;
    if (!stream.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return false;
    return MetaSerialize::SerializeObject(stream, &object, GetMetaClassDescription<T>()) == eMetaOp_Succeed;
}

// The answer comes back in info.mbEqual, not in the operation's return value, which is dropped
// here. Both arguments are non-const because the operation works on untyped mutable pointers.
template <class T>
bool Equal(T& a, T& b)
{
    MetaEqualsInfo info;
    info.mpOther = &b;
    Meta::PerformOperation(&a, GetMetaClassDescription<T>(), eMetaOpEquals, &info);
    return info.mbEqual;
}

using AnimationResourcesTest = AnimationFixture;

// Builds two records that differ in which members are set: "walk" fills the numbers and a real
// category, "turn" mostly keeps its defaults. The round-trip test relies on there being exactly
// two.
LocomotionDB MakeDatabase()
{
    LocomotionDB db;
    LocomotionDB::AnimationInfo& walk = db.maAnimInfoList[String("walk")];
    // Each of the eight bytes is different, so a swapped byte order or a lost 32-bit half would
    // show up after the round trip.
    walk.mu64TimeStamp = 0x0102030405060708ull;
    walk.mzName = "walk";
    walk.meCategory = LocomotionDB::Category_Move;
    walk.mfDuration = 1.25f;
    walk.mfStartSpeed = 0.5f;
    walk.mfEndSpeed = 0.75f;
    walk.mfTurnAngle = 0.0f;
    walk.mfMoveDistance = 2.0f;
    walk.mbMove = true;
    LocomotionDB::AnimationInfo& turn = db.maAnimInfoList[String("turn")];
    turn.mzName = "turn";
    turn.meCategory = LocomotionDB::Category_None;
    turn.mbTurnLeft = true;
    return db;
}

TEST_F(AnimationResourcesTest, LocomotionDatabasesRoundTripAndCompareMemberByMember)
{
    LocomotionDB db = MakeDatabase();
    const Bytes image = AnimationResourcesWriteObject(db);
    WriteFuzzSeed("LocomotionDB", "two-records", image);
    LocomotionDB back;
    ASSERT_TRUE(AnimationResourcesReadObject(image, back));
    ASSERT_EQ(back.maAnimInfoList.size(), 2u);
    EXPECT_TRUE(Equal(db, back));
    // The size and equality checks come first because the index operator adds a record for an
    // absent key; a lookup made earlier could hide a missing one.
    EXPECT_EQ(back.maAnimInfoList[String("walk")].mu64TimeStamp, 0x0102030405060708ull);
    EXPECT_EQ(back.maAnimInfoList[String("turn")].meCategory, -1);
    // The category arrays come back empty even though "walk" carries Category_Move: reading the
    // records does not fill them.
    for (const auto& arrays : back.maCategoryAnims)
        EXPECT_EQ(arrays.GetSize(), 0);
    // MakeDatabase does not set mbTurn on this record, so flipping this one flag in one record
    // must be enough to make the databases unequal.
    back.maAnimInfoList[String("turn")].mbTurn = true;
    EXPECT_FALSE(Equal(db, back));
    LocomotionDB copy(db);
    EXPECT_TRUE(Equal(db, copy));

    LocomotionDB empty;
    LocomotionDB emptyBack = MakeDatabase();
    emptyBack.maAnimInfoList.clear();
    ASSERT_TRUE(AnimationResourcesReadObject(AnimationResourcesWriteObject(empty), emptyBack));
    EXPECT_TRUE(emptyBack.maAnimInfoList.empty());
    EXPECT_STREQ(GetMetaClassDescription<LocomotionDB>()->mpExt, "ldb");
}

TEST_F(AnimationResourcesTest, TheCategoryMemberNamesItsValues)
{
    MetaClassDescription* pInfo = GetMetaClassDescription<LocomotionDB::AnimationInfo>();
    MetaMemberDescription* pMember = pInfo->mpFirstMember;
    // The members form a linked list ending in null. Stopping at null makes an absent member fail
    // at the assertion below instead of being dereferenced.
    while (pMember && std::strcmp(pMember->mpName, "meCategory") != 0)
        pMember = pMember->mpNextMember;
    ASSERT_NE(pMember, nullptr);
    EXPECT_TRUE(pMember->mFlags & MemberFlag_EnumInt);
    std::vector<std::string> names;
    // Collects the names in list order, which is not value order: Category_Number is second in the
    // list but has the value 9, while Category_None is first with -1.
    for (MetaEnumDescription* e = pMember->mpEnumDescriptions; e; e = e->mpNext)
        names.push_back(e->mpEnumName);
    ASSERT_EQ(names.size(), 11u);
    EXPECT_EQ(names[0], "Category_None");
    EXPECT_EQ(names[1], "Category_Number");
    EXPECT_EQ(names[10], "Category_Idle");
    const auto valueOf = [&](const char* name) {
        for (MetaEnumDescription* e = pMember->mpEnumDescriptions; e; e = e->mpNext)
            if (std::strcmp(e->mpEnumName, name) == 0)
                return e->mEnumIntValue;
        // Returned when no name matches. It equals none of the expected values, so a missing name
        // fails the comparison rather than passing as -1.
        return 12345;
    };
    EXPECT_EQ(valueOf("Category_None"), -1);
    EXPECT_EQ(valueOf("Category_Number"), 9);
    EXPECT_EQ(valueOf("Category_StopAndTurn"), 7);
}

TEST_F(AnimationResourcesTest, AgentMapsRoundTripWithOrderedSets)
{
    AgentMap map;
    AgentMap::AgentMapEntry& entry = map.maAgents[String("Marisol")];
    entry.mzName = "Marisol";
    entry.mzActor = "MariActor";
    entry.mazModels.insert(String("sk54_mari"));
    entry.mazModels.insert(String("obj_hat"));
    entry.mazGuides.insert(String("guide_a"));
    // This agent has a name but no actor, models or guides, so the image also covers empty strings
    // and empty sets.
    map.maAgents[String("Nobody")].mzName = "Nobody";
    const Bytes image = AnimationResourcesWriteObject(map);
    WriteFuzzSeed("AgentMap", "two-agents", image);
    AgentMap back;
    ASSERT_TRUE(AnimationResourcesReadObject(image, back));
    EXPECT_TRUE(Equal(map, back));
    // "obj_hat" was inserted after "sk54_mari" but sorts before it, so finding it first shows that
    // the set read back is ordered by content, not by insertion.
    EXPECT_EQ(*back.maAgents[String("Marisol")].mazModels.begin(), String("obj_hat"));
    EXPECT_TRUE(back.maAgents[String("Nobody")].mazGuides.empty());
    back.maAgents[String("Nobody")].mzActor = "someone";
    EXPECT_FALSE(Equal(map, back));
    EXPECT_STREQ(GetMetaClassDescription<AgentMap>()->mpExt, "amap");
}

// The four questions scripts ask of the agent map; names and models compare without ASCII case,
// keys byte for byte.
TEST_F(AnimationResourcesTest, AgentMapAnswersByEntryNameInKeyOrder)
{
    AgentMap map;
    // Key and entry name are separate arguments because the queries match on the name while the
    // map is ordered by key. "Tobin" and "tobin" sit under a_key and c_key to make a duplicate
    // name when case is ignored.
    const auto add = [&map](const char* key, const char* name, const char* actor, std::vector<const char*> models) {
        AgentMap::AgentMapEntry& entry = map.maAgents[String(key)];
        entry.mzName = name;
        entry.mzActor = actor;
        for (const char* model : models)
            entry.mazModels.insert(String(model));
    };
    add("a_key", "Tobin", "TobinActor", {"sk_tobin", "obj_cap"});
    add("b_key", "Mari", "MariActor", {"sk_mari", "obj_cap"});
    add("c_key", "tobin", "SecondTobin", {"sk_other"});
    add("d_key", "Dace", "DaceActor", {});

    // "TOBIN" matches both a_key and c_key, and the lower key wins, giving "TobinActor" and not
    // "SecondTobin". An unknown or empty name gives an empty string.
    const struct
    {
        const char* mpName;
        const char* mpActor;
    } actors[] = {{"TOBIN", "TobinActor"}, {"mari", "MariActor"}, {"Dace", "DaceActor"}, {"Nobody", ""}, {"", ""}};
    for (const auto& row : actors)
        EXPECT_EQ(std::string(map.AgentToActor(String(row.mpName)).c_str()), row.mpActor) << row.mpName;

    // An empty previous model asks for the first one, and a given one asks for its successor, so a
    // caller loops until it gets an empty string. For "tobin" this runs obj_cap, sk_tobin, end,
    // without moving on to c_key's sk_other. "obj_a" is not one of Mari's models, so it ends the
    // walk even though obj_cap sorts after it.
    const struct
    {
        const char* mpName;
        const char* mpPrevious;
        const char* mpModel;
    } models[] = {{"tobin", "", "obj_cap"},    {"tobin", "obj_cap", "sk_tobin"}, {"tobin", "sk_tobin", ""},
                  {"Dace", "", ""},         {"Nobody", "", ""},           {"Mari", "obj_a", ""},
                  {"tobin", "OBJ_CAP", "sk_tobin"}};
    for (const auto& row : models)
        EXPECT_EQ(std::string(map.AgentToModels(String(row.mpName), String(row.mpPrevious)).c_str()), row.mpModel)
            << row.mpName << " after " << row.mpPrevious;

    // The same stepping over agents, in key order: obj_cap gives "Tobin", then "Mari", then the
    // end. The answer keeps the spelling stored in the entry, and a previous agent that matches no
    // entry ends the walk.
    const struct
    {
        const char* mpModel;
        const char* mpPrevious;
        const char* mpAgent;
    } agents[] = {{"obj_cap", "", "Tobin"},    {"obj_cap", "TOBIN", "Mari"}, {"obj_cap", "Mari", ""},
                  {"sk_other", "", "tobin"},   {"Obj_Cap", "", "Tobin"},     {"obj_cap", "Stranger", ""}};
    for (const auto& row : agents)
        EXPECT_EQ(std::string(map.ModelToAgents(String(row.mpModel), String(row.mpPrevious)).c_str()), row.mpAgent)
            << row.mpModel << " after " << row.mpPrevious;

    // GetAgents adds to the set it is given and does not clear it: the one key already there plus
    // the map's four make five.
    Set<String> keys;
    keys.insert(String("kept"));
    map.GetAgents(keys);
    EXPECT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys.count(String("c_key")), 1u);
    EXPECT_EQ(keys.count(String("tobin")), 0u) << "keys, not entry names";

    // Outside an engine life there are no preferences to name a map.
    EXPECT_EQ(GetAgentMap().GetHandleObjectInfo(), nullptr);
}

TEST_F(AnimationResourcesTest, HandleTextsGetTheResourceExtension)
{
    // The results are dropped; the calls are made so that both handle types are described before
    // any text is resolved. No row below asks for Handle<AgentMap>.
    GetMetaClassDescription<Handle<LocomotionDB>>();
    GetMetaClassDescription<Handle<AgentMap>>();
    struct Row
    {
        MetaClassDescription* mpHandleType;
        const char* mpText;
        int32_t mResult;
        const char* mpTextAfter;
        MetaClassDescription* mpResourceType; // null: the empty handle
    } const rows[] = {
        {GetMetaClassDescription<Handle<LocomotionDB>>(), "walkers", 1, "walkers.ldb", GetMetaClassDescription<LocomotionDB>()},
        {GetMetaClassDescription<Handle<LocomotionDB>>(), "walkers.", 1, "walkers.ldb", GetMetaClassDescription<LocomotionDB>()},
        {GetMetaClassDescription<Handle<VoiceData>>(), "line", 0, "line", nullptr},
        {GetMetaClassDescription<Handle<LocomotionDB>>(), " (empty)", 1, " (empty)", nullptr},
        {GetMetaClassDescription<Handle<VoiceData>>(), " (empty)", 1, " (empty)", nullptr},
        {GetMetaClassDescription<Handle<LocomotionDB>>(), "cast.amap", 1, "cast.amap", GetMetaClassDescription<AgentMap>()},
    };
    // The text is both input and output. A missing extension is added ("walkers" becomes
    // "walkers.ldb"), a trailing dot is not doubled, and an extension already present decides the
    // type: "cast.amap" resolves to an agent map even through a locomotion handle. The voice
    // handle refuses the bare "line" with 0 and leaves it unchanged.
    for (const Row& row : rows)
    {
        HandleBase handle;
        String text(row.mpText);
        EXPECT_EQ(Meta::PerformOperation(&handle, row.mpHandleType, eMetaOpFromString, &text), row.mResult) << row.mpText;
        EXPECT_EQ(text, row.mpTextAfter) << row.mpText;
        HandleObjectInfo* pInfo = handle.GetHandleObjectInfo();
        // An empty handle may have no record at all or a record with an empty name; both are
        // accepted, and the checks that need a record are skipped.
        if (!row.mpResourceType)
        {
            EXPECT_TRUE(!pInfo || pInfo->GetObjectName().IsEmpty()) << row.mpText;
            continue;
        }
        ASSERT_NE(pInfo, nullptr) << row.mpText;
        EXPECT_EQ(pInfo->GetObjectName(), Symbol(row.mpTextAfter)) << row.mpText;
        EXPECT_EQ(pInfo->GetType(), row.mpResourceType) << row.mpText;
    }
}

TEST_F(AnimationResourcesTest, HandlesConvertFromTextOtherHandlesAndOtherTypes)
{
    MetaClassDescription* pLocomotion = GetMetaClassDescription<Handle<LocomotionDB>>();
    // Made before the rows run, so the name is already held as an agent map when the second row
    // tries to use it as a locomotion database.
    Handle<AgentMap> cast(Symbol("cast.amap"));
    const String bare("walkers");
    const int32_t number = 7;
    struct Row
    {
        const char* mpName;
        const void* mpFrom;
        MetaClassDescription* mpFromType;
        int32_t mResult;
        Symbol mName; // the empty symbol: no name
        MetaClassDescription* mpType;
    } const rows[] = {
        // A bare name is a locator address of that name, typed as the target's resource.
        {"bare text", &bare, GetMetaClassDescription<String>(), 1, Symbol("walkers"), GetMetaClassDescription<LocomotionDB>()},
        // One name is one record of one type: a name the table holds as an agent map gives the
        // empty record as a locomotion database.
        {"another handle type", &cast, GetMetaClassDescription<Handle<AgentMap>>(), 1, Symbol(), nullptr},
        // No handle and no text: the default conversion, which has no rule for a number.
        {"a number", &number, GetMetaClassDescription<int32_t>(), 0, Symbol("kept.ldb"), GetMetaClassDescription<LocomotionDB>()},
    };
    for (const Row& row : rows)
    {
        // Each row starts from a named handle, so the outcomes can be told apart: a refused
        // conversion leaves "kept.ldb" in place, while a successful one replaces it, even with the
        // empty name.
        Handle<LocomotionDB> target(Symbol("kept.ldb"));
        EXPECT_EQ(Meta::ConvertFrom(&target, pLocomotion, row.mpFrom, row.mpFromType), row.mResult) << row.mpName;
        EXPECT_EQ(target.GetObjectName(), row.mName) << row.mpName;
        if (row.mpType)
        {
            EXPECT_EQ(target.GetTypeDescription(), row.mpType) << row.mpName;
        }
    }

    // The object name as text is the name symbol's 64-bit value in decimal.
    Handle<LocomotionDB> five(Symbol(uint64_t(5)));
    String text;
    EXPECT_EQ(Meta::PerformOperation(&five, pLocomotion, nullptr, eMetaOpGetObjectName, nullptr, &text), 1);
    EXPECT_EQ(text, String("5"));
}

// ---- voice data ----

constexpr int32_t kFrame = 160;
// More than one cipher period, so packets 0 and 64 are enciphered and packet 65 follows as a plain
// one. At 160 samples each this makes 10560 samples, or 1.32 seconds at 8000 Hz.
constexpr int32_t kPackets = 66;

// One byte vector per encoded frame, kept in plain form. The packets stay separate because their
// sizes are needed to work out the positions in the header.
struct EncodedVoice
{
    std::vector<std::vector<uint8_t>> mPackets;
};

// Mode 0 is Speex narrowband, whose frame is 160 samples. One encoder runs through the whole tone
// and carries its state from frame to frame, so the packets decode correctly only in order.
EncodedVoice EncodeTone()
{
    EncodedVoice voice;
    void* pEncoder = speex_encoder_init(speex_lib_get_mode(0));
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<spx_int16_t> pcm(kFrame);
    for (int32_t p = 0; p < kPackets; ++p)
    {
        // The phase counts samples from the start of the tone, not of the frame: packet 1 begins
        // at sample 160, so the sine continues without a jump.
        for (int32_t i = 0; i < kFrame; ++i)
            pcm[size_t(i)] = spx_int16_t(8000.0 * std::sin(double(p * kFrame + i) * 0.07));
        // Clears only the bit buffer, so each packet holds a single frame. The encoder's own state
        // is kept.
        speex_bits_reset(&bits);
        speex_encode_int(pEncoder, pcm.data(), &bits);
        char buffer[512];
        const int bytes = speex_bits_write(&bits, buffer, sizeof(buffer));
        voice.mPackets.emplace_back(buffer, buffer + bytes);
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(pEncoder);
    return voice;
}

// What the library gives for the plain packets, decoded as the record decodes them.
std::vector<int16_t> ReferencePcm(const EncodedVoice& voice, int32_t rate)
{
    // Enhancement and sampling rate both affect the decoded samples, so they must match what the
    // record uses or the exact comparison in the loading test would fail.
    void* pDecoder = speex_decoder_init(speex_lib_get_mode(0));
    int enhance = 1;
    speex_decoder_ctl(pDecoder, SPEEX_SET_ENH, &enhance);
    speex_decoder_ctl(pDecoder, SPEEX_SET_SAMPLING_RATE, &rate);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<int16_t> pcm(voice.mPackets.size() * kFrame);
    for (size_t p = 0; p < voice.mPackets.size(); ++p)
    {
        std::vector<uint8_t> packet = voice.mPackets[p];
        speex_bits_read_from(&bits, reinterpret_cast<char*>(packet.data()), int(packet.size()));
        speex_decode_int(pDecoder, &bits, pcm.data() + p * kFrame);
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(pDecoder);
    return pcm;
}

// The header and, after it in the same stream, the packets, every 64th enciphered.
Bytes WriteVoiceFile(const EncodedVoice& voice, VoiceData& header)
{
    Bytes packets;
    // Starts from an empty list so that a header used twice does not keep the positions of its
    // earlier packets.
    header.mPacketPositions = DArray<int>();
    for (size_t p = 0; p < voice.mPackets.size(); ++p)
    {
        // Taken before the packet is appended, so it is the packet's start, counted from the first
        // packet byte and not from the start of the file. With packets of 38 bytes the list would
        // run 0, 38, 76.
        header.mPacketPositions.Add(int(packets.size()));
        // A copy, because the cipher works in place and the caller's plain packets are still
        // needed for the reference decode.
        std::vector<uint8_t> packet = voice.mPackets[p];
        // Blowfish works on blocks of 8 bytes, so only whole blocks are enciphered and the rest
        // stays plain: of 38 bytes, the first 32 change and the last 6 do not. Packets of 8 bytes
        // or fewer are left plain altogether.
        if (p % VoiceData::kCipherPeriod == 0 && packet.size() > 8)
            Blowfish::GetShared()->Encrypt(packet.data(), uint32_t(packet.size() - packet.size() % 8));
        packets.insert(packets.end(), packet.begin(), packet.end());
    }
    // Must be set before the header is written below. The packet bytes follow raw, with no count
    // of their own, so the header is what carries their total size.
    header.mAllPacketsSize = int32_t(packets.size());
    return WriteImage([&](MetaStream& s) {
        MetaSerialize::SerializeObject(s, &header, GetMetaClassDescription<VoiceData>());
        s.WriteData(packets.data(), uint32_t(packets.size()));
    });
}

// Adds what loading through a handle needs: an object cache and a temporary folder mounted under
// the root location. The fixture owns the cache through a plain pointer and must delete it itself.
class VoiceDataTest : public AnimationFixture
{
protected:
    void SetUp() override
    {
        AnimationFixture::SetUp();
        mpCache = new ObjectCache();
        char pattern[] = "/tmp/voicetestXXXXXX";
        // mkdtemp replaces the X characters in place, which is why the pattern is a writable array
        // and not a string literal.
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        mFolder = std::string(made) + "/";
        CreateRootLocation();
        mLocation = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<VoiceTest>/"),
                                                               String(mFolder.c_str()), 0);
        ASSERT_TRUE(mLocation);
        // Hanging the folder under the root location is what lets a handle find a file in it by
        // bare name.
        GetRootLocation()->AddChild(Symbol("voice test"), 100, Ptr<ResourceLogicalLocation>(mLocation.Get()));
    }
    void TearDown() override
    {
        // The cache goes first, while the locations its objects were loaded from still exist. Then
        // the fixture's own reference, the logical locations and the root are let go, and only
        // after that is the folder removed from disk.
        delete mpCache;
        mpCache = nullptr;
        mLocation = nullptr;
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        const std::string command = "rm -rf '" + mFolder + "'";
        (void)std::system(command.c_str());
        AnimationFixture::TearDown();
    }
    // The assertions in here return from this helper only, not from the calling test. The stream
    // reference is dropped on return, before a test opens the file through a handle.
    void WriteFile(const char* name, const Bytes& bytes)
    {
        ResourceAddressRegistry::NameSymbol(name);
        Ptr<DataStream> out = mLocation->CreateStream(String(name), eResourceStream_Write);
        ASSERT_TRUE(out);
        DataStreamOp op;
        op.mpBuffer = const_cast<uint8_t*>(bytes.data());
        op.mSize = uint32_t(bytes.size());
        ASSERT_TRUE(out->Write(op));
    }

    ObjectCache* mpCache = nullptr;
    std::string mFolder;
    Ptr<ResourceConcreteLocation> mLocation;
};

TEST_F(VoiceDataTest, AFileLoadsThroughItsHandleAndDecodesToTheLibrarysPcm)
{
    const EncodedVoice voice = EncodeTone();
    VoiceData header;
    header.mbEncrypted = true;
    header.mLength = float(kPackets * kFrame) / 8000.0f;
    header.mSampleRate = 8000;
    header.mMode = 0;
    const Bytes image = WriteVoiceFile(voice, header);
    WriteFuzzSeed("VoiceData", "tone", image);
    WriteFile("tone_line.voicedata", image);

    Handle<VoiceData> handle(Symbol("tone_line.voicedata"));
    // GetObject is what loads the file; constructing the handle only names it.
    VoiceData* pVoice = static_cast<VoiceData*>(handle.GetObject());
    ASSERT_NE(pVoice, nullptr);
    EXPECT_EQ(pVoice->GetPacketCount(), kPackets);
    EXPECT_TRUE(pVoice->mpPacketStream);

    const std::vector<int16_t> expected = ReferencePcm(voice, 8000);
    // The buffer is 100 samples longer than the tone and filled with a nonzero pattern, so the
    // zeros expected in the tail must have been written by Decode. The size passed to Decode is in
    // bytes, two per sample.
    std::vector<int16_t> pcm(expected.size() + 100, int16_t(0x5555));
    pVoice->Decode(pcm.data(), int32_t(pcm.size() * 2));
    EXPECT_EQ(pVoice->mPacketSamples, kFrame);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(pcm[i], expected[i]) << "sample " << i;
    for (size_t i = expected.size(); i < pcm.size(); ++i)
        ASSERT_EQ(pcm[i], 0) << "tail " << i;
}

TEST_F(VoiceDataTest, HostileHeadersDecodeToSilenceWithinTheOutput)
{
    const EncodedVoice voice = EncodeTone();
    VoiceData header;
    header.mSampleRate = 8000;
    const Bytes image = WriteVoiceFile(voice, header);
    VoiceData good;
    ASSERT_TRUE(AnimationResourcesReadObject(image, good));
    ASSERT_TRUE(good.mpPacketStream);

    // A packet position far outside the stream, and a backwards one, decode to silence.
    VoiceData outside(good);
    // Frame 3 covers samples 480 to 639, the range checked after the decode.
    outside.mPacketPositions[3] = 0x7FFFFF00;
    // A packet ends where the next one starts, so this gives packet 4 a length of minus 4.
    outside.mPacketPositions[5] = outside.mPacketPositions[4] - 4;
    std::vector<int16_t> pcm(size_t(kPackets) * kFrame, int16_t(0x1234));
    outside.Decode(pcm.data(), int32_t(pcm.size() * 2));
    for (int32_t i = 0; i < kFrame; ++i)
        ASSERT_EQ(pcm[size_t(3 * kFrame + i)], 0);

    // A packet of no bytes (two equal positions) decodes to silence too: the library's decoder
    // would return at once and leave the frame holding whatever the output held before.
    VoiceData empty(good);
    // Packet 6 runs from position 6 to position 7, so making them equal empties packet 6, not 7.
    // Its frame is samples 960 to 1119.
    empty.mPacketPositions[7] = empty.mPacketPositions[6];
    std::fill(pcm.begin(), pcm.end(), int16_t(0x1234));
    empty.Decode(pcm.data(), int32_t(pcm.size() * 2));
    for (int32_t i = 0; i < kFrame; ++i)
        ASSERT_EQ(pcm[size_t(6 * kFrame + i)], 0) << "sample " << i;

    // A mode the library does not know opens no decoder: the output is zeroed.
    VoiceData badMode(good);
    // Speex numbers its modes 0 to 2, so looking up 7 yields no mode to open a decoder with.
    badMode.mMode = 7;
    std::fill(pcm.begin(), pcm.end(), int16_t(0x1234));
    badMode.Decode(pcm.data(), int32_t(pcm.size() * 2));
    for (int16_t s : pcm)
        ASSERT_EQ(s, 0);

    // Nothing is written past the output's size, even mid-frame.
    std::vector<int16_t> guarded(kFrame + 50 + 8, int16_t(0x7777));
    // The size is 421 bytes: 210 whole samples and one odd byte, which ends inside the second
    // frame. The odd byte belongs to sample 210, so the guard check starts at 211.
    good.Decode(guarded.data(), int32_t((kFrame + 50) * 2 + 1));
    for (size_t i = kFrame + 51; i < guarded.size(); ++i)
        ASSERT_EQ(guarded[i], int16_t(0x7777)) << i;

    // A new record holds no packets: its whole output is zeroed.
    VoiceData fresh;
    // Far shorter than a frame and filled with a nonzero value, so the zeros must come from Decode
    // even though there is nothing to decode.
    std::vector<int16_t> silence(64, int16_t(9));
    fresh.Decode(silence.data(), int32_t(silence.size() * 2));
    for (int16_t s : silence)
        ASSERT_EQ(s, 0);
}

TEST_F(VoiceDataTest, WritingStoresTheHeaderOnlyAndCopiesShareTheStream)
{
    VoiceData fresh;
    const Bytes image = AnimationResourcesWriteObject(fresh);
    VoiceData back;
    // Preset to something other than the default so that the 0 seen afterwards must have come from
    // the image.
    back.mMode = 2;
    ASSERT_TRUE(AnimationResourcesReadObject(image, back));
    EXPECT_EQ(back.mMode, 0);
    EXPECT_EQ(back.GetPacketCount(), 0);

    const EncodedVoice voice = EncodeTone();
    VoiceData header;
    VoiceData loaded;
    ASSERT_TRUE(AnimationResourcesReadObject(WriteVoiceFile(voice, header), loaded));
    // The reader's MetaStream was local and is gone by now; the record keeps the packet stream
    // alive through its own reference.
    DataStream* pStream = loaded.mpPacketStream.Get();
    ASSERT_NE(pStream, nullptr);
    {
        VoiceData copy(loaded);
        EXPECT_EQ(copy.mpPacketStream.Get(), pStream);
        EXPECT_EQ(copy.GetPacketCount(), kPackets);
        // Copies share the stream but own their position lists. The copy is changed and then
        // destroyed at the end of this scope, and the loaded record must still have its first
        // packet at 0.
        copy.mPacketPositions[0] = 99;
    }
    EXPECT_EQ(loaded.mPacketPositions[0], 0);
}

} // namespace
