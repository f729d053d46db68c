/*
 * Entries go through BuildPayload to become an archive index with names and data, and Wrap then
 * hands those bytes to the container writer through memory streams. BuildArchive chains the two
 * steps, so a caller that wants a damaged payload can call them apart and edit the bytes in
 * between. Integers are appended low byte first, whatever the host's byte order. The functions
 * hold no state of their own between calls.
 */
#pragma once
// Builds archives and containers for tests, benchmarks and fuzz seeds: the index in each of
// the three versions, then wrapped in a plain, compressed or enciphered container by the
// engine's own container writer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/String.h"
#include "meta/Symbol.h"
#include "streams/DataStream.h"
#include "streams/DataStreamContainer.h"
#include "streams/DataStreamMemory.h"
#include "streams/KRArchive2.h"
#include "streams/ResourceAddressRegistry.h"

namespace ArchiveTestWriter
{
struct Entry
{
    std::string mName;
    std::string mData;
    // Goes into the entry's record as given; it is not compared with the size of mData.
    uint32_t mPreload = 0;
};

enum class Container
{
    Plain,
    Compressed,
    Encrypted,
};

inline void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline void PutU64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Overwrites four bytes in place without growing the vector, so at + 4 must not exceed out.size().
inline void SetU32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(v >> (8 * i));
}

// Hashes through Symbol, so sorting and the stored CRCs use the engine's own hash of the name.
// c_str() means that a name with a zero byte inside counts only up to that byte.
inline uint64_t Crc(const std::string& name)
{
    return Symbol(name.c_str()).GetCRC();
}

struct Options
{
    int mVersion = 4;         // 2, 3 or 4
    // False keeps the caller's order, which yields an index whose CRCs need not ascend.
    bool mSorted = true;      // entries stored in Symbol order
    int32_t mBounded = 0;     // the versions 2 and 3 header value
};

// The archive payload: header, entries, names, data.
inline std::vector<uint8_t> BuildPayload(std::vector<Entry> entries, const Options& options = Options())
{
    // entries is a by-value copy, so the caller's list keeps its order. The stable sort leaves
    // entries with equal CRCs, such as duplicate names, in the order given.
    if (options.mSorted)
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return Crc(a.mName) < Crc(b.mName); });
    std::vector<uint8_t> names;
    std::vector<uint32_t> nameOffsets;
    // Filled in step with entries: element i belongs to entries[i]. Version 2 uses nameOffsets
    // instead.
    std::vector<uint16_t> pages, pageOffsets;
    if (options.mVersion == 2)
        for (const Entry& e : entries)
        {
            // The offset points at the length prefix, not at the text: names "ab" and "c" get 0
            // and 6.
            nameOffsets.push_back(uint32_t(names.size()));
            PutU32(names, uint32_t(e.mName.size()));
            names.insert(names.end(), e.mName.begin(), e.mName.end());
        }
    else
    {
        uint32_t page = 0, offset = 0;
        for (const Entry& e : entries)
        {
            // One more byte for the terminating zero.
            uint32_t needed = uint32_t(e.mName.size()) + 1;
            // A name that would run over the page end moves to offset 0 of the next page, so its
            // page and offset locate it whole.
            if (offset + needed > kArchiveNamePageSize)
            {
                ++page;
                offset = 0;
            }
            pages.push_back(uint16_t(page));
            pageOffsets.push_back(uint16_t(offset));
            size_t at = size_t(page) * kArchiveNamePageSize + offset;
            // resize fills with zeros, which supplies both the terminators and the gap at the end
            // of a page. The last page stops after its last terminator and is not padded.
            if (names.size() < at + needed)
                names.resize(at + needed, 0);
            std::memcpy(names.data() + at, e.mName.data(), e.mName.size());
            offset += needed;
        }
    }
    std::vector<uint8_t> out;
    uint32_t magic = options.mVersion == 2 ? kArchiveMagicV2 : options.mVersion == 3 ? kArchiveMagicV3 : kArchiveMagicV4;
    PutU32(out, magic);
    if (options.mVersion != 4)
        PutU32(out, uint32_t(options.mBounded));
    PutU32(out, uint32_t(names.size()));
    PutU32(out, uint32_t(entries.size()));
    // Counted from the start of the data section: sizes 3, 0 and 5 give offsets 0, 3 and 3.
    uint64_t dataOffset = 0;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const Entry& e = entries[i];
        PutU64(out, Crc(e.mName));
        PutU64(out, dataOffset);
        // Both record forms take 28 bytes, 8 + 8 + 4 + 4 + 4 here and 8 + 8 + 4 + 4 + 2 + 2 below.
        if (options.mVersion == 2)
        {
            PutU32(out, nameOffsets[i]);
            PutU32(out, uint32_t(e.mData.size()));
            PutU32(out, e.mPreload);
        }
        else
        {
            PutU32(out, uint32_t(e.mData.size()));
            PutU32(out, e.mPreload);
            PutU16(out, pages[i]);
            PutU16(out, pageOffsets[i]);
        }
        dataOffset += e.mData.size();
    }
    out.insert(out.end(), names.begin(), names.end());
    // Must follow the same order as the loop that handed out the data offsets.
    for (const Entry& e : entries)
        out.insert(out.end(), e.mData.begin(), e.mData.end());
    return out;
}

// A stream over a copy of the bytes, named as a memory resource.
inline Ptr<DataStream> StreamOf(const std::vector<uint8_t>& bytes, const char* name = "test.krar")
{
    ResourceAddress address(ResourceAddressRegistry::NameSymbol(name), eResourceScheme_Memory);
    if (bytes.empty())
        return CreateNullStream(address);
    // The stream's owner pointer shares ownership of this copy but points at its bytes, so the
    // caller's vector may go away first.
    auto copy = std::make_shared<std::vector<uint8_t>>(bytes);
    void* data = copy->data();
    return CreateBufferStream(address, data, copy->size(), std::shared_ptr<void>(copy, data));
}

inline std::vector<uint8_t> BytesOf(const Ptr<DataStream>& stream)
{
    std::vector<uint8_t> out(stream->GetSize());
    if (!out.empty())
    {
        DataStreamOp op;
        op.mpBuffer = out.data();
        op.mSize = uint32_t(out.size());
        op.mOffset = 0;
        stream->Read(op);
        // A short read leaves only the bytes that arrived.
        out.resize(op.mCompleted);
    }
    return out;
}

inline std::vector<uint8_t> Wrap(const std::vector<uint8_t>& payload, Container kind, uint32_t chunkSize = 0x10000)
{
    Ptr<DataStream> source = StreamOf(payload, "payload");
    Ptr<DataStream> destination = CreateMemoryStream(Symbol("container"), 0x10000, 1);
    // Encrypted turns on both flags, Compressed only the first.
    uint64_t size = DataStream_Container::WriteContainer(destination, source, chunkSize, kind != Container::Plain,
                                                         kind == Container::Encrypted);
    std::vector<uint8_t> bytes = BytesOf(destination);
    // The result is cut to the size the container writer reported.
    bytes.resize(size);
    return bytes;
}

inline std::vector<uint8_t> BuildArchive(const std::vector<Entry>& entries, const Options& options = Options(),
                                         Container kind = Container::Plain, uint32_t chunkSize = 0x10000)
{
    return Wrap(BuildPayload(entries, options), kind, chunkSize);
}
} // namespace ArchiveTestWriter
