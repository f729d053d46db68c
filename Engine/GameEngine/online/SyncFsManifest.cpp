#include "online/SyncFsManifest.h"

#include <yajl/yajl_parse.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>
#include <string_view>

#include "core/CriticalSection.h"
#include "core/Ptr.h"
#include "core/StringAllocator.h"
#include "meta/DCArray.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "online/SyncNameRules.h"
#include "streams/DataStream.h"
#include "streams/ResourceConcreteLocation.h"

META_DESCRIBE(SyncFs::FileInfo*)
{
    b.Name("SyncFs::FileInfo*");
    b.Lifecycle(nullptr);
}

bool JsonEvent::operator==(const JsonEvent& other) const
{
    if (mType != other.mType)
        return false;
    switch (mType)
    {
    case eJsonBool:
        return mValue.mBool == other.mValue.mBool;
    case eJsonInteger:
        return mValue.mInt == other.mValue.mInt;
    case eJsonDouble:
        return mValue.mDouble == other.mValue.mDouble;
    case eJsonString:
    case eJsonKey:
        return mText == other.mText;
    default:
        return true;
    }
}

namespace
{
JsonEvent::Handler& HandlerOf(void* context) { return *static_cast<JsonEvent::Handler*>(context); }

int Deliver(void* context, JsonEvent::Type type)
{
    HandlerOf(context).OnEvent(JsonEvent(type));
    return 1;
}

int OnNull(void* context) { return Deliver(context, JsonEvent::eJsonNull); }
int OnStartMap(void* context) { return Deliver(context, JsonEvent::eJsonStartObject); }
int OnEndMap(void* context) { return Deliver(context, JsonEvent::eJsonEndObject); }
int OnStartArray(void* context) { return Deliver(context, JsonEvent::eJsonStartArray); }
int OnEndArray(void* context) { return Deliver(context, JsonEvent::eJsonEndArray); }

int OnBoolean(void* context, int flag)
{
    JsonEvent event(JsonEvent::eJsonBool);
    event.mValue.mBool = flag != 0;
    HandlerOf(context).OnEvent(event);
    return 1;
}

// The parser hands over 64 bits; the manifest's integers are 32-bit, so a wider one stops the
// parse at that number.
int OnInteger(void* context, long long value)
{
    if (value < INT_MIN || value > INT_MAX)
        return 0;
    JsonEvent event(JsonEvent::eJsonInteger);
    event.mValue.mInt = static_cast<int32_t>(value);
    HandlerOf(context).OnEvent(event);
    return 1;
}

int OnDouble(void* context, double value)
{
    JsonEvent event(JsonEvent::eJsonDouble);
    event.mValue.mDouble = value;
    HandlerOf(context).OnEvent(event);
    return 1;
}

int OnString(void* context, const unsigned char* text, size_t length)
{
    HandlerOf(context).OnEvent(JsonEvent(JsonEvent::eJsonString, String(reinterpret_cast<const char*>(text), length)));
    return 1;
}

int OnMapKey(void* context, const unsigned char* text, size_t length)
{
    HandlerOf(context).OnEvent(JsonEvent(JsonEvent::eJsonKey, String(reinterpret_cast<const char*>(text), length)));
    return 1;
}

const yajl_callbacks kParserCallbacks = {&OnNull,     &OnBoolean, &OnInteger, &OnDouble,   nullptr,    &OnString,
                                         &OnStartMap, &OnMapKey,  &OnEndMap,  &OnStartArray, &OnEndArray};
} // namespace

JsonEvent::Reader::Reader(Handler& handler) : Reader(&kParserCallbacks, &handler) {}

JsonEvent::Reader::Reader(const void* callbacks, void* context)
{
    yajl_handle handle = yajl_alloc(static_cast<const yajl_callbacks*>(callbacks), nullptr, context);
    if (handle)
    {
        yajl_config(handle, yajl_allow_comments, 1);
        yajl_config(handle, yajl_dont_validate_strings, 0);
    }
    mpHandle = handle;
    mbFailed = handle == nullptr;
}

JsonEvent::Reader::~Reader()
{
    if (mpHandle)
        yajl_free(static_cast<yajl_handle>(mpHandle));
}

