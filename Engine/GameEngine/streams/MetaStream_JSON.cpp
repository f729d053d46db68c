/*
 * Keeps a JSON document as a tree of named nodes, each holding a queue of values and a queue of
 * child nodes, and serialises objects through that tree. Writing calls add nodes and numbered
 * values, and nothing reaches the target until Close prints the tree and writes the text in one
 * operation. Attach in read mode goes the other way: it parses the whole text into the tree, and
 * the reading calls then use up values and children from the front, so a document is read once and
 * in written order. Both directions share one current-node pointer, so Begin and End calls have to
 * pair up.
 */
#include "streams/MetaStream_JSON.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "core/Heap.h"
#include "meta/Meta.h"
#include "streams/Base64.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/JsonAdapter.h"
#include "streams/ResourceAddress.h"
#include "streams/SerializedVersionInfo.h"

namespace
{
// The kind chosen when writing decides the JSON form in PrintValue. The parser produces only Bool,
// Int32, Double and String, so 64-bit integers and raw bytes come back as strings and are decoded
// by the reading side.
enum ValueKind : int32_t
{
    eValue_Float,
    eValue_Double,
    eValue_Int8,
    eValue_UInt8,
    eValue_Int16,
    eValue_UInt16,
    eValue_Int32,
    eValue_UInt32,
    eValue_Int64,
    eValue_UInt64,
    eValue_String,
    eValue_Bool,
    eValue_Raw,
};

// One scalar in a node's queue. mKind tells which of the other fields is filled; the rest keep
// their defaults.
struct Value
{
    ValueKind mKind = eValue_Int32;
    // Position in the order of writing, set by StoreValue and looked up by FindValue. Parsed
    // values all leave it at 0, because reading goes by queue order instead.
    int32_t mIndex = 0;
    double mDouble = 0.0;
    int64_t mInt = 0; // every integer kind, by its bits
    bool mBool = false;
    String mText;
    std::vector<uint8_t> mRaw;
};

const char kMissingText[] = "stream data is missing. Assuming it is corrupt";
const char kStreamDataKey[] = "Stream Data";
// Documents come from outside too (the bulk-resource service): each level is a node of the tree,
// which is freed and searched level by level, so the nesting stays bounded.
constexpr int32_t kMaxNesting = 512;
} // namespace

// An object or array of the document. Reading empties a node as it goes, so what it still holds is
// what is left to read.
struct MetaStreamJSONNode
{
    // The symbol's decimal text rather than the readable name, so lookups compare it with KeyOf or
    // AnonKey. The root's name stays empty.
    String mName;
    int32_t mExtra = 0;
    // Set only while the parser is inside this node's "Stream Data" array: values then join this
    // node's own queue instead of each getting a child node.
    bool mbInStreamData = false;
    // Begin calls not yet ended on this node. Beginning the same name and extra again while inside
    // it raises the count, and EndObject leaves only when the count is back to 0.
    int32_t mOpenCount = 0;
    // Number given to the last anonymous child, counted per parent from 1, which leaves 0 free to
    // mean that no object was begun.
    int32_t mAnonCount = 0;
    bool mbIsArray = false;
    MetaStreamJSONNode* mpParent = nullptr;
    // Owned through pointers so that a node keeps its address while siblings are added or removed;
    // mpParent and the state's mpCurrent rely on that.
    std::deque<std::unique_ptr<MetaStreamJSONNode>> mChildren;
    std::deque<Value> mValues;
    // When false, BeginObject in write mode puts new children at the front. Close uses this to
    // place the version records ahead of content already written.
    bool mbAppend = true;
    bool mbMissing = false;

    MetaStreamJSONNode* AddChild(const String& name, int32_t extra, bool atFront)
    {
        auto child = std::make_unique<MetaStreamJSONNode>();
        child->mName = name;
        child->mExtra = extra;
        child->mpParent = this;
        MetaStreamJSONNode* p = child.get();
        if (atFront)
            mChildren.push_front(std::move(child));
        else
            mChildren.push_back(std::move(child));
        return p;
    }

    // Searches this node's own values first, then the children depth first. A linear walk is
    // enough because only overwriting an earlier position needs it.
    Value* FindValue(int32_t index)
    {
        for (Value& v : mValues)
            if (v.mIndex == index)
                return &v;
        for (auto& child : mChildren)
            if (Value* p = child->FindValue(index))
                return p;
        return nullptr;
    }
};

// Everything the stream needs between calls, and at the same time the receiver of the parse
// events, so the parser builds the very tree that the reading calls later consume.
struct MetaStreamJSONState : public JsonParseHandler
{
    Symbol mName;
    String mKey;
    MetaStreamJSONNode mRoot;
    MetaStreamJSONNode* mpCurrent = &mRoot;
    // Highest position stored so far. Starting at -1 makes position 0 count as the next one to
    // append.
    int32_t mLastValueIndex = -1;
    // Position of the next value, raised by each store or take and reported by GetPos.
    int32_t mValueIndex = 0;
    int32_t mNesting = 0; // containers open in the text being parsed
    bool mbParseError = false;
    int32_t mOption = eMetaStreamJSON_Versioned;
    std::vector<MetaVersionInfo> mVersionInfo;
    MetaVersionInfo mAnswer; // the record answered when the document carries none
    String mText;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> mOwnedBuffers;

