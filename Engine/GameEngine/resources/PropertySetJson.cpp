// A JSON document into a property set: members become keys, objects and arrays become embedded
// sets (array elements keyed by their position's decimal text).
#include "meta/Deque.h"
#include <string>

#include "resources/PropertySet.h"
#include "core/Heap.h"
#include "streams/DataStream.h"
#include "streams/JsonAdapter.h"

namespace {

// Hostile documents can nest without end; each level is an embedded set, so keep it bounded.
constexpr size_t kMaxDepth = 512;

class PropertyJsonReader : public JsonParseHandler
{
public:
    explicit PropertyJsonReader(PropertySet& target) { mSets.push_back(&target); }

    bool OnNull() override { return Store(int32_t(0)); }
    bool OnBool(bool value) override { return Store(value); }
    bool OnInteger(int32_t value) override { return Store(value); }
    bool OnDouble(double value) override { return Store(value); }
    bool OnString(const char* text, size_t length) override
    {
        String value(text, length);
        return Store(value);
    }
    bool OnMapKey(const char* text, size_t length) override
    {
        mKey.assign(text, length);
        if (mKey.empty())
            mKey = "Zero length JSON Key String";
        return true;
    }
    bool OnStartMap() override { return Open(); }
    bool OnEndMap() override { return Close(false); }
    bool OnStartArray() override
    {
        if (!Open())
            return false;
        mIndices.push_back(0);
        return true;
    }
    bool OnEndArray() override { return Close(true); }

private:
    // The key of the next value: the pending member name, else the next array position.
    Symbol TakeKey()
    {
        if (!mKey.empty())
        {
            Symbol key(mKey.c_str());
            mKey.clear();
            return key;
        }
        if (mIndices.empty())
            return Symbol();
        std::string index = std::to_string(mIndices.back()++);
        return Symbol(index.c_str());
    }

    template <class T>
    bool Store(const T& value)
    {
        if (mSets.empty())
            return false;
        Symbol key = TakeKey();
        mSets.back()->SetKeyValue(key, value, true);
        return true;
    }

    bool Open()
    {
        if (mSets.empty() || mSets.size() >= kMaxDepth)
            return false;
        Symbol key = TakeKey();
        if (key.IsEmpty())
            return true; // the document's outer value fills the target itself
        PropertySet empty;
        PropertySet* pTop = mSets.back();
        pTop->SetKeyValue(key, empty, true);
        PropertySet* pEmbedded = pTop->GetEmbeddedSet(key, false);
        if (!pEmbedded)
            return false;
        mSets.push_back(pEmbedded);
        return true;
    }

    bool Close(bool array)
    {
        if (mSets.empty())
            return false;
        mSets.pop_back();
        if (array)
        {
            if (mIndices.empty())
                return false;
            mIndices.pop_back();
        }
        return true;
    }

    std::string mKey;
    Deque<PropertySet*> mSets;
    Deque<int> mIndices;
};

} // namespace

bool PropertySet::ReadJsonText(PropertySet& target, const char* text, size_t length)
{
    if (!text || length == 0)
        return false;
    PropertyJsonReader reader(target);
    return JsonParse(text, length, reader) == eJsonParse_Ok;
}

bool PropertySet::ReadJson(PropertySet& target, const Ptr<DataStream>& stream)
{
    if (!stream)
        return false;
    uint64_t size = stream->GetSize();
    // One read of the whole document; a size the 32-bit request cannot carry is refused.
    if (size == 0 || size > 0x7FFFFFFFull)
        return false;
    char* pBuffer = static_cast<char*>(Heap::Allocate(static_cast<size_t>(size), 8));
    if (!pBuffer)
        return false;
    DataStreamOp op;
    op.mpBuffer = pBuffer;
    op.mSize = static_cast<uint32_t>(size);
    op.mOffset = 0;
    bool ok = stream->Read(op) && op.mCompleted == op.mSize;
    if (ok)
        ok = ReadJsonText(target, pBuffer, static_cast<size_t>(size));
    Heap::Free(pBuffer);
    return ok;
}
