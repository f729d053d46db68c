#pragma once
#include <cstdint>
#include <vector>

#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"

namespace streamtest
{
// Values run from 0 to 250. As 251 is odd and prime, the pattern does not line up with pages or
// chunks: byte 4096 is 80, not 0, so data taken from the wrong page shows.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i + seed) % 251);
    return v;
}

inline Ptr<DataStream> MemoryWith(const std::vector<uint8_t>& bytes, const char* name = "mem", uint64_t pageSize = 0x10000)
{
    Ptr<DataStream> s = CreateMemoryStream(Symbol(name), pageSize, eMemoryPages_Heap);
    DataStreamOp op;
    // The op has one pointer for both directions, so writing from const bytes needs the cast.
    op.mpBuffer = const_cast<uint8_t*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    s->Write(op);
    return s;
}

// Reads size bytes at offset; the result holds what moved.
inline std::vector<uint8_t> ReadAt(DataStream* s, uint64_t offset, uint32_t size, bool* ok = nullptr,
                                   bool direct = false)
{
    std::vector<uint8_t> out(size, 0xEE);
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mSize = size;
    op.mOffset = offset;
    // direct goes straight to the stream's DoRead, around whatever Read does before it.
    bool result = direct ? s->DoRead(op) : s->Read(op);
    if (ok)
        *ok = result;
    // Cuts off the fill bytes that no read replaced, so a failed read that moved nothing gives an
    // empty vector.
    out.resize(op.mCompleted);
    return out;
}

// Writes bytes at offset; completed, when given, takes what moved.
inline bool WriteAt(DataStream* s, uint64_t offset, const std::vector<uint8_t>& bytes, uint32_t* completed = nullptr)
{
    DataStreamOp op;
    op.mpBuffer = const_cast<uint8_t*>(bytes.data());
    op.mSize = uint32_t(bytes.size());
    op.mOffset = offset;
    bool ok = s->Write(op);
    // Set after a failed write as well.
    if (completed)
        *completed = op.mCompleted;
    return ok;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t count)
{
    // Nothing checks the range: from + count must not pass v.size(), so check a result's size
    // before slicing it.
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + count);
}

// A destination that accepts at most mLimit bytes per write and then reports a short write.
class ShortWriteStream : public DataStream
{
public:
    ShortWriteStream(uint32_t limit, bool fail = false)
        : DataStream(ResourceAddress(Symbol("short"), eResourceScheme_Memory)), mLimit(limit), mFail(fail)
    {
    }
    bool DoRead(DataStreamOp& op) override
    {
        op.mCompleted = 0;
        return true;
    }
    // Success does not mean all was taken: with a limit of 10, a write of 25 stores 10, sets
    // mCompleted to 10 and returns true. Bytes are appended in call order and op.mOffset is
    // ignored.
    bool DoWrite(DataStreamOp& op) override
    {
        if (mFail)
            return false;
        uint32_t n = op.mSize < mLimit ? op.mSize : mLimit;
        const uint8_t* in = static_cast<const uint8_t*>(op.mpBuffer);
        mWritten.insert(mWritten.end(), in, in + n);
        // Stays set once a final write has been seen.
        mFinalSeen = mFinalSeen || op.mbFinal;
        op.mCompleted = n;
        ++mWrites;
        return true;
    }
    void GetInfo(DataStreamInfo& info, uint32_t mask) override
    {
        if (mask & kDataStreamInfo_Size)
            info.mSize = mWritten.size();
        info.mDeviceKind = eDataStreamDevice_Memory;
    }
    uint32_t mLimit;
    bool mFail;
    bool mFinalSeen = false;
    int mWrites = 0;
    std::vector<uint8_t> mWritten;
};

// A stream whose reads fail, of a given size and device kind.
class FailingStream : public DataStream
{
public:
    FailingStream(uint64_t size, int32_t kind = eDataStreamDevice_File)
        : DataStream(ResourceAddress(Symbol("failing"), eResourceScheme_Memory)), mSize(size), mKind(kind)
    {
    }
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
    void GetInfo(DataStreamInfo& info, uint32_t mask) override
    {
        // The size is still reported, so a caller that asks for it first finds bytes to read and
        // meets the failure in the read itself.
        if (mask & kDataStreamInfo_Size)
            info.mSize = mSize;
        info.mDeviceKind = mKind;
    }
    uint64_t mSize;
    int32_t mKind;
};
} // namespace streamtest
