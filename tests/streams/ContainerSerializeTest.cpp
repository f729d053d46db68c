/*
 * Writes containers through the binary and JSON forms of the meta stream, reads them back, and
 * checks the bytes, the values and the handling of false counts. The binary tests look at the end
 * of the image, where the object's bytes lie, and make a corrupt image by overwriting that end
 * with the same number of bytes. The JSON tests corrupt the text by replacing the first count in
 * it. Reads go into containers that may already hold elements, because a read adds to what is
 * there. The last test runs these cases for list, map and set from one table through small
 * templates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "MetaStreamTestUtil.h"
#include "core/Checksum.h"
#include "meta/ClipResourceFilter.h"
#include "meta/DArray.h"
#include "meta/DCArray.h"
#include "meta/List.h"
#include "meta/Map.h"
#include "meta/SArray.h"
#include "meta/Set.h"
#include "streams/MetaSerialize.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
using metastreamtest::ReadObject;
using metastreamtest::WriteObject;

// An image shorter than n gives an empty result, so the comparison fails instead of reaching
// before the start.
Bytes Tail(const Bytes& image, size_t n)
{
    return image.size() >= n ? Bytes(image.end() - std::ptrdiff_t(n), image.end()) : Bytes();
}

// Takes ints so that numbers and character literals can stand in one list; each must fit in a
// byte.
Bytes Hex(std::initializer_list<int> bytes)
{
    Bytes out;
    for (int b : bytes)
        out.push_back(uint8_t(b));
    return out;
}

// The image with the last stored byte image replaced (same length): the object's bytes are
// the last of the main section.
Bytes WithTail(Bytes image, const Bytes& tail)
{
    // The tail must not be longer than the image. Because the total length stays the same, only
    // the object's own bytes change and whatever precedes them is kept.
    std::copy(tail.begin(), tail.end(), image.end() - std::ptrdiff_t(tail.size()));
    return image;
}
} // namespace

TEST(ContainerSerialize, BinaryLayouts)
{
    DCArray<int> ints;
    ints.Add(1);
    ints.Add(2);
    // A 32-bit count, low byte first, and then the elements: 4 + 2 * 4 = 12 bytes.
    EXPECT_EQ(Tail(WriteObject(ints), 12), Hex({2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));

    DCArray<bool> flags;
    flags.Add(true);
    flags.Add(false);
    // A bool is stored as the character '1' or '0', 0x31 or 0x30, not as the byte 1 or 0.
    EXPECT_EQ(Tail(WriteObject(flags), 6), Hex({2, 0, 0, 0, 0x31, 0x30}));

    DCArray<int> none;
    // An empty array is still four bytes, its count of zero.
    EXPECT_EQ(Tail(WriteObject(none), 4), Hex({0, 0, 0, 0}));

    List<int> list;
    list.push_back(1);
    list.push_back(2);
    EXPECT_EQ(Tail(WriteObject(list), 12), Hex({2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));

    Map<String, int> map;
    // Inserted as b, a but stored as a, b: the map writes in key order. A string is a 32-bit
    // length and its characters without a terminator, so the whole is 4 + 2 * (4 + 1 + 4) = 22
    // bytes.
    map[String("b")] = 2;
    map[String("a")] = 1;
    EXPECT_EQ(Tail(WriteObject(map), 22),
              Hex({2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 1, 0, 0, 0, 'b', 2, 0, 0, 0}));

    Set<String> set;
    set.insert(String("b"));
    set.insert(String("a"));
    // Like the map but without values: 4 + 2 * (4 + 1) = 14 bytes, again in sorted order.
    EXPECT_EQ(Tail(WriteObject(set), 14), Hex({2, 0, 0, 0, 1, 0, 0, 0, 'a', 1, 0, 0, 0, 'b'}));

    // The length belongs to the type, so no count is stored and the elements begin at once: 3 * 4
    // = 12 bytes.
    SArray<int, 3> fixed;
    fixed[0] = 1;
    fixed[1] = 2;
    fixed[2] = 3;
    EXPECT_EQ(Tail(WriteObject(fixed), 12), Hex({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
    SArray<unsigned short, 4> shorts;
    for (int i = 0; i < 4; ++i)
        shorts[i] = uint16_t(i + 1);
    // Each element takes its own width of two bytes, with no padding to four.
    EXPECT_EQ(Tail(WriteObject(shorts), 8), Hex({1, 0, 2, 0, 3, 0, 4, 0}));

    DArray<int> plain;
    plain.Add(5);
    plain.Add(6);
    EXPECT_EQ(Tail(WriteObject(plain), 12), Hex({2, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}));
    DArray<bool> one;
    one.Add(true);
    EXPECT_EQ(Tail(WriteObject(one), 5), Hex({1, 0, 0, 0, 0x31}));
}

TEST(ContainerSerialize, ReadingAppendsBehindWhatIsThere)
{
    DCArray<int> source;
    source.Add(7);
    source.Add(8);
    Bytes image = WriteObject(source);

    DCArray<int> target;
    // Sets the capacity to a known 4 before the read, which the capacity check below depends on.
    target.Reserve(4);
    target.Add(1);
    EXPECT_EQ(ReadObject(image, target), eMetaOp_Succeed);
    EXPECT_EQ(target.GetSize(), 3);
    // The read adds the stored count to the capacity, 4 + 2 = 6, although three elements would
    // have fitted in four.
    EXPECT_EQ(target.GetCapacity(), 6);
    EXPECT_EQ(target[0], 1);
    EXPECT_EQ(target[2], 8);

    List<int> list;
    list.push_back(1);
    List<int> listSource;
    listSource.push_back(7);
    listSource.push_back(8);
    EXPECT_EQ(ReadObject(WriteObject(listSource), list), eMetaOp_Succeed);
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.front(), 1);

    Map<String, int> map, mapSource;
    // "keep" is absent from the stored map and must survive; "a" is in both, and its 100 must give
    // way to the stored 5. With "b" that makes three entries.
    map[String("keep")] = 1;
    map[String("a")] = 100;
    mapSource[String("a")] = 5;
    mapSource[String("b")] = 6;
    EXPECT_EQ(ReadObject(WriteObject(mapSource), map), eMetaOp_Succeed);
    EXPECT_EQ(map.size(), 3u);
    EXPECT_EQ(*map.Find(String("a")), 5);
    EXPECT_EQ(*map.Find(String("keep")), 1);

    DArray<int> plain, plainSource;
    plain.Add(1);
    plainSource.Add(7);
    plainSource.Add(8);
    EXPECT_EQ(ReadObject(WriteObject(plainSource), plain), eMetaOp_Succeed);
    EXPECT_EQ(plain.GetSize(), 3);
    // The single Add left room for 8, and the read adds its count of 2 to that.
    EXPECT_EQ(plain.GetCapacity(), 8 + 2);
}

TEST(ContainerSerialize, SetReadHoldsEachElementOnce)
{
    Set<String> source;
    source.insert(String("x"));
    source.insert(String("y"));
    source.insert(String("z"));
    Bytes image = WriteObject(source);
    // Rewrite the stored elements as x, x, y.
    Bytes tail = Hex({3, 0, 0, 0, 1, 0, 0, 0, 'x', 1, 0, 0, 0, 'x', 1, 0, 0, 0, 'y'});
    Set<String> target;
    EXPECT_EQ(ReadObject(WithTail(image, tail), target), eMetaOp_Succeed);
    // The stored count is 3 and all three elements are read, but the second x finds itself already
    // in the set. The rewritten tail has 4 + 3 * 5 = 19 bytes, as many as the original.
    EXPECT_EQ(target.size(), 2u);
    EXPECT_EQ(target.count(String("x")), 1u);
}

TEST(ContainerSerialize, CountsLargerThanTheDataAreRefusedBeforeReserving)
{
    DCArray<int> source;
    source.Add(1);
    Bytes image = WriteObject(source);
    // The stored count says two billion; eight bytes follow it at most.
    Bytes corrupt = WithTail(image, Hex({0, 0, 0, 0x7F, 1, 0, 0, 0}));
    // The bytes 00 00 00 7F are the count 0x7F000000, that is 2130706432. A capacity still at 0
    // shows that the count was refused before any room was made for it.
    DCArray<int> array;
    EXPECT_NE(ReadObject(corrupt, array), eMetaOp_Succeed);
    EXPECT_EQ(array.GetCapacity(), 0);

    List<int> list, listSource;
    listSource.push_back(1);
    EXPECT_NE(ReadObject(WithTail(WriteObject(listSource), Hex({0, 0, 0, 0x7F, 1, 0, 0, 0})), list), eMetaOp_Succeed);
    EXPECT_TRUE(list.empty());

    Set<int> set, setSource;
    setSource.insert(1);
    EXPECT_NE(ReadObject(WithTail(WriteObject(setSource), Hex({0, 0, 0, 0x7F, 1, 0, 0, 0})), set), eMetaOp_Succeed);
    EXPECT_TRUE(set.empty());

    Map<int, int> map, mapSource;
    mapSource[1] = 2;
    // The tail has 12 bytes here because an entry is a key and a value of four bytes each.
    EXPECT_NE(ReadObject(WithTail(WriteObject(mapSource), Hex({0, 0, 0, 0x7F, 1, 0, 0, 0, 2, 0, 0, 0})), map),
              eMetaOp_Succeed);
    EXPECT_TRUE(map.empty());

    DArray<int> plain, plainSource;
    plainSource.Add(1);
    EXPECT_NE(ReadObject(WithTail(WriteObject(plainSource), Hex({0, 0, 0, 0x7F, 1, 0, 0, 0})), plain), eMetaOp_Succeed);
    EXPECT_EQ(plain.GetCapacity(), 0);

    // A negative count reads nothing.
    DCArray<int> negative;
    // FF FF FF FF is -1. Unlike a count that is too large this is no error: the read succeeds and
    // leaves the four element bytes unused.
    EXPECT_EQ(ReadObject(WithTail(image, Hex({0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0})), negative), eMetaOp_Succeed);
    EXPECT_EQ(negative.GetSize(), 0);
}

TEST(ContainerSerialize, NestedContainersRoundTrip)
{
    Map<String, DCArray<String>> source;
    for (const char* key : {"one", "two"})
    {
        // operator[] creates the empty array for a new key, and the reference fills it in place
        // inside the map.
        DCArray<String>& texts = source[String(key)];
        texts.Add(String(key));
        texts.Add(String("and more"));
    }
    Map<String, DCArray<String>> back;
    EXPECT_EQ(ReadObject(WriteObject(source), back), eMetaOp_Succeed);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.Find(String("two"))->GetSize(), 2);
    EXPECT_EQ((*back.Find(String("two")))[0], "two");

    // Element 0 stays empty, so the test also shows that a stored count of zero does not shift the
    // elements after it.
    SArray<DCArray<int>, 3> arrays;
    arrays[1].Add(4);
    arrays[2].Add(5);
    arrays[2].Add(6);
    SArray<DCArray<int>, 3> arraysBack;
    EXPECT_EQ(ReadObject(WriteObject(arrays), arraysBack), eMetaOp_Succeed);
    EXPECT_EQ(arraysBack[0].GetSize(), 0);
    // Reads the second value of the last array, which is right only if the nested counts before it
    // were consumed exactly.
    EXPECT_EQ(arraysBack[2][1], 6);
}

TEST(ContainerSerialize, SArrayVersionRecordFollowsItsName)
{
    MetaClassDescription* d = GetMetaClassDescription<SArray<int, 3>>();
    SerializedVersionInfo* info = SerializedVersionInfo::GetForDescription(d);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mTypeSymbolCrc, d->GetSymbol().GetCRC());
    EXPECT_TRUE(info->mbBlocked);
    // A fixed array lists no members in its version record, so only the type's name is left to
    // tell one version from another.
    EXPECT_TRUE(info->mMembers.empty());
    String name = d->GetTypeName();
    // The version CRC is the CRC-32 of the type name, started at 0, with nothing else mixed in.
    EXPECT_EQ(info->mVersionCrc, Crc32Update(0, name.data(), name.size()));
}

namespace
{
using metastreamtest::ReadObjectJson;
using metastreamtest::WriteObjectJson;
} // namespace

TEST(ContainerSerialize, JsonRoundTrips)
{
    DCArray<int> ints;
    // The negative value checks that the sign survives the text form.
    for (int v : {3, -1, 7})
        ints.Add(v);
    DCArray<int> intsBack;
    EXPECT_EQ(ReadObjectJson(WriteObjectJson(ints), intsBack), eMetaOp_Succeed);
    EXPECT_EQ(intsBack.GetSize(), 3);
    EXPECT_EQ(intsBack[1], -1);

    Map<String, float> map;
    // 2.5 and -1 are exact in binary floating point, so an exact comparison after the trip through
    // text is sound.
    map[String("speed")] = 2.5f;
    map[String("height")] = -1.0f;
    std::string text = WriteObjectJson(map);
    // The key has to appear as readable text in the output, not just as a hash.
    EXPECT_NE(text.find("speed"), std::string::npos) << text;
    Map<String, float> mapBack;
    EXPECT_EQ(ReadObjectJson(text, mapBack), eMetaOp_Succeed) << text;
    ASSERT_EQ(mapBack.size(), 2u) << text;
    EXPECT_EQ(*mapBack.Find(String("speed")), 2.5f);

    Set<Symbol> symbols;
    symbols.insert(Symbol("a"));
    symbols.insert(Symbol("b"));
    Set<Symbol> symbolsBack;
    EXPECT_EQ(ReadObjectJson(WriteObjectJson(symbols), symbolsBack), eMetaOp_Succeed);
    EXPECT_EQ(symbolsBack.size(), 2u);
    EXPECT_EQ(symbolsBack.count(Symbol("b")), 1u);

    List<String> list;
    list.push_back(String("first"));
    list.push_back(String("second"));
    List<String> listBack;
    EXPECT_EQ(ReadObjectJson(WriteObjectJson(list), listBack), eMetaOp_Succeed);
    EXPECT_EQ(listBack.back(), "second");
}

namespace
{
// The text with the first occurrence of from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    // A missing pattern fails the test here, and the text is returned unchanged so that the helper
    // still has a result.
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(ContainerSerialize, JsonCountsAreBoundedByTheEntriesPresent)
{
    // Each container stores its count first ("Stream Data":[3,...]); a billion in its place must
    // neither reserve a billion elements nor loop a billion times.
    const std::string huge = "[1000000000";
    DCArray<int> ints;
    for (int v : {3, -1, 7})
        ints.Add(v);
    std::string text = WriteObjectJson(ints);
    DCArray<int> intsBack;
    // The unchanged text must read in this mode first, so that the refusals below can be put down
    // to the altered count.
    EXPECT_EQ(ReadObjectJson(text, intsBack, eMetaStreamJSON_Versioned), eMetaOp_Succeed) << text;
    EXPECT_EQ(intsBack.GetSize(), 3);
    DCArray<int> hugeInts;
    // The pattern includes the bracket, so the replacement hits the count at the head of the array
    // and not a 3 among the values.
    EXPECT_NE(ReadObjectJson(Replaced(text, "[3", huge), hugeInts, eMetaStreamJSON_Versioned), eMetaOp_Succeed);
    EXPECT_EQ(hugeInts.GetCapacity(), 0);

    List<String> list;
    list.push_back(String("a"));
    List<String> listBack;
    EXPECT_NE(ReadObjectJson(Replaced(WriteObjectJson(list), "[1", huge), listBack, eMetaStreamJSON_Versioned), eMetaOp_Succeed);
    EXPECT_TRUE(listBack.empty());

    Set<int> set;
    set.insert(5);
    set.insert(6);
    Set<int> setBack;
    EXPECT_NE(ReadObjectJson(Replaced(WriteObjectJson(set), "[2", huge), setBack, eMetaStreamJSON_Versioned), eMetaOp_Succeed);
    EXPECT_TRUE(setBack.empty());

    Map<String, int> map;
    map[String("k")] = 1;
    Map<String, int> mapBack;
    EXPECT_NE(ReadObjectJson(Replaced(WriteObjectJson(map), "[1", huge), mapBack, eMetaStreamJSON_Versioned), eMetaOp_Succeed);
    // One pair is present in the text, so the map may hold that pair at most, whatever the count
    // claims.
    EXPECT_LE(mapBack.size(), 1u);

    DArray<int> plain;
    plain.Add(9);
    DArray<int> plainBack;
    EXPECT_NE(ReadObjectJson(Replaced(WriteObjectJson(plain), "[1", huge), plainBack, eMetaStreamJSON_Versioned), eMetaOp_Succeed);
    EXPECT_EQ(plainBack.GetCapacity(), 0);

    // A count equal to what is there still reads; one more than that is refused.
    DCArray<int> oneMore;
    // Four claimed over three present: the smallest excess is refused just as the billion is.
    EXPECT_NE(ReadObjectJson(Replaced(text, "[3", "[4"), oneMore, eMetaStreamJSON_Versioned), eMetaOp_Succeed);
    EXPECT_EQ(oneMore.GetCapacity(), 0);
}

// A case-blind map of filters whose stream holds two keys that differ only in case keeps one
// entry, and the second filter is read into it as every map reads a key again: the later flag,
// and the names of both (a set read keeps the names it holds).
TEST(ContainerSerialize, ACaseBlindKeyReadAgainReadsItsFilterIntoTheFirstEntry)
{
    using FilterMap = Map<String, ClipResourceFilter, StringCompareCaseInsensitive>;
    FilterMap source;
    source[String("A")].mResources.insert(Symbol("x"));
    // The first filter's flag is set to false and the second keeps its default, so the flag read
    // last can be told from the first one.
    source[String("A")].mbExclusiveMode = false;
    source[String("b")].mResources.insert(Symbol("y"));
    Bytes image = WriteObject(source);
    // The second key's text "b" becomes "a".
    Bytes key = Hex({1, 0, 0, 0, 'b'});
    // The pattern is the length 1 and the letter, which finds the stored string and not a stray
    // 'b' elsewhere in the image.
    auto at = std::search(image.begin(), image.end(), key.begin(), key.end());
    ASSERT_NE(at, image.end());
    // Four length bytes come first, so index 4 is the letter. The length stays 1 and the rest of
    // the image still fits.
    at[4] = 'a';
    FilterMap target;
    EXPECT_EQ(ReadObject(image, target), eMetaOp_Succeed);
    ASSERT_EQ(target.size(), 1u);
    // The key keeps the spelling that came first; the later "a" compares equal and does not
    // replace it.
    EXPECT_EQ(target.begin()->first, "A");
    const ClipResourceFilter& filter = target.begin()->second;
    // True comes from the second filter, which was read over the false of the first.
    EXPECT_TRUE(filter.mbExclusiveMode);
    // The names add up, x from the first read and y from the second, because reading a set does
    // not clear it.
    EXPECT_EQ(filter.mResources.size(), 2u);
    EXPECT_EQ(filter.mResources.count(Symbol("x")), 1u);
    EXPECT_EQ(filter.mResources.count(Symbol("y")), 1u);
}

namespace
{
// What a read left: its result and the container's elements (for a map, key then value).
struct ReadOutcome
{
    int32_t mResult = 0;
    std::vector<int> mHeld;
};

// Flattens a container in its own iteration order so that one vector comparison serves all three
// kinds: a map of 7 -> 70 gives 7, 70.
template <class C>
std::vector<int> HeldOf(const C& container)
{
    std::vector<int> held;
    for (const auto& element : container)
    {
        // Decided at compile time by whether an element has a first member, so the pair branch is
        // not compiled for plain ints.
        if constexpr (requires { element.first; })
        {
            held.push_back(element.first);
            held.push_back(element.second);
        }
        else
        {
            held.push_back(element);
        }
    }
    return held;
}

// The written container holds 1 (or 1 -> 2); the one read into holds 7 (or 7 -> 70).
template <class C>
void FillSourceAndTarget(C& source, C& target)
{
    // Picks the way to add by what the type supports: push_back for the list, assignment through
    // an index for the map, and insert for what remains, the set. Source and target get different
    // values so that the result shows where each element came from.
    if constexpr (requires { source.push_back(1); })
    {
        source.push_back(1);
        target.push_back(7);
    }
    else if constexpr (requires { source[1] = 2; })
    {
        source[1] = 2;
        target[7] = 70;
    }
    else
    {
        source.insert(1);
        target.insert(7);
    }
}

// Reads a stored form whose count was rewritten into a container that holds 7 (or 7 -> 70).
template <class C>
ReadOutcome ReadBinaryInto(const Bytes& tail)
{
    C source, target;
    FillSourceAndTarget(source, target);
    ReadOutcome out;
    // The source holds a single element, so tail must be as long as that one stored form: 8 bytes
    // for a list or set of int, 12 for a map.
    out.mResult = ReadObject(WithTail(WriteObject(source), tail), target);
    out.mHeld = HeldOf(target);
    return out;
}

// The JSON counterpart. count replaces the text "[1", so it has to bring its own opening bracket,
// as in "[2".
template <class C>
ReadOutcome ReadJsonInto(const std::string& count)
{
    C source, target;
    FillSourceAndTarget(source, target);
    ReadOutcome out;
    out.mResult = ReadObjectJson(Replaced(WriteObjectJson(source), "[1", count), target, eMetaStreamJSON_Versioned);
    out.mHeld = HeldOf(target);
    return out;
}
} // namespace

// A list, map or set whose stored count is larger than the data left (binary: the bytes left;
// JSON: the values and objects left in its node) fails the read, reads no element and keeps
// what it held. A count that fits still reads and appends behind what is there.
TEST(ContainerSerialize, NodeContainerCountsPastTheDataFailAndReadNothing)
{
    // After the count only one element's bytes remain, four here and eight in the map's form
    // below, far less than 0x7F000000 elements need.
    const Bytes hugeCount = Hex({0, 0, 0, 0x7F, 1, 0, 0, 0});
    const Bytes hugeMapCount = Hex({0, 0, 0, 0x7F, 1, 0, 0, 0, 2, 0, 0, 0});
    // A count of one with its element fits the bytes left.
    const Bytes oneCount = Hex({1, 0, 0, 0, 1, 0, 0, 0});
    // These are the bytes of an unaltered one-entry image, so the rows that use them show that the
    // same path still accepts an honest count.
    const Bytes oneMapCount = Hex({1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});
    struct Row
    {
        const char* mName;
        // Held as a function so that the read runs inside the loop, under the trace of its row.
        // The binary rows capture the byte images above by reference, which works because those
        // outlive the table.
        std::function<ReadOutcome()> mRead;
        bool mSucceeds;
        std::vector<int> mHeld;
    };
    // The failing rows expect just the 7 that was there before. Of the rows that succeed, the list
    // appends and gives 7, 1, while map and set put the new 1 in sorted place before 7. The map's
    // JSON row uses 3 where the others use 2, because its one pair is a key and a value, two
    // values in the node.
    const Row rows[] = {
        {"List, binary, count 2^31 - 2^24", [&] { return ReadBinaryInto<List<int>>(hugeCount); }, false, {7}},
        {"Map, binary, count 2^31 - 2^24", [&] { return ReadBinaryInto<Map<int, int>>(hugeMapCount); }, false, {7, 70}},
        {"Set, binary, count 2^31 - 2^24", [&] { return ReadBinaryInto<Set<int>>(hugeCount); }, false, {7}},
        {"List, binary, count that fits", [&] { return ReadBinaryInto<List<int>>(oneCount); }, true, {7, 1}},
        {"Map, binary, count that fits", [&] { return ReadBinaryInto<Map<int, int>>(oneMapCount); }, true, {1, 2, 7, 70}},
        {"Set, binary, count that fits", [&] { return ReadBinaryInto<Set<int>>(oneCount); }, true, {1, 7}},
        {"List, JSON, count one above the entries", [] { return ReadJsonInto<List<int>>("[2"); }, false, {7}},
        {"Map, JSON, count one above the entries", [] { return ReadJsonInto<Map<int, int>>("[3"); }, false, {7, 70}},
        {"Set, JSON, count one above the entries", [] { return ReadJsonInto<Set<int>>("[2"); }, false, {7}},
        {"List, JSON, count a billion", [] { return ReadJsonInto<List<int>>("[1000000000"); }, false, {7}},
        {"Map, JSON, count a billion", [] { return ReadJsonInto<Map<int, int>>("[1000000000"); }, false, {7, 70}},
        {"Set, JSON, count a billion", [] { return ReadJsonInto<Set<int>>("[1000000000"); }, false, {7}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mName);
        const ReadOutcome out = row.mRead();
        // Compares only success or failure, so a row does not depend on which error code a refusal
        // returns; the code is printed if the check fails.
        EXPECT_EQ(out.mResult == eMetaOp_Succeed, row.mSucceeds) << out.mResult;
        EXPECT_EQ(out.mHeld, row.mHeld);
    }
}
