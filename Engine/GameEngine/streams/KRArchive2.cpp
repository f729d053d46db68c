#include "streams/KRArchive2.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

#include "core/Wildcard.h"
#include "meta/Meta.h"
#include "streams/DataStream.h"
#include "streams/DataStreamContainer.h"
#include "streams/DataStreamMemory.h"
#include "streams/ResourceAddressRegistry.h"

namespace
{
// Little-endian fields as one load each (the engine runs on little-endian processors only):
// a whole index is decoded at open.
static_assert(std::endian::native == std::endian::little);

template <typename T>
inline T ReadLittle(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

inline uint16_t ReadU16(const uint8_t* p)
{
    return ReadLittle<uint16_t>(p);
}

inline uint32_t KRArchive2ReadU32(const uint8_t* p)
{
    return ReadLittle<uint32_t>(p);
}

inline uint64_t KRArchive2ReadU64(const uint8_t* p)
{
    return ReadLittle<uint64_t>(p);
}

bool ReadAt(DataStream* stream, void* buffer, uint64_t size, uint64_t offset)
{
    uint8_t* dest = static_cast<uint8_t*>(buffer);
    while (size > 0)
    {
        uint32_t piece = uint32_t(std::min<uint64_t>(size, 0x4000000));
        DataStreamOp op;
        op.mpBuffer = dest;
        op.mSize = piece;
        op.mOffset = offset;
        if (!stream->Read(op) || op.mCompleted != piece)
            return false;
        dest += piece;
        offset += piece;
        size -= piece;
    }
    return true;
}

// The zero-terminated text at offset of a page holding bytes valid bytes; a name without its
// terminator ends with the page's bytes.
std::string_view NameInPage(const uint8_t* page, uint32_t bytes, uint32_t offset)
{
    if (offset >= bytes)
        return std::string_view();
    const uint8_t* start = page + offset;
    const void* end = std::memchr(start, 0, bytes - offset);
    size_t length = end ? size_t(static_cast<const uint8_t*>(end) - start) : bytes - offset;
    return std::string_view(reinterpret_cast<const char*>(start), length);
}

// Version-2 names (a length and the bytes, anywhere in the table) moved into 64 KB pages. A
// name must fit in a page with its terminator; a name that does not, or that lies outside the
// table, fails the archive.
bool ConvertNamesToPages(const std::vector<uint8_t>& table, const std::vector<uint32_t>& nameOffsets,
                         std::vector<KRArchive2::ResourceEntry>& entries, std::vector<uint8_t>& pages)
{
    uint32_t page = 0;
    uint32_t offset = 0;
    pages.clear();
    pages.resize(kArchiveNamePageSize, 0);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        uint64_t at = nameOffsets[i];
        if (at + 4 > table.size())
            return false;
        uint32_t length = KRArchive2ReadU32(table.data() + at);
        if (length >= kArchiveNamePageSize || at + 4 + length > table.size())
            return false;
        uint32_t needed = length + 1;
        if (offset + needed > kArchiveNamePageSize)
        {
            if (page == 0xFFFF)
                return false;
            ++page;
            offset = 0;
            pages.resize(size_t(page + 1) * kArchiveNamePageSize, 0);
        }
        entries[i].mNamePageIndex = uint16_t(page);
        entries[i].mNamePageOffset = uint16_t(offset);
        std::memcpy(pages.data() + size_t(page) * kArchiveNamePageSize + offset, table.data() + at + 4, length);
        offset += needed;
    }
    if (offset == 0 && page == 0)
        pages.clear();
    return true;
}
} // namespace

// The lower-case extensions (the bytes after a name's last '.') of an archive's names. Past
// kMaxExtensions distinct ones it stops telling them apart and holds every extension.
struct KRArchive2::NameExtensions
{
    static constexpr size_t kMaxExtensions = 256;
    std::vector<std::string> mLower;
    std::string mLastSeen; // the bytes of the extension noted last, as they were spelt
    bool mbSeenAny = false;
    uint64_t mTailWord = 0;    // '.' and mLastSeen packed as the low bytes of a word
    size_t mTailWordBytes = 0; // their count; 0 when they do not fit in a word
    bool mbEvery = false;

