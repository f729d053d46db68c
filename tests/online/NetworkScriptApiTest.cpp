// The web-request and document script functions through the real script state, against the
// local HTTPS server: waiting calls resume with the page or (nil, status, error), callbacks run
// on the main thread, and documents move through the resource manager.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "lua.hpp"
#include "support/ConsoleLines.h"
#include "online/NetworkResourceManager.h"
#include "online/OnlineTestUtil.h"
#include "online/ServiceHeaders.h"
#include "platform/EngineLife.h"
#include "resources/HandleObjectInfo.h"
#include "resources/ParsedResourceAddress.h"
#include "resources/PropertySet.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script/ScriptThread.h"
#include "script_api/ScriptApiRegistration.h"

namespace
{
class NetworkScriptTest : public OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        TestHttpsServer& server = StartServer("page text");
        GameEngine::CreatePrefs();
        GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Kestrune API URL"), String(server.Url("").c_str()));
        ClearServiceHeaders();
        NetworkResourceManager::Initialize();
        RegisterScriptApiFunctions();
        ScriptManager::Initialize(false, false);
        L = ScriptManager::GetState();
        ASSERT_NE(L, nullptr);
        lua_pushstring(L, server.Url("").c_str());
        lua_setglobal(L, "base");
    }
    void TearDown() override
    {
        HttpClientService::Destroy();
        ScriptManager::Shutdown();
        NetworkResourceManager::Shutdown();
        ClearServiceHeaders();
        GameEngine::ReleasePrefs();
        OnlineTest::TearDown();
    }

    // Runs the text as a script thread and passes frames until it ends. Frames are counted only
    // while no request is in flight, however long the server takes: a thread still waiting after
    // that many idle frames waits for nothing.
    void RunThread(const std::string& text)
    {
        ScriptThread* thread = ScriptManager::RunTextAsThread(String(text.c_str()));
        auto live = [&] { return thread && IsLiveScriptThread(thread) && !thread->IsStopped(); };
        for (int idle = 0; idle < 2000 && live();)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (HttpClientService::GetRequestsInFlight() == 0)
                ++idle;
            UpdateScriptThreads(L);
        }
        EXPECT_FALSE(live()) << text;
    }

    // Passes frames until the requests in flight are done, then runs the posted script calls.
    void DrainCalls()
    {
        while (HttpClientService::GetRequestsInFlight() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        RunQueuedScriptCalls(L);
    }

    std::string Global(const char* name)
    {
        lua_getglobal(L, name);
        const char* text = lua_tostring(L, -1);
        std::string value = text ? text : (lua_isnil(L, -1) ? "nil" : lua_typename(L, lua_type(L, -1)));
        lua_pop(L, 1);
        return value;
    }

    void Run(const std::string& chunk)
    {
        ASSERT_EQ(luaL_dostring(L, chunk.c_str()), LUA_OK) << lua_tostring(L, -1);
        lua_settop(L, 0);
    }

    lua_State* L = nullptr;
};

TEST_F(NetworkScriptTest, WaitingCallsReturnThePageOrTheFailure)
{
    RunThread("a, b, c = HttpGetAndWait(base .. '/range')");
    EXPECT_EQ(Global("a"), "page text");
    EXPECT_EQ(Global("b"), "nil");
    RunThread("a, b, c = HttpGetAndWait(base .. '/missing')");
    EXPECT_EQ(Global("a"), "nil");
    EXPECT_EQ(Global("b"), "404");
    EXPECT_EQ(Global("c"), "Http Status: 404; not here");
    RunThread("a, b, c = HttpGetAndWait(base .. '/empty')");
    EXPECT_EQ(Global("b"), "200");
    EXPECT_EQ(Global("c"), "FetchString Empty Result");
    RunThread("a, b, c = HttpPostAndWait(base .. '/upload', 'twelve bytes', 5)");
    EXPECT_EQ(Global("a"), "got 12");
    EXPECT_EQ(mServer->GetRequests().back().mMethod, "POST");
    RunThread("a, b, c = HttpGetAndWait()");
    EXPECT_EQ(Global("a"), "nil");
    EXPECT_EQ(Global("b"), "nil");
}

TEST_F(NetworkScriptTest, AnItemKeyAnswerGivesItsFirstDocument)
{
    mServer->SetRoute("/docs", [](const TestHttpRequest&) {
        TestHttpResponse response;
        response.mHeaders.push_back({"X-KRG-itemKey", "key."});
        response.mBody = "{\"key.zeta\":\"last\",\"key.alpha\":\"first\",\"key.manifest\":{\"doclist\":[]}}";
        return response;
    });
    RunThread("a = HttpGetAndWait(base .. '/docs')");
    EXPECT_EQ(Global("a"), "\"first\"");
}