    // Clears the tree and the parse state but keeps the option, the version records, the last text
    // and the owned buffers.
    void Reset()
    {
        mRoot.mChildren.clear();
        mRoot.mValues.clear();
        mRoot.mOpenCount = mRoot.mAnonCount = 0;
        mRoot.mbIsArray = mRoot.mbInStreamData = mRoot.mbMissing = false;
        mRoot.mbAppend = true;
        mpCurrent = &mRoot;
        mKey.clear();
        mLastValueIndex = -1;
        mValueIndex = 0;
        mNesting = 0;
        mbParseError = false;
    }

    // ---- Parse events ----

    void EnterValueNode()
    {
        // Inside "Stream Data" the value belongs to the node itself. Anywhere else it gets a node
        // of its own, named by its key or, in an array, by its place: the third entry is named
        // after "3", the same name AnonKey(3) gives.
        if (mpCurrent->mbInStreamData)
            return;
        String name = mpCurrent->mbIsArray ? Symbol(String(int(mpCurrent->mChildren.size() + 1))).AsDecimalString() : mKey;
        mpCurrent = mpCurrent->AddChild(name, 0, false);
    }
    void LeaveValueNode()
    {
        if (mpCurrent->mbInStreamData)
            return;
        if (mpCurrent->mpParent)
            mpCurrent = mpCurrent->mpParent;
        mKey.clear();
    }
    bool Add(Value&& value)
    {
        EnterValueNode();
        mpCurrent->mValues.push_back(std::move(value));
        LeaveValueNode();
        return true;
    }
    bool OnNull() override { return MetaStream_JSON::OnJsonNull(this) != 0; }
    bool OnBool(bool v) override
    {
        Value value;
        value.mKind = eValue_Bool;
        value.mBool = v;
        return Add(std::move(value));
    }
    bool OnInteger(int32_t v) override
    {
        Value value;
        value.mKind = eValue_Int32;
        value.mInt = v;
        return Add(std::move(value));
    }
    bool OnDouble(double v) override
    {
        Value value;
        value.mKind = eValue_Double;
        value.mDouble = v;
        return Add(std::move(value));
    }
    bool OnString(const char* text, size_t length) override
    {
        Value value;
        value.mKind = eValue_String;
        value.mText.assign(text, length);
        return Add(std::move(value));
    }
    // A key only waits here; the value, map or array that follows uses it to name its node.
    bool OnMapKey(const char* text, size_t length) override
    {
        mKey.assign(text, length);
        return true;
    }
    bool OnStartMap() override
    {
        // Returning false stops the parse. The count is left above the limit, which is how Attach
        // tells this stop from other failures.
        if (++mNesting > kMaxNesting)
            return false;
        // A map in an array becomes a child named by its place, and one after a key a child of
        // that name. The outermost map has neither and fills the root itself.
        if (mpCurrent->mbIsArray)
            mpCurrent = mpCurrent->AddChild(Symbol(String(int(mpCurrent->mChildren.size() + 1))).AsDecimalString(), 0, false);
        else if (!mKey.empty())
            mpCurrent = mpCurrent->AddChild(mKey, 0, false);
        return true;
    }
    bool OnEndMap() override
    {
        --mNesting;
        if (!mpCurrent->mbIsArray && mpCurrent->mpParent)
            mpCurrent = mpCurrent->mpParent;
        return true;
    }
    bool OnStartArray() override
    {
        if (++mNesting > kMaxNesting)
            return false;
        // This array is not a node: it lists the values of the map around it, so the current node
        // stays the same.
        if (mKey == kStreamDataKey)
        {
            mpCurrent->mbInStreamData = true;
            return true;
        }
        if (!mKey.empty())
            mpCurrent = mpCurrent->AddChild(mKey, 0, false);
        mpCurrent->mbIsArray = true;
        return true;
    }
    bool OnEndArray() override
    {
        --mNesting;
        if (mpCurrent->mbInStreamData)
        {
            // The map around the list is still open, so the current node stays and OnEndMap leaves
            // it later. The key is cleared so that a later array without a key is not taken for
            // another value list.
            mpCurrent->mbInStreamData = false;
            mKey.clear();
        }
        else if (mpCurrent->mpParent)
        {
            mpCurrent = mpCurrent->mpParent;
        }
        return true;
    }
};