    static std::string Lower(std::string_view text)
    {
        std::string lower(text);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return lower;
    }

    // Every zero-terminated run of a page's bytes (a name, or the end of one an entry points
    // into, which has the same extension).
    void NotePage(const uint8_t* bytes, size_t size)
    {
        const char* const start = reinterpret_cast<const char*>(bytes);
        const char* p = start;
        const char* const end = p + size;
        while (p < end)
        {
            if (*p == '\0')
            {
                ++p;
                continue;
            }
            const void* zero = std::memchr(p, 0, size_t(end - p));
            const char* stop = zero ? static_cast<const char*>(zero) : end;
            // Names of one kind come together: most end with '.' and the extension just seen.
            // Those 8 bytes or fewer compare as one word; the byte before a name is its page's
            // start or a zero, which no extension holds, so a word reaching past the name's
            // start never compares equal.
            const size_t length = size_t(stop - p);
            bool known;
            if (mTailWordBytes != 0 && stop - start >= 8)
            {
                uint64_t word;
                std::memcpy(&word, stop - 8, 8);
                known = (word >> (64 - 8 * mTailWordBytes)) == mTailWord;
            }
            else
            {
                const size_t seen = mLastSeen.size();
                known = mbSeenAny && length > seen && stop[-1 - std::ptrdiff_t(seen)] == '.' &&
                        std::memcmp(stop - seen, mLastSeen.data(), seen) == 0;
            }
            if (!known)
                Note(std::string_view(p, length));
            p = stop;
        }
    }

    void Note(std::string_view name)
    {
        const size_t dot = name.rfind('.');
        if (dot == std::string_view::npos)
            return;
        const std::string_view extension = name.substr(dot + 1);
        if (mbEvery)
            return;
        mLastSeen.assign(extension.data(), extension.size());
        mbSeenAny = true;
        mTailWordBytes = 0;
        if (extension.size() + 1 <= 8)
        {
            // '.' and the extension as the last bytes of a little-endian word hold them.
            mTailWord = '.';
            for (size_t i = 0; i < extension.size(); ++i)
                mTailWord |= uint64_t(uint8_t(extension[i])) << (8 * (i + 1));
            mTailWordBytes = extension.size() + 1;
        }
        std::string lower = Lower(extension);
        if (std::find(mLower.begin(), mLower.end(), lower) != mLower.end())
            return;
        if (mLower.size() == kMaxExtensions)
            mbEvery = true;
        else
            mLower.push_back(std::move(lower));
    }

    // Every match ends with the pattern's literal tail, so a tail holding a '.' fixes the
    // extension of every name that matches; false when there is none such.
    static bool FixesExtension(const WildcardPattern& pattern)
    {
        return pattern.GetLiteralTail().find('.') != std::string_view::npos;
    }

    // False only when no name can match.
    bool MayMatch(const WildcardPattern& pattern) const
    {
        const std::string_view tail = pattern.GetLiteralTail();
        const size_t dot = tail.rfind('.');
        if (dot == std::string_view::npos || mbEvery)
            return true;
        const std::string extension = Lower(tail.substr(dot + 1));
        return std::find(mLower.begin(), mLower.end(), extension) != mLower.end();
    }
};

const KRArchive2::NameExtensions* KRArchive2::SummariseNames()
{
    if (const NameExtensions* known = mpExtensions.load(std::memory_order_acquire))
        return known;
    std::unique_ptr<NameExtensions> noting(new NameExtensions());
    std::unique_ptr<uint8_t[]> page(new uint8_t[kArchiveNamePageSize]);
    const uint64_t nameBytes = mpNameStream->GetSize();
    for (int32_t p = 0; p < mPageCount; ++p)
    {
        const uint64_t expected = std::min<uint64_t>(kArchiveNamePageSize, nameBytes - uint64_t(p) * kArchiveNamePageSize);
        // Only a summary of every name is kept: a page that came short may read whole later.
        if (ReadPage(p, page.get(), 0) != expected)
            return nullptr;
        noting->NotePage(page.get(), size_t(expected));
    }
    const NameExtensions* none = nullptr;
    if (mpExtensions.compare_exchange_strong(none, noting.get(), std::memory_order_acq_rel))
        return noting.release();
    return none;
}