TEST_F(NetworkScriptTest, CallbacksAndServiceHeaders)
{
    Run("function OnPage(text) got = text end");
    // Presence alone switches the service headers on, even as nil; headers of the table win.
    Run("HttpGetAsync(base .. '/range', 'OnPage', 5, {Accept = 'text/plain'}, nil)");
    DrainCalls();
    EXPECT_EQ(Global("got"), "page text");
    TestHttpRequest request = mServer->GetRequests().back();
    EXPECT_EQ(request.Header("x-krg-applicationversion"), "1.0.0.1");
    EXPECT_EQ(request.Header("accept"), "text/plain");
    EXPECT_EQ(request.Header("content-type"), "application/json");
    Run("HttpGetAsync(base .. '/range', '', 5, {})");
    DrainCalls();
    request = mServer->GetRequests().back();
    EXPECT_TRUE(request.Header("x-krg-applicationversion").empty());
    EXPECT_EQ(request.Header("accept"), "application/json");
    Run("HttpSignedPostAsync(base .. '/missing', 'OnPage', 5, 'body')");
    DrainCalls();
    EXPECT_EQ(Global("got"), "") << "a failed request hands the callback an empty text";
    EXPECT_EQ(mServer->GetRequests().back().mBody, "body");
}

// The answer's function is a plain call on the main script state, not a script thread of its own.
TEST_F(NetworkScriptTest, AnswerFunctionsRunOnTheMainState)
{
    Run("function OnPage(text) local _, main = coroutine.running(); onMain = tostring(main); got = text end");
    const char* const calls[] = {
        "HttpGetAsync(base .. '/range', 'OnPage')",
        "HttpPostAsync(base .. '/upload', 'OnPage', 5, 'body')",
        "HttpSignedGetAsync(base .. '/range', 'OnPage')",
        "HttpSignedPostAsync(base .. '/missing', 'OnPage', 5, 'body')",
    };
    for (const char* call : calls)
    {
        Run("onMain = 'unset'; got = 'unset'");
        Run(call);
        DrainCalls();
        EXPECT_EQ(Global("onMain"), "true") << call;
        EXPECT_NE(Global("got"), "unset") << call;
    }
}

// A thread waiting on its upload is resumed by every answer: (true, nil) when the service
// confirms the document, else (false, the error text).
TEST_F(NetworkScriptTest, WaitingUploadsResumeWithEveryAnswer)
{
    const std::string confirmed =
        "{\"k-progress\":{},\"k-manifest\":{\"doclist\":[{\"doc\":\"progress\",\"status\":\"success\"}]}}";
    const std::string quota =
        "{\"k-progress\":{},\"k-manifest\":{\"doclist\":[{\"doc\":\"progress\",\"status\":\"quota\"}]}}";
    const struct
    {
        const char* mWhat;
        int mStatus;
        std::string mBody;
        const char* mOk;
        const char* mError;
    } rows[] = {
        {"confirmed", 200, confirmed, "true", "nil"},
        {"refused at once", 404, "no service", "false", "Http Status: 404; no service"},
        {"refused by its status", 200, quota, "false", "quota"},
        {"an answer without it", 200, "{\"k-other\":{},\"k-manifest\":{\"doclist\":[]}}", "false", "Missing"},
        {"no document list", 200, "oops", "false", "Missing Body"},
    };
    for (const auto& row : rows)
    {
        AnswerBulkResource(row.mBody, row.mStatus);
        Run("upOk, upErr = 'unset', 'unset'");
        RunThread("upOk, upErr = NetworkResourceUploadJSON('progress', '{}', true); upOk = tostring(upOk)");
        EXPECT_EQ(Global("upOk"), row.mOk) << row.mWhat;
        EXPECT_EQ(Global("upErr"), row.mError) << row.mWhat;
    }
}

TEST_F(NetworkScriptTest, JsonFunctions)
{
    Run("j = HttpToJson({1, 2, 3}); n = HttpToJson(nil); t = HttpParseJson('{\"a\": [1, 2]}'); "
        "x = t.a[2]; bad = HttpParseJson('{\"a\":'); empty = HttpParseJson('')");
    EXPECT_EQ(Global("j"), "[1,2,3]");
    EXPECT_EQ(Global("n"), "null");
    EXPECT_EQ(Global("x"), "2");
    EXPECT_EQ(Global("bad"), "nil");
    EXPECT_EQ(Global("empty"), "nil");
}

