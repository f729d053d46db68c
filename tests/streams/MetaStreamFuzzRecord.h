#pragma once
// The record the MetaStream fuzz targets read: strings, an array, a map and nested blocks,
// serialised with the container pattern (count, then one anonymous object per element).
#include <map>
#include <vector>

#include "core/String.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

struct FuzzIntArray
{
    std::vector<int32_t> mValues;
};

struct FuzzStringMap
{
    std::map<String, int32_t> mValues;
};

struct FuzzInner
{
    int32_t mA = 0;
    String mName;
    float mF = 0.0f;
    FuzzIntArray mList;
};

struct FuzzRecord
{
    String mTitle;
    FuzzInner mInner;
    FuzzIntArray mList;
    FuzzStringMap mMap;
    Symbol mSym;
    bool mFlag = false;
    uint64_t mBig = 0;
    FuzzInner mSecond;
};

META_DESCRIBED(FuzzIntArray);
META_DESCRIBED(FuzzStringMap);
META_DESCRIBED(FuzzInner);
META_DESCRIBED(FuzzRecord);

namespace FuzzRecordDetail
{
// The most elements a count may promise: what the stream can still hold.
inline bool CountFits(MetaStream& s, int32_t count, uint32_t minBytes)
{
    if (count < 0)
        return false;
    if (s.GetStreamType() != 0 || !s.IsRead())
        return true;
    uint64_t left = s.GetSize() > s.GetPos() ? s.GetSize() - s.GetPos() : 0;
    return uint64_t(count) * minBytes <= left;
}

inline int32_t SerializeArray(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaStream& s = *static_cast<MetaStream*>(pUserData);
    auto& values = static_cast<FuzzIntArray*>(pObj)->mValues;
    int32_t count = int32_t(values.size());
    s.SerializeInt(&count);
    if (!CountFits(s, count, 4))
        return eMetaOp_Fail;
    s.BeginObject("DCArray", 0);
    s.SetObjectAsArrayType();
    if (s.IsRead())
        values.clear();
    for (int32_t i = 0; i < count; ++i)
    {
        int32_t v = s.IsRead() ? 0 : values[size_t(i)];
        int32_t id = s.BeginAnonObject(0);
        s.SerializeInt32(&v);
        s.EndAnonObject(id);
        if (s.IsRead())
        {
            values.push_back(v);
            if (s.GetStreamType() != 0 && id == 0)
                break;
        }
    }
    s.EndObject("DCArray");
    return eMetaOp_Succeed;
}

inline int32_t SerializeMap(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    MetaStream& s = *static_cast<MetaStream*>(pUserData);
    auto& values = static_cast<FuzzStringMap*>(pObj)->mValues;
    int32_t count = int32_t(values.size());
    s.SerializeInt(&count);
    if (!CountFits(s, count, 8))
        return eMetaOp_Fail;
    s.BeginObject("Map", 0);
    s.SetObjectAsArrayType();
    auto it = values.begin();
    std::map<String, int32_t> read;
    for (int32_t i = 0; i < count; ++i)
    {
        String key = s.IsRead() ? String() : it->first;
        int32_t v = s.IsRead() ? 0 : it->second;
        int32_t id = s.BeginAnonObject(0);
        s.BeginBlock();
        s.SerializeString(&key);
        s.EndBlock();
        s.SerializeInt32(&v);
        s.EndAnonObject(id);
        if (s.IsRead())
        {
            read[key] = v;
            if (s.GetStreamType() != 0 && id == 0)
                break;
        }
        else
            ++it;
    }
    if (s.IsRead())
        values = std::move(read);
    s.EndObject("Map");
    return eMetaOp_Succeed;
}
} // namespace FuzzRecordDetail

// The description bodies; include in exactly one file of a program.
#define META_FUZZ_RECORD_DESCRIPTIONS                                                   \
    META_DESCRIBE(FuzzIntArray)                                                         \
    {                                                                                   \
        b.Name("FuzzIntArray");                                                         \
        b.Operation(eMetaOpSerialize, &FuzzRecordDetail::SerializeArray);               \
    }                                                                                   \
    META_DESCRIBE(FuzzStringMap)                                                        \
    {                                                                                   \
        b.Name("FuzzStringMap");                                                        \
        b.Operation(eMetaOpSerialize, &FuzzRecordDetail::SerializeMap);                 \
    }                                                                                   \
    META_DESCRIBE(FuzzInner)                                                            \
    {                                                                                   \
        b.Name("FuzzInner");                                                            \
        b.Member("mA", &FuzzInner::mA);                                                 \
        b.Member("mName", &FuzzInner::mName);                                           \
        b.Member("mF", &FuzzInner::mF);                                                 \
        b.Member("mList", &FuzzInner::mList);                                           \
    }                                                                                   \
    META_DESCRIBE(FuzzRecord)                                                           \
    {                                                                                   \
        b.Name("FuzzRecord");                                                           \
        b.Member("mTitle", &FuzzRecord::mTitle);                                        \
        b.Member("mInner", &FuzzRecord::mInner);                                        \
        b.Member("mList", &FuzzRecord::mList);                                          \
        b.Member("mMap", &FuzzRecord::mMap);                                            \
        b.Member("mSym", &FuzzRecord::mSym);                                            \
        b.Member("mFlag", &FuzzRecord::mFlag);                                          \
        b.Member("mBig", &FuzzRecord::mBig);                                            \
        b.Member("mSecond", &FuzzRecord::mSecond);                                      \
    }

inline FuzzRecord MakeFuzzSample()
{
    FuzzRecord r;
    r.mTitle = "a title that is longer than fifteen";
    r.mInner.mA = 12;
    r.mInner.mName = "inner";
    r.mInner.mF = 1.25f;
    r.mInner.mList.mValues = {1, -2, 3};
    r.mList.mValues = {100, 200};
    r.mMap.mValues = {{"one", 1}, {"two", 2}, {"three", 3}};
    r.mSym = Symbol("fuzz");
    r.mFlag = true;
    r.mBig = 0xFEDCBA9876543210ull;
    r.mSecond.mName = "second";
    return r;
}