KRArchive2* KRArchive2::Open(const Ptr<DataStream>& file)
{
    Ptr<DataStream> payload = DataStream_Container::Open(file);
    if (!payload)
        return nullptr;
    uint64_t payloadSize = payload->GetSize();

    uint8_t header[16];
    if (payloadSize < 12 || !ReadAt(payload.Get(), header, 12, 0))
        return nullptr;
    uint32_t magic = KRArchive2ReadU32(header);
    int32_t version;
    if (magic == kArchiveMagicV2)
        version = 0;
    else if (magic == kArchiveMagicV3)
        version = 1;
    else if (magic == kArchiveMagicV4)
        version = 2;
    else
        return nullptr;
    uint64_t position = 4;
    if (version < 2)
    {
        if (payloadSize < 16 || !ReadAt(payload.Get(), header + 12, 4, 12))
            return nullptr;
        int32_t bounded = int32_t(KRArchive2ReadU32(header + 4));
        if (bounded < 0 || bounded > kArchiveMaxBoundedValue)
            return nullptr;
        position = 8;
    }
    uint32_t nameTableSize = KRArchive2ReadU32(header + position);
    uint32_t count = KRArchive2ReadU32(header + position + 4);
    position += 8;
    if (nameTableSize > kArchiveMaxNameTableSize || count > kArchiveMaxEntryCount)
        return nullptr;
    // The entry table must be there before anything is allocated for it.
    uint64_t entryBytes = uint64_t(count) * kArchiveEntrySize;
    if (position + entryBytes > payloadSize)
        return nullptr;
    // Read straight into an unfilled buffer, decoded straight into the entries.
    std::unique_ptr<uint8_t[]> table(new uint8_t[size_t(entryBytes)]);
    if (entryBytes && !ReadAt(payload.Get(), table.get(), entryBytes, position))
        return nullptr;

    std::unique_ptr<KRArchive2> archive(new KRArchive2());
    archive->mVersion = version;
    archive->mAddress = ResourceAddressMakeLocationAddress(file->mResourceName, eResourceScheme_KrArch);
    archive->mEntries.resize(count);
    ResourceEntry* const entries = archive->mEntries.data();
    std::vector<uint32_t> nameOffsets(version == 0 ? count : 0);
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint8_t* p = table.get() + size_t(i) * kArchiveEntrySize;
        ResourceEntry& e = entries[i];
        e.mNameCRC = KRArchive2ReadU64(p);
        e.mOffset = KRArchive2ReadU64(p + 8);
        if (version == 0)
        {
            nameOffsets[i] = KRArchive2ReadU32(p + 16);
            e.mSize = KRArchive2ReadU32(p + 20);
            e.mPreloadSize = KRArchive2ReadU32(p + 24);
        }
        else
        {
            e.mSize = KRArchive2ReadU32(p + 16);
            e.mPreloadSize = KRArchive2ReadU32(p + 20);
            e.mNamePageIndex = ReadU16(p + 24);
            e.mNamePageOffset = ReadU16(p + 26);
        }
    }
    table.reset();

    uint64_t nameStart = position + entryBytes;
    if (version == 0)
    {
        // The whole table is read into memory, so it must be there.
        if (nameStart + nameTableSize > payloadSize)
            return nullptr;
        std::vector<uint8_t> names(nameTableSize);
        if (nameTableSize && !ReadAt(payload.Get(), names.data(), nameTableSize, nameStart))
            return nullptr;
        auto pages = std::make_shared<std::vector<uint8_t>>();
        if (!ConvertNamesToPages(names, nameOffsets, archive->mEntries, *pages))
            return nullptr;
        void* data = pages->data();
        uint64_t size = pages->size();
        archive->mpNameStream = CreateBufferStream(file->mResourceName, data, size, std::shared_ptr<void>(pages, data));
    }
    else if (nameTableSize == 0)
        archive->mpNameStream = CreateNullStream(file->mResourceName);
    else
        archive->mpNameStream = payload->GetSubStream(nameStart, nameTableSize);
    archive->mPageCount =
        int32_t((archive->mpNameStream->GetSize() + kArchiveNamePageSize - 1) / kArchiveNamePageSize);
    archive->mpDataStream = payload->GetSubStream(nameStart + nameTableSize, 0);

    if (version == 0)
        std::sort(archive->mEntries.begin(), archive->mEntries.end(),
                  [](const ResourceEntry& a, const ResourceEntry& b) { return a.mNameCRC < b.mNameCRC; });
    return archive.release();
}

