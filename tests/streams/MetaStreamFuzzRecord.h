/*
 * Declares a nested record and its inner block, supplies their member descriptions as a macro, and
 * builds one filled sample of the record. Each field has a b.Member line in the macro, in the
 * order of declaration. A field added to a struct needs such a line as well, otherwise the
 * description does not cover it.
 */
#pragma once
// The record the MetaStream fuzz targets read: strings, arrays, a map and nested blocks.
#include "core/String.h"
#include "meta/DCArray.h"
#include "meta/Map.h"
#include "meta/Meta.h"
#include "meta/Symbol.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

struct FuzzInner
{
    int32_t mA = 0;
    String mName;
    float mF = 0.0f;
    DCArray<int32_t> mList;
};

// FuzzInner occurs here three ways: as a member, as array elements, and again as the last member,
// so one described type is met repeatedly at different depths.
struct FuzzRecord
{
    String mTitle;
    FuzzInner mInner;
    DCArray<int32_t> mList;
    Map<String, int32_t> mMap;
    DCArray<FuzzInner> mInners;
    Symbol mSym;
    bool mFlag = false;
    uint64_t mBig = 0;
    FuzzInner mSecond;
};

META_DESCRIBED(FuzzInner);
META_DESCRIBED(FuzzRecord);

// The description bodies; include in exactly one file of a program.
#define META_FUZZ_RECORD_DESCRIPTIONS                                                   \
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
        b.Member("mInners", &FuzzRecord::mInners);                                      \
        b.Member("mSym", &FuzzRecord::mSym);                                            \
        b.Member("mFlag", &FuzzRecord::mFlag);                                          \
        b.Member("mBig", &FuzzRecord::mBig);                                            \
        b.Member("mSecond", &FuzzRecord::mSecond);                                      \
    }

// Gives every field of the record a value other than its default, while parts of the nested blocks
// stay at theirs. The record is returned by value, so each caller may change its own.
inline FuzzRecord MakeFuzzSample()
{
    FuzzRecord r;
    r.mTitle = "a title that is longer than fifteen";
    r.mInner.mA = 12;
    r.mInner.mName = "inner";
    r.mInner.mF = 1.25f;
    for (int32_t v : {1, -2, 3})
        r.mInner.mList.Add(v);
    r.mList.Add(100);
    r.mList.Add(200);
    r.mMap["one"] = 1;
    r.mMap["two"] = 2;
    r.mMap["three"] = 3;
    // mInner must be filled before this line, because the element is taken from its present state.
    // The next element is a default one, with an empty name and an empty list.
    r.mInners.Add(r.mInner);
    r.mInners.Add(FuzzInner());
    r.mSym = Symbol("fuzz");
    r.mFlag = true;
    // The top bit is set and all sixteen hex digits differ, so a signed reading, a lost half or
    // swapped bytes would change the value visibly.
    r.mBig = 0xFEDCBA9876543210ull;
    r.mSecond.mName = "second";
    return r;
}
