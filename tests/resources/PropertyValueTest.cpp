#include <gtest/gtest.h>

#include "core/String.h"
#include "meta/Meta.h"
#include "resources/PropertyValue.h"

namespace {

// Records whose sizes sit on both sides of the in-place limit, counting their lives.
template <size_t N>
struct Sized
{
    unsigned char mBytes[N] = {};
    static int sLive;
    static int sDestroyed;
    Sized() { ++sLive; }
    Sized(const Sized& o)
    {
        for (size_t i = 0; i < N; ++i)
            mBytes[i] = o.mBytes[i];
        ++sLive;
    }
    ~Sized()
    {
        --sLive;
        ++sDestroyed;
    }
};
template <size_t N>
int Sized<N>::sLive = 0;
template <size_t N>
int Sized<N>::sDestroyed = 0;

// A record that owns what it holds and so has no copy, counting its lives.
struct Owning
{
    static int sLive;
    int32_t mMark = 0;
    Owning() { ++sLive; }
    Owning(const Owning&) = delete;
    Owning& operator=(const Owning&) = delete;
    ~Owning() { --sLive; }
};
int Owning::sLive = 0;

} // namespace

template <>
struct MetaDescriber<Owning>
{
    static void Describe(MetaBuilder<Owning>& b) { b.Name("PropertyValueOwning"); }
};

template <size_t N>
struct MetaDescriber<Sized<N>>
{
    static void Describe(MetaBuilder<Sized<N>>& b)
    {
        String name("PropertyValueSized");
        name += std::to_string(N).c_str();
        b.Name(name);
    }
};

namespace {

TEST(PropertyValueTest, InPlaceUpTo28Bytes)
{
    PropertyValue v28;
    v28.Assign(nullptr, GetMetaClassDescription<Sized<28>>());
    EXPECT_TRUE(v28.IsInline());
    const char* pHolder = reinterpret_cast<const char*>(&v28);
    const char* pValue = static_cast<const char*>(v28.GetValue());
    EXPECT_TRUE(pValue > pHolder && pValue < pHolder + sizeof(PropertyValue));
    PropertyValue v29;
    v29.Assign(nullptr, GetMetaClassDescription<Sized<29>>());
    EXPECT_FALSE(v29.IsInline());
    EXPECT_EQ(Sized<28>::sLive, 1);
    EXPECT_EQ(Sized<29>::sLive, 1);
    v28.Destroy();
    v29.Destroy();
    EXPECT_EQ(Sized<28>::sLive, 0);
    EXPECT_EQ(Sized<29>::sLive, 0);
    EXPECT_TRUE(v29.IsEmpty());
    v29.Destroy(); // an empty holder does nothing
}

TEST(PropertyValueTest, AssigningAnotherTypeDestroysTheOldValueFirst)
{
    PropertyValue v;
    Sized<40> big;
    big.mBytes[39] = 7;
    v.Assign(&big, GetMetaClassDescription<Sized<40>>());
    EXPECT_EQ(static_cast<Sized<40>*>(v.GetValue())->mBytes[39], 7);
    int destroyed = Sized<40>::sDestroyed;
    int32_t i = 5;
    v.Assign(&i, GetMetaClassDescription<int32_t>());
    EXPECT_EQ(Sized<40>::sDestroyed, destroyed + 1);
    EXPECT_EQ(*static_cast<int32_t*>(v.GetValue()), 5);
    v.Assign(nullptr, GetMetaClassDescription<String>());
    EXPECT_TRUE(static_cast<String*>(v.GetValue())->empty());
}

TEST(PropertyValueTest, SelfAssignmentKeepsTheValue)
{
    PropertyValue v;
    String text("a value long enough to live on the heap of the string");
    v.Assign(&text, GetMetaClassDescription<String>());
    v = v;
    ASSERT_EQ(v.GetType(), GetMetaClassDescription<String>());
    EXPECT_EQ(*static_cast<String*>(v.GetValue()), text);
    // Assigning the holder's own value through a pointer keeps it too.
    v.Assign(v.GetValue(), v.GetType());
    EXPECT_EQ(*static_cast<String*>(v.GetValue()), text);
    Sized<40> big;
    big.mBytes[0] = 3;
    PropertyValue w;
    w.Assign(&big, GetMetaClassDescription<Sized<40>>());
    w.Assign(w.GetValue(), w.GetType());
    EXPECT_EQ(static_cast<Sized<40>*>(w.GetValue())->mBytes[0], 3);
    // A value inside the holder assigned as another type is copied out before the destroy.
    const unsigned char* pFirst = static_cast<Sized<40>*>(w.GetValue())->mBytes;
    w.Assign(pFirst, GetMetaClassDescription<unsigned char>());
    EXPECT_EQ(*static_cast<unsigned char*>(w.GetValue()), 3);
}

TEST(PropertyValueTest, CopiesAreIndependent)
{
    PropertyValue a;
    String text("first");
    a.Assign(&text, GetMetaClassDescription<String>());
    PropertyValue b(a);
    *static_cast<String*>(a.GetValue()) = "changed";
    EXPECT_STREQ(static_cast<String*>(b.GetValue())->c_str(), "first");
    PropertyValue empty;
    b = empty;
    EXPECT_TRUE(b.IsEmpty());
}

// Copying a value whose type has no copy routine is refused: the target keeps what it held (an
// empty holder stays empty), nothing is destroyed without being made again, and the console
// names the type.
TEST(PropertyValueTest, AValueOfATypeWithoutACopyIsRefusedAndTheTargetKept)
{
    MetaClassDescription* pOwning = GetMetaClassDescription<Owning>();
    ASSERT_EQ(pOwning->mpVTable->CopyConstruct, nullptr);
    PropertyValue source;
    ASSERT_TRUE(source.Assign(nullptr, pOwning)); // a default value needs no copy
    static_cast<Owning*>(source.GetValue())->mMark = 1;
    const int live = Owning::sLive;
    struct Row
    {
        const char* mCase;
        int32_t mHeldMark; // 0: the target holds an int32
    };
    const Row rows[] = {{"over a value of the same type", 2}, {"over an int32", 0}};
    for (const Row& row : rows)
    {
        PropertyValue target;
        int32_t number = 9;
        if (row.mHeldMark)
        {
            target.Assign(nullptr, pOwning);
            static_cast<Owning*>(target.GetValue())->mMark = row.mHeldMark;
        }
        else
            target.Assign(&number, GetMetaClassDescription<int32_t>());
        const void* pHeld = target.GetValue();
        const int before = Owning::sLive;
        EXPECT_FALSE(target.Assign(source.GetValue(), pOwning)) << row.mCase;
        target = source;
        EXPECT_EQ(Owning::sLive, before) << row.mCase;
        EXPECT_EQ(target.GetValue(), pHeld) << row.mCase;
        if (row.mHeldMark)
            EXPECT_EQ(static_cast<Owning*>(target.GetValue())->mMark, row.mHeldMark) << row.mCase;
        else
            EXPECT_EQ(*static_cast<int32_t*>(target.GetValue()), 9) << row.mCase;
    }
    PropertyValue copy(source);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(Owning::sLive, live);
}

} // namespace