KRArchive2::~KRArchive2()
{
    delete mpExtensions.load();
    mpDataStream = nullptr;
    mpNameStream = nullptr;
    mAddress = ResourceAddress();
}

const KRArchive2::ResourceEntry* KRArchive2::FindEntry(const Symbol& name) const
{
    uint64_t key = name.GetCRC();
    int64_t lo = 0;
    int64_t hi = int64_t(mEntries.size()) - 1;
    while (lo <= hi)
    {
        int64_t mid = (lo + hi) / 2;
        uint64_t crc = mEntries[size_t(mid)].mNameCRC;
        if (crc < key)
            lo = mid + 1;
        else if (crc == key)
            return &mEntries[size_t(mid)];
        else
            hi = mid - 1;
    }
    return nullptr;
}

bool KRArchive2::GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) const
{
    const ResourceEntry* e = FindEntry(name);
    if (!e)
        return false;
    info.mSize = e->mSize;
    info.mOffset = e->mOffset;
    info.mPreloadSize = e->mPreloadSize;
    return true;
}

Ptr<DataStream> KRArchive2::OpenResource(const Symbol& name)
{
    const ResourceEntry* e = FindEntry(name);
    if (!e)
        return nullptr;
    if (e->mSize == 0)
        return CreateNullStream(ResourceAddress(name, eResourceScheme_Memory));
    // An entry that starts past the data area (an offset that would wrap round to the index
    // before it, say) has no bytes in this archive.
    if (e->mOffset > mpDataStream->GetSize())
        return nullptr;
    DataStreamRange range;
    range.mAddress = ResourceAddressMakeChild(mAddress, name);
    range.mOffset = e->mOffset;
    range.mSize = e->mSize;
    return mpDataStream->GetSubStream(range);
}

uint32_t KRArchive2::ReadPage(int32_t page, uint8_t* buffer, int32_t)
{
    DataStreamOp op;
    op.mpBuffer = buffer;
    op.mSize = kArchiveNamePageSize;
    op.mOffset = uint64_t(page) * kArchiveNamePageSize;
    if (!mpNameStream->Read(op))
        return 0;
    return op.mCompleted;
}

String KRArchive2::GetResourceName(const Symbol& name, int32_t requestFlags)
{
    const ResourceEntry* e = FindEntry(name);
    if (!e)
        return String();
    if (!mpPageBuffer || mCachedPage != e->mNamePageIndex)
    {
        if (!mpPageBuffer)
            mpPageBuffer.reset(new uint8_t[kArchiveNamePageSize]);
        ++mPageReadCount;
        uint32_t bytes = ReadPage(e->mNamePageIndex, mpPageBuffer.get(), requestFlags);
        if (bytes == 0)
            return String();
        mCachedPage = e->mNamePageIndex;
        mCachedPageBytes = bytes;
    }
    return String(NameInPage(mpPageBuffer.get(), mCachedPageBytes, e->mNamePageOffset));
}