// A table whose keys are not exactly 1 to n is an object: a number key names its member by its
// text, and reads back as the number.
TEST_F(NetworkScriptTest, TablesWithOtherKeysBecomeObjects)
{
    const std::vector<std::pair<std::string, std::string>> kRows = {
        {"HttpToJson({[5] = 'x'})", "{\"5\":\"x\"}"},
        {"HttpToJson({[2] = 'b'})", "{\"2\":\"b\"}"},
        {"HttpToJson({a = {[0] = true}})", "{\"a\":{\"0\":true}}"},
        {"HttpParseJson(HttpToJson({1, 2, x = 3}))[2]", "2"},
        {"HttpParseJson(HttpToJson({[7] = 'seven'}))[7]", "seven"},
        {"HttpToJson({[true] = 1})", ""},
    };
    for (const auto& [call, expected] : kRows)
    {
        Run("got = " + call);
        EXPECT_EQ(Global("got"), expected) << call;
    }
}

// Every number is converted with strtod and then held as a script number: digits near a
// rounding midpoint, an exponent, a value beyond the double range (infinity, and the document
// goes on) and "-0" (negative zero). The comment sends the text through the bulk parser.
TEST_F(NetworkScriptTest, JsonNumbersTakeTheStandardConversion)
{
    const char* numbers[] = {"2.9706032038815984640e+18", "1.00000005960464477539062500000001", "9007199254740993",
                             "3.4028235677973366e38",   "-0",   "-0.0",   "1e400",   "-1e400",
                             "123456789012345678901234567890", "1e-400", "7.006492321624085e-46", "0.1"};
    for (const char* prefix : {"", "/* bulk */ "})
        for (const char* number : numbers)
        {
            const std::string text = std::string(prefix) + "[" + number + ", 2]";
            Run("t = HttpParseJson('" + text + "'); got = t and t[1]; after = t and t[2]");
            lua_getglobal(L, "got");
            ASSERT_EQ(lua_type(L, -1), LUA_TNUMBER) << text;
            const float got = float(lua_tonumber(L, -1));
            lua_pop(L, 1);
            const float expected = float(std::strtod(number, nullptr));
            uint32_t gotBits = 0;
            uint32_t expectedBits = 0;
            std::memcpy(&gotBits, &got, sizeof got);
            std::memcpy(&expectedBits, &expected, sizeof expected);
            EXPECT_EQ(gotBits, expectedBits) << text << " reads " << got << ", not " << expected;
            EXPECT_EQ(Global("after"), "2") << text;
        }
}

TEST_F(NetworkScriptTest, DocumentsMoveThroughTheResourceManager)
{
    mServer->SetRoute("/1/bulkresource/", [](const TestHttpRequest& r) {
        TestHttpResponse response;
        response.mHeaders.push_back({"x-krg-itemkey", "k-"});
        if (r.mMethod == "GET")
            response.mBody = "{\"k-note\":\"hello\\r\\n\",\"k-manifest\":{\"doclist\":[]}}";
        else
            response.mBody = "{\"k-progress\":{},\"k-manifest\":{\"doclist\":[{\"doc\":\"progress\",\"status\":\"success\"}]}}";
        return response;
    });
    Run("function OnDocs(ok, err) docsOk = ok; docsErr = err end");
    Run("DownloadDocumentsFromServer('OnDocs', {'note', 'other'})");
    DrainCalls();
    EXPECT_EQ(Global("docsOk"), "boolean");
    EXPECT_EQ(mServer->GetRequests().back().Header("x-krg-includeonly"), "note,other");
    Run("first = DownloadDocumentRetrieve('note'); second = DownloadDocumentRetrieve('note')");
    EXPECT_EQ(Global("first"), "\"hello\\r\\n\"");
    EXPECT_EQ(Global("second"), "nil");

    // Held back until asked for.
    const int before = mServer->GetRequestCount();
    Run("NetworkResourceUploadJSON('progress', '{\"chapter\":2}')");
    EXPECT_EQ(mServer->GetRequestCount(), before);
    Run("NetworkResourceUploadJSON('empty', '', true)");
    Run("UploadPendingObjectsToServer()");
    DrainCalls();
    ASSERT_EQ(mServer->GetRequestCount(), before + 1);
    EXPECT_EQ(mServer->GetRequests().back().mBody, "{\"progress\":{\"chapter\":2}}");
    EXPECT_EQ(NetworkResourceManager::Get()->GetCount(true), 0);

    RunThread("upOk, upErr = NetworkResourceUploadJSON('progress', '{}', true)");
    EXPECT_EQ(Global("upOk"), "boolean");
    lua_getglobal(L, "upOk");
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_pop(L, 1);
    EXPECT_EQ(Global("upErr"), "nil");
}