namespace
{
String KeyOf(const Symbol& name) { return name.AsDecimalString(); }
String AnonKey(int32_t n) { return Symbol(String(n)).AsDecimalString(); }

// The encoder's buffer is copied and handed back through Base64Free. When the encoder gives
// nothing, the result is an empty text.
String Base64Text(const void* pData, uint32_t n)
{
    int32_t length = 0;
    char* text = Base64Encode(static_cast<const char*>(pData), n, length);
    String out;
    if (text)
    {
        out.assign(text, size_t(length));
        Base64Free(text);
    }
    return out;
}

// Decodes a Base64 text; false when it is not Base64.
bool DecodeBase64(const String& text, std::vector<uint8_t>& out)
{
    out.clear();
    // An empty text is a valid encoding of zero bytes, so it succeeds with an empty result.
    if (text.empty())
        return true;
    uint32_t length = 0;
    char* bytes = Base64Decode(text.data(), uint32_t(text.size()), length);
    if (!bytes)
        return false;
    out.assign(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + length);
    Base64Free(bytes);
    return true;
}

void Append(String& out, const String& piece) { out.append(piece.data(), piece.size()); }

void PrintValue(const Value& v, String& out)
{
    String piece;
    switch (v.mKind)
    {
    case eValue_String:
        JsonFormatString(v.mText.data(), v.mText.size(), piece);
        break;
    case eValue_Bool:
        piece = v.mBool ? "true" : "false";
        break;
    case eValue_Float:
    case eValue_Double:
        // A value without a JSON number form goes out as a text naming it: it keeps its place
        // among its node's values (a reader skips a null, which would move every later value
        // into the wrong target), and reads back as a text, which leaves its target as it was.
        if (!JsonFormatDouble(v.mDouble, piece))
        {
            const char* name = std::isnan(v.mDouble) ? "nan" : v.mDouble > 0.0 ? "inf" : "-inf";
            JsonFormatString(name, std::strlen(name), piece);
        }
        break;
    case eValue_UInt32:
        // Printed through int32_t because OnInteger receives a signed 32-bit number. 4294967295
        // goes out as -1, is parsed as -1, and the cast to uint32_t in ReadNumber makes it
        // 4294967295 again.
        JsonFormatInteger(int32_t(uint32_t(v.mInt)), piece);
        break;
    case eValue_Int64:
    case eValue_UInt64:
    {
        // Written as Base64 of eight bytes, most significant first, which keeps all 64 bits. The
        // first byte is the value shifted right by 56 and the last is the value itself, so 258
        // gives six zero bytes, then 1 and 2.
        uint64_t bits = uint64_t(v.mInt);
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = uint8_t(bits >> (8 * (7 - i)));
        String b64 = Base64Text(bytes, 8);
        JsonFormatString(b64.data(), b64.size(), piece);
        break;
    }
    case eValue_Raw:
    {
        String b64 = Base64Text(v.mRaw.data(), uint32_t(v.mRaw.size()));
        JsonFormatString(b64.data(), b64.size(), piece);
        break;
    }
    default:
        JsonFormatInteger(v.mInt, piece);
        break;
    }
    Append(out, piece);
}

// Prints a node and its children recursively. Whatever form is chosen here has to be one the parse
// events turn back into the same nodes.
void PrintNode(const MetaStreamJSONNode& node, int32_t option, String& out)
{
    bool named = !node.mName.empty();
    // Entries of an array go out without their names, since the parser names them again by their
    // place.
    if (named && !(node.mpParent && node.mpParent->mbIsArray))
    {
        String key;
        JsonFormatString(node.mName.data(), node.mName.size(), key);
        Append(out, key);
        out += ':';
    }
    // Short form for a named node with a single value: "key":5 instead of "key":{"Stream
    // Data":[5]}. On reading, EnterValueNode builds the same node with one value from it.
    if (node.mValues.size() == 1 && node.mChildren.empty() && named)
    {
        PrintValue(node.mValues.front(), out);
        return;
    }
    out += node.mbIsArray ? '[' : '{';
    bool printedValues = false;
    // Beyond the short form, a node's own values are printed only with the versioned option, as a
    // list ahead of the children.
    if (option == eMetaStreamJSON_Versioned && !node.mValues.empty())
    {
        // An array cannot hold a key directly, so the list is wrapped in a map of its own.
        if (node.mbIsArray)
            out += '{';
        out += "\"Stream Data\":[";
        bool first = true;
        for (const Value& v : node.mValues)
        {
            if (!first)
                out += ',';
            first = false;
            PrintValue(v, out);
        }
        out += ']';
        if (node.mbIsArray)
            out += '}';
        printedValues = true;
    }
    if (!node.mChildren.empty())
    {
        if (printedValues)
            out += ',';
        bool first = true;
        for (const auto& child : node.mChildren)
        {
            if (!first)
                out += ',';
            first = false;
            PrintNode(*child, option, out);
        }
    }
    out += node.mbIsArray ? ']' : '}';
}

// For an integer target 3.9 gives 3 and -3.9 gives -3; 300 into int8_t gives 127 and -5 into
// uint8_t gives 0. The range is tested before the cast because converting a double that does not
// fit is undefined in C++.
template <class T>
T FromDouble(double d)
{
    if constexpr (std::is_floating_point_v<T>)
        return T(d);
    else
    {
        // Truncated toward zero; out-of-range values saturate rather than overflow.
        if (std::isnan(d))
            return T(0);
        if (d <= double(std::numeric_limits<T>::lowest()))
            return std::numeric_limits<T>::lowest();
        if (d >= double(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return T(d);
    }
}
} // namespace

// ---- Construction ----

MetaStream_JSON::MetaStream_JSON(int32_t option) : mpState(std::make_unique<MetaStreamJSONState>())
{
    mpState->mOption = option;
    mFlags |= eMetaStreamFlag_VersionsMatch;
}

// The call is qualified because virtual dispatch no longer reaches derived classes here. A stream
// still in write mode prints and writes its document at this point; one already closed does
// nothing more.
MetaStream_JSON::~MetaStream_JSON() { MetaStream_JSON::Close(); }

// Any answer but 0 tells the count checks that there are no bytes to measure, and they ask
// GetEntriesLeft or GetNextRawBytes instead.
int32_t MetaStream_JSON::GetStreamType() { return 1; }
bool MetaStream_JSON::HasParseError() const { return mpState->mbParseError; }
int32_t MetaStream_JSON::GetOption() const { return mpState->mOption; }
// Values plus children still in the current node, capped at INT32_MAX. It shrinks as values are
// taken and members are finished.
int32_t MetaStream_JSON::GetEntriesLeft() const
{
    const MetaStreamJSONNode* pNode = mpState->mpCurrent;
    if (!pNode || pNode->mbMissing)
        return 0;
    size_t n = pNode->mValues.size() + pNode->mChildren.size();
    return n > size_t(INT32_MAX) ? INT32_MAX : int32_t(n);
}
// An upper bound found without decoding. The 12 characters of an encoded 64-bit value give 12 / 4
// * 3 = 9, although padding leaves only 8 bytes; callers use it to refuse sizes that cannot fit.
uint64_t MetaStream_JSON::GetNextRawBytes() const
{
    const MetaStreamJSONNode* pNode = mpState->mpCurrent;
    if (mMode != eMetaStreamMode_Read || !pNode || pNode->mbMissing || pNode->mValues.empty())
        return 0;
    const Value& v = pNode->mValues.front();
    // Four characters carry three bytes; padding only lowers the count.
    return v.mKind == eValue_String ? uint64_t(v.mText.size()) / 4 * 3 + (v.mText.size() % 4) : 0;
}
const std::vector<MetaVersionInfo>& MetaStream_JSON::GetVersionInfo() const { return mpState->mVersionInfo; }
const String& MetaStream_JSON::GetText() const { return mpState->mText; }
const Symbol& MetaStream_JSON::GetName() { return mpState->mName; }

bool MetaStream_JSON::Attach(const Ptr<DataStream>& stream, MetaStreamMode mode, const MetaStreamParams*)
{
    if (!stream || mode == eMetaStreamMode_Closed)
        return false;
    MetaStreamJSONState& st = *mpState;
    st.mName = stream->GetResourceName().GetName();
    mpAddress = &stream->GetResourceName();
    mMode = mode;
    // A document stores symbols as their 64-bit values, as a version-5 binary stream does: code
    // that asks the version (handles, handle locks) reads what it wrote.
    mStreamVersion = 5;
    st.Reset();
    if (mode == eMetaStreamMode_Write)
    {
        mpTarget = stream;
        return true;
    }
    // An empty document is refused, and so is one of 2 GiB or more.
    uint64_t size = stream->GetSize();
    if (size == 0 || size > 0x7FFFFFFF)
        return false;
    std::vector<char> text(size);
    DataStreamOp op;
    op.mpBuffer = text.data();
    op.mSize = uint32_t(size);
    op.mPriority = mReadPriority;
    op.mTime = mReadTime;
    if (!stream->Read(op))
        return false;
    // The tree keeps what was built before a parse error; the error is the stream's, so a reader
    // that asks (ReportMessages) learns the document did not read.
    const JsonParseResult parsed = JsonParse(text.data(), op.mCompleted, st);
    st.mbParseError = parsed != eJsonParse_Ok;
    if (parsed == eJsonParse_Stopped && st.mNesting > kMaxNesting)
        AddMessage(0, String::Format("the document nests deeper than %d levels", kMaxNesting));
    else if (parsed != eJsonParse_Ok)
        AddMessage(0, String("the document is not valid JSON"));
    // A parse that stopped early leaves the current node somewhere inside the tree, so reading is
    // put back at the root.
    st.mpCurrent = &st.mRoot;
    st.mKey.clear();

    static const String sVersionKey = KeyOf(Symbol("_metaVersionInfo"));
    // The version records count only as the root's first child, which is where Close puts them.
    // Finding them switches the stream to the versioned option whatever the constructor was given.
    if (!st.mRoot.mChildren.empty() && st.mRoot.mChildren.front()->mName == sVersionKey)
    {
        st.mOption = eMetaStreamJSON_Versioned;
        BeginObject("_metaVersionInfo", 0);
        int32_t count = 0;
        SerializeInt(&count);
        BeginObject("DCArray", 0);
        SetObjectAsArrayType();
        // The count is not trusted for any allocation: a negative one skips the loop, and one that
        // is too large ends at the first record that is not there.
        for (int32_t i = 0; i < count; ++i)
        {
            int32_t id = BeginAnonObject(0);
            if (id == 0)
                break; // the document holds fewer records than it says
            MetaVersionInfo record;
            SerializeUInt64(&record.mTypeSymbolCrc);
            SerializeUInt(&record.mVersionCrc);
            EndAnonObject(id);
            st.mVersionInfo.push_back(record);
        }
        EndObject("DCArray");
        EndObject("_metaVersionInfo");
        st.mpCurrent = &st.mRoot;
    }
    return true;
}

// Only a stream in write mode does any work here. Reading, or closing a second time, answers 0.
uint64_t MetaStream_JSON::Close()
{
    MetaStreamJSONState& st = *mpState;
    if (mMode != eMetaStreamMode_Write)
    {
        mMode = eMetaStreamMode_Closed;
        return 0;
    }
    // The records go through the same Begin and Serialize calls as any object, so the mode has to
    // remain Write until they are in the tree.
    st.mpCurrent = &st.mRoot;
    if (st.mOption == eMetaStreamJSON_Versioned)
    {
        st.mRoot.mbAppend = false;
        BeginObject("_metaVersionInfo", 0);
        int32_t count = int32_t(st.mVersionInfo.size());
        SerializeInt(&count);
        BeginObject("DCArray", 0);
        // Has to come before the first BeginAnonObject: a node that is empty and not an array gets
        // no anonymous children, and every record would land in the array node itself.
        SetObjectAsArrayType();
        std::vector<MetaVersionInfo> records = st.mVersionInfo;
        for (MetaVersionInfo& record : records)
        {
            int32_t id = BeginAnonObject(0);
            SerializeUInt64(&record.mTypeSymbolCrc);
            SerializeUInt(&record.mVersionCrc);
            EndAnonObject(id);
        }
        EndObject("DCArray");
        EndObject("_metaVersionInfo");
        st.mRoot.mbAppend = true;
    }
    // The text grows as needed; a document is never dropped for its size.
    st.mText.clear();
    PrintNode(st.mRoot, st.mOption, st.mText);
    // Failure is the answer until the target reports the whole text as written. A text whose size
    // does not fit the operation's 32-bit size is not attempted.
    uint64_t result = kMetaStreamCloseFailed;
    if (mpTarget && st.mText.size() <= 0xFFFFFFFFu)
    {
        DataStreamOp op;
        op.mpBuffer = st.mText.data();
        op.mSize = uint32_t(st.mText.size());
        op.mOffset = 0;
        if (mpTarget->Write(op) && op.mCompleted == op.mSize)
            result = op.mCompleted;
    }
    mMode = eMetaStreamMode_Closed;
    return result;
}

// ---- Versions ----

const MetaVersionInfo* MetaStream_JSON::GetStreamVersion(const MetaClassDescription* pDescription)
{
    if (!pDescription)
        return nullptr;
    MetaStreamJSONState& st = *mpState;
    uint64_t crc = pDescription->GetSymbol().GetCRC();
    // The answer points into the list of records, so adding another record may invalidate it. Null
    // means the document has no record of the type.
    if (st.mOption == eMetaStreamJSON_Versioned)
    {
        for (const MetaVersionInfo& record : st.mVersionInfo)
            if (record.mTypeSymbolCrc == crc)
                return &record;
        return nullptr;
    }
    // Without records the document is taken to have the running program's own version. The answer
    // lives in one shared slot that the next such call overwrites.
    const SerializedVersionInfo* pOwn = SerializedVersionInfo::GetForDescription(const_cast<MetaClassDescription*>(pDescription));
    st.mAnswer.mTypeSymbolCrc = crc;
    st.mAnswer.mVersionCrc = pOwn ? pOwn->mVersionCrc : 0;
    return &st.mAnswer;
}

const MetaVersionInfo* MetaStream_JSON::GetStreamVersion(uint64_t typeSymbolCrc)
{
    MetaStreamJSONState& st = *mpState;
    if (st.mOption == eMetaStreamJSON_Versioned)
    {
        for (const MetaVersionInfo& record : st.mVersionInfo)
            if (record.mTypeSymbolCrc == typeSymbolCrc)
                return &record;
        return nullptr;
    }
    MetaClassDescription* pDescription = MetaClassDescription::FindByCrc(typeSymbolCrc);
    if (pDescription)
        return GetStreamVersion(pDescription);
    // A type unknown to the program gets version 0 rather than null.
    st.mAnswer.mTypeSymbolCrc = typeSymbolCrc;
    st.mAnswer.mVersionCrc = 0;
    return &st.mAnswer;
}

// Each type is listed once; a second call for the same type changes nothing, and the first version
// stays.
void MetaStream_JSON::AddVersionInfo(const SerializedVersionInfo* pInfo)
{
    if (!pInfo)
        return;
    for (const MetaVersionInfo& record : mpState->mVersionInfo)
        if (record.mTypeSymbolCrc == pInfo->mTypeSymbolCrc)
            return;
    mpState->mVersionInfo.push_back(MetaVersionInfo{pInfo->mTypeSymbolCrc, pInfo->mVersionCrc});
}

// ---- Objects ----

void MetaStream_JSON::BeginObject(const char* name, int32_t extra) { BeginObject(Symbol(name ? name : ""), extra); }

void MetaStream_JSON::BeginObject(const Symbol& name, int32_t extra)
{
    MetaStreamJSONState& st = *mpState;
    String key = KeyOf(name);
    MetaStreamJSONNode* pCurrent = st.mpCurrent;
    // Beginning the object one is already in opens no new level: its count goes up and the same
    // number of EndObject calls is needed to leave. The root is excluded because it is never
    // begun.
    if (pCurrent->mName == key && pCurrent->mExtra == extra && pCurrent != &st.mRoot)
    {
        ++pCurrent->mOpenCount;
        return;
    }
    if (mMode == eMetaStreamMode_Read)
    {
        for (auto& child : pCurrent->mChildren)
        {
            if (child->mName == key)
            {
                st.mpCurrent = child.get();
                ++st.mpCurrent->mOpenCount;
                return;
            }
        }
        pCurrent->mbAppend = false;
        st.mpCurrent = pCurrent->AddChild(key, extra, true);
        st.mpCurrent->mbMissing = true;
        ++st.mpCurrent->mOpenCount;
        return;
    }
    st.mpCurrent = pCurrent->AddChild(key, extra, !pCurrent->mbAppend);
    st.mpCurrent->mOpenCount = 1;
}

void MetaStream_JSON::EndObject(const char* name) { EndObject(Symbol(name ? name : "")); }

// The name is not checked; what ends is whatever node is current, so pairing depends on the order
// of calls alone.
void MetaStream_JSON::EndObject(const Symbol&)
{
    MetaStreamJSONState& st = *mpState;
    MetaStreamJSONNode* pCurrent = st.mpCurrent;
    // A node other than the root is current only while opened, so its count meets 0 on the way down.
    if (--pCurrent->mOpenCount != 0 || !pCurrent->mpParent)
        return;
    // The move to the parent comes first, since removing the finished child below frees the node.
    st.mpCurrent = pCurrent->mpParent;
    // Members are read in the order they were written: the one just finished is the first.
    if (mMode == eMetaStreamMode_Read && !st.mpCurrent->mChildren.empty())
        st.mpCurrent->mChildren.pop_front();
}

int32_t MetaStream_JSON::BeginAnonObject(int32_t extra)
{
    MetaStreamJSONState& st = *mpState;
    MetaStreamJSONNode* pCurrent = st.mpCurrent;
    // Answering 0 here leaves the counter alone and the caller in the same node.
    if (!pCurrent->mbIsArray && pCurrent->mChildren.empty() && pCurrent->mValues.empty())
        return 0;
    int32_t n = ++pCurrent->mAnonCount;
    if (mMode != eMetaStreamMode_Read)
    {
        BeginObject(Symbol(String(n)), extra);
        return n;
    }
    if (pCurrent->mChildren.empty())
        return 0;
    // Only the first child is compared, as finished ones are already gone. After two entries the
    // counter reaches 3, and the front child has to carry the name made from "3".
    MetaStreamJSONNode* pFirst = pCurrent->mChildren.front().get();
    if (pFirst->mName == AnonKey(n))
    {
        st.mpCurrent = pFirst;
        ++pFirst->mOpenCount;
        return n;
    }
    // Not the next anonymous object: the reader stays where it is, and the answer 0 makes the
    // matching EndAnonObject end nothing (any other answer would end the node it stands in).
    --pCurrent->mAnonCount;
    return 0;
}

void MetaStream_JSON::EndAnonObject(int32_t id)
{
    if (id != 0)
        EndObject(Symbol(String(id)));
}

void MetaStream_JSON::SetObjectAsArrayType() { mpState->mpCurrent->mbIsArray = true; }

// ---- Values ----

namespace
{
// Appends at the next free position, otherwise overwrites. After five values (0 to 4), SetPos(2)
// makes the next store replace value 2 wherever it sits in the tree, while the current node gains
// nothing. To append again, the caller first sets the position back to 5.
void StoreValue(MetaStreamJSONState& st, Value&& value)
{
    value.mIndex = st.mValueIndex;
    if (st.mValueIndex == st.mLastValueIndex + 1)
    {
        st.mpCurrent->mValues.push_back(std::move(value));
        st.mLastValueIndex = st.mValueIndex;
    }
    else if (Value* pOld = st.mRoot.FindValue(st.mValueIndex))
    {
        *pOld = std::move(value);
    }
    ++st.mValueIndex;
}

// The front value of the current node, or null (with the missing-data message when the node
// is present but has run out).
bool TakeValue(MetaStream_JSON& stream, MetaStreamJSONState& st, Value& out)
{
    MetaStreamJSONNode* pCurrent = st.mpCurrent;
    if (pCurrent->mbMissing)
        return false;
    if (pCurrent->mValues.empty())
    {
        stream.AddMessage(0, kMissingText);
        return false;
    }
    // Moved out and removed, so a value can be taken once. The position advances only when
    // something was taken.
    out = std::move(pCurrent->mValues.front());
    pCurrent->mValues.pop_front();
    ++st.mValueIndex;
    return true;
}

// Accepts any numeric or boolean JSON value for any numeric target. A text is used up but leaves
// the target as it was, which is what keeps the values after a "nan" in their places.
template <class T>
void ReadNumber(MetaStream_JSON& stream, MetaStreamJSONState& st, T* p)
{
    Value v;
    if (!TakeValue(stream, st, v))
        return;
    switch (v.mKind)
    {
    case eValue_Double:
    case eValue_Float:
        if constexpr (std::is_same_v<T, bool>)
            *p = v.mDouble != 0.0;
        else
            *p = FromDouble<T>(v.mDouble);
        break;
    case eValue_Bool:
        *p = T(v.mBool ? 1 : 0);
        break;
    case eValue_String:
    case eValue_Raw:
        break;
    default:
        // A conversion to a narrower integer keeps the low bits and does not saturate, unlike the
        // path for doubles; the round trip of large uint32_t values needs this.
        if constexpr (std::is_same_v<T, bool>)
            *p = v.mInt != 0;
        else
            *p = T(v.mInt);
        break;
    }
}

// The kind matters only when writing, where it selects the printed form. Reading goes by the kind
// the parser found, and a closed stream does nothing.
template <class T>
void Number(MetaStream_JSON& stream, MetaStreamJSONState& st, MetaStreamMode mode, T* p, ValueKind kind)
{
    if (mode == eMetaStreamMode_Read)
    {
        ReadNumber(stream, st, p);
        return;
    }
    if (mode != eMetaStreamMode_Write)
        return;
    Value v;
    v.mKind = kind;
    if constexpr (std::is_floating_point_v<T>)
        v.mDouble = double(*p);
    else if constexpr (std::is_same_v<T, bool>)
        v.mBool = *p;
    else
        v.mInt = int64_t(*p);
    StoreValue(st, std::move(v));
}

// A Base64 string of at least 8 bytes, most significant first.
template <class T>
void Wide(MetaStream_JSON& stream, MetaStreamJSONState& st, MetaStreamMode mode, T* p, ValueKind kind)
{
    if (mode == eMetaStreamMode_Write)
    {
        Value v;
        v.mKind = kind;
        v.mInt = int64_t(*p);
        StoreValue(st, std::move(v));
        return;
    }
    if (mode != eMetaStreamMode_Read)
        return;
    Value v;
    // A plain JSON number is not accepted for a 64-bit target: it is used up and the target keeps
    // its value.
    if (!TakeValue(stream, st, v) || v.mKind != eValue_String)
        return;
    std::vector<uint8_t> bytes;
    if (!DecodeBase64(v.mText, bytes) || bytes.size() < 8)
    {
        stream.AddMessage(0, "a 64-bit value is not eight Base64-encoded bytes");
        return;
    }
    // Rebuilds the number from the top byte down: with six zero bytes, then 1 and 2, bits becomes
    // 1 and then 1 * 256 + 2 = 258. Bytes after the eighth are ignored.
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | bytes[i];
    *p = T(bits);
}
} // namespace

void MetaStream_JSON::SerializeFloat(float* p) { Number(*this, *mpState, mMode, p, eValue_Float); }
void MetaStream_JSON::SerializeDouble(double* p) { Number(*this, *mpState, mMode, p, eValue_Double); }
void MetaStream_JSON::SerializeInt(int32_t* p) { Number(*this, *mpState, mMode, p, eValue_Int32); }
void MetaStream_JSON::SerializeUInt(uint32_t* p) { Number(*this, *mpState, mMode, p, eValue_UInt32); }
void MetaStream_JSON::SerializeInt8(int8_t* p) { Number(*this, *mpState, mMode, p, eValue_Int8); }
void MetaStream_JSON::SerializeUInt8(uint8_t* p) { Number(*this, *mpState, mMode, p, eValue_UInt8); }
void MetaStream_JSON::SerializeInt16(int16_t* p) { Number(*this, *mpState, mMode, p, eValue_Int16); }
void MetaStream_JSON::SerializeUInt16(uint16_t* p) { Number(*this, *mpState, mMode, p, eValue_UInt16); }
void MetaStream_JSON::SerializeInt32(int32_t* p) { Number(*this, *mpState, mMode, p, eValue_Int32); }
void MetaStream_JSON::SerializeUInt32(uint32_t* p) { Number(*this, *mpState, mMode, p, eValue_UInt32); }
void MetaStream_JSON::SerializeBool(bool* p) { Number(*this, *mpState, mMode, p, eValue_Bool); }
void MetaStream_JSON::SerializeInt64(int64_t* p) { Wide(*this, *mpState, mMode, p, eValue_Int64); }
void MetaStream_JSON::SerializeUInt64(uint64_t* p) { Wide(*this, *mpState, mMode, p, eValue_UInt64); }
void MetaStream_JSON::SerializeSymbol(Symbol* p) { SerializeUInt64(&p->mCrc64); }

void MetaStream_JSON::SerializeString(String* p)
{
    MetaStreamJSONState& st = *mpState;
    if (mMode == eMetaStreamMode_Write)
    {
        Value v;
        v.mKind = eValue_String;
        v.mText = *p;
        StoreValue(st, std::move(v));
    }
    else if (mMode == eMetaStreamMode_Read)
    {
        Value v;
        if (TakeValue(*this, st, v) && v.mKind == eValue_String)
            *p = std::move(v.mText);
    }
}

// The count from ReadData is dropped, so when the document holds fewer than n bytes the rest of
// the target stays as it was.
void MetaStream_JSON::SerializeBytes(void* p, uint32_t n)
{
    if (mMode == eMetaStreamMode_Read)
        ReadData(p, n);
    else
        WriteData(p, n);
}

// Each call makes one value, even for n = 0, so reading has to use the same sequence of calls.
uint32_t MetaStream_JSON::WriteData(const void* pSrc, uint32_t n)
{
    if (mMode != eMetaStreamMode_Write)
        return 0;
    Value v;
    v.mKind = eValue_Raw;
    v.mRaw.assign(static_cast<const uint8_t*>(pSrc), static_cast<const uint8_t*>(pSrc) + n);
    StoreValue(*mpState, std::move(v));
    return n;
}

// Uses up exactly one value per call. Bytes beyond n are lost with it rather than kept for the
// next call, and a shorter value gives a shorter count.
uint32_t MetaStream_JSON::ReadData(void* pDst, uint32_t n)
{
    if (mMode != eMetaStreamMode_Read)
        return 0;
    Value v;
    if (!TakeValue(*this, *mpState, v))
        return 0;
    std::vector<uint8_t> bytes;
    if (v.mKind != eValue_String || !DecodeBase64(v.mText, bytes))
    {
        AddMessage(0, "raw data is not a Base64 string");
        return 0;
    }
    // Never more than the caller asked for.
    uint32_t take = uint32_t(std::min<size_t>(bytes.size(), n));
    if (take)
        std::memcpy(pDst, bytes.data(), take);
    if (bytes.size() > n)
        AddMessage(0, "raw data is longer than the value it is read into");
    return take;
}

// Unlike ReadData, this joins consecutive values until n bytes are gathered. With n = 10 and
// values of 6 and 8 bytes it takes 6, then 4, and drops the last 4. Running out adds a message but
// still answers with what was found.
Ptr<DataStream> MetaStream_JSON::ReadDataStream(uint64_t n)
{
    MetaStreamJSONState& st = *mpState;
    if (mMode != eMetaStreamMode_Read || st.mpCurrent->mbMissing)
        return nullptr;
    auto buffer = std::make_shared<std::vector<uint8_t>>();
    MetaStreamJSONNode* pCurrent = st.mpCurrent;
    while (buffer->size() < n && !pCurrent->mValues.empty())
    {
        Value v = std::move(pCurrent->mValues.front());
        pCurrent->mValues.pop_front();
        std::vector<uint8_t> bytes;
        if (v.mKind != eValue_String || !DecodeBase64(v.mText, bytes))
        {
            AddMessage(0, "raw data is not a Base64 string");
            continue;
        }
        size_t take = std::min<size_t>(bytes.size(), size_t(n - buffer->size()));
        buffer->insert(buffer->end(), bytes.begin(), bytes.begin() + take);
    }
    if (buffer->size() < n)
        AddMessage(0, kMissingText);
    // Keeps the bytes alive at least as long as this object. The stream made below is also given a
    // shared owner, which points at the bytes but counts references to the whole vector.
    st.mOwnedBuffers.push_back(buffer);
    if (buffer->empty())
        return CreateNullStream(ResourceAddress());
    return CreateBufferStream(ResourceAddress(), buffer->data(), buffer->size(), std::shared_ptr<void>(buffer, buffer->data()));
}

// ---- What the JSON form does not have ----

bool MetaStream_JSON::BeginAsyncSection() { return false; }
void MetaStream_JSON::EndAsyncSection() {}
bool MetaStream_JSON::HasAsyncSection() { return false; }
bool MetaStream_JSON::BeginDebugSection() { return false; }
void MetaStream_JSON::EndDebugSection() {}
bool MetaStream_JSON::HasDebugSection() { return false; }
uint64_t MetaStream_JSON::GetSize() { return 0; }
// Counts values, not bytes.
uint64_t MetaStream_JSON::GetPos() { return uint64_t(mpState->mValueIndex); }
// Useful when writing, to go back and replace a value. When reading it changes only the counter:
// the next value taken is still the first of the current node.
uint64_t MetaStream_JSON::SetPos(uint64_t pos)
{
    mpState->mValueIndex = int32_t(uint32_t(pos));
    return pos;
}
void MetaStream_JSON::Advance(int32_t) {}
// Blocks need no sizes here, because the nodes themselves mark where an object begins and ends.
void MetaStream_JSON::BeginBlock() {}
void MetaStream_JSON::EndBlock() {}
int32_t MetaStream_JSON::BeginTypedBlock(void*, MetaClassDescription*, MetaMemberDescription*) { return 0; }
void MetaStream_JSON::EndTypedBlock(void*, MetaClassDescription*, MetaMemberDescription*) {}

void* MetaStream_JSON::YajlMalloc(void*, size_t size)
{
    return Heap::Allocate(size, 4);
}

// A null block is a request for a new one, as with the standard realloc.
void* MetaStream_JSON::YajlRealloc(void*, void* pBlock, size_t size)
{
    if (!pBlock)
        return Heap::Allocate(size, 4);
    return Heap::Reallocate(pBlock, size);
}

void MetaStream_JSON::YajlFree(void*, void* pBlock)
{
    Heap::Free(pBlock);
}

// The 1 lets the parse go on. A null adds neither a value nor a node, so in [null, 5] the 5 is
// named as the first entry.
int MetaStream_JSON::OnJsonNull(void*)
{
    return 1;
}
