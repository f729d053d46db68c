#include "streams/JiraRecordStream.h"

#include "streams/MetaStream.h"
#include "streams/MetaStream_JSON.h"

bool JiraRecordMetaStream::BeginOptionalSection()
{
    return mStream.BeginDebugSection();
}

void JiraRecordMetaStream::EndOptionalSection()
{
    mStream.EndDebugSection();
}

bool JiraRecordMetaStream::IsReading() const
{
    return mStream.IsRead();
}

bool JiraRecordMetaStream::SerializeInt(int32_t& value)
{
    mStream.SerializeInt(&value);
    if (!IsReading())
        return true;
    // A negative count names nothing, as 0 does: the reading loop takes no name.
    if (value < 0)
        return true;
    if (mStream.GetStreamType() != 0)
    {
        const auto* pJson = dynamic_cast<const MetaStream_JSON*>(&mStream);
        return !pJson || value <= pJson->GetEntriesLeft();
    }
    const uint64_t size = mStream.GetSize();
    const uint64_t pos = mStream.GetPos();
    return uint64_t(value) * 4u <= (size > pos ? size - pos : 0);
}

bool JiraRecordMetaStream::SerializeString(String& text)
{
    mStream.SerializeString(&text);
    return true;
}

namespace
{
int32_t SerializeJiraRecords(void* pObj, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    auto* pStream = static_cast<MetaStream*>(pUserData);
    if (!pObj || !pStream)
        return eMetaOp_Fail;
    JiraRecordMetaStream stream(*pStream);
    return static_cast<JiraRecordManager*>(pObj)->Serialize(stream) ? eMetaOp_Succeed : eMetaOp_Fail;
}
} // namespace

META_DESCRIBE(Ptr<JiraRecord>)
{
    b.Name("Ptr<JiraRecord>");
    b.Flags(TypeFlag_NotSerialized);
}

META_DESCRIBE(JiraRecordManager)
{
    b.Name("JiraRecordManager");
    b.Member("mRecords", &JiraRecordManager::mRecords);
    b.Operation(eMetaOpSerialize, &SerializeJiraRecords);
}
