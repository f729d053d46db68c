/*
 * Stands in for real loading in the resource tests: a load routine answers from tables keyed by
 * the CRC of a name, and recorders keep what the loader logs. A test fills sLoadable and asks a
 * handle for its object; the request reaches LoadTestResource through the operation registered in
 * TestResource's description. Events and diagnostic lines collect in sRecorded, which the fixture
 * empties before each test along with the tables.
 */
#include "meta/EventLogger.h"
#include "ResourceTestUtil.h"

// Rises in both constructors and falls in the destructor. The fixture does not reset it, so
// objects left alive carry over in the count.
int TestResource::sLive = 0;

namespace ResourceTest
{
std::map<uint64_t, int32_t> sLoadable;
int sLoadCalls = 0;
std::map<uint64_t, Symbol> sDependencies;
Recorded sRecorded;
} // namespace ResourceTest

namespace {

int32_t LoadTestResource(void*, MetaClassDescription*, MetaMemberDescription*, void* pUserData)
{
    ResourceLoadRequest* pRequest = static_cast<ResourceLoadRequest*>(pUserData);
    // Counted before any decision, so existence queries and failed loads are included.
    ++ResourceTest::sLoadCalls;
    auto dependency = ResourceTest::sDependencies.find(pRequest->mName.GetCRC());
    // An existence query must not load anything, so the dependency is followed only in load mode.
    // It is loaded before the name itself is looked up, and so even when that lookup then fails.
    if (pRequest->mMode == ResourceLoadRequest::eMode_Load && dependency != ResourceTest::sDependencies.end())
    {
        Handle<TestResource> other(dependency->second);
        other.GetObject();
    }
    auto it = ResourceTest::sLoadable.find(pRequest->mName.GetCRC());
    if (pRequest->mMode == ResourceLoadRequest::eMode_Exists)
    {
        // The query itself succeeds either way; the answer is in mbFound.
        pRequest->mbFound = it != ResourceTest::sLoadable.end();
        return eMetaOp_Succeed;
    }
    if (it == ResourceTest::sLoadable.end())
        return eMetaOp_Fail;
    // Built in memory from Meta::Allocate and handed over through the request; this routine keeps
    // no pointer to it.
    TestResource* pObject = new (Meta::Allocate(sizeof(TestResource))) TestResource();
    pObject->mValue = it->second;
    pRequest->mpObject = pObject;
    pRequest->mBytesRead = 1500;
    return eMetaOp_Succeed;
}

// Records the handle events the load path logs, as "<key>:<name>".
class HandleEventLog : public EventLog
{
public:
    // Gives an empty string for an event with neither key. The name part is the symbol's decimal
    // text, not its spelling.
    static std::string Describe(const EventLoggerEvent* pEvent)
    {
        for (const char* key : {"Loading Handle", "Unloading Handle"})
            if (EventLoggerEvent::KeyGroup* g = pEvent->FindKeyGroup(Symbol(key)))
                return std::string(key) + ":" + g->mpFirst->AsSymbol().AsDecimalText();
        return std::string();
    }
    int32_t OnEventEnd(EventLoggerEvent* pEvent) override
    {
        const std::string text = Describe(pEvent);
        if (text.empty())
            return 1;
        ResourceTest::sRecorded.mEvents.push_back(text);
        // Pushed once per recorded event, so the same index in both lists belongs together. The
        // parent is "" when there is none or when it is not a handle event.
        ResourceTest::sRecorded.mEventParents.push_back(pEvent->mpParent ? Describe(pEvent->mpParent.Get()) : std::string());
        return 1;
    }
};

HandleEventLog* sHandleEventLog = nullptr;

void RecordLine(int32_t level, const char* category, const char* text)
{
    // A null pointer becomes "", since a std::string must not be built from null. Both lists grow
    // together, so text i belongs to line i.
    ResourceTest::sRecorded.mLines.emplace_back(level, category ? category : "");
    ResourceTest::sRecorded.mTexts.emplace_back(text ? text : "");
}

} // namespace

META_DESCRIBE(TestResource)
{
    b.Name("TestResource");
    b.Extension("testres");
    b.Member("mValue", &TestResource::mValue);
    b.Operation(eMetaOpLoad, &LoadTestResource);
}

META_DESCRIBE(OtherResource)
{
    b.Name("OtherResource");
    b.Extension("otherres");
    b.Member("mValue", &OtherResource::mValue);
}

void ResourceFixture::SetUp()
{
    ResourceClock::Reset();
    ResourceTest::sLoadable.clear();
    ResourceTest::sLoadCalls = 0;
    ResourceTest::sDependencies.clear();
    ResourceTest::sRecorded = ResourceTest::Recorded();
    ResourceDiagnosticHooks hooks;
    hooks.Line = &RecordLine;
    SetResourceDiagnosticHooks(hooks);
    EventLogger::Initialize();
    // One log serves the whole run. It has no state of its own, and clearing sRecorded is enough
    // to start afresh.
    if (!sHandleEventLog)
        sHandleEventLog = new HandleEventLog();
    HandleObjectInfoTable::Create();
    mpCache = new ObjectCache();
    GetMetaClassDescription<TestResource>();
    GetMetaClassDescription<OtherResource>();
}

void ResourceFixture::TearDown()
{
    // The cache goes before the table, the reverse of the order in SetUp.
    delete mpCache;
    mpCache = nullptr;
    HandleObjectInfoTable::Destroy();
    SetResourceDiagnosticHooks(ResourceDiagnosticHooks());
}
