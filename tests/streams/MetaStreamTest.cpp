/*
 * Pins MetaStream's binary format with GoogleTest: the bytes a write produces, how they read back,
 * and how a reader treats short, damaged, older or enciphered images. Images come from WriteImage,
 * which runs a callback on a writer, or from headers built by hand with chosen sizes, and a reader
 * then attaches to them in memory. Small DataStream subclasses stand in for sources and targets
 * that deliver short, fail or refuse. Offsets in the checks rest on a 20-byte header plus 12 bytes
 * for each version record, with main right behind. Container hooks are shared by the process, so
 * the test replacing them restores them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "MetaStreamTestUtil.h"
#include "streams/Blowfish.h"
#include "streams/DataStreamLegacyEncrypted.h"
#include "streams/MetaStream.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
// Builds an MSV5 header of 20 bytes, plus 12 for each record. The sizes are written as given and
// never compared with any data, so a test can promise bytes that do not exist; the caller appends
// the sections itself.
Bytes Header(uint32_t main, uint32_t debug, uint32_t async, const std::vector<MetaVersionInfo>& records = {})
{
    Bytes b;
    PutU32(b, kMetaMagic_MSV5);
    PutU32(b, main);
    PutU32(b, debug);
    PutU32(b, async);
    PutU32(b, uint32_t(records.size()));
    for (const MetaVersionInfo& r : records)
    {
        PutU64(b, r.mTypeSymbolCrc);
        PutU32(b, r.mVersionCrc);
    }
    return b;
}

// The start of an MBIN image: its magic and one type record, Symbol's name and version hash.
Bytes MbinSymbolRecord()
{
    // The result is 4 + 4 + 4 + 6 + 4 = 22 bytes with no padding, so whatever a test appends at
    // offset 22 is the first byte of main.
    Bytes mbin;
    PutU32(mbin, kMetaMagic_MBIN);
    PutU32(mbin, 1);
    // The name's length; no terminator follows the six characters, the version hash comes directly
    // after them.
    PutU32(mbin, 6);
    for (char c : std::string("Symbol"))
        mbin.push_back(uint8_t(c));
    PutU32(mbin, 0x8472F3D3u);
    return mbin;
}

TEST(MetaStreamBinary, EmptyStreamIsTheBareHeader)
{
    Bytes image = WriteImage([](MetaStream&) {});
    // The magic in little-endian order. The resize then adds 16 zero bytes: three section sizes
    // and a record count, all zero.
    Bytes expected = {0x35, 0x56, 0x53, 0x4D};
    expected.resize(20, 0);
    EXPECT_EQ(image, expected);
}

// Fixes the encoding of each basic type: 4 bytes for the int, one character for each bool, a
// 4-byte length before the string's bytes and nothing but that length for the empty string, then 2
// and 8 bytes. Together main is 4 + 2 + 7 + 4 + 2 + 8 = 27 bytes.
TEST(MetaStreamBinary, TypedValuesHaveTheirByteLayout)
{
    Bytes image = WriteImage([](MetaStream& s) {
        int32_t i = -2;
        bool t = true, f = false;
        String text("abc"), empty;
        uint16_t u16 = 0x1234;
        double d = 1.5;
        s.SerializeInt(&i);
        s.SerializeBool(&t);
        s.SerializeBool(&f);
        s.SerializeString(&text);
        s.SerializeString(&empty);
        s.SerializeUInt16(&u16);
        s.SerializeDouble(&d);
    });
    ASSERT_GE(image.size(), 20u);
    uint32_t mainSize = GetU32(image, 4);
    Bytes main(image.begin() + 20, image.end());
    Bytes expected = {0xFE, 0xFF, 0xFF, 0xFF, '1', '0', 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0x34, 0x12};
    double d = 1.5;
    // Takes the double's bytes from this machine's memory, while the bytes above are spelled out
    // in little-endian order, so the expected image as a whole holds on a little-endian host.
    expected.insert(expected.end(), reinterpret_cast<uint8_t*>(&d), reinterpret_cast<uint8_t*>(&d) + 8);
    EXPECT_EQ(mainSize, expected.size());
    EXPECT_EQ(main, expected);
    EXPECT_EQ(GetU32(image, 16), 0u) << "no version records were used";
}

// Two symbols share a single version record, so the header is 20 + 12 = 32 bytes. Main then takes
// 32 to 47 with two 8-byte hashes, and the debug section 48 to 55. Only the hash of a symbol is
// stored in main, not its text.
TEST(MetaStreamBinary, SymbolsCarryTheirVersionRecordAndADebugEntry)
{
    Bytes image = WriteImage([](MetaStream& s) {
        Symbol a("alpha"), b("beta");
        s.SerializeSymbol(&a);
        s.SerializeSymbol(&b);
    });
    EXPECT_EQ(GetU32(image, 4), 16u);
    EXPECT_EQ(GetU32(image, 8), 8u) << "four zero bytes per symbol in the debug section";
    EXPECT_EQ(GetU32(image, 16), 1u);
    EXPECT_EQ(GetU64(image, 20), 0x004F023463D89FB0ull);
    EXPECT_EQ(GetU32(image, 28), 0x8472F3D3u);
    EXPECT_EQ(GetU64(image, 32), Symbol("alpha").GetCRC());
    ASSERT_EQ(image.size(), 32u + 16u + 8u);
    for (size_t i = 48; i < 56; ++i)
        EXPECT_EQ(image[i], 0) << i;

    // Reads the same image back: the 16 bytes consumed are the two hashes alone, so the debug
    // entries must not be looked for inline in a version 5 stream.
    MetaStream reader;
    ASSERT_TRUE(reader.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    EXPECT_FALSE(reader.HasDebugSection()) << "an attached stream never offers its debug section";
    Symbol a, b;
    reader.SerializeSymbol(&a);
    reader.SerializeSymbol(&b);
    EXPECT_EQ(a, Symbol("alpha"));
    EXPECT_EQ(b, Symbol("beta"));
    EXPECT_EQ(reader.GetPos(), 16u);
}

// Writes values of 4, 1, 8, 4 + 49 and 1 bytes, so later ones sit at odd offsets; the reader has
// to repeat the same calls in the same order, because the stream holds no type tags between
// values.
TEST(MetaStreamBinary, ValuesRoundTrip)
{
    Bytes image = WriteImage([](MetaStream& s) {
        float f = 2.5f;
        int8_t i8 = -5;
        uint64_t u64 = 0x0123456789ABCDEFull;
        String text("hello world, a longer text past the inline buffer");
        bool b = true;
        s.SerializeFloat(&f);
        s.SerializeInt8(&i8);
        s.SerializeUInt64(&u64);
        s.SerializeString(&text);
        s.SerializeBool(&b);
    });
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    EXPECT_EQ(r.mStreamVersion, 5);
    float f = 0;
    int8_t i8 = 0;
    uint64_t u64 = 0;
    String text;
    bool b = false;
    r.SerializeFloat(&f);
    r.SerializeInt8(&i8);
    r.SerializeUInt64(&u64);
    r.SerializeString(&text);
    r.SerializeBool(&b);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(i8, -5);
    EXPECT_EQ(u64, 0x0123456789ABCDEFull);
    EXPECT_EQ(text, "hello world, a longer text past the inline buffer");
    EXPECT_TRUE(b);
    EXPECT_EQ(r.Close(), image.size()) << "closing a read stream answers the sum of its sections";
}

// A bool is one byte when that byte is '0' or '1'. With another first byte the value is the old
// four-byte form, true if one of its bytes is not zero: {0, 0, 0, 2} is true and moves the
// position by 4.
TEST(MetaStreamBinary, BoolReadsTheOldFourByteForm)
{
    struct Case
    {
        Bytes mMain;
        bool mValue;
        uint64_t mConsumed;
    };
    const Case cases[] = {
        {{'1'}, true, 1},
        {{'0'}, false, 1},
        {{1, 0, 0, 0}, true, 4},
        {{0, 0, 0, 0}, false, 4},
        {{0, 0, 0, 2}, true, 4},
        {{7}, true, 1}, // a truncated old bool: the byte that is there decides
    };
    for (const Case& c : cases)
    {
        // Main is declared exactly as long as the case's bytes, so for {7} a reader wanting four
        // bytes meets the section end after one.
        Bytes image = Header(uint32_t(c.mMain.size()), 0, 0);
        image.insert(image.end(), c.mMain.begin(), c.mMain.end());
        MetaStream r;
        ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
        // Starts from the opposite of the expected value, so a call that leaves the variable
        // untouched fails the check.
        bool value = !c.mValue;
        r.SerializeBool(&value);
        EXPECT_EQ(value, c.mValue) << int(c.mMain[0]);
        EXPECT_EQ(r.GetPos(), c.mConsumed) << int(c.mMain[0]);
    }
}

// The size stored in front of a block includes its own 4 bytes: an empty block stores 4, and one
// with two ints stores 4 + 8 = 12. Blocks must be opened and closed in the same places when
// reading.
TEST(MetaStreamBinary, BlocksCountTheirOwnSizeField)
{
    Bytes image = WriteImage([](MetaStream& s) {
        s.BeginBlock();
        s.EndBlock();
        s.BeginBlock();
        int32_t a = 7, b = 8;
        s.SerializeInt(&a);
        s.SerializeInt(&b);
        s.EndBlock();
        int32_t tail = 99;
        s.SerializeInt(&tail);
    });
    Bytes main(image.begin() + 20, image.end());
    ASSERT_EQ(main.size(), 4u + 12u + 4u);
    EXPECT_EQ(GetU32(main, 0), 4u);
    EXPECT_EQ(GetU32(main, 4), 12u);

    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    r.BeginBlock();
    r.EndBlock();
    r.BeginBlock();
    int32_t a = 0;
    r.SerializeInt(&a); // reads half the block
    // The second block starts at 4 and ends at 4 + 12 = 16. After one int the position is 12, so
    // EndBlock has to move to 16, where 99 is stored; otherwise the next read would give 8.
    r.EndBlock();
    int32_t tail = 0;
    r.SerializeInt(&tail);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(tail, 99) << "EndBlock skips what the routine left unread";
}

// A block size is data and may hold anything. Sizes below 4 would put the block's end inside or
// before its own size field, and 0x7FFFFFFF puts it far past the section. With 8 bytes in main,
// the position after EndBlock must lie between 4, just behind the size field, and 8, the section
// end.
TEST(MetaStreamBinary, HostileBlockSizesNeverMoveBackwards)
{
    for (int32_t stored : {0, -100, 2, 0x7FFFFFFF})
    {
        Bytes main;
        PutU32(main, uint32_t(stored));
        PutU32(main, 5);
        Bytes image = Header(uint32_t(main.size()), 0, 0);
        image.insert(image.end(), main.begin(), main.end());
        MetaStream r;
        ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
        r.BeginBlock();
        r.EndBlock();
        EXPECT_GE(r.GetPos(), 4u) << stored;
        EXPECT_LE(r.GetPos(), 8u) << stored;
    }
}

// Lengths read from the data: a debug-text length is skipped forward only, and a string takes
// only the bytes the section has.
TEST(MetaStreamBinary, HostileLengthsStayInsideTheData)
{
    Bytes mbin = MbinSymbolRecord();
    // Eight filler words put 32 bytes before the symbol. Main is then 32 + 8 + 4 + 4 = 48 bytes,
    // and a step of -16 from position 44 would land at 28, a valid place inside the filler, where
    // the error would show as a wrong position and not as a failed read.
    for (uint32_t i = 0; i < 8; ++i)
        PutU32(mbin, i);
    PutU64(mbin, Symbol("x").GetCRC());
    PutU32(mbin, 0xFFFFFFF0u); // inline debug length: as a signed step it would be -16
    PutU32(mbin, 77);
    MetaStream symbols;
    ASSERT_TRUE(symbols.Attach(StreamOf(mbin), eMetaStreamMode_Read, nullptr));
    // The filler has to be read first, so that there is room behind the position when the symbol's
    // debug length is met.
    for (uint32_t i = 0; i < 8; ++i)
    {
        uint32_t v = 0;
        symbols.SerializeUInt(&v);
    }
    Symbol sym;
    symbols.SerializeSymbol(&sym);
    EXPECT_EQ(sym, Symbol("x"));
    EXPECT_EQ(symbols.GetPos(), symbols.GetSize()) << "the debug text is skipped to the end, never back";

    Bytes main;
    // The string claims 100 bytes but only three follow, so the length has to be cut to what is
    // left in the section.
    PutU32(main, 100);
    for (char c : std::string("abc"))
        main.push_back(uint8_t(c));
    Bytes image = Header(uint32_t(main.size()), 0, 0);
    image.insert(image.end(), main.begin(), main.end());
    MetaStream strings;
    ASSERT_TRUE(strings.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    String text;
    strings.SerializeString(&text);
    EXPECT_EQ(std::string(text.c_str(), text.size()), "abc") << "only the bytes that are there";
}

// The image holds 25 bytes, of which the header assigns only three to main. ReadData delivers
// those three and then answers 0 at the end; the 0xEE bytes must never come out, although the
// source could supply them.
TEST(MetaStreamBinary, ReadDataStopsAtTheSectionEnd)
{
    Bytes image = Header(3, 0, 0);
    image.insert(image.end(), {1, 2, 3, 0xEE, 0xEE});
    MetaStream r;
    // The stream is longer than its sections: the extra bytes are not part of main.
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    uint8_t buffer[8] = {};
    EXPECT_EQ(r.ReadData(buffer, 8), 3u);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(r.ReadData(buffer, 8), 0u);
    // SetPos answers the position it reached, not the one asked for, so callers have to use the
    // result.
    EXPECT_EQ(r.SetPos(100), 3u) << "read mode clamps at the size";
}

// Main is 5001 bytes, read in steps of 1, 1000 and 4000. The leading byte shifts the payload, so
// the two big reads begin at positions 1 and 1001 and neither starts at the beginning of the
// section.
TEST(MetaStreamBinary, LargeReadsCrossTheBuffer)
{
    Bytes payload(5000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7);
    Bytes image = WriteImage([&](MetaStream& s) {
        uint8_t one = 0xAB;
        s.SerializeUInt8(&one);
        s.WriteData(payload.data(), uint32_t(payload.size()));
    });
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    uint8_t one = 0;
    r.SerializeUInt8(&one);
    Bytes back(payload.size());
    EXPECT_EQ(r.ReadData(back.data(), 1000), 1000u);
    EXPECT_EQ(r.ReadData(back.data() + 1000, 4000), 4000u);
    EXPECT_EQ(back, payload);
    EXPECT_EQ(one, 0xAB);
}

// A source over fixed bytes that hands out at most mLimit bytes a read (with success), and
// refuses one read at mFailAt.
class UnevenSource : public DataStream
{
public:
    // The default failAt is an offset no read uses, so the source then only delivers short.
    UnevenSource(Bytes bytes, uint32_t limit, uint64_t failAt = UINT64_MAX)
        : DataStream(ResourceAddress(Symbol("uneven"), eResourceScheme_Memory)), mBytes(std::move(bytes)),
          mLimit(limit), mFailAt(failAt)
    {
    }
    bool DoRead(DataStreamOp& op) override
    {
        op.mCompleted = 0;
        // Only a read that starts exactly at mFailAt is refused; one that merely runs across that
        // offset is served.
        if (op.mOffset == mFailAt)
        {
            // Cleared before failing, so the same read succeeds when it is repeated. A test can
            // thus check that the reader recovers.
            mFailAt = UINT64_MAX;
            return false;
        }
        // Reading at or past the end succeeds with zero bytes. Returning here also keeps the
        // subtraction below from wrapping around.
        if (op.mOffset >= mBytes.size())
            return true;
        // The smallest of the size asked for, the limit and the bytes left. A short delivery still
        // answers true, so a caller has to go by mCompleted, never by the size it asked for.
        uint32_t n = uint32_t(std::min<uint64_t>({op.mSize, mLimit, mBytes.size() - op.mOffset}));
        std::memcpy(op.mpBuffer, mBytes.data() + op.mOffset, n);
        op.mCompleted = n;
        return true;
    }
    bool DoWrite(DataStreamOp& op) override
    {
        op.mCompleted = 0;
        return false;
    }
    void GetInfo(DataStreamInfo& info, uint32_t mask) override
    {
        // The size is filled in only when the mask asks for it, the device kind in either case.
        if (mask & kDataStreamInfo_Size)
            info.mSize = mBytes.size();
        info.mDeviceKind = eDataStreamDevice_Memory;
    }

private:
    Bytes mBytes;
    uint32_t mLimit;
    uint64_t mFailAt;
};

// A reader's buffer may be only partly filled by a refill, or not at all. It must then serve only
// what mCompleted reported and must keep its position in step with the bytes it handed out.
TEST(MetaStreamBinary, RefillsServeOnlyTheBytesThatArrived)
{
    Bytes payload(1200);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 13 + 1);
    Bytes image = Header(uint32_t(payload.size()), 0, 0);
    const uint64_t header = image.size();
    image.insert(image.end(), payload.begin(), payload.end());

    // A source that completes fewer bytes than asked: never a stale buffer byte in between.
    {
        MetaStream r;
        ASSERT_TRUE(r.Attach(Ptr<DataStream>(new UnevenSource(image, 100)), eMetaStreamMode_Read, nullptr));
        Bytes back;
        // The source gives at most 100 bytes at once, and 100 is not a multiple of 8, so some
        // pieces have to be put together from two deliveries.
        uint8_t piece[8];
        // ReadData answers 0 at the section end, which stops the loop; each round appends only the
        // bytes it was told it got.
        while (uint32_t got = r.ReadData(piece, sizeof(piece)))
            back.insert(back.end(), piece, piece + got);
        EXPECT_EQ(back, payload);
        EXPECT_EQ(r.GetPos(), payload.size());
    }
    // A refill that fails reads nothing and leaves the position; the next read takes the next bytes.
    {
        MetaStream r;
        ASSERT_TRUE(r.Attach(Ptr<DataStream>(new UnevenSource(image, 512, header + 512)), eMetaStreamMode_Read,
                             nullptr));
        Bytes back(512);
        // 508 + 4 bytes use up main exactly to position 512. The next read needs the source at
        // offset 20 + 512 = 532, the one offset that is refused once.
        ASSERT_EQ(r.ReadData(back.data(), 508), 508u);
        ASSERT_EQ(r.ReadData(back.data() + 508, 4), 4u);
        EXPECT_EQ(back, Bytes(payload.begin(), payload.begin() + 512));
        uint8_t next[4] = {};
        EXPECT_EQ(r.ReadData(next, 4), 0u) << "the refused refill";
        // The position must not move on the failed refill, or the retry below would skip bytes of
        // the payload.
        EXPECT_EQ(r.GetPos(), 512u);
        EXPECT_EQ(r.ReadData(next, 4), 4u);
        EXPECT_EQ(Bytes(next, next + 4), Bytes(payload.begin() + 512, payload.begin() + 516))
            << "not the bytes of the previous refill again";
    }
}

// Writing may move past the end, unlike reading, where SetPos clamps. From 4 the move to 10 makes
// the section 10 bytes long at once, and the next int ends it at 14, so the six-byte gap counts in
// the stored size.
TEST(MetaStreamBinary, SetPosExtendsInWriteMode)
{
    Bytes image = WriteImage([](MetaStream& s) {
        int32_t v = 1;
        s.SerializeInt(&v);
        EXPECT_EQ(s.SetPos(10), 10u);
        EXPECT_EQ(s.GetSize(), 10u);
        s.SerializeInt(&v);
    });
    EXPECT_EQ(GetU32(image, 4), 14u);
}

// Only one extra section can be open at a time. GetSize always speaks of the current section, so
// it shows where writes go: 4 while async is open, 0 once main is current again.
TEST(MetaStreamBinary, SectionsDoNotNest)
{
    MetaStream s;
    s.OpenForWrite(nullptr, nullptr);
    EXPECT_TRUE(s.BeginAsyncSection());
    // A refused begin changes nothing: the int that follows still goes to the async section.
    EXPECT_FALSE(s.BeginDebugSection());
    int32_t v = 3;
    s.SerializeInt(&v);
    s.EndDebugSection(); // not the current one: nothing
    EXPECT_EQ(s.GetSize(), 4u);
    s.EndAsyncSection();
    EXPECT_EQ(s.GetSize(), 0u);
    EXPECT_TRUE(s.HasAsyncSection());
    Ptr<DataStream> out;
    s.CloseAndGetStream(out);
    Bytes image = ReadAll(out);
    // The int landed in the async size field of the header, at offset 12, although main stayed
    // empty.
    EXPECT_EQ(GetU32(image, 12), 4u);

    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    ASSERT_TRUE(r.BeginAsyncSection());
    int32_t back = 0;
    r.SerializeInt(&back);
    EXPECT_EQ(back, 3);
    r.EndAsyncSection();
    EXPECT_EQ(r.GetSize(), 0u);
}

// One record is kept for each type symbol, in the order of first use, and the first version given
// wins. Here b comes first, then a; a2 has a's type with version 9 and is dropped, as is the
// second b. The records begin at offsets 20 and 32, so a's version is at 32 + 8 = 40 and must
// still be 1.
TEST(MetaStreamBinary, VersionRecordsKeepFirstUseOrderAndOneEach)
{
    SerializedVersionInfo a, b;
    a.mTypeSymbolCrc = 11;
    a.mVersionCrc = 1;
    b.mTypeSymbolCrc = 22;
    b.mVersionCrc = 2;
    SerializedVersionInfo a2 = a;
    a2.mVersionCrc = 9;
    Bytes image = WriteImage([&](MetaStream& s) {
        s.AddVersionInfo(&b);
        s.AddVersionInfo(&a);
        s.AddVersionInfo(&a2);
        s.AddVersionInfo(&b);
    });
    ASSERT_EQ(GetU32(image, 16), 2u);
    EXPECT_EQ(GetU64(image, 20), 22u);
    EXPECT_EQ(GetU64(image, 32), 11u);
    EXPECT_EQ(GetU32(image, 40), 1u);

    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    EXPECT_FALSE(r.GetFlags() & eMetaStreamFlag_VersionsMatch) << "types 11 and 22 are not described";
    ASSERT_NE(r.GetStreamVersion(uint64_t(22)), nullptr);
    EXPECT_EQ(r.GetStreamVersion(uint64_t(22))->mVersionCrc, 2u);
    // A type the header does not name gives null, so callers have to check before they use the
    // record.
    EXPECT_EQ(r.GetStreamVersion(uint64_t(33)), nullptr);
}

// Each image is right at a limit or just past it. A refused attach must leave the stream in a
// state where Close still works and no context remains, which the loop checks for every case.
TEST(MetaStreamBinary, HeaderEdgeCases)
{
    struct Case
    {
        const char* mName;
        Bytes mImage;
        bool mAttaches;
    };
    // The magic alone, without sizes or record count, is accepted and reads as an empty stream.
    Bytes msv5only = {0x35, 0x56, 0x53, 0x4D};
    Bytes records1000 = Header(0, 0, 0);
    Bytes records1001 = Header(0, 0, 0);
    // Patches the record count at offset 16, low byte first: 0xE8, 0x03 is 0x03E8 = 1000, and
    // 0xE9, 0x03 is 1001.
    records1000[16] = 0xE8, records1000[17] = 0x03; // 1000
    records1001[16] = 0xE9, records1001[17] = 0x03; // 1001
    for (int i = 0; i < 1001; ++i)
    {
        // The comma keeps both writes under the if. Each image thus really carries as many records
        // as it claims, so the second is refused for its count and not for missing data.
        if (i < 1000)
            PutU64(records1000, 1000 + i), PutU32(records1000, 0);
        PutU64(records1001, 1000 + i), PutU32(records1001, 0);
    }
    Bytes promisedRecords = Header(0, 0, 0);
    promisedRecords[16] = 5;
    // One byte too few: the header promises 100 bytes of main and 99 follow.
    Bytes past = Header(100, 0, 0);
    past.resize(past.size() + 99);
    // The low 31 bits give a stored size of 4, and the 4 bytes are there. The attach has to fail
    // because the marked section does not open as a container, not because data is missing.
    Bytes compressedNoContainer = Header(0x80000004u, 0, 0);
    PutU32(compressedNoContainer, 0);
    Bytes hugeDebug = Header(0, 0x7FFFFFFF, 0);
    const Case cases[] = {
        {"4-byte MSV5", msv5only, true},
        {"3 bytes", {0x35, 0x56, 0x53}, false},
        {"empty", {}, false},
        {"other magic", {'X', 'Y', 'Z', 'W', 0, 0, 0, 0}, false},
        {"1000 records", records1000, true},
        {"1001 records", records1001, false},
        {"count beyond the data", promisedRecords, false},
        {"main size past the end", past, false},
        {"bit 31 on a section that is no container", compressedNoContainer, false},
        {"debug size past the end", hugeDebug, false},
    };
    for (const Case& c : cases)
    {
        MetaStream r;
        EXPECT_EQ(r.Attach(StreamOf(c.mImage), eMetaStreamMode_Read, nullptr), c.mAttaches) << c.mName;
        if (c.mAttaches)
        {
            EXPECT_EQ(r.GetSize(), 0u) << c.mName;
            // A read from an empty main leaves the variable as it was, so 12 survives.
            int32_t v = 12;
            r.SerializeInt(&v);
            EXPECT_EQ(v, 12) << c.mName;
        }
        r.Close();
        EXPECT_EQ(r.GetContextCount(), 0) << c.mName;
    }
}

// Each older header is followed by data whose place depends on its exact length, so reading 77
// proves that the header was measured correctly. MBIN and MCOM give versions 1 and 3, MSV4 gives
// 4.
TEST(MetaStreamBinary, OlderHeadersAreAccepted)
{
    // MBIN: magic, record count, records with type names, then everything is main.
    Bytes mbin = MbinSymbolRecord();
    PutU64(mbin, Symbol("x").GetCRC());
    PutU32(mbin, 0); // the inline debug entry of versions below 4
    PutU32(mbin, 77);

    // MCOM: one extra word after the magic.
    Bytes mcom;
    PutU32(mcom, kMetaMagic_MCOM);
    // An arbitrary non-zero word: if it were taken for the record count, the attach would go wrong
    // instead of finding the zero count after it.
    PutU32(mcom, 0xDEADBEEF);
    PutU32(mcom, 0);
    PutU32(mcom, 77);

    // MSV4: debug and async sizes, main is the rest.
    Bytes msv4;
    PutU32(msv4, kMetaMagic_MSV4);
    PutU32(msv4, 0);
    PutU32(msv4, 4);
    PutU32(msv4, 0);
    PutU32(msv4, 77);
    // The async section's 4 bytes. Of the 24 bytes in the image, 16 are header and 4 async, which
    // leaves main the 4 bytes that hold 77.
    PutU32(msv4, 55);

    struct Case
    {
        const char* mName;
        const Bytes* mImage;
        int32_t mVersion;
        bool mHasSymbol;
    };
    const Case cases[] = {{"MBIN", &mbin, 1, true}, {"MCOM", &mcom, 3, false}, {"MSV4", &msv4, 4, false}};
    for (const Case& c : cases)
    {
        MetaStream r;
        ASSERT_TRUE(r.Attach(StreamOf(*c.mImage), eMetaStreamMode_Read, nullptr)) << c.mName;
        EXPECT_EQ(r.mStreamVersion, c.mVersion) << c.mName;
        if (c.mHasSymbol)
        {
            ASSERT_NE(r.GetStreamVersion(kSymbolTypeSymbolCrc), nullptr) << "type names resolve to symbols";
            Symbol s;
            r.SerializeSymbol(&s);
            EXPECT_EQ(s, Symbol("x"));
        }
        int32_t v = 0;
        r.SerializeInt(&v);
        EXPECT_EQ(v, 77) << c.mName;
    }
}

TEST(MetaStreamBinary, OldHeaderTypeNamesResolveAsWrittenNormalisedThenRenamed)
{
    // An old header naming its types in three ways: with the "class " and "std::" a compiler wrote, and by a
    // legacy name whose renamed form has no description in this program.
    Bytes mbin;
    PutU32(mbin, kMetaMagic_MBIN);
    PutU32(mbin, 3);
    // Names are stored as a length and raw characters, so a reader that misjudges one name loses
    // its place for the next record and for the 77 behind them.
    for (const std::string name : {"class Symbol", "struct std::Symbol", "D3DTexture"})
    {
        PutU32(mbin, uint32_t(name.size()));
        for (char c : name)
            mbin.push_back(uint8_t(c));
        PutU32(mbin, 0x8472F3D3u);
    }
    PutU32(mbin, 77);
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(mbin), eMetaStreamMode_Read, nullptr));
    EXPECT_NE(r.GetStreamVersion(kSymbolTypeSymbolCrc), nullptr);
    // No description is found: the record keeps the symbol of the last name tried.
    EXPECT_EQ(SerializedVersionDatabase::ResolveTypeName(String("D3DTexture")), Symbol("R3Texture").GetCRC());
    // With the second argument set, a name that leads to no description answers 0 and not the
    // symbol of the last name tried.
    EXPECT_EQ(SerializedVersionDatabase::ResolveTypeName(String("D3DTexture"), true), 0u);
    EXPECT_EQ(SerializedVersionDatabase::ResolveTypeName(String("class Symbol")), kSymbolTypeSymbolCrc);
    EXPECT_EQ(SerializedVersionDatabase::ResolveTypeName(String("struct std::Symbol")), kSymbolTypeSymbolCrc);
    int32_t v = 0;
    r.SerializeInt(&v);
    EXPECT_EQ(v, 77);
}

// A container writer and reader stand-in: the raw bytes behind an 8-byte marker.
uint64_t FakeWrite(const Ptr<DataStream>& dest, const Ptr<DataStream>& source, uint32_t)
{
    // Stores "FAKE", the raw size and then the unchanged bytes, so the result is always the
    // source's size plus 8, which makes stored sizes easy to predict. Answers the bytes written,
    // or 0 when the target refuses them.
    Bytes raw = ReadAll(source);
    Bytes out = {'F', 'A', 'K', 'E'};
    PutU32(out, uint32_t(raw.size()));
    out.insert(out.end(), raw.begin(), raw.end());
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mSize = uint32_t(out.size());
    return dest->Write(op) ? op.mCompleted : 0;
}

// Undoes FakeWrite by dropping the 8-byte marker. Null means the source is no container; the
// length is tested first, so the comparison never reads beyond a short source. The stored raw size
// is not consulted.
Ptr<DataStream> FakeOpen(const Ptr<DataStream>& source)
{
    Bytes in = ReadAll(source);
    if (in.size() < 8 || std::memcmp(in.data(), "FAKE", 4) != 0)
        return nullptr;
    return StreamOf(Bytes(in.begin() + 8, in.end()));
}

// Swaps in the fake hooks for the life of one object. The hooks are a setting of the whole
// process, so they are saved before they are replaced, and the destructor restores them even when
// an ASSERT leaves the test early. Without that, later tests would run on the fake container.
struct FakeContainers
{
    FakeContainers()
    {
        mSaved = GetMetaStreamContainerHooks();
        SetMetaStreamContainerHooks(MetaStreamContainerHooks{&FakeOpen, &FakeWrite});
    }
    ~FakeContainers() { SetMetaStreamContainerHooks(mSaved); }
    MetaStreamContainerHooks mSaved;
};

// Shows the threshold from both sides: 0x8000 bytes are stored plain, while 0x8001 go through the
// container. In the second case the size field is 0x80008009: bit 31 marks the compression, and
// the rest is the stored size, 0x8001 + 8.
TEST(MetaStreamBinary, OnlySectionsAboveTheThresholdAreCompressed)
{
    FakeContainers fake;
    for (uint32_t size : {0x8000u, 0x8001u})
    {
        Bytes payload(size, 0x5A);
        Bytes image = WriteImage([&](MetaStream& s) { s.WriteData(payload.data(), size); }, true);
        uint32_t field = GetU32(image, 4);
        bool compressed = size > 0x8000;
        EXPECT_EQ((field & 0x80000000u) != 0, compressed) << size;
        EXPECT_EQ(field & 0x7FFFFFFFu, compressed ? size + 8 : size) << size;

        MetaStream r;
        ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr)) << size;
        // The reader reports the size of the content, not the stored size, so code using the
        // stream need not know whether a section was compressed.
        EXPECT_EQ(r.GetSize(), size);
        Bytes back(size);
        EXPECT_EQ(r.ReadData(back.data(), size), size);
        EXPECT_EQ(back, payload);
    }
}

// Repeatable pseudo-random bytes: the same seed gives the same output, and the multiplication
// wraps in 32 bits by design. The top byte is used because the low bits of such a generator repeat
// after very short periods.
Bytes MetaStreamNoise(size_t size, uint32_t seed)
{
    Bytes out(size);
    for (uint8_t& b : out)
    {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 24);
    }
    return out;
}

TEST(MetaStreamBinary, CompressedSectionsAreContainerStreams)
{
    // The real container by default: incompressible bytes round-trip as well as text does.
    Bytes noise = MetaStreamNoise(0x18001, 7);
    Bytes text(0x20000, 'a');
    for (const Bytes* payload : {&noise, &text})
    {
        Bytes image = WriteImage([&](MetaStream& s) { s.WriteData(payload->data(), uint32_t(payload->size())); }, true);
        uint32_t field = GetU32(image, 4);
        ASSERT_TRUE(field & 0x80000000u);
        uint32_t stored = field & 0x7FFFFFFFu;
        EXPECT_EQ(image.size(), 20u + stored);
        // A chunked container: "KRCZ", 64 KB chunks, first chunk right after the offsets.
        uint32_t chunks = uint32_t((payload->size() + 0xFFFF) / 0x10000);
        EXPECT_EQ(GetU32(image, 20), 0x4B52435Au);
        EXPECT_EQ(GetU32(image, 24), 0x10000u);
        EXPECT_EQ(GetU32(image, 28), chunks);
        EXPECT_EQ(GetU64(image, 32), 20u + 8u * chunks);
        // The table has one entry more than there are chunks, the last being the container's end.
        // For two chunks it starts 12 bytes into the container and holds three offsets: 12 + 3 * 8
        // = 36 = 20 + 8 * 2, where the first chunk begins. The final entry, at image offset 48,
        // equals the stored size.
        EXPECT_EQ(GetU64(image, 32 + 8 * chunks), stored);
        if (payload == &text)
        {
            EXPECT_LT(stored, 0x1000u) << "repetitive text shrinks";
        }

        MetaStream r;
        ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
        // For the noise this is 0x20000 although 0x18001 bytes were written, so the true length of
        // a compressed section cannot be learned from GetSize; the reader has to know it.
        EXPECT_EQ(r.GetSize(), uint64_t(chunks) * 0x10000u) << "a container holds whole chunks";
        Bytes back(payload->size());
        EXPECT_EQ(r.ReadData(back.data(), uint32_t(back.size())), back.size());
        EXPECT_EQ(back, *payload);
        r.Close();
    }
}

// Main and async are each above the threshold and are compressed separately, so both size fields
// carry bit 31. The async data exceeds 0x10000 bytes and so spans two chunks. Reading must work
// from one source and also from two.
TEST(MetaStreamBinary, CompressedAsyncSectionsReadWhole)
{
    Bytes head = MetaStreamNoise(0x9000, 3), tail = MetaStreamNoise(0x12345, 4);
    Bytes image = WriteImage(
        [&](MetaStream& s) {
            s.WriteData(head.data(), uint32_t(head.size()));
            // The ASSERT returns only from the lambda, not from the test, so the checks after
            // WriteImage still run.
            ASSERT_TRUE(s.BeginAsyncSection());
            s.WriteData(tail.data(), uint32_t(tail.size()));
            s.EndAsyncSection();
        },
        true);
    EXPECT_TRUE(GetU32(image, 4) & 0x80000000u);
    EXPECT_TRUE(GetU32(image, 12) & 0x80000000u);
    for (bool split : {false, true})
    {
        MetaStream r;
        if (split)
        {
            // Set to 1 so that the 0 expected below can only come from AttachSplit itself.
            uint64_t needed = 1;
            ASSERT_TRUE(r.AttachSplit(StreamOf(image), StreamOf(image), &needed));
            EXPECT_EQ(needed, 0u);
        }
        else
            ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
        Bytes back(head.size());
        EXPECT_EQ(r.ReadData(back.data(), uint32_t(back.size())), back.size());
        EXPECT_EQ(back, head);
        ASSERT_TRUE(r.BeginAsyncSection());
        Bytes backTail(tail.size());
        EXPECT_EQ(r.ReadData(backTail.data(), uint32_t(backTail.size())), backTail.size());
        EXPECT_EQ(backTail, tail) << split;
        r.EndAsyncSection();
    }
}

// Damage can show at two moments. A bad container magic stops the attach, but a damaged chunk is
// noticed only when it is decoded, so a successful attach does not promise readable data, and
// callers must compare ReadData's count with what they asked for.
TEST(MetaStreamBinary, DamagedCompressedSectionsFailToRead)
{
    Bytes payload = MetaStreamNoise(0x8001, 9);
    Bytes image = WriteImage([&](MetaStream& s) { s.WriteData(payload.data(), uint32_t(payload.size())); }, true);
    ASSERT_TRUE(GetU32(image, 4) & 0x80000000u);
    // Bad container magic: the attach fails.
    Bytes badMagic = image;
    // Offset 20 is the first byte of main, here the first byte of the container.
    badMagic[20] ^= 0xFF;
    MetaStream r1;
    EXPECT_FALSE(r1.Attach(StreamOf(badMagic), eMetaStreamMode_Read, nullptr));
    // A chunk whose first deflate block has the reserved type: the attach works, the read
    // fails instead of handing back garbage.
    Bytes badChunk = image;
    // With one chunk the chunk data begins at 20 + 8 = 28 in the container, so 36 is 8 bytes into
    // it. Or-ing in 0x06 sets both bits of deflate's two-bit block type, giving 3, the reserved
    // value, and leaves the final-block bit alone.
    badChunk[20 + 36] |= 0x06;
    MetaStream r2;
    ASSERT_TRUE(r2.Attach(StreamOf(badChunk), eMetaStreamMode_Read, nullptr));
    Bytes back(payload.size());
    EXPECT_LT(r2.ReadData(back.data(), uint32_t(back.size())), back.size());
}

// An embedded stream is a whole image, header included, inside the parent's main. Its version
// records, sizes and debug section are its own, and the parent's header knows nothing of them.
TEST(MetaStreamBinary, EmbeddedStreamsNestCompleteImages)
{
    Bytes image = WriteImage([](MetaStream& s) {
        int32_t before = 1, inner = 2, after = 3;
        s.SerializeInt(&before);
        EXPECT_TRUE(s.BeginEmbeddedStream());
        s.SerializeInt(&inner);
        Symbol sym("nested");
        s.SerializeSymbol(&sym);
        s.EndEmbeddedStream();
        s.SerializeInt(&after);
    });
    // Parent main: 4 + nested image + 4. Nested: header (20 + 12 for Symbol), main 12, debug 4.
    Bytes main(image.begin() + 20, image.end());
    ASSERT_EQ(main.size(), 4u + 32u + 12u + 4u + 4u);
    EXPECT_EQ(GetU32(main, 4), uint32_t(kMetaMagic_MSV5));
    EXPECT_EQ(GetU32(image, 16), 0u) << "the nested records stay in the nested header";

    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    int32_t before = 0, inner = 0, after = 0;
    r.SerializeInt(&before); // the read buffer now holds the nested image and more
    ASSERT_TRUE(r.BeginEmbeddedStream());
    EXPECT_TRUE(r.HasDebugSection()) << "a nested stream keeps its debug section";
    r.SerializeInt(&inner);
    Symbol sym;
    r.SerializeSymbol(&sym);
    // After the symbol the position is 4 + 32 + 12 = 48 in the parent's main, just before the
    // nested debug section. EndEmbeddedStream has to move on to 52, the end of the nested image,
    // or the next int would be read from the debug bytes.
    r.EndEmbeddedStream();
    r.SerializeInt(&after);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(inner, 2);
    EXPECT_EQ(sym, Symbol("nested"));
    EXPECT_EQ(after, 3);
}

// BeginEmbeddedStream pushes a context even when it finds no valid header, as here, where main
// holds just the int 5. The caller must therefore call EndEmbeddedStream after a failure too. The
// parent's position comes back unchanged, so the 5 can still be read.
TEST(MetaStreamBinary, AFailedEmbeddedStreamIsStillPopped)
{
    Bytes image = WriteImage([](MetaStream& s) {
        int32_t v = 5;
        s.SerializeInt(&v);
    });
    MetaStream r;
    ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr));
    EXPECT_FALSE(r.BeginEmbeddedStream());
    EXPECT_EQ(r.GetContextCount(), 2);
    r.EndEmbeddedStream();
    EXPECT_EQ(r.GetContextCount(), 1);
    int32_t v = 0;
    r.SerializeInt(&v);
    EXPECT_EQ(v, 5);
}

// A target that refuses every write.
class RefusingStream : public DataStream
{
public:
    // Answers false to every read and write and reports size 0, so a failure shows up at the first
    // attempt to move bytes to it.
    RefusingStream() : DataStream(ResourceAddress(Symbol("refuse"), eResourceScheme_Memory)) {}
    bool DoRead(DataStreamOp& op) override
    {
        op.mCompleted = 0;
        return false;
    }
    bool DoWrite(DataStreamOp& op) override
    {
        op.mCompleted = 0;
        return false;
    }
    void GetInfo(DataStreamInfo& info, uint32_t) override { info.mSize = 0; }
};

// SerializeInt gives no sign of a failed write, so Close is the place to learn of it: it answers
// kMetaStreamCloseFailed, or else the size of the image, here 20 + 4 = 24.
TEST(MetaStreamBinary, WriteFailuresAreReported)
{
    MetaStream s;
    ASSERT_TRUE(s.Attach(Ptr<DataStream>(new RefusingStream), eMetaStreamMode_Write, nullptr));
    int32_t v = 1;
    s.SerializeInt(&v);
    EXPECT_EQ(s.Close(), kMetaStreamCloseFailed);

    Ptr<DataStream> target = CreateMemoryStream(Symbol("ok"), 0x1000, 1);
    MetaStream good;
    ASSERT_TRUE(good.Attach(target, eMetaStreamMode_Write, nullptr));
    good.SerializeInt(&v);
    EXPECT_EQ(good.Close(), 24u);
    EXPECT_EQ(ReadAll(target).size(), 24u);
}

// A null stream and the mode Closed are both refused without leaving a context behind. Close can
// still be called on a stream that was never attached and answers 0.
TEST(MetaStreamBinary, AttachRefusesNothingToAttach)
{
    MetaStream s;
    EXPECT_FALSE(s.Attach(Ptr<DataStream>(), eMetaStreamMode_Read, nullptr));
    EXPECT_FALSE(s.Attach(StreamOf({1, 2, 3, 4}), eMetaStreamMode_Closed, nullptr));
    EXPECT_EQ(s.GetContextCount(), 0);
    EXPECT_EQ(s.Close(), 0u);
}

// Level 1 is a warning and level 0 an error. ReportMessages answers true only if an error is among
// the messages. It then empties the list and keeps the composed text, in the order the messages
// were added, for GetLastReport.
TEST(MetaStreamBinary, MessagesAreComposedIntoOneReport)
{
    MetaStream s;
    s.OpenForWrite(nullptr, nullptr);
    EXPECT_FALSE(s.ReportMessages());
    s.AddMessage(1, "careful");
    EXPECT_FALSE(s.ReportMessages()) << "warnings only";
    s.AddMessage(1, "careful");
    s.AddMessage(0, "broken");
    EXPECT_TRUE(s.ReportMessages());
    EXPECT_TRUE(s.GetMessages().empty());
    EXPECT_NE(s.GetLastReport().find("Errors/Warnings encountered while writing"), std::string::npos);
    EXPECT_NE(s.GetLastReport().find("WARNING: careful\nERROR: broken\n"), std::string::npos);
}

// Only the callback pushed last is asked; the ones below wait until it is popped. With none on the
// stack the answer is false.
TEST(MetaStreamBinary, SerializeCallbacksStack)
{
    MetaStream s;
    EXPECT_FALSE(s.InvokeSerializeCallback(nullptr));
    int calls = 0;
    // The lambdas capture nothing and get their state through the user pointer, so the counter has
    // to outlive its place on the stack.
    auto yes = [](MetaStream*, const void*, void* user) {
        ++*static_cast<int*>(user);
        return true;
    };
    auto no = [](MetaStream*, const void*, void*) { return false; };
    s.PushSerializeCallback(yes, &calls);
    s.PushSerializeCallback(no, nullptr);
    EXPECT_FALSE(s.InvokeSerializeCallback(nullptr));
    s.PopSerializeCallback();
    EXPECT_TRUE(s.InvokeSerializeCallback(nullptr));
    // Exactly one call: the first invocation stopped at the refusing callback and did not fall
    // through to the counting one.
    EXPECT_EQ(calls, 1);
}

// ---- Legacy enciphered images ----

Blowfish* TestCipher()
{
    // One cipher is made on first use and shared by the tests below. The extra AddRef is never
    // released, so no holder that later drops its own reference can bring the count to zero and
    // delete it.
    static Blowfish* sCipher = [] {
        Blowfish* p = new Blowfish("test key for old streams");
        p->AddRef();
        return p;
    }();
    return sCipher;
}

// Checks the scrambled layout first and then that the stream undoes it, for all three versions.
// What happens to a block depends on its index alone, counted from the end of the plain header, so
// a read at an arbitrary offset can be served by working on just the blocks it touches.
TEST(DataStreamLegacyEncrypted, UnscramblesEachBlockByItsIndex)
{
    for (int32_t version : {1, 2, 3})
    {
        const LegacyEncryptionParams& p = GetLegacyEncryptionParams(version);
        const uint32_t header = 4;
        // Blocks 0 to 2 * mCipherInterval are whole, so the enciphered kind occurs more than once,
        // and 10 bytes follow as a short last block.
        Bytes plain(header + p.mBlockSize * (p.mCipherInterval * 2 + 1) + 10);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = uint8_t(i * 13 + 1);
        Bytes scrambled = plain;
        DataStreamLegacyEncrypted::Scramble(scrambled.data(), scrambled.size(), header, version, *TestCipher());
        // Block 0 is enciphered, the short last block stays as stored.
        EXPECT_NE(std::memcmp(scrambled.data() + header, plain.data() + header, p.mBlockSize), 0);
        EXPECT_EQ(std::memcmp(scrambled.data() + plain.size() - 10, plain.data() + plain.size() - 10, 10), 0);
        // A block that is a multiple of the plain interval only stays as stored; others are inverted.
        for (uint32_t i = 1; i < p.mCipherInterval * 2; ++i)
        {
            const uint8_t* s = scrambled.data() + header + i * p.mBlockSize;
            const uint8_t* o = plain.data() + header + i * p.mBlockSize;
            // The cipher interval is tested before the plain one, so a block that is a multiple of
            // both counts as enciphered. Swapping the two tests would expect such a block
            // unchanged.
            if (i % p.mCipherInterval == 0)
                EXPECT_NE(std::memcmp(s, o, p.mBlockSize), 0) << i;
            else if (i % p.mPlainInterval == 0)
                EXPECT_EQ(std::memcmp(s, o, p.mBlockSize), 0) << i;
            else
                EXPECT_EQ(s[0], uint8_t(~o[0])) << i;
        }

        // The raw pointer is kept for mSourceReads and DoWrite, while the Ptr below owns the
        // object; pStream is valid only as long as stream lives.
        DataStreamLegacyEncrypted* pStream =
            new DataStreamLegacyEncrypted(StreamOf(scrambled), ResourceAddress(), TestCipher(), version, header);
        Ptr<DataStream> stream(pStream);
        // A read straddling two blocks, then the tail that ends 10 bytes into a block.
        Bytes out(p.mBlockSize);
        DataStreamOp op;
        op.mpBuffer = out.data();
        op.mSize = p.mBlockSize;
        // Starts in the middle of block 0 and ends in the middle of block 1, which leaves block 1
        // as the one the stream holds.
        op.mOffset = header + p.mBlockSize / 2;
        ASSERT_TRUE(stream->Read(op));
        EXPECT_EQ(op.mCompleted, p.mBlockSize);
        EXPECT_EQ(std::memcmp(out.data(), plain.data() + op.mOffset, p.mBlockSize), 0) << version;
        uint32_t reads = pStream->mSourceReads;
        op.mOffset = header + p.mBlockSize + 1; // inside the block read last
        op.mSize = 4;
        ASSERT_TRUE(stream->Read(op));
        EXPECT_EQ(pStream->mSourceReads, reads) << "the held block is reused";

        Bytes all(plain.size());
        op.mpBuffer = all.data();
        // Asks for plain.size() bytes from offset 4 on, 4 more than exist. Read still succeeds,
        // and mCompleted tells how much was there.
        op.mOffset = header;
        op.mSize = uint32_t(plain.size());
        ASSERT_TRUE(stream->Read(op));
        EXPECT_EQ(op.mCompleted, plain.size() - header) << "a short source ends the data";
        EXPECT_EQ(std::memcmp(all.data(), plain.data() + header, op.mCompleted), 0);

        DataStreamOp write;
        write.mpBuffer = all.data();
        write.mSize = 4;
        // The stream is for reading only, so a write is refused.
        EXPECT_FALSE(pStream->DoWrite(write));
    }
}

// A source that fails every read reaching past a given offset, and sets the attribute word.
class FailsPastStream : public DataStream
{
public:
    // The base is initialised before the members, so inner is still valid when its name is taken
    // and is moved away only afterwards.
    FailsPastStream(Ptr<DataStream> inner, uint64_t limit)
        : DataStream(inner->GetResourceName()), mpInner(std::move(inner)), mLimit(limit)
    {
    }
    bool DoRead(DataStreamOp& op) override
    {
        // A read that goes past the limit by even one byte is refused whole and delivers nothing;
        // one that ends exactly at the limit goes through.
        if (op.mOffset + op.mSize > mLimit)
        {
            op.mCompleted = 0;
            return false;
        }
        return mpInner->DoRead(op);
    }
    bool DoWrite(DataStreamOp& op) override
    {
        op.mCompleted = 0;
        return false;
    }
    void GetInfo(DataStreamInfo& info, uint32_t mask) override
    {
        mpInner->GetInfo(info, mask);
        // A non-zero value the test can look for: the deciphering stream passes on the size but
        // must leave the attributes at 0.
        info.mAttributes = 0x55;
    }
    Ptr<DataStream> mpInner;
    uint64_t mLimit;
};

TEST(DataStreamLegacyEncrypted, AFailedSourceReadFailsWithWhatWasDelivered)
{
    const int32_t version = 2;
    const LegacyEncryptionParams& p = GetLegacyEncryptionParams(version);
    const uint32_t header = 8;
    Bytes plain(header + p.mBlockSize * 3);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint8_t(i * 7 + 3);
    Bytes scrambled = plain;
    DataStreamLegacyEncrypted::Scramble(scrambled.data(), scrambled.size(), header, version, *TestCipher());
    // Blocks 0 and 1 can be read; block 2 cannot.
    Ptr<DataStream> source(new FailsPastStream(StreamOf(scrambled), header + 2 * p.mBlockSize));
    DataStreamLegacyEncrypted* pStream =
        new DataStreamLegacyEncrypted(source, ResourceAddress(), TestCipher(), version, header);
    Ptr<DataStream> stream(pStream);

    DataStreamInfo info;
    stream->GetInfo(info, kDataStreamInfo_Size);
    EXPECT_EQ(info.mSize, scrambled.size());
    EXPECT_EQ(info.mAttributes, 0u);

    Bytes out(plain.size());
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mOffset = header + p.mBlockSize / 2;
    // Covers the second half of block 0, all of block 1 and the first half of block 2, which the
    // source refuses. The read therefore fails, yet one and a half blocks are delivered, counted
    // and correct.
    op.mSize = 2 * p.mBlockSize;
    EXPECT_FALSE(stream->Read(op));
    EXPECT_EQ(op.mCompleted, p.mBlockSize + p.mBlockSize / 2);
    EXPECT_EQ(std::memcmp(out.data(), plain.data() + op.mOffset, op.mCompleted), 0);

    // No block is held after the failure: block 1 is read again, and still deciphered right.
    uint32_t reads = pStream->mSourceReads;
    op.mOffset = header + p.mBlockSize;
    op.mSize = 16;
    // Cleared so that the 16 checked below comes from this read and not from the failed one
    // before.
    op.mCompleted = 0;
    EXPECT_TRUE(stream->Read(op));
    EXPECT_EQ(op.mCompleted, 16u);
    EXPECT_EQ(pStream->mSourceReads, reads + 1);
    EXPECT_EQ(std::memcmp(out.data(), plain.data() + op.mOffset, 16), 0);
}

// The reader picks the version from the magic and reads on through the deciphering stream. Only
// the plain header, 4 or 8 bytes, is stored openly; the record count behind it is already
// enciphered, so a wrong header length would spoil even the count.
TEST(MetaStreamBinary, EncipheredHeadersReadThroughTheDecipherer)
{
    struct Case
    {
        uint32_t mMagic;
        int32_t mVersion;
        uint32_t mHeader;
    };
    const Case cases[] = {{kMetaMagic_MBES, 1, 4}, {kMetaMagic_Enc2b, 2, 4}, {kMetaMagic_Enc3, 3, 4}, {kMetaMagic_Enc3Word, 3, 8}};
    for (const Case& c : cases)
    {
        Bytes plain;
        PutU32(plain, c.mMagic);
        // This form has an extra word behind its magic, and that word stays plain as well, so
        // block 0 starts at offset 8.
        if (c.mHeader == 8)
            PutU32(plain, 0x1234);
        PutU32(plain, 0); // no records
        for (int i = 0; i < 200; ++i)
            PutU32(plain, uint32_t(i * 3));
        Bytes image = plain;
        DataStreamLegacyEncrypted::Scramble(image.data(), image.size(), c.mHeader, c.mVersion, *TestCipher());
        // The cipher is given to the constructor, so it is in place before Attach meets the
        // enciphered header.
        MetaStream r(TestCipher());
        ASSERT_TRUE(r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr)) << c.mMagic;
        EXPECT_EQ(r.mStreamVersion, c.mVersion);
        bool ok = true;
        for (int i = 0; i < 200; ++i)
        {
            uint32_t v = 0;
            r.SerializeUInt(&v);
            // The results are gathered into one flag, so a bad image reports once and not for each
            // of the 200 values.
            ok = ok && v == uint32_t(i * 3);
        }
        EXPECT_TRUE(ok) << c.mMagic;
    }
}
} // namespace
