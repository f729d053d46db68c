/*
 * Exercises the small core utilities one by one: random numbers, ticks, IDs, text conversion,
 * events, surface sizes, raw buffers and the per-thread temporary stack. Most tests build their
 * object locally and check exact values, so they pin down edge behaviour as well as normal
 * results. The buffer and formatting tests also depend on state outside the object, namely the
 * temporary stack registered for the running thread and the shared console. WithTempStack gives
 * such a test a fresh thread, registers a stack, runs the body and tears everything down again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/BinaryBuffer.h"
#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/EventArray.h"
#include "core/FastTempStack.h"
#include "core/String.h"
#include "core/SurfaceFormat.h"
#include "core/SystemTimer.h"
#include "core/UID.h"
#include "core/WideText.h"
#include "core/XorShift128.h"

TEST(XorShift128, StandardSequenceAndSeeding)
{
    // The expected number pins the default seed words and the shift steps together. Copying must
    // carry the whole state, otherwise the five paired draws would drift apart.
    XorShift128 rng;
    EXPECT_EQ(rng.Next(), 3701687786u);
    XorShift128 copy = rng;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(copy.Next(), rng.Next());

    // Zero words are filled with powers of the first one, here 7, 49, 343 and 2401, while four
    // explicit non-zero words are kept as given.
    XorShift128 seeded(7, 0, 0, 0);
    EXPECT_EQ(seeded.x, 7u);
    EXPECT_EQ(seeded.y, 49u);
    EXPECT_EQ(seeded.z, 343u);
    EXPECT_EQ(seeded.w, 2401u);
    // 0x10000 squared is exactly 2^32, so the second word becomes 0.
    seeded.Seed(0x10000, 0, 0, 0); // products wrap modulo 2^32
    EXPECT_EQ(seeded.y, 0u);
    XorShift128 explicitWords(1, 2, 3, 4);
    EXPECT_EQ(explicitWords.w, 4u);

    // Shifts and xors of zero give zero, so an all-zero state never leaves zero; Seed puts no
    // other value in its place.
    XorShift128 zero;
    zero.Seed(0, 0, 0, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(zero.Next(), 0u);
}

TEST(SystemTimer, SecondsPerTickIsTheReciprocalFrequency)
{
    // Asserted first because the next check divides by the frequency.
    ASSERT_GT(SystemTimer::GetFrequency(), 0);
    EXPECT_DOUBLE_EQ(SystemTimer::GetSecondsPerTick(), 1.0 / static_cast<double>(SystemTimer::GetFrequency()));
    // The first reading is stored in its own statement so that the order of the two calls is
    // fixed. Equality is allowed because both may fall within one tick.
    const int64_t a = SystemTimer::GetTicks();
    EXPECT_GE(SystemTimer::GetTicks(), a);
}

TEST(UID, GeneratorWrapsAndValidates)
{
    // Passing false only peeks at the next ID; passing true returns the same value and advances
    // the counter. An ID is valid when it lies from 1 up to, but not including, miNextUniqueID.
    UID::Generator gen;
    EXPECT_EQ(gen.GetNextID(false), 1);
    EXPECT_EQ(gen.GetNextID(true), 1);
    EXPECT_EQ(gen.miNextUniqueID, 2);
    EXPECT_TRUE(gen.IsValidID(1));
    EXPECT_FALSE(gen.IsValidID(2));
    EXPECT_FALSE(gen.IsValidID(0));
    EXPECT_FALSE(gen.IsValidID(-1));

    // At the largest 32-bit signed value the generator restarts: it returns 1 and leaves 2 as the
    // next ID, so the increment cannot overflow.
    gen.miNextUniqueID = 2147483647;
    EXPECT_EQ(gen.GetNextID(true), 1);
    EXPECT_EQ(gen.miNextUniqueID, 2);

    gen.miNextUniqueID = 2147483647;
    // An Owner draws its ID from the generator on construction, so the two owners get 1 and 2
    // after the wrap. A default Owner holds -1, which IsValidID rejects.
    UID::Owner owner(gen);
    EXPECT_EQ(owner.miUniqueID, 1);
    UID::Owner second(gen);
    EXPECT_EQ(second.miUniqueID, 2);
    EXPECT_EQ(UID::Owner().miUniqueID, -1);
    gen.Reset();
    EXPECT_EQ(gen.miNextUniqueID, 1);
    EXPECT_EQ(ReturnMinusOne(), -1);
}

TEST(WideText, InlineAndHeapConversion)
{
    // Length counts the terminator: 259 letters make 260 units, the largest text kept inline. One
    // more letter makes 261 and moves the text to the heap.
    WideText inlineText;
    ASSERT_TRUE(inlineText.FromString(String(259, 'a')));
    EXPECT_EQ(inlineText.Length(), 260);
    EXPECT_FALSE(inlineText.IsOnHeap());
    EXPECT_EQ(inlineText.Text()[258], u'a');
    EXPECT_EQ(inlineText.Text()[259], 0);

    WideText heapText;
    ASSERT_TRUE(heapText.FromString(String(260, 'b')));
    EXPECT_EQ(heapText.Length(), 261);
    EXPECT_TRUE(heapText.IsOnHeap());
    // Reusing the buffer releases the heap block.
    ASSERT_TRUE(heapText.FromString(String("x")));
    EXPECT_FALSE(heapText.IsOnHeap());

    // The accented letter takes one unit, the emoji a surrogate pair, z one and the terminator
    // one, giving 5. Converting back must restore the same bytes.
    WideText mixed;
    ASSERT_TRUE(mixed.FromString(String("\xC3\xA9\xF0\x9F\x98\x80z"))); // e-acute, emoji, z
    EXPECT_EQ(mixed.Length(), 5);
    EXPECT_EQ(mixed.Text()[0], u'\u00e9');
    EXPECT_EQ(mixed.Text()[1], 0xD83D);
    EXPECT_EQ(mixed.Text()[2], 0xDE00);
    EXPECT_EQ(std::string_view(ToUtf8(mixed.Text())), "\xC3\xA9\xF0\x9F\x98\x80z");

    // The invalid byte and the lead byte cut off by the end of the text each become U+FFFD, so the
    // length is a, two replacements and the terminator.
    WideText broken;
    ASSERT_TRUE(broken.FromString(String("a\xFF\xC3")));
    EXPECT_EQ(broken.Length(), 4);
    EXPECT_EQ(broken.Text()[1], 0xFFFD);
    EXPECT_EQ(broken.Text()[2], 0xFFFD);

    // A cut sequence is one replacement, and the byte that broke it survives.
    WideText cut;
    // The literal is split because a hex escape takes every hex digit after it; joined, the A
    // would become part of the escape.
    ASSERT_TRUE(cut.FromString(String("\xE2\x82" "A")));
    EXPECT_EQ(cut.Length(), 3);
    EXPECT_EQ(cut.Text()[0], 0xFFFD);
    EXPECT_EQ(cut.Text()[1], u'A');

    // A refused page leaves null text and length 0, unlike a converted empty string, which would
    // still have a terminator.
    WideText unknownPage;
    EXPECT_FALSE(unknownPage.FromString(String("a"), 1252));
    EXPECT_EQ(unknownPage.Length(), 0);
    EXPECT_EQ(unknownPage.Text(), nullptr);

    // A surrogate without its partner is written as EF BF BD, the UTF-8 form of U+FFFD, and the
    // letters around it survive.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(std::string_view(ToUtf8(lone)), "a\xEF\xBF\xBD" "b");
    EXPECT_TRUE(ToUtf8(nullptr).empty());
    EXPECT_TRUE(EmptyString().empty());
}

TEST(EventArray, ManualResetEvents)
{
    EventArray events;
    events.Create();
    EXPECT_FALSE(events.IsSet(0));
    events.Set(0);
    EXPECT_TRUE(events.IsSet(0));
    EXPECT_TRUE(events.IsSet(0)); // manual reset: stays set
    EXPECT_FALSE(events.IsSet(1));
    events.Reset(0);
    EXPECT_FALSE(events.IsSet(0));
    EXPECT_FALSE(events.IsSet(8));
    EXPECT_FALSE(events.IsSet(-1));
    events.Set(99); // ignored

    // It does not matter whether Set runs before or after Wait begins, because the event stays
    // set. The zero timeout afterwards proves that Wait did not consume it.
    std::thread setter([&events] { events.Set(3); });
    events.Wait(3);
    setter.join();
    EXPECT_TRUE(events.WaitTimeout(3, 0));
    events.Destroy();
    EXPECT_FALSE(events.IsSet(3));
}

TEST(SurfaceFormat, InfoTable)
{
    // The fields hold block width, block height, bits per block, bits per pixel and bytes per
    // block. For DXT1, 64 bits over 4 by 4 pixels give 4 bits per pixel and 8 bytes. The PVRTC
    // rows report 32 bytes for 64 bits, so the last field cannot be derived from the bits. Formats
    // without a known layout report 0 bits but 1 byte.
    struct Case
    {
        int32_t format;
        SurfaceFormatInfo info;
    } cases[] = {
        {eSurface_ARGB8, {1, 1, 32, 32, 4}},     {eSurface_ARGB16, {1, 1, 64, 64, 8}},
        {eSurface_RGB565, {1, 1, 16, 16, 2}},    {eSurface_L8, {1, 1, 8, 8, 1}},
        {eSurface_RGBA32F, {1, 1, 128, 128, 16}}, {128, {1, 1, 32, 32, 4}},
        {eSurface_DXT1, {4, 4, 64, 4, 8}},       {eSurface_DXT5, {4, 4, 128, 8, 16}},
        {eSurface_BC7, {4, 4, 128, 8, 16}},      {eSurface_PVRTC2, {4, 8, 64, 2, 32}},
        {eSurface_PVRTC4a, {4, 4, 64, 4, 32}},   {96, {4, 4, 64, 4, 8}},
        {98, {4, 4, 128, 8, 16}},                {9, {1, 1, 0, 0, 1}},
        {eSurface_Unknown, {1, 1, 0, 0, 1}},
    };
    for (const auto& c : cases)
    {
        const SurfaceFormatInfo info = GetSurfaceFormatInfo(c.format);
        EXPECT_EQ(info.mBlockWidth, c.info.mBlockWidth) << c.format;
        EXPECT_EQ(info.mBlockHeight, c.info.mBlockHeight) << c.format;
        EXPECT_EQ(info.mBitsPerBlock, c.info.mBitsPerBlock) << c.format;
        EXPECT_EQ(info.mBitsPerPixel, c.info.mBitsPerPixel) << c.format;
        EXPECT_EQ(info.mBytesPerBlock, c.info.mBytesPerBlock) << c.format;
    }
    EXPECT_TRUE(IsCompressedSurfaceFormat(eSurface_DXT1));
    EXPECT_TRUE(IsCompressedSurfaceFormat(eSurface_PVRTC4a));
    // Format 96 has 4 by 4 blocks yet does not count as compressed here, so block size cannot
    // stand in for this test.
    EXPECT_FALSE(IsCompressedSurfaceFormat(96));
    EXPECT_FALSE(IsCompressedSurfaceFormat(eSurface_ARGB8));
}

TEST(SurfaceFormat, MipChainSizes)
{
    // A mip count of 0 means the full chain. Sizes come from bits per pixel without padding to
    // whole blocks: the levels from 256 down to 4 take 43688 bytes, 2 by 2 takes 2, and the last
    // half byte rounds up to 1. The cube multiplies the rounded size by six.
    EXPECT_EQ(GetTextureDataSize(eTextureLayout_2D, eSurface_DXT1, 256, 256, 0), 43691u);
    EXPECT_EQ(GetTextureDataSize(eTextureLayout_Cube, eSurface_DXT1, 256, 256, 0), 6u * 43691u);
    // Three levels of 4, 2 and 1 pixels make 7 pixels of 4 bytes; the height stays at 1 while the
    // width halves.
    EXPECT_EQ(GetTextureDataSize(eTextureLayout_2D, eSurface_ARGB8, 4, 1, 3), 28u);
    EXPECT_EQ(GetTextureDataSize(eTextureLayout_2D, eSurface_ARGB8, 4, 1, 10), 28u); // stops at 1 by 1
    EXPECT_EQ(GetTextureDataSize(eTextureLayout_2D, eSurface_ARGB8, 4, 4, 1), 64u);
    EXPECT_EQ(GetTextureDataSize(eTextureLayout_2D, 9, 64, 64, 0), 0u);
    // The result is 2^34, so the arithmetic has to be 64 bits wide.
    EXPECT_EQ(GetTextureDataSize(eTextureLayout_2D, eSurface_ARGB8, 65536, 65536, 1), 65536ull * 65536ull * 4);

    // Ten levels minus 3 gives 7. For 0 and 20 the subtraction would give 10 and -10, outside the
    // levels 0 to 9, and the result is the last level, 9.
    EXPECT_EQ(GetStreamedTextureLod(10, 3, false), 7);
    EXPECT_EQ(GetStreamedTextureLod(10, 0, false), 9);
    EXPECT_EQ(GetStreamedTextureLod(10, 20, false), 9);
    EXPECT_EQ(GetStreamedTextureLod(10, 18, true), 7);
}

TEST(BinaryBuffer, AllocationRules)
{
    BinaryBuffer empty;
    EXPECT_EQ(empty.Allocate(0, 4), nullptr);
    EXPECT_EQ(empty.Allocate(-5, 4), nullptr);
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetTempMark(), -1);

    // A buffer holds one block at a time, so it must be cleared before it can allocate again.
    BinaryBuffer buffer(64, 16);
    ASSERT_NE(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.GetData()) % 16, 0u);
    EXPECT_EQ(buffer.Allocate(8, 4), nullptr); // already holds a block
    buffer.Clear();
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetSize(), 0);
    EXPECT_EQ(buffer.GetTempMark(), -1);
    EXPECT_NE(buffer.Allocate(8, 4), nullptr);

    // Words are 4 bytes each and arrive zeroed. INT32_MAX words would wrap to -4 bytes in 32-bit
    // arithmetic; the request yields no block.
    BinaryBuffer words(BinaryBuffer::Words{5});
    ASSERT_EQ(words.GetSize(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(static_cast<uint8_t*>(words.GetData())[i], 0);
    BinaryBuffer bytes(BinaryBuffer::Bytes{3});
    EXPECT_EQ(bytes.GetSize(), 3);
    BinaryBuffer tooMany(BinaryBuffer::Words{INT32_MAX});
    EXPECT_EQ(tooMany.GetData(), nullptr);
}

namespace {

// Runs body on a fresh thread that owns a fast temporary stack of the given size.
template <class Body>
void WithTempStack(int32_t size, Body body)
{
    // The record must be registered before Create, which takes no record and works on the calling
    // thread's. A failed ASSERT returns only from body, so its buffers are released and the
    // teardown still runs. Capturing body by reference is fine because the thread is joined before
    // this function returns.
    std::thread worker([size, &body] {
        FastTempStack record;
        SetThreadFastTempStack(&record);
        FastTempStack::Create(size);
        body();
        FastTempStack::Destroy();
        SetThreadFastTempStack(nullptr);
    });
    worker.join();
}

} // namespace

// A block the thread's stack cannot give comes from the heap and leaves the console's next message
// at level 3 with no channel; one from the stack leaves the console as it was.
TEST(BinaryBuffer, AHeapFallbackSetsTheConsolesPendingLevel)
{
    // Remembers whether this test made the console, so that one created elsewhere is not destroyed
    // at the end.
    const bool made = GetConsole() == nullptr;
    ConsoleBase* pConsole = made ? CreateConsole() : GetConsole();
    pConsole->SetLevel(1);
    pConsole->SetCategory("Before");
    {
        // The worker registers no stack, which forces the heap path.
        std::thread worker([] { BinaryBuffer heapBlock(32, 16); EXPECT_NE(heapBlock.GetData(), nullptr); });
        worker.join();
    }
    EXPECT_EQ(pConsole->GetLevel(), 3);
    EXPECT_EQ(pConsole->GetCategory(), nullptr);
    pConsole->SetLevel(0);
    if (made)
        DestroyConsole();
}

// Buffers must be cleared in reverse order of allocation, because each Clear rewinds the stack to
// the mark its own block recorded; clearing first before second would give up both blocks.
TEST(BinaryBuffer, TakesBlocksFromTheThreadStack)
{
    WithTempStack(4096, [] {
        ASSERT_TRUE(FastTempStack::HasStack());
        const int32_t start = FastTempStack::GetMark();
        {
            BinaryBuffer first(100, 16);
            ASSERT_NE(first.GetData(), nullptr);
            EXPECT_EQ(first.GetTempMark(), start);
            BinaryBuffer second(BinaryBuffer::Words{10});
            EXPECT_GE(second.GetTempMark(), start + 100);
            const int64_t secondMark = second.GetTempMark();
            second.Clear();
            EXPECT_EQ(FastTempStack::GetMark(), secondMark);
            first.Clear();
            EXPECT_EQ(FastTempStack::GetMark(), start); // the position recorded at allocation
        }
        // Too big for the stack: the heap serves it.
        BinaryBuffer big(100000, 4);
        ASSERT_NE(big.GetData(), nullptr);
        // A mark of -1 identifies a heap block, and clearing it must leave the stack position
        // alone.
        EXPECT_EQ(big.GetTempMark(), -1);
        big.Clear();
        EXPECT_EQ(FastTempStack::GetMark(), start);
    });
}

// A stack block's alignment masks the address: 0 or less asks for none, and a value that is not a power of
// two takes the next one up, as the heap takes it.
TEST(BinaryBuffer, AnAlignmentThatIsNotAPowerOfTwoTakesTheNextOneUp)
{
    WithTempStack(4096, [] {
        BinaryBuffer odd(1, 1); // leaves the stack's mark on an odd byte
        ASSERT_NE(odd.GetData(), nullptr);
        const int32_t start = FastTempStack::GetMark();
        BinaryBuffer twelve(8, 12);
        ASSERT_NE(twelve.GetData(), nullptr);
        // The mark is taken before the padding that aligns the block to 16, so Clear gives the
        // padding back too.
        EXPECT_EQ(twelve.GetTempMark(), start);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(twelve.GetData()) % 16, 0u);
        twelve.Clear();
        BinaryBuffer none(8, 0);
        ASSERT_NE(none.GetData(), nullptr);
        // With no alignment the block starts right after the single byte held by odd.
        EXPECT_EQ(static_cast<char*>(none.GetData()), static_cast<char*>(odd.GetData()) + 1);
        none.Clear();
        BinaryBuffer negative(8, -8);
        EXPECT_EQ(static_cast<char*>(negative.GetData()), static_cast<char*>(odd.GetData()) + 1);
        negative.Clear();
        odd.Clear();
    });
    BinaryBuffer onHeap;
    ASSERT_TRUE(onHeap.AllocateOnHeap(8, 48));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(onHeap.GetData()) % 64, 0u);
}

TEST(String, FormatUsesTheTempStackAndFallsBack)
{
    // Format borrows the top of the stack while it works and must hand it back even when the text
    // does not fit, hence the checks on the mark and on IsBorrowed.
    WithTempStack(64, [] {
        const int32_t mark = FastTempStack::GetMark();
        EXPECT_EQ(std::string_view(String::Format("%s-%d", "ab", 12)), "ab-12");
        // Longer than the whole stack: formatted on the heap, complete.
        const String longText = String::Format("%0200d", 7);
        ASSERT_EQ(longText.size(), 200u);
        EXPECT_EQ(longText.back(), '7');
        EXPECT_EQ(FastTempStack::GetMark(), mark);
        EXPECT_FALSE(FastTempStack::IsBorrowed());
        // While the stack is lent out, Format still works.
        FastTempStack::LockTop();
        EXPECT_EQ(std::string_view(String::Format("%d", 5)), "5");
        FastTempStack::Unlock();
    });
    // A thread without a stack gets the full text as well.
    std::thread bare([] {
        SetThreadFastTempStack(nullptr);
        EXPECT_EQ(std::string_view(String::Format("%s", "no stack here")), "no stack here");
    });
    bare.join();
}
