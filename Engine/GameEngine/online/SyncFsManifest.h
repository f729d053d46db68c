#pragma once
// The JSON manifest of a synchronised file system: its entries (name, MD5, URL, size) and the
// streaming reader that fills it. The reader never holds the document: it takes 1,024-byte
// blocks from a stream and matches each parse event against the path of open containers.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/List.h"
#include "meta/Map.h"
#include "meta/MetaFwd.h"

class DataStream;
class ResourceConcreteLocation;
class Symbol;
template <class T>
class Ptr;
namespace SyncFs
{
class ManifestParser;
}

// One event of the callback parser, handed at once to a handler.
struct JsonEvent
{
    enum Type : int32_t
    {
        eJsonNull = 0,
        eJsonBool = 1,
        eJsonInteger = 2,
        eJsonDouble = 3,
        eJsonString = 4,
        eJsonStartObject = 5,
        eJsonKey = 6,
        eJsonEndObject = 7,
        eJsonStartArray = 8,
        eJsonEndArray = 9,
        eJsonPatternEnd = 10,
    };

    class Handler
    {
    public:
        virtual void OnEvent(const JsonEvent& event) = 0;

    protected:
        ~Handler() = default;
    };

    JsonEvent() = default;
    explicit JsonEvent(Type type) : mType(type) {}
    JsonEvent(Type type, const String& text) : mType(type), mText(text) {}
    JsonEvent(Type type, String&& text) : mType(type), mText(std::move(text)) {}

    bool operator==(const JsonEvent& other) const;
    bool Equals(const JsonEvent& other) const { return *this == other; }

    Type mType = eJsonNull;
    String mText;
    union
    {
        bool mBool;
        int32_t mInt;
        double mDouble;
    } mValue{};

    // Feeds the text to a fresh parser (comments allowed, UTF-8 checked) that drives the handler
    // with one event per item; false when the text is not one whole JSON document. Blocks of
    // any size; call Finish once after the last.
    class Reader
    {
    public:
        explicit Reader(Handler& handler);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        // False once the parser has met an error (it stays false).
        bool Feed(const void* data, size_t size);
        bool Finish();

    private:
        friend class SyncFs::ManifestParser;
        // A parser driving its own callbacks (a yajl callback table) with the context.
        Reader(const void* callbacks, void* context);

        void* mpHandle = nullptr;
        bool mbFailed = false;
    };
};

namespace SyncFs
{
struct FileInfo
{
    String mName;
    String mUrl;
    String mMd5;
    uint32_t mContentLength = 0;
    FileInfo* mpNext = nullptr; // the entry added before it with the same MD5

    // Entries come and go by the thousand with every manifest read: from a pool of their own
    // (with its per-thread cache) rather than the locked engine heap.
    static void* operator new(size_t bytes);
    static void operator delete(void* block, size_t bytes) noexcept;
};
} // namespace SyncFs

// The element description of a manifest's list and index.
META_DESCRIBED(SyncFs::FileInfo*);

namespace SyncFs
{
class Manifest
{
public:
    Manifest() = default;
    ~Manifest();
    Manifest(const Manifest&) = delete;
    Manifest& operator=(const Manifest&) = delete;

    void Clear();
    // Takes ownership.
    void Add(FileInfo* pInfo);
    FileInfo* FindByMd5(const String& md5) const;
    bool ContainsMd5(const String& md5) const;
    bool Equals(const Manifest& other) const;
    void Assign(const Manifest& other);
    bool Parse(DataStream& stream);
    bool Load(const Ptr<ResourceConcreteLocation>& location, const Symbol& name);

    uint32_t mTotal = 0;
    bool mbLoaded = false;
    String mFsk;
    String mTag;
    List<FileInfo*> mFiles;
    Map<String, FileInfo*> mByMd5;
};

class ManifestParser : public JsonEvent::Handler
{
public:
    explicit ManifestParser(Manifest& manifest) : mManifest(manifest) {}
    ~ManifestParser();
    ManifestParser(const ManifestParser&) = delete;
    ManifestParser& operator=(const ManifestParser&) = delete;

    bool Run(DataStream& stream);
    // Whether every entry of the last run passed the name, digest and address rules.
    bool EntriesAreValid() const { return mbEntriesValid; }
    void OnEvent(const JsonEvent& event) override;
    // One parse item: its text (string and key items) is the parser's and lasts only for the
    // call; value is an integer item's. A run's parser calls this directly, without events.
    void OnItem(JsonEvent::Type type, const char* text, size_t length, int32_t value);

private:
    // A start or key on the path of open containers and member keys: keys are kept as which of
    // the manifest's own member names they are, not as texts.
    struct PathStep
    {
        JsonEvent::Type mType;
        int32_t mKey;
    };

    void OnObjectEntry(JsonEvent::Type type, const char* text, size_t length, int32_t value);

    // Files the entries read by a run; an entry whose digest follows every indexed one goes
    // straight into the index, the others wait for the run's end (see FinishIndex).
    void AddEntry(FileInfo* pInfo);
    void FinishIndex();

    std::vector<PathStep> mPath;
    Manifest& mManifest;
    FileInfo* mpEntry = nullptr;
    // Whether the path's first four events are those of an entry object (valid while the path
    // holds at least four).
    bool mbInEntry = false;
    // Whether every entry read so far passes the name, digest and address rules.
    bool mbEntriesValid = true;
    // Whether this run builds the index by digest order (only when it starts on an empty index;
    // otherwise each entry is indexed as it comes).
    bool mbDeferIndex = false;
    // The order prefix of the index's last digest (valid while the index is not empty).
    uint64_t mLastPrefix = 0;
    // The entries not yet indexed, with their order prefix and document position.
    struct Pending
    {
        uint64_t mPrefix;
        uint32_t mOrder;
        FileInfo* mpInfo;
    };
    std::vector<Pending> mPending;
    uint32_t mEntryCount = 0;
};
} // namespace SyncFs
