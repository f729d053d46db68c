/*
 * Round-trips buffers through raw deflate and compares the packed bytes with zlib's own output.
 * The size argument works both ways: on entry it holds the room in the destination, or the exact
 * size expected when unpacking, and after a successful compress it holds the bytes written.
 * Further tests cover sizes that do not match and damaged input. The last one runs on a separate
 * thread to watch the temp stack mark around a compress call.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "core/Compression.h"
#include "core/FastTempStack.h"
#include "core/Thread.h"

namespace
{
// The same n and seed give the same bytes, so a failure can be repeated. Bytes 0 to 63 come from
// the 12-character text, bytes 64 to 127 from the generator, and so on in turn.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1664525u + 1013904223u;
        // Half repetitive text, half noise, so both literal and match paths run.
        v[i] = (i / 64) % 2 ? static_cast<uint8_t>(x >> 24) : static_cast<uint8_t>("engine data "[i % 12]);
    }
    return v;
}

// The bound plus 16 spare bytes leaves room for noise that does not shrink. The result is cut to
// the size CompressBuffer reports, so callers may treat size() as the length of the stream.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(in.size())) + 16);
    uint32_t size = static_cast<uint32_t>(out.size());
    EXPECT_TRUE(CompressBuffer(out.data(), &size, in.data(), static_cast<uint32_t>(in.size())));
    out.resize(size);
    return out;
}
} // namespace

TEST(Compression, RoundTrips)
{
    // Covers empty input, a single byte, and 300001 bytes, which run far past deflate's 32 KB
    // window.
    for (size_t n : {size_t(0), size_t(1), size_t(100), size_t(65536), size_t(300001)})
    {
        std::vector<uint8_t> in = Pattern(n, static_cast<uint32_t>(n));
        std::vector<uint8_t> packed = Compress(in);
        // The extra byte is a guard checked below, and it also gives n = 0 a real buffer.
        std::vector<uint8_t> back(n + 1, 0xEE);
        uint32_t size = static_cast<uint32_t>(n);
        EXPECT_TRUE(DecompressBuffer(back.data(), &size, packed.data(), static_cast<uint32_t>(packed.size()))) << n;
        EXPECT_EQ(size, n);
        EXPECT_TRUE(std::equal(in.begin(), in.end(), back.begin())) << n;
        EXPECT_EQ(back[n], 0xEE) << "wrote past the expected size " << n;
    }
}

TEST(Compression, OutputIsRawDeflateAtLevelOne)
{
    std::vector<uint8_t> in = Pattern(20000, 7);
    std::vector<uint8_t> packed = Compress(in);

    // zlib's own raw inflater reads it: no zlib header, no checksum.
    std::vector<uint8_t> back(in.size());
    z_stream z = {};
    // Negative window bits tell zlib to expect raw deflate; 15 stands for a 32 KB window.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    // The output has room for everything, so one call with Z_FINISH has to reach the end of the
    // stream.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "trailing bytes after the deflate stream";
    inflateEnd(&z);
    EXPECT_EQ(back, in);

    // Same bytes as a level-1, memory-level-9 raw deflate made here.
    std::vector<uint8_t> ref(compressBound(static_cast<uLong>(in.size())));
    z_stream d = {};
    // Packed bytes depend on level, window, memory level and strategy. A change to one of them in
    // CompressBuffer can fail the comparison below even while data still round-trips.
    ASSERT_EQ(deflateInit2(&d, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    d.next_in = in.data();
    d.avail_in = static_cast<uInt>(in.size());
    d.next_out = ref.data();
    d.avail_out = static_cast<uInt>(ref.size());
    ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
    ref.resize(d.total_out);
    deflateEnd(&d);
    EXPECT_EQ(packed, ref);
}

TEST(Compression, EmptySourceGivesAFinalEmptyBlock)
{
    uint8_t out[16];
    std::memset(out, 0xAA, sizeof(out));
    uint32_t size = sizeof(out);
    ASSERT_TRUE(CompressBuffer(out, &size, nullptr, 0));
    // Ten bits padded to two bytes. From the low end of 0x03: final flag 1, then type 01 for fixed
    // codes; the seven zero bits that follow are the end-of-block code.
    ASSERT_EQ(size, 2u);
    EXPECT_EQ(out[0], 0x03);
    EXPECT_EQ(out[1], 0x00);
    uint32_t expected = 0;
    // A null destination is accepted when the expected size is 0.
    EXPECT_TRUE(DecompressBuffer(nullptr, &expected, out, size));
    uint8_t one = 0;
    expected = 1;
    // The stream ends after 0 bytes while 1 was expected, so this fails.
    EXPECT_FALSE(DecompressBuffer(&one, &expected, out, size));
}

TEST(Compression, DestinationTooSmallFailsAndKeepsTheSize)
{
    std::vector<uint8_t> in = Pattern(5000, 3);
    // About half of the 5000 bytes is noise that cannot shrink, so 100 bytes are far too few. Room
    // 0 also passes a null destination.
    for (uint32_t room : {0u, 1u, 10u, 100u})
    {
        std::vector<uint8_t> out(room + 1);
        uint32_t size = room;
        EXPECT_FALSE(CompressBuffer(room ? out.data() : nullptr, &size, in.data(), static_cast<uint32_t>(in.size()))) << room;
        // After a failure the size still holds the room passed in, not a partial count.
        EXPECT_EQ(size, room);
    }
}

TEST(Compression, InflateNeedsTheExactSize)
{
    std::vector<uint8_t> in = Pattern(4096, 11);
    std::vector<uint8_t> packed = Compress(in);
    const struct
    {
        // Added to the true size of 4096. With 1 the stream ends one byte short of the request,
        // with -1 the data does not fit, and -4096 asks for 0 bytes from a stream that holds data.
        int delta;
        bool ok;
    } rows[] = {{0, true}, {1, false}, {-1, false}, {100, false}, {-4096, false}};
    for (const auto& row : rows)
    {
        uint32_t expected = static_cast<uint32_t>(static_cast<int>(in.size()) + row.delta);
        // The extra byte keeps the pointer non-null when the expected size is 0.
        std::vector<uint8_t> out(expected + 1);
        uint32_t size = expected;
        EXPECT_EQ(DecompressBuffer(out.data(), &size, packed.data(), static_cast<uint32_t>(packed.size())), row.ok)
            << "delta " << row.delta;
    }
}

TEST(Compression, MalformedInputFails)
{
    std::vector<uint8_t> in = Pattern(3000, 5);
    std::vector<uint8_t> packed = Compress(in);
    std::vector<uint8_t> out(in.size());

    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});                                                    // nothing
    bad.push_back(std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2)); // cut short
    // From the low end: final flag 1, then type bits 11, which deflate does not define.
    bad.push_back({0x07});                                                // reserved block type
    // The length field reads 0x0005, so its complement would have to be 0xFFFA, but it holds
    // 0x0000.
    bad.push_back({0x00, 0x05, 0x00, 0x00, 0x00});                        // stored block with a bad complement
    std::vector<uint8_t> zlibWrapped(compressBound(static_cast<uLong>(in.size())));
    uLongf zlen = static_cast<uLongf>(zlibWrapped.size());
    ASSERT_EQ(compress(zlibWrapped.data(), &zlen, in.data(), static_cast<uLong>(in.size())), Z_OK);
    zlibWrapped.resize(zlen);
    bad.push_back(zlibWrapped); // a zlib header is not raw deflate
    for (size_t i = 0; i < bad.size(); ++i)
    {
        uint32_t size = static_cast<uint32_t>(out.size());
        EXPECT_FALSE(DecompressBuffer(out.data(), &size, bad[i].data(), static_cast<uint32_t>(bad[i].size()))) << "row " << i;
    }
    uint32_t size = 10;
    // A null size pointer fails, and so does a null destination when bytes are expected.
    EXPECT_FALSE(DecompressBuffer(out.data(), nullptr, packed.data(), 10));
    EXPECT_FALSE(DecompressBuffer(nullptr, &size, packed.data(), 10));
}

TEST(Compression, ScratchComesFromTheTempStackAndGoesBack)
{
    // On a thread with a job worker's temp stack the deflate state fits it; the mark is
    // restored after the call.
    ThreadContext::InitializeMainThread();
    struct Arg
    {
        bool ok = false;
        // The two marks start at different nonzero values, so the checks for 0 fail if the thread
        // entry did not run.
        int32_t markBefore = -1;
        int32_t markAfter = -2;
        int32_t largestUse = 0;
    } arg;
    ThreadDescription d;
    d.mName = "Compressor";
    // 405504 bytes. By zlib's formula, deflate with window bits 15 and memory level 9 needs 131072
    // + 262144 = 393216 bytes plus some small objects, which leaves 12288 for the rest.
    d.mTempStackSize = 0x63000;
    d.mArgument = &arg;
    // Captures nothing, so it converts to a plain function pointer; input and results travel
    // through the argument.
    d.mEntry = [](void* p) {
        Arg* a = static_cast<Arg*>(p);
        std::vector<uint8_t> in = Pattern(100000, 9);
        std::vector<uint8_t> out(in.size() + 1024);
        uint32_t size = static_cast<uint32_t>(out.size());
        a->markBefore = FastTempStack::GetMark();
        a->ok = CompressBuffer(out.data(), &size, in.data(), static_cast<uint32_t>(in.size()));
        a->markAfter = FastTempStack::GetMark();
        std::vector<uint8_t> back(in.size());
        uint32_t backSize = static_cast<uint32_t>(in.size());
        a->ok = a->ok && DecompressBuffer(back.data(), &backSize, out.data(), size) && back == in;
    };
    Thread* t = Thread::Create(d);
    ASSERT_NE(t, nullptr);
    // The entry writes into arg on the other thread, so arg may be read only after the join.
    t->Join();
    delete t;
    EXPECT_TRUE(arg.ok);
    EXPECT_EQ(arg.markBefore, 0);
    EXPECT_EQ(arg.markAfter, 0);
}
