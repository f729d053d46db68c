#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Ptr.h"
#include "meta/MetaFwd.h"
#include "streams/ResourceConcreteLocation.h"

class DataStream;

// Archive index magics, packed with the first character most significant (the version digit is
// the first byte of the payload).
inline constexpr uint32_t kArchiveMagicV2 = 0x4B524132; // "KRA2"
inline constexpr uint32_t kArchiveMagicV3 = 0x4B524133; // "KRA3"
inline constexpr uint32_t kArchiveMagicV4 = 0x4B524134; // "KRA4"
inline constexpr uint32_t kArchiveMaxNameTableSize = 0x10000000;
inline constexpr uint32_t kArchiveMaxEntryCount = 0xFFFFF;
inline constexpr uint32_t kArchiveNamePageSize = 0x10000;
inline constexpr uint32_t kArchiveEntrySize = 28;
inline constexpr int32_t kArchiveMaxBoundedValue = 13;

// Reader of the engine's archive files: a container stream whose payload is an index mapping
// each name's Symbol to the place and size of its bytes, the names in 64 KB pages, then the
// data. Names are not held in memory: a lookup by Symbol touches only the sorted entry table,
// a text name costs at most one page read (the last page is kept).
class KRArchive2
{
public:
    struct ResourceEntry
    {
        uint64_t mNameCRC = 0;
        uint64_t mOffset = 0; // from the start of the data area
        uint32_t mSize = 0;
        uint32_t mPreloadSize = 0;
        uint16_t mNamePageIndex = 0;
        uint16_t mNamePageOffset = 0;
    };

    // Null when the stream holds no valid archive. The caller owns the result.
    static KRArchive2* Open(const Ptr<DataStream>& file);
    ~KRArchive2();
    KRArchive2(const KRArchive2&) = delete;
    KRArchive2& operator=(const KRArchive2&) = delete;

    const ResourceEntry* FindEntry(const Symbol& name) const;
    bool HasResource(const Symbol& name) const { return FindEntry(name) != nullptr; }
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) const;
    // An empty stream (memory scheme) for an entry of size 0; null when absent.
    Ptr<DataStream> OpenResource(const Symbol& name);
    // The text name; empty when absent or its page cannot be read. Not for two threads at once.
    String GetResourceName(const Symbol& name, int32_t requestFlags = 0);
    // Without a mask every entry's Symbol, reading no names; with one, the names matching it.
    bool GetResourceSymbols(ResourceSymbolSet& out, const String* mask);
    bool GetResourceNames(ResourceNameSet& out, const String* mask);
    uint64_t GetStoredSize(const Symbol& name) const;
    bool IsCompressed() const;
    bool IsEncrypted() const;
    bool StartCaching(int32_t mode);
    bool StopCaching();
    bool IsCaching() const;
    bool MakeCachingSynchronous();

    const ResourceAddress& GetAddress() const { return mAddress; }
    // The archive file's container stream (whose source the disk cache may replace).
    const Ptr<DataStream>& GetDataStream() const { return mpDataStream; }
    int32_t GetVersionIndex() const { return mVersion; }
    int32_t GetPageCount() const { return mPageCount; }
    const std::vector<ResourceEntry>& GetEntries() const { return mEntries; }
    // Name pages read by GetResourceName so far.
    uint64_t GetPageReadCount() const { return mPageReadCount; }

private:
    KRArchive2() = default;
    // Reads page into buffer; answers the bytes it holds (0 when the read failed).
    uint32_t ReadPage(int32_t page, uint8_t* buffer, int32_t requestFlags);
    bool ScanNames(ResourceSymbolSet* symbols, ResourceNameSet* names, const String* mask);

    ResourceAddress mAddress;
    Ptr<DataStream> mpDataStream;
    Ptr<DataStream> mpNameStream;
    std::vector<ResourceEntry> mEntries;
    int32_t mVersion = -1;
    int32_t mPageCount = 0;
    std::unique_ptr<uint8_t[]> mpPageBuffer;
    int32_t mCachedPage = -1;
    uint32_t mCachedPageBytes = 0;
    uint64_t mPageReadCount = 0;
    // The extensions the names have, noted once by the first scan whose mask fixes one: a
    // later scan for an extension no name has reads no page.
    struct NameExtensions;
    const NameExtensions* SummariseNames();
    std::atomic<const NameExtensions*> mpExtensions{nullptr};
};

META_DESCRIBED(KRArchive2::ResourceEntry);