bool JsonEvent::Reader::Feed(const void* data, size_t size)
{
    // After an error the parser's state is spent; what follows is not parsed.
    if (mbFailed)
        return false;
    const yajl_status status = yajl_parse(static_cast<yajl_handle>(mpHandle), static_cast<const unsigned char*>(data), size);
    if (status != yajl_status_ok)
        mbFailed = true;
    return !mbFailed;
}

bool JsonEvent::Reader::Finish()
{
    if (mbFailed)
        return false;
    if (yajl_complete_parse(static_cast<yajl_handle>(mpHandle)) != yajl_status_ok)
        mbFailed = true;
    return !mbFailed;
}

namespace SyncFs
{
namespace
{
std::atomic<MemoryPool*> sFileInfoPool{nullptr};

// Holds the string arena's lock for a short batch of work that makes or frees many texts: the
// texts' allocations find it already held by this thread instead of taking it anew. Batches
// stay small (a block of input, a few dozen entries) so other threads wait microseconds at most.
// Only this lock is held: the heap's is taken inside the pools' (a new chunk), so holding it
// here while entries and nodes come from the pools could deadlock with another thread.
class AllocationBatch
{
public:
    AllocationBatch() : mStrings(StringAllocator::GetLock()) {}
    AllocationBatch(const AllocationBatch&) = delete;
    AllocationBatch& operator=(const AllocationBatch&) = delete;

private:
    ScopedCriticalSection mStrings;
};
} // namespace

void* FileInfo::operator new(size_t bytes)
{
    void* block = ContainerNodeAllocate(bytes, alignof(FileInfo), 1, sFileInfoPool);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void FileInfo::operator delete(void* block, size_t) noexcept { ContainerNodeFree(block, 1, sFileInfoPool); }

Manifest::~Manifest() { Clear(); }

void Manifest::Clear()
{
    // Every entry frees three texts and the index one more: they are freed in batches.
    constexpr int32_t kBatch = 64;
    auto it = mFiles.begin();
    while (it != mFiles.end())
    {
        AllocationBatch batch;
        for (int32_t n = 0; n < kBatch && it != mFiles.end(); ++n, ++it)
            delete *it;
    }
    mFiles.clear();
    {
        AllocationBatch batch;
        mByMd5.clear();
    }
    mbLoaded = false;
    mTotal = 0;
}

void Manifest::Add(FileInfo* pInfo)
{
    mFiles.push_back(pInfo);
    mTotal += pInfo->mContentLength;
    FileInfo*& indexed = mByMd5[pInfo->mMd5];
    pInfo->mpNext = indexed;
    indexed = pInfo;
}

FileInfo* Manifest::FindByMd5(const String& md5) const
{
    auto it = mByMd5.find(md5);
    return it == mByMd5.end() ? nullptr : it->second;
}

bool Manifest::ContainsMd5(const String& md5) const { return mByMd5.find(md5) != mByMd5.end(); }

bool Manifest::Equals(const Manifest& other) const
{
    if (!mbLoaded || !other.mbLoaded)
        return mbLoaded == other.mbLoaded;
    if (mFiles.size() != other.mFiles.size())
        return false;
    for (auto a = mFiles.begin(), b = other.mFiles.begin(); a != mFiles.end(); ++a, ++b)
    {
        const FileInfo& x = **a;
        const FileInfo& y = **b;
        if (x.mName != y.mName || x.mMd5 != y.mMd5 || x.mContentLength != y.mContentLength || x.mUrl != y.mUrl)
            return false;
    }
    return true;
}

void Manifest::Assign(const Manifest& other)
{
    if (&other == this)
        return;
    Clear();
    mbLoaded = other.mbLoaded;
    mFsk = other.mFsk;
    mTag = other.mTag;
    for (const FileInfo* pSource : other.mFiles)
        Add(new FileInfo{pSource->mName, pSource->mUrl, pSource->mMd5, pSource->mContentLength, nullptr});
    mTotal = other.mTotal;
}

bool Manifest::Parse(DataStream& stream)
{
    Clear();
    ManifestParser parser(*this);
    // The names and digests become file names in the folder and in Temp, the addresses are
    // fetched: an entry that breaks the rules makes the whole manifest unusable (the parser
    // checks each entry as it completes).
    const bool ok = parser.Run(stream);
    mbLoaded = ok && parser.EntriesAreValid();
    return mbLoaded;
}

bool Manifest::Load(const Ptr<ResourceConcreteLocation>& location, const Symbol& name)
{
    if (!location)
        return mbLoaded;
    Ptr<DataStream> stream = location->OpenStream(name, eResourceStream_Read, 0);
    if (stream)
        Parse(*stream);
    return mbLoaded;
}

namespace
{
// The manifest's own member names, as path steps keep keys; any other key is kKeyOther.
enum ManifestKey : int32_t
{
    kKeyOther,
    kKeyObjects,
    kKeyFsk,
    kKeyName,
    kKeyMd5,
    kKeyUrl,
    kKeyContentLength,
};

int32_t KeyOf(const char* text, size_t length)
{
    const std::string_view key(text, length);
    return key == "objects"          ? kKeyObjects
           : key == "fsk"            ? kKeyFsk
           : key == "name"           ? kKeyName
           : key == "md5"            ? kKeyMd5
           : key == "url"            ? kKeyUrl
           : key == "content-length" ? kKeyContentLength
                                     : kKeyOther;
}

// A run's parser drives the manifest parser item by item: no event is built and no text copied
// but the fields the manifest keeps.
ManifestParser& ParserOf(void* context) { return *static_cast<ManifestParser*>(context); }

int ItemOf(void* context, JsonEvent::Type type)
{
    ParserOf(context).OnItem(type, nullptr, 0, 0);
    return 1;
}

int OnManifestNull(void* context) { return ItemOf(context, JsonEvent::eJsonNull); }
int OnManifestBoolean(void* context, int) { return ItemOf(context, JsonEvent::eJsonBool); }
int OnManifestDouble(void* context, double) { return ItemOf(context, JsonEvent::eJsonDouble); }
int OnManifestStartMap(void* context) { return ItemOf(context, JsonEvent::eJsonStartObject); }
int OnManifestEndMap(void* context) { return ItemOf(context, JsonEvent::eJsonEndObject); }
int OnManifestStartArray(void* context) { return ItemOf(context, JsonEvent::eJsonStartArray); }
int OnManifestEndArray(void* context) { return ItemOf(context, JsonEvent::eJsonEndArray); }

// As the event reader: a number wider than 32 bits stops the parse.
int OnManifestInteger(void* context, long long value)
{
    if (value < INT_MIN || value > INT_MAX)
        return 0;
    ParserOf(context).OnItem(JsonEvent::eJsonInteger, nullptr, 0, static_cast<int32_t>(value));
    return 1;
}

int OnManifestString(void* context, const unsigned char* text, size_t length)
{
    ParserOf(context).OnItem(JsonEvent::eJsonString, reinterpret_cast<const char*>(text), length, 0);
    return 1;
}

int OnManifestKey(void* context, const unsigned char* text, size_t length)
{
    ParserOf(context).OnItem(JsonEvent::eJsonKey, reinterpret_cast<const char*>(text), length, 0);
    return 1;
}

const yajl_callbacks kManifestCallbacks = {&OnManifestNull,     &OnManifestBoolean, &OnManifestInteger,
                                           &OnManifestDouble,   nullptr,            &OnManifestString,
                                           &OnManifestStartMap, &OnManifestKey,     &OnManifestEndMap,
                                           &OnManifestStartArray, &OnManifestEndArray};
} // namespace

ManifestParser::~ManifestParser()
{
    // An entry still open when the document broke off is not the manifest's.
    delete mpEntry;
}

bool ManifestParser::Run(DataStream& stream)
{
    mbEntriesValid = true;
    mbDeferIndex = mManifest.mByMd5.empty();
    mPending.clear();
    mEntryCount = 0;
    mPath.clear();
    JsonEvent::Reader reader(&kManifestCallbacks, this);
    bool ok = true;
    uint8_t block[1024];
    const uint64_t size = stream.GetSize();
    for (uint64_t offset = 0;;)
    {
        DataStreamOp op;
        op.mpBuffer = block;
        op.mSize = sizeof(block);
        op.mOffset = offset;
        if (offset >= size || !stream.Read(op) || op.mCompleted == 0)
        {
            ok = reader.Finish() && ok;
            break;
        }
        offset += op.mCompleted;
        // A block makes the texts of about ten entries: their allocations share one batch.
        AllocationBatch batch;
        ok = reader.Feed(block, op.mCompleted) && ok;
    }
    FinishIndex();
    return ok && mPath.empty();
}

namespace
{
// The first eight bytes of a text as a big-endian number (zeros past its end): comparing two of
// them orders the texts as their byte comparison does, unless they are equal.
uint64_t OrderPrefix(const String& text)
{
    uint64_t prefix = 0;
    const size_t count = text.size() < 8 ? text.size() : 8;
    for (size_t i = 0; i < 8; ++i)
        prefix = (prefix << 8) | (i < count ? uint64_t(static_cast<unsigned char>(text[i])) : 0u);
    return prefix;
}

// Whether a text with the given prefix sorts below the other text of its prefix.
bool Below(uint64_t prefix, const String& text, uint64_t otherPrefix, const String& other)
{
    return prefix != otherPrefix ? prefix < otherPrefix : text < other;
}
} // namespace

void ManifestParser::AddEntry(FileInfo* pInfo)
{
    mbEntriesValid = mbEntriesValid && IsServerFileName(pInfo->mName) && IsLowerHexMd5(pInfo->mMd5) &&
                     IsHttpsUrl(pInfo->mUrl);
    if (!mbDeferIndex)
    {
        mManifest.Add(pInfo);
        return;
    }
    mManifest.mFiles.push_back(pInfo);
    mManifest.mTotal += pInfo->mContentLength;
    const uint32_t order = mEntryCount++;
    const uint64_t prefix = OrderPrefix(pInfo->mMd5);
    Map<String, FileInfo*>& index = mManifest.mByMd5;
    // A digest above every indexed one is the first of its kind: it goes at the index's end now,
    // while its text is in the cache. Every other entry is indexed at the run's end, after all
    // indexed entries of its digest, which came before it.
    if (index.empty() || Below(mLastPrefix, index.rbegin()->first, prefix, pInfo->mMd5))
    {
        pInfo->mpNext = nullptr;
        index.emplace_hint(index.end(), pInfo->mMd5, pInfo);
        mLastPrefix = prefix;
        return;
    }
    mPending.push_back({prefix, order, pInfo});
}

// The same index as adding the entries one by one: per digest the newest entry heads a chain
// through the older ones. The waiting entries are sorted by digest (mostly by an 8-byte prefix,
// without touching the texts) and taken in that order, so that each digest's place in the index
// is found by stepping forward, not by a descent through the tree.
void ManifestParser::FinishIndex()
{
    if (!mbDeferIndex || mPending.empty())
        return;
    std::sort(mPending.begin(), mPending.end(), [](const Pending& a, const Pending& b) {
        if (a.mPrefix != b.mPrefix)
            return a.mPrefix < b.mPrefix;
        const int order = a.mpInfo->mMd5.compare(b.mpInfo->mMd5);
        return order != 0 ? order < 0 : a.mOrder < b.mOrder;
    });
    Map<String, FileInfo*>& index = mManifest.mByMd5;
    // The first indexed digest not below the current one, and its prefix.
    auto next = index.begin();
    uint64_t nextPrefix = next == index.end() ? 0 : OrderPrefix(next->first);
    size_t i = 0;
    while (i < mPending.size())
    {
        AllocationBatch batch;
        for (int32_t n = 0; n < 64 && i < mPending.size(); ++n)
        {
            const Pending& first = mPending[i];
            const String& md5 = first.mpInfo->mMd5;
            if (next != index.end() && Below(nextPrefix, next->first, first.mPrefix, md5))
            {
                next = index.lower_bound(md5);
                nextPrefix = next == index.end() ? 0 : OrderPrefix(next->first);
            }
            const bool indexed = next != index.end() && nextPrefix == first.mPrefix && next->first == md5;
            FileInfo* head = indexed ? next->second : nullptr;
            size_t j = i;
            while (j < mPending.size() && mPending[j].mPrefix == first.mPrefix && mPending[j].mpInfo->mMd5 == md5)
            {
                mPending[j].mpInfo->mpNext = head;
                head = mPending[j].mpInfo;
                ++j;
            }
            if (indexed)
                next->second = head;
            else
                index.emplace_hint(next, md5, head);
            i = j;
        }
    }
    mPending.clear();
}

void ManifestParser::OnEvent(const JsonEvent& event)
{
    const bool text = event.mType == JsonEvent::eJsonString || event.mType == JsonEvent::eJsonKey;
    OnItem(event.mType, text ? event.mText.data() : nullptr, text ? event.mText.size() : 0,
           event.mType == JsonEvent::eJsonInteger ? event.mValue.mInt : 0);
}

void ManifestParser::OnItem(JsonEvent::Type type, const char* text, size_t length, int32_t value)
{
    switch (type)
    {
    case JsonEvent::eJsonStartObject:
    case JsonEvent::eJsonKey:
    case JsonEvent::eJsonStartArray:
        mPath.push_back({type, type == JsonEvent::eJsonKey ? KeyOf(text, length) : int32_t(kKeyOther)});
        // An entry is the path { "objects": [ {: a shorter path is none. The path's first four
        // steps change only when it shrinks below four, so they are looked at once, when the
        // fourth arrives; deeper starts and keys do nothing in an entry.
        if (mPath.size() == 4)
        {
            mbInEntry = mPath[0].mType == JsonEvent::eJsonStartObject && mPath[1].mType == JsonEvent::eJsonKey &&
                        mPath[1].mKey == kKeyObjects && mPath[2].mType == JsonEvent::eJsonStartArray &&
                        mPath[3].mType == JsonEvent::eJsonStartObject;
            if (mbInEntry)
                OnObjectEntry(type, text, length, value);
        }
        return;
    case JsonEvent::eJsonEndObject:
    case JsonEvent::eJsonEndArray:
        // Only an entry's own end does something in it (deeper ends close what it ignores).
        if (mPath.size() == 4 && mbInEntry)
            OnObjectEntry(type, text, length, value);
        if (!mPath.empty())
            mPath.pop_back();
        break;
    default:
        // Only a string right under the top object's "fsk" does anything at the top level.
        if (type == JsonEvent::eJsonString && mPath.size() == 2 && mPath[0].mType == JsonEvent::eJsonStartObject &&
            mPath[1].mType == JsonEvent::eJsonKey && mPath[1].mKey == kKeyFsk)
            mManifest.mFsk = String(std::string_view(text, length));
        if (mPath.size() >= 4 && mbInEntry)
            OnObjectEntry(type, text, length, value);
        break;
    }
    // A completed value ends its key.
    if (!mPath.empty() && mPath.back().mType == JsonEvent::eJsonKey)
        mPath.pop_back();
    if (mPath.size() < 4)
        mbInEntry = false;
}

void ManifestParser::OnObjectEntry(JsonEvent::Type type, const char* text, size_t length, int32_t value)
{
    if (mPath.size() == 4)
    {
        if (type == JsonEvent::eJsonStartObject)
        {
            delete mpEntry;
            mpEntry = new FileInfo();
        }
        else if (type == JsonEvent::eJsonEndObject && mpEntry)
        {
            AddEntry(mpEntry);
            mpEntry = nullptr;
        }
        return;
    }
    // A member's value lies right under its key.
    if (!mpEntry || mPath.size() != 5 || mPath[4].mType != JsonEvent::eJsonKey)
        return;
    const int32_t key = mPath[4].mKey;
    if (type == JsonEvent::eJsonString)
    {
        String* member = key == kKeyName ? &mpEntry->mName
                         : key == kKeyMd5 ? &mpEntry->mMd5
                         : key == kKeyUrl ? &mpEntry->mUrl
                                          : nullptr;
        if (member)
            *member = String(std::string_view(text, length));
    }
    else if (type == JsonEvent::eJsonInteger && key == kKeyContentLength)
        mpEntry->mContentLength = static_cast<uint32_t>(value);
}
} // namespace SyncFs