// A downloaded document that does not parse is not taken as read: the script function's line names
// it and says why, and the document stays downloaded.
TEST_F(NetworkScriptTest, ADownloadedDocumentThatDoesNotParseIsNamedAndKept)
{
    mServer->SetRoute("/1/bulkresource/", [](const TestHttpRequest&) {
        TestHttpResponse response;
        response.mHeaders.push_back({"x-krg-itemkey", "k-"});
        response.mBody = "{\"k-broken\":{\"a\":[1,2,\"k-manifest\":{\"doclist\":[]}}";
        return response;
    });
    TestConsole::Recorder console;
    Run("function OnDocs(ok, err) docsOk = ok end");
    Run("DownloadDocumentsFromServer('OnDocs', {'broken'})");
    DrainCalls();
    ASSERT_TRUE(NetworkResourceManager::Get()->IsPending(String("broken"), false));
    Run("SerializeDownloadedObject(GetPreferences(), 'broken')");
    const std::vector<TestConsole::Line> lines = console.Find("SerializeDownloadedObject: broken: ");
    ASSERT_EQ(lines.size(), 1u) << console.All();
    EXPECT_NE(lines[0].mText.find("the document is not valid JSON"), std::string::npos) << lines[0].mText;
    EXPECT_TRUE(NetworkResourceManager::Get()->IsPending(String("broken"), false)) << "the document is kept";
}

// A downloaded document saved as a property set replaces what the cache held at the address: a
// cache address keeps a plain pinned set (not one a world reset clears), a place's address also
// writes the file, and a document that does not read changes nothing and stays downloaded.
TEST_F(NetworkScriptTest, ADownloadedDocumentSavedAsAPropertySetReplacesTheCachedOne)
{
    struct Case
    {
        std::string mAddress;
        int32_t mScheme;
        const char* mDocument;
        bool mResult;
        const char* mFile; // written into <Store>/, or null
    };
    const Case cases[] = {
        {"progress.prop", eResourceScheme_KrCache, "good", true, nullptr},
        {"file:" + mFolder + "/store/stored.prop", eResourceScheme_File, "good", true, "stored.prop"},
        {"kept.prop", eResourceScheme_KrCache, "bad", false, nullptr},
    };
    // Nested past what a property set reads.
    std::string tooDeep;
    for (int i = 0; i < 100000; ++i)
        tooDeep += "{\"a\":";
    tooDeep += "1" + std::string(100000, '}');
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mAddress);
        AnswerBulkResource("{\"k-good\":{\"Volume\":3},\"k-bad\":" + tooDeep + ",\"k-manifest\":{\"doclist\":[]}}");
        Run("DownloadDocumentsFromServer('', {'good', 'bad'})");
        DrainCalls();
        ASSERT_TRUE(NetworkResourceManager::Get()->IsPending(String(c.mDocument), false));

        // What the cache held at the address before.
        const ParsedResourceAddress parsed(std::string_view(c.mAddress), eResourceScheme_KrCache);
        ASSERT_EQ(parsed.mScheme, c.mScheme);
        const ResourceAddress address = parsed.ToAddress();
        auto* stale = new PropertySet();
        stale->SetKeyValue(Symbol("Stale"), 1);
        HandleBase before = mpCache->AddObject(address, stale, GetMetaClassDescription<PropertySet>());
        ASSERT_FALSE(before.IsEmpty());
        before.Clear();

        Run(std::string("ok = SaveDownloadedDocumentAsPropertySet('") + c.mDocument + "', '" + c.mAddress + "')");
        lua_getglobal(L, "ok");
        EXPECT_EQ(lua_toboolean(L, -1) != 0, c.mResult);
        lua_pop(L, 1);

        HandleBase now = mpCache->FindHandle(address);
        ASSERT_FALSE(now.IsEmpty());
        auto* set = static_cast<PropertySet*>(now.GetHandleObjectInfo()->GetObjectPointer());
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->HasKey(Symbol("Volume"), false), c.mResult);
        EXPECT_EQ(set->HasKey(Symbol("Stale"), false), !c.mResult) << "the cached set is replaced only by a read document";
        EXPECT_FALSE(set->HasFlag(PropertySet::ePropertyFlag_Runtime)) << "a downloaded set is no runtime set";
        if (c.mScheme == eResourceScheme_KrCache && c.mResult)
        {
            EXPECT_NE(now.GetHandleObjectInfo()->GetFlags() & HandleObjectInfo::eFlag_NonPurgeable, 0u);
        }
        if (c.mFile)
        {
            EXPECT_TRUE(std::filesystem::exists(StorePath(c.mFile)));
        }
        EXPECT_EQ(NetworkResourceManager::Get()->IsPending(String(c.mDocument), false), !c.mResult);
        now.Clear();
    }
}

} // namespace
