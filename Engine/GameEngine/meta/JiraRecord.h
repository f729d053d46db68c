#pragma once
// Issue-tracker records kept by every dialog resource. Only their names are stored in files.
#include <atomic>
#include <cstdint>

#include "core/Ptr.h"
#include "core/String.h"
#include "meta/Map.h"

class JiraRecord
{
public:
    JiraRecord() = default;
    // The first text is the fourth field, the second the first.
    JiraRecord(const String& fourth, const String& first);

    String mText1;
    String mText2;
    String mText3;
    String mText4;
    String mText5;
    uint8_t mData[12]; // plain data, not set by the constructors
    String mText6;
    int32_t mValue = 0;
    std::atomic<int32_t> mRefCount{0};
};

void PtrAdjustRefCount(JiraRecord* pRecord, int delta);

class JiraRecordManager
{
public:
    // The names, in map order, inside the stream's optional section; the records' contents never
    // reach the stream. Reading makes an empty record per name. The stream gives
    // BeginOptionalSection, EndOptionalSection, IsReading, SerializeInt and SerializeString,
    // each answering whether it succeeded.
    template <class Stream>
    bool Serialize(Stream& stream);

    Map<String, Ptr<JiraRecord>> mRecords;
};

template <class Stream>
bool JiraRecordManager::Serialize(Stream& stream)
{
    if (!stream.BeginOptionalSection())
        return true;
    bool ok = true;
    if (stream.IsReading())
    {
        int32_t count = 0;
        ok = stream.SerializeInt(count);
        // A count from the file is trusted only as far as the names that follow it read.
        for (int32_t i = 0; ok && i < count; ++i)
        {
            String name;
            ok = stream.SerializeString(name);
            if (ok)
                mRecords[name] = Ptr<JiraRecord>(new JiraRecord());
        }
    }
    else
    {
        int32_t count = static_cast<int32_t>(mRecords.size());
        ok = stream.SerializeInt(count);
        for (auto it = mRecords.begin(); ok && it != mRecords.end(); ++it)
        {
            String name = it->first;
            ok = stream.SerializeString(name);
        }
    }
    stream.EndOptionalSection();
    return ok;
}
