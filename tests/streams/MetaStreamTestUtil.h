#pragma once
// Helpers shared by the MetaStream tests: byte images in and out of memory streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const Ptr<DataStream>& stream)
{
    Bytes out;
    if (!stream)
        return out;
    uint64_t size = stream->GetSize();
    out.resize(size);
    if (size == 0)
        return out;
    DataStreamOp op;
    op.mpBuffer = out.data();
    op.mSize = uint32_t(size);
    op.mOffset = 0;
    if (!stream->Read(op))
        out.clear();
    else
        out.resize(op.mCompleted);
    return out;
}

// A stream over a private copy of the bytes.
inline Ptr<DataStream> StreamOf(const Bytes& bytes, const char* name = "test.bin")
{
    auto copy = std::make_shared<Bytes>(bytes);
    if (copy->empty())
        copy->push_back(0); // CreateBufferStream wants a block; the window below is empty
    Ptr<DataStream> stream = CreateBufferStream(ResourceAddress(Symbol(name), eResourceScheme_Memory), copy->data(),
                                                bytes.size(), std::shared_ptr<void>(copy, copy.get()));
    return stream;
}

inline void PutU32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

inline void PutU64(Bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

inline uint32_t GetU32(const Bytes& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(b[at + i]) << (8 * i);
    return v;
}

inline uint64_t GetU64(const Bytes& b, size_t at)
{
    return uint64_t(GetU32(b, at)) | (uint64_t(GetU32(b, at + 4)) << 32);
}

// Writes with the routine and returns the finished image.
template <class F>
Bytes WriteImage(F&& body, bool compress = false)
{
    MetaStream stream;
    MetaStreamParams params;
    params.mbCompress = compress;
    stream.OpenForWrite(nullptr, &params);
    body(stream);
    Ptr<DataStream> out;
    stream.CloseAndGetStream(out);
    return ReadAll(out);
}

namespace metastreamtest
{
// The image of an object written through its description (which must succeed).
template <class T>
Bytes WriteObject(T& value)
{
    return WriteImage([&](MetaStream& s) {
        EXPECT_EQ(MetaSerialize::SerializeObject(s, &value, GetMetaClassDescription<T>()), eMetaOp_Succeed);
    });
}

// Reads an image into value; the serializer's result, or -1 when the image does not open.
// pFlags, when given, takes the stream's flags.
template <class T>
int32_t ReadObject(const Bytes& image, T& value, uint32_t* pFlags = nullptr)
{
    MetaStream r;
    if (!r.Attach(StreamOf(image), eMetaStreamMode_Read, nullptr))
        return -1;
    const int32_t result = MetaSerialize::SerializeObject(r, &value, GetMetaClassDescription<T>());
    if (pFlags)
        *pFlags = r.GetFlags();
    return result;
}
} // namespace metastreamtest
