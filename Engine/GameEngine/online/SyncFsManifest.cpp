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

JsonEvent::Reader::Reader(Handler& handler)
{
    yajl_handle handle = yajl_alloc(&kParserCallbacks, nullptr, &handler);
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
const JsonEvent* TopLevelPattern()
{
    static const JsonEvent pattern[] = {JsonEvent(JsonEvent::eJsonStartObject), JsonEvent(JsonEvent::eJsonPatternEnd)};
    return pattern;
}

const JsonEvent* ObjectEntryPattern()
{
    static const JsonEvent pattern[] = {JsonEvent(JsonEvent::eJsonStartObject),
                                        JsonEvent(JsonEvent::eJsonKey, String("objects")),
                                        JsonEvent(JsonEvent::eJsonStartArray),
                                        JsonEvent(JsonEvent::eJsonStartObject),
                                        JsonEvent(JsonEvent::eJsonPatternEnd)};
    return pattern;
}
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
    JsonEvent::Reader reader(*this);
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
    return ok && mPath.IsEmpty();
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
    const JsonEvent::Type type = event.mType;
    switch (type)
    {
    case JsonEvent::eJsonStartObject:
    case JsonEvent::eJsonKey:
    case JsonEvent::eJsonStartArray:
        mPath.Add(event);
        // The entry pattern is four events long: a shorter path cannot match it. The path's
        // first four events change only when it shrinks below four, so they are matched once,
        // when the fourth arrives; deeper starts and keys do nothing in an entry.
        if (mPath.GetSize() == 4)
        {
            mbInEntry = Match(ObjectEntryPattern(), 0) != -1;
            if (mbInEntry)
                OnObjectEntry(event, 4);
        }
        return;
    case JsonEvent::eJsonEndObject:
    case JsonEvent::eJsonEndArray:
        // Only an entry's own end does something in it (deeper ends close what it ignores).
        if (mPath.GetSize() == 4 && mbInEntry)
            OnObjectEntry(event, 4);
        if (!mPath.IsEmpty())
            mPath.SetSize(mPath.GetSize() - 1);
        break;
    default:
        // Only a string right under a top-level key does anything at the top level ("fsk").
        if (type == JsonEvent::eJsonString && mPath.GetSize() == 2)
        {
            const int32_t depth = Match(TopLevelPattern(), 0);
            if (depth != -1)
                OnTopLevel(event, depth);
        }
        if (mPath.GetSize() >= 4 && mbInEntry)
            OnObjectEntry(event, 4);
        break;
    }
    // A completed value ends its key.
    if (!mPath.IsEmpty() && mPath[mPath.GetSize() - 1].mType == JsonEvent::eJsonKey)
        mPath.SetSize(mPath.GetSize() - 1);
    if (mPath.GetSize() < 4)
        mbInEntry = false;
}

int32_t ManifestParser::Match(const JsonEvent* pattern, int32_t start) const
{
    for (int32_t i = 0;; ++i)
    {
        if (pattern[i].mType == JsonEvent::eJsonPatternEnd)
            return i;
        if (start + i >= mPath.GetSize() || !(pattern[i] == mPath[start + i]))
            return -1;
    }
}

bool ManifestParser::KeyIs(const char* key, int32_t depth) const
{
    if (mPath.GetSize() != depth + 1)
        return false;
    const JsonEvent& last = mPath[depth];
    return last.mType == JsonEvent::eJsonKey && last.mText == key;
}

void ManifestParser::OnTopLevel(const JsonEvent& event, int32_t)
{
    if (event.mType == JsonEvent::eJsonString && KeyIs("fsk", 1))
        mManifest.mFsk = event.mText;
}

void ManifestParser::OnObjectEntry(const JsonEvent& event, int32_t depth)
{
    if (mPath.GetSize() == 4)
    {
        if (event.mType == JsonEvent::eJsonStartObject)
        {
            delete mpEntry;
            mpEntry = new FileInfo();
        }
        else if (event.mType == JsonEvent::eJsonEndObject && mpEntry)
        {
            AddEntry(mpEntry);
            mpEntry = nullptr;
        }
        return;
    }
    // A member's value lies right under its key (KeyIs at the entry's depth); the key's text is
    // read once for all four names.
    if (!mpEntry || mPath.GetSize() != depth + 1 || mPath[depth].mType != JsonEvent::eJsonKey)
        return;
    const std::string_view key = mPath[depth].mText;
    if (event.mType == JsonEvent::eJsonString)
    {
        String* member = key == "name" ? &mpEntry->mName
                         : key == "md5" ? &mpEntry->mMd5
                         : key == "url" ? &mpEntry->mUrl
                                        : nullptr;
        // The reader's events are its own temporaries, gone when this returns: their texts are
        // taken over rather than copied (manifests hold thousands of digests and addresses).
        if (member)
            member->swap(const_cast<JsonEvent&>(event).mText);
    }
    else if (event.mType == JsonEvent::eJsonInteger && key == "content-length")
        mpEntry->mContentLength = static_cast<uint32_t>(event.mValue.mInt);
}
} // namespace SyncFs
