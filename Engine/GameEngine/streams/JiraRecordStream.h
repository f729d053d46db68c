#pragma once
// The issue-tracker records of a dialog resource, bound to the MetaStream: their names travel in
// the stream's optional (debug) section, which a reader without it simply skips.
#include "meta/JiraRecord.h"
#include "meta/Meta.h"

class MetaStream;

// What JiraRecordManager::Serialize asks of a MetaStream.
class JiraRecordMetaStream
{
public:
    explicit JiraRecordMetaStream(MetaStream& stream) : mStream(stream) {}
    bool BeginOptionalSection();
    void EndOptionalSection();
    bool IsReading() const;
    // A count read from the file is refused when the names it announces cannot fit in what is
    // left (each takes at least its length word).
    bool SerializeInt(int32_t& value);
    bool SerializeString(String& text);

private:
    MetaStream& mStream;
};

// The records' pointers are never stored: only the names travel, through the manager's own serialise.
META_DESCRIBED(Ptr<JiraRecord>);
META_DESCRIBED(JiraRecordManager);