bool KRArchive2::ScanNames(ResourceSymbolSet* symbols, ResourceNameSet* names, const String* mask)
{
    // Names are matched where they lie in the page: only those kept become texts.
    const WildcardPattern pattern(mask ? mask->c_str() : "*");
    if (mask && NameExtensions::FixesExtension(pattern))
        if (const NameExtensions* known = SummariseNames(); known && !known->MayMatch(pattern))
            return true;

    // Entries grouped by page so each page is read once and walked once.
    std::vector<uint32_t> firstOfPage(size_t(mPageCount) + 1, 0);
    for (const ResourceEntry& e : mEntries)
        if (e.mNamePageIndex < mPageCount)
            ++firstOfPage[e.mNamePageIndex + 1];
    for (int32_t p = 0; p < mPageCount; ++p)
        firstOfPage[p + 1] += firstOfPage[p];
    std::vector<uint32_t> byPage(firstOfPage[mPageCount]);
    std::vector<uint32_t> fill(firstOfPage.begin(), firstOfPage.end() - 1);
    for (uint32_t i = 0; i < mEntries.size(); ++i)
        if (mEntries[i].mNamePageIndex < mPageCount)
            byPage[fill[mEntries[i].mNamePageIndex]++] = i;

    std::unique_ptr<uint8_t[]> page(new uint8_t[kArchiveNamePageSize]);
    for (int32_t p = 0; p < mPageCount; ++p)
    {
        if (firstOfPage[p] == firstOfPage[p + 1])
            continue;
        uint32_t bytes = ReadPage(p, page.get(), 0);
        for (uint32_t k = firstOfPage[p]; k < firstOfPage[p + 1]; ++k)
        {
            const ResourceEntry& e = mEntries[byPage[k]];
            const std::string_view text = NameInPage(page.get(), bytes, e.mNamePageOffset);
            if (mask && !pattern.Matches(text))
                continue;
            if (symbols)
                symbols->insert(Symbol(e.mNameCRC));
            if (names)
                names->insert(String(text));
        }
    }
    return true;
}

bool KRArchive2::GetResourceSymbols(ResourceSymbolSet& out, const String* mask)
{
    if (!mask)
    {
        for (const ResourceEntry& e : mEntries)
            out.insert(Symbol(e.mNameCRC));
        return true;
    }
    return ScanNames(&out, nullptr, mask);
}

bool KRArchive2::GetResourceNames(ResourceNameSet& out, const String* mask)
{
    return ScanNames(nullptr, &out, mask);
}

uint64_t KRArchive2::GetStoredSize(const Symbol& name) const
{
    const ResourceEntry* e = FindEntry(name);
    return e ? DataStream_Container::GetStoredSize(mpDataStream, e->mOffset, e->mSize) : 0;
}

bool KRArchive2::IsCompressed() const
{
    return DataStream_Container::IsCompressed(mpDataStream);
}

bool KRArchive2::IsEncrypted() const
{
    return DataStream_Container::IsEncrypted(mpDataStream);
}

bool KRArchive2::StartCaching(int32_t mode)
{
    return DataStream_Container::StartCaching(mpDataStream, mode);
}

bool KRArchive2::StopCaching()
{
    return DataStream_Container::StopCaching(mpDataStream);
}

bool KRArchive2::IsCaching() const
{
    return DataStream_Container::IsCaching(mpDataStream);
}

bool KRArchive2::MakeCachingSynchronous()
{
    return DataStream_Container::MakeCachingSynchronous(mpDataStream);
}

META_DESCRIBE(KRArchive2::ResourceEntry)
{
    b.Name("KRArchive2::ResourceEntry");
    b.Member("mNameCRC", &KRArchive2::ResourceEntry::mNameCRC);
    b.Member("mOffset", &KRArchive2::ResourceEntry::mOffset);
    b.Member("mSize", &KRArchive2::ResourceEntry::mSize);
    b.Member("mPreloadSize", &KRArchive2::ResourceEntry::mPreloadSize);
    b.Member("mNamePageIndex", &KRArchive2::ResourceEntry::mNamePageIndex);
    b.Member("mNamePageOffset", &KRArchive2::ResourceEntry::mNamePageOffset);
}
