/*
 * Checks the ordered containers, Map and Set, through the same interface reflection uses, along
 * with their descriptions and where their nodes are allocated. Positions count entries in
 * comparator order, so an insertion can move the position of existing entries. The index given to
 * an add, or to a map's set, does not choose a place: the key or value does. Small helpers gather
 * values, keys and names by position, and the tests compare these with literal lists.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/MemoryPool.h"
#include "meta/List.h"
#include "meta/Map.h"
#include "meta/Set.h"
#include "meta/ContainerTestUtil.h"

using namespace containertest;

namespace
{
// Reads the stored keys themselves through GetKey, so the spelling kept by the map is visible
// apart from what GetElementName reports.
std::vector<String> Keys(Map<String, int, StringCompareCaseInsensitive>& m)
{
    std::vector<String> out;
    for (int32_t i = 0; i < m.GetSize(); ++i)
        out.push_back(*static_cast<String*>(m.GetKey(i)));
    return out;
}
} // namespace

TEST(ContainerMap, OrderedIterationByKeyType)
{
    Map<int, int> signedKeys;
    for (int k : {3, -1, 0, 7, -20})
        signedKeys[k] = k * 10;
    EXPECT_EQ(ByPosition<int>(signedKeys), (std::vector<int>{-200, -10, 0, 30, 70}));
    EXPECT_EQ(ByIterator<int>(signedKeys), (std::vector<int>{-200, -10, 0, 30, 70}));
    EXPECT_EQ(Names(signedKeys), (std::vector<String>{"-20", "-1", "0", "3", "7"}));

    Map<unsigned int, int> unsignedKeys;
    for (unsigned k : {0xFFFFFFFFu, 0u, 5u})
        unsignedKeys[k] = int(k & 0xFF);
    EXPECT_EQ(ByPosition<int>(unsignedKeys), (std::vector<int>{0, 5, 0xFF}));

    Map<String, int> texts;
    for (const char* k : {"b", "a", "B", "ab", "\xC3\xA9"})
        texts[String(k)] = 1;
    // Text orders by byte: "B" (0x42) before "a" (0x61), and the bytes 0xC3 0xA9 after all ASCII,
    // which needs them compared as unsigned.
    EXPECT_EQ(Names(texts), (std::vector<String>{"B", "a", "ab", "b", "\xC3\xA9"}));

    Map<void*, int> pointers;
    int x = 0;
    pointers[&x] = 4;
    // A pointer key has no text form here, so its name is empty although the entry exists.
    EXPECT_EQ(pointers.GetElementName(0), "");
}

TEST(ContainerMap, CaseInsensitiveKeysKeepTheFirstSpelling)
{
    Map<String, int, StringCompareCaseInsensitive> m;
    String foo("Foo"), upper("FOO"), bar("bar");
    int one = 1, two = 2, three = 3;
    m.SetElement(0, &foo, &one, nullptr);
    // "FOO" equals the stored "Foo" under this comparator, so the value becomes 2 while the key
    // object stays as first inserted. Size and spelling are both checked because replacing the
    // node would change the latter.
    m.AddElement(0, &upper, &two, nullptr);
    m.SetElement(0, &bar, &three, nullptr);
    EXPECT_EQ(m.GetSize(), 2);
    EXPECT_EQ(Keys(m), (std::vector<String>{"bar", "Foo"}));
    EXPECT_EQ(Names(m), (std::vector<String>{"bar", "Foo"}));
    EXPECT_EQ(*m.Find(String("fOo")), 2);
    // Keys compare lower-cased: "[" (0x5B) sorts before every letter, though after the capitals.
    String bracket("[");
    m.SetElement(0, &bracket, &one, nullptr);
    EXPECT_EQ(Keys(m).front(), "[");
}

TEST(ContainerMap, InterfaceEdges)
{
    Map<String, int> m;
    EXPECT_EQ(m.GetElement(0), nullptr);
    EXPECT_EQ(m.GetKey(0), nullptr);
    // Without an entry there is no key to turn into text, so the name is empty. List and Set
    // return the position instead.
    EXPECT_EQ(m.GetElementName(0), "");
    m.RemoveElement(0);
    String a("a"), b("b");
    int one = 1, two = 2;
    m.SetElement(0, &b, &two, nullptr);
    m.SetElement(0, &a, &one, nullptr);
    EXPECT_TRUE(m.IsKeyed());
    EXPECT_EQ(m.GetKeyMetaClassDescription(), GetMetaClassDescription<String>());
    EXPECT_EQ(m.GetElementMetaClassDescription(), GetMetaClassDescription<int>());
    EXPECT_EQ(m.GetElement(m.GetSize()), nullptr);
    // A negative position reads the first entry, here "a" with 1, but RemoveElement(-1) below
    // leaves the map as it is.
    EXPECT_EQ(*static_cast<int*>(m.GetElement(-1)), 1);
    EXPECT_EQ(m.GetKey(2), nullptr);
    EXPECT_EQ(m.GetElementName(5), "");
    m.RemoveElement(-1);
    m.RemoveElement(m.GetSize());
    EXPECT_EQ(m.GetSize(), 2);

    // An existing key keeps its entry; a null value gives the default.
    int nine = 9;
    m.AddElement(0, &a, &nine, nullptr);
    EXPECT_EQ(m.GetSize(), 2);
    EXPECT_EQ(*m.Find(a), 9);
    String c("c");
    m.SetElement(0, &c, nullptr, nullptr);
    EXPECT_EQ(*m.Find(c), 0);
    // A value taken from the map itself.
    m.SetElement(0, &a, m.Find(b), nullptr);
    EXPECT_EQ(*m.Find(a), 2);
    // Without a key there is nowhere to store the value, so the size stays at 3.
    m.SetElement(0, nullptr, &nine, nullptr);
    EXPECT_EQ(m.GetSize(), 3);

    ContainerIterator it;
    m.IteratorBegin(it);
    EXPECT_EQ(*static_cast<String*>(m.IteratorGetKey(it)), "a");
    EXPECT_EQ(m.IteratorGetElementName(it), "a");
    // With entries a, b and c, two steps succeed and the third lands on the end. Stepping again
    // from the end stays there and returns false, and both accessors then give null.
    EXPECT_TRUE(m.IteratorNext(it));
    EXPECT_TRUE(m.IteratorNext(it));
    EXPECT_FALSE(m.IteratorNext(it));
    EXPECT_TRUE(m.IteratorAtEnd(it));
    EXPECT_FALSE(m.IteratorNext(it));
    EXPECT_EQ(m.IteratorGetKey(it), nullptr);
    EXPECT_EQ(m.IteratorGetElement(it), nullptr);
    it.mpDeleter(it.mpState);

    // Position 1 is "b" in key order, even though "b" was the first one inserted.
    m.RemoveElement(1);
    EXPECT_EQ(Names(m), (std::vector<String>{"a", "c"}));
    m.Clear();
    EXPECT_EQ(m.GetSize(), 0);
}

TEST(ContainerMap, DescriptionAndEquality)
{
    MetaClassDescription* d = GetMetaClassDescription<Map<String, int>>();
    // The comparator is part of the type name, so two maps with the same key and value types but
    // different orderings get different descriptions.
    EXPECT_STREQ(d->GetName(), "Map<String,int,less<String>>");
    EXPECT_TRUE(d->HasFlag(TypeFlag_Container));
    EXPECT_STREQ(d->mpFirstMember->mpName, "Baseclass_ContainerInterface");
    using CaseBlindMap = Map<String, int, StringCompareCaseInsensitive>;
    EXPECT_STREQ(GetMetaClassDescription<CaseBlindMap>()->GetName(), "Map<String,int,StringCompareCaseInsensitive>");

    Map<String, int> a, b, c;
    for (const char* k : {"x", "y"})
        a[String(k)] = 1;
    // Filled in the opposite order to a, yet equal, because both maps hold their entries in key
    // order.
    for (const char* k : {"y", "x"})
        b[String(k)] = 1;
    c[String("x")] = 1;
    ExpectMetaEqual(d, &a, &b, true);
    ExpectMetaEqual(d, &a, &c, false);
    // Same keys and size, one different value: equality has to look past the keys.
    b[String("y")] = 2;
    ExpectMetaEqual(d, &a, &b, false);

    MetaStateCrcInfo empty;
    Map<String, int> none;
    EXPECT_EQ(d->GetOperation(eMetaOpStateCrc)(&none, d, nullptr, &empty), eMetaOp_Succeed);
    // An empty map adds nothing, so the CRC keeps its initial 0. The filled map below must move
    // it.
    EXPECT_EQ(empty.mCrc, 0u);
    MetaStateCrcInfo got;
    EXPECT_EQ(d->GetOperation(eMetaOpStateCrc)(&a, d, nullptr, &got), eMetaOp_Succeed);
    EXPECT_NE(got.mCrc, 0u);
}

TEST(ContainerSet, OrderingsAndUniqueness)
{
    Set<int> ints;
    // The second -1 is a duplicate and is dropped, leaving three values.
    for (int v : {0, -1, 5, -1})
        ints.insert(v);
    EXPECT_EQ(ByPosition<int>(ints), (std::vector<int>{-1, 0, 5}));
    EXPECT_EQ(ByIterator<int>(ints), (std::vector<int>{-1, 0, 5}));
    // A set names its elements by position, not by value, unlike a map, whose names come from its
    // keys.
    EXPECT_EQ(Names(ints), (std::vector<String>{"0", "1", "2"}));

    Set<unsigned int> words;
    for (unsigned v : {0xFFFFFFFFu, 0u, 7u})
        words.insert(v);
    EXPECT_EQ(ByPosition<unsigned int>(words), (std::vector<unsigned int>{0u, 7u, 0xFFFFFFFFu}));

    Set<Symbol> symbols;
    // "ALPHA" yields the same Symbol as "alpha", so four texts give three elements. They are
    // ordered by CRC rather than by text, so the checks compare CRCs instead of naming an order.
    for (const char* t : {"alpha", "beta", "gamma", "ALPHA"})
        symbols.insert(Symbol(t));
    ASSERT_EQ(symbols.GetSize(), 3);
    std::vector<Symbol> got = ByPosition<Symbol>(symbols);
    EXPECT_LT(got[0].GetCRC(), got[1].GetCRC());
    EXPECT_LT(got[1].GetCRC(), got[2].GetCRC());

    Set<String, StringCompareCaseInsensitive> texts;
    String foo("Foo"), upper("FOO");
    texts.AddElement(0, nullptr, &foo, nullptr);
    // Equal without regard to case, so the set refuses it and keeps the first spelling.
    texts.AddElement(0, nullptr, &upper, nullptr);
    EXPECT_EQ(ByPosition<String>(texts), (std::vector<String>{"Foo"}));
}

TEST(ContainerSet, InterfaceEdges)
{
    Set<String> s;
    EXPECT_EQ(s.GetElement(0), nullptr);
    s.RemoveElement(0);
    s.RemoveElement(-1);
    EXPECT_EQ(s.GetElementName(7), "7");
    // A null value inserts a default String, which is a real element and sorts first.
    s.AddElement(0, nullptr, nullptr, nullptr);
    EXPECT_EQ(ByPosition<String>(s), (std::vector<String>{""}));
    String b("b"), a("a"), z("z");
    s.AddElement(0, nullptr, &b, nullptr);
    s.AddElement(0, nullptr, &a, nullptr);
    s.AddElement(0, nullptr, &a, nullptr);
    EXPECT_EQ(s.GetSize(), 3);
    EXPECT_EQ(s.GetElement(s.GetSize()), nullptr);
    EXPECT_EQ(*static_cast<String*>(s.GetElement(-1)), "");
    s.RemoveElement(s.GetSize());
    EXPECT_EQ(s.GetSize(), 3);
    // The set is {"", "a", "b"}. Position 1 holds "a", which is taken out, and "z" goes in where
    // it sorts, at the end, not back at position 1.
    s.SetElement(1, nullptr, &z, nullptr);
    EXPECT_EQ(ByPosition<String>(s), (std::vector<String>{"", "b", "z"}));
    s.SetElement(0, nullptr, s.GetElement(2), nullptr); // replaced by an equal of another: merges
    EXPECT_EQ(ByPosition<String>(s), (std::vector<String>{"b", "z"}));
    // Takes out "b", the first in order after the merge.
    s.RemoveElement(0);
    EXPECT_EQ(ByPosition<String>(s), (std::vector<String>{"z"}));
    s.Clear();
    EXPECT_EQ(s.GetSize(), 0);

    MetaClassDescription* d = GetMetaClassDescription<Set<String>>();
    EXPECT_STREQ(d->GetName(), "Set<String,less<String>>");
    Set<String> x, y;
    x.insert(a);
    x.insert(b);
    y.insert(b);
    y.insert(a);
    ExpectMetaEqual(d, &x, &y, true);
    y.insert(z);
    ExpectMetaEqual(d, &x, &y, false);
}

TEST(ContainerMap, NodesComeFromTheBlockPools)
{
    auto pooled = [](const void* p) {
        bool owned = false;
        // Asks every pool whether the address lies in it, and one yes is enough. The earlier
        // answer is or-ed in so that a later pool cannot overwrite it.
        MemoryPool::ForEach([&](MemoryPool& pool) { owned = owned || pool.Owns(p); });
        return owned;
    };
    Map<int, int> m;
    m[1] = 2;
    // The value sits inside the tree node, so its address tells where the whole node was
    // allocated.
    EXPECT_TRUE(pooled(&m.begin()->second));
    Set<Symbol> s;
    s.insert(Symbol("x"));
    EXPECT_TRUE(pooled(&*s.begin()));
    List<int> l;
    l.push_back(3);
    EXPECT_TRUE(pooled(&l.front()));
    // A value too large for any block pool comes from the heap and goes back there.
    struct Big
    {
        char bytes[2000];
    };
    List<Big> big;
    // At 2000 bytes plus links the node gets no pool block, and the list must still release it
    // correctly on leaving the test.
    big.push_back(Big{});
    EXPECT_FALSE(pooled(&big.front()));
}
