// Service headers and addresses, the client service's wrappers and shutdown, entity tags and
// date stamps.
#include <atomic>
#include <ctime>
#include <thread>

#include "meta/DateStamp.h"
#include "online/HttpRequest.h"
#include "online/OnlineTestUtil.h"
#include "online/ServiceHeaders.h"
#include "platform/EngineLife.h"
#include "resources/PropertySet.h"

namespace
{
// Exercises the layer between the engine and its online services: the headers and addresses put on
// requests, the helpers that read response headers, date stamps, and the shutdown of the HTTP
// client. Stored headers and the preference set are shared beyond a single test, so this fixture
// clears and creates them in SetUp and undoes both in TearDown before the base fixture ends. The
// address tests work by changing preferences between calls. The shutdown test holds requests open
// on a local server while a second thread destroys the client.
class ServiceHeaderTest : public OnlineTest
{
protected:
    void SetUp() override
    {
        OnlineTest::SetUp();
        ClearServiceHeaders();
        GameEngine::CreatePrefs();
        ASSERT_NE(GameEngine::GetPrefsSet(), nullptr);
    }
    void TearDown() override
    {
        ClearServiceHeaders();
        GameEngine::ReleasePrefs();
        OnlineTest::TearDown();
    }
};

TEST_F(ServiceHeaderTest, StoredHeadersFillRequestsWithoutOverwriting)
{
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Project Name"), String("Sample Game"));
    HttpHeaderMap first;
    // A value that the caller has already set must survive the filling.
    first["X-KRG-platform"] = "mine";
    AddServiceRequestHeaders(first);
    EXPECT_EQ(std::string(first["X-KRG-platform"].c_str()), "mine");
    // The game's name is stored in lower case: "Sample Game" is sent as "sample game".
    EXPECT_EQ(std::string(first["X-KRG-game"].c_str()), "sample game");
    EXPECT_EQ(std::string(first["X-KRG-applicationVersion"].c_str()), "1.0.0.1");
    EXPECT_NE(first.Find(String("X-KRG-machineId")), nullptr);
    EXPECT_NE(first.Find(String("x-krg-machineuser")), nullptr);
    EXPECT_EQ(first.Find(String("X-KRG-token")), nullptr);

    // The stored values stay: the game's name changing later changes nothing.
    GameEngine::GetPrefsSet()->SetKeyValue(Symbol("Project Name"), String("Other"));
    SetServiceToken(String("secret"));
    EXPECT_TRUE(HasServiceToken());
    HttpHeaderMap second;
    AddServiceRequestHeaders(second);
    // The time is stamped when the headers are first stored, so later requests repeat it instead
    // of taking a new one.
    EXPECT_EQ(second["X-KRG-requestTime"], first["X-KRG-requestTime"]);
    EXPECT_EQ(std::string(second["X-KRG-game"].c_str()), "sample game");
    EXPECT_EQ(std::string(second["X-KRG-token"].c_str()), "secret");
    EXPECT_NE(second.Find(String("X-KRG-machineId")), nullptr) << "stored before the token came";

    // An empty token removes the stored one.
    SetServiceToken(String());
    EXPECT_FALSE(HasServiceToken());

    // With the token there first, no machine identity is ever stored.
    ClearServiceHeaders();
    // The order matters: the token has to be set before the first request is filled, because that
    // filling is what stores the machine identity.
    SetServiceToken(String("t"));
    HttpHeaderMap third;
    AddServiceRequestHeaders(third);
    EXPECT_EQ(third.Find(String("X-KRG-machineId")), nullptr);
    EXPECT_EQ(third.Find(String("X-KRG-machineUser")), nullptr);
}

TEST_F(ServiceHeaderTest, ServiceAddresses)
{
    struct Case
    {
        int32_t mKind;
        const char* mName;
    };
    // Kinds outside 0 to 4 share the name "unknown" and still yield an address, built with the
    // default version 1.
    const Case cases[] = {{0, "auth"}, {1, "bulkresource"}, {2, "tool"}, {3, "cloudsync"}, {4, "synchfs"},
                          {7, "unknown"}, {-1, "unknown"}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(std::string(GetServiceName(c.mKind).c_str()), c.mName);
        String url;
        BuildServiceUrl(c.mKind, url);
        EXPECT_EQ(std::string(url.c_str()), std::string(kDefaultServiceBaseUrl) + "/1/" + c.mName + "/");
    }
    PropertySet* prefs = GameEngine::GetPrefsSet();
    prefs->SetKeyValue(Symbol("Kestrune API URL"), String("https://127.0.0.1:9"));
    Map<String, int> versions;
    // Versions are looked up by service name. Here cloudsync gets 3, while auth has no entry and
    // keeps 1.
    versions[String("cloudsync")] = 3;
    prefs->SetKeyValue(Symbol("Kestrune Resource API Version"), versions);
    String url;
    BuildServiceUrl(eServiceKind_CloudSync, url);
    EXPECT_EQ(std::string(url.c_str()), "https://127.0.0.1:9/3/cloudsync/");
    BuildServiceUrl(eServiceKind_Auth, url);
    EXPECT_EQ(std::string(url.c_str()), "https://127.0.0.1:9/1/auth/");
    // The same key now holds a string instead of a map, so the version falls back to 1 while the
    // base address stays as set.
    prefs->SetKeyValue(Symbol("Kestrune Resource API Version"), String("3"));
    BuildServiceUrl(eServiceKind_CloudSync, url);
    EXPECT_EQ(std::string(url.c_str()), "https://127.0.0.1:9/1/cloudsync/") << "a version key of another type";
}

TEST(HttpServiceHelpers, EntityTags)
{
    struct Case
    {
        const char* mValue; // null: no header
        const char* mTag;
    };
    // The tag is what stands between a pair of quotes, after surrounding white space and line ends
    // are dropped. An unquoted value, a single quote mark and a missing header all give an empty
    // tag.
    const Case cases[] = {{"\"abc\"", "abc"}, {"abc", ""}, {"\"\"", ""}, {"\"", ""}, {"  \"abc\" \r\n", "abc"},
                          {nullptr, ""}};
    for (const Case& c : cases)
    {
        HttpResponse response;
        if (c.mValue)
            response.mHeaders["etag"] = c.mValue;
        EXPECT_EQ(std::string(HttpGetETag(response).c_str()), c.mTag) << (c.mValue ? c.mValue : "none");
    }
}

// HTTP header names are case-insensitive: a name as a server writes it finds the name the engine
// asks for, and the item key is found whatever the server's letter case.
TEST(HttpServiceHelpers, HeaderNamesCompareWithoutCase)
{
    struct Case
    {
        const char* mStored;
        const char* mAsked;
    };
    const Case cases[] = {{"content-length", "Content-Length"},
                          {"CONTENT-LENGTH", "content-length"},
                          {"x-krg-itemkey", "X-KRG-itemKey"},
                          {"X-KRG-ITEMKEY", "X-KRG-itemKey"}};
    for (const Case& c : cases)
    {
        HttpHeaderMap headers;
        headers[String(c.mStored)] = "v";
        const String* value = headers.Find(String(c.mAsked));
        ASSERT_NE(value, nullptr) << c.mStored;
        EXPECT_EQ(std::string(value->c_str()), "v") << c.mStored;
        // The item key rows also go through GetItemKey, which looks the name up by itself.
        if (String(c.mAsked) == String("X-KRG-itemKey"))
        {
            EXPECT_EQ(std::string(GetItemKey(headers).c_str()), "v") << c.mStored;
        }
    }
}

TEST(HttpServiceHelpers, DefaultHeadersKeepTheCallersOwn)
{
    HttpHeaderMap headers;
    headers["accept"] = "text/plain";
    HttpSetDefaultJsonHeaders(headers);
    EXPECT_EQ(std::string(headers["Accept"].c_str()), "text/plain");
    EXPECT_EQ(std::string(headers["Content-Type"].c_str()), "application/json");
    // The caller's lower-case "accept" must count as the Accept header; a second entry would make
    // the size 3.
    EXPECT_EQ(headers.size(), 2u);
}

TEST(DateStamps, Conversions)
{
    DateStamp empty;
    DateStamp other;
    // Two default stamps must match byte for byte over the seven bytes from mSec on, so none of
    // them may be left unset.
    EXPECT_EQ(std::memcmp(&empty.mSec, &other.mSec, 7), 0);
    EXPECT_EQ(empty.mYday, 0);
    DateStamp epoch;
    epoch.SetFromFileTime(116444736000000000ull);
    const time_t zero = 0;
    // The file time above is the same moment as time zero here. The expected fields come from
    // localtime_r, so the check holds in whichever time zone the test runs.
    tm local{};
    localtime_r(&zero, &local);
    EXPECT_EQ(epoch.mYear, uint8_t(local.tm_year));
    EXPECT_EQ(epoch.mHour, uint8_t(local.tm_hour));
    EXPECT_EQ(epoch.mMday, uint8_t(local.tm_mday));
    DateStamp late;
    late.SetFromTime(int64_t(6000000000)); // the year 2160
    // The year is kept in one byte counted from 1900: 2160 gives 260, which wraps to 4.
    EXPECT_EQ(late.mYear, uint8_t(2160 - 1900 - 256)) << "years wrap after 2155";
}

// Adds nothing to the base fixture and serves to give the shutdown test a group name of its own.
class ServiceShutdownTest : public OnlineTest
{
};

TEST_F(ServiceShutdownTest, WaitsForRequestsInFlightAndRefusesNewOnes)
{
    TestHttpsServer& server = StartServer();
    std::atomic<int> held{0};
    std::atomic<bool> release{false};
    // The handler blocks until it is released, which keeps the requests in flight for as long as
    // the test needs.
    server.SetRoute("/hold", [&](const TestHttpRequest&) {
        ++held;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        TestHttpResponse response;
        response.mBody = "late";
        return response;
    });
    // The completion captures nothing, so it reaches its counters as statics. They are reset by
    // hand because statics keep their values when a test is repeated in one process.
    static std::atomic<int> sCompleted;
    sCompleted = 0;
    static std::atomic<bool> sDestroyed;
    sDestroyed = false;
    static std::atomic<int> sCompletedBeforeDestroyed;
    sCompletedBeforeDestroyed = 0;
    auto completion = [](HttpRequestJob* job, void*) {
        // Counts a request if it got its full answer before Destroy returned.
        if (!sDestroyed.load() && job->mRequest.mResponse.mBody == "late")
            ++sCompletedBeforeDestroyed;
        ++sCompleted;
    };
    for (int i = 0; i < 2; ++i)
        HttpRequestJob::Queue(new HttpRequestJob(String(server.Url("/hold")), String(), completion, nullptr, 1,
                                                 String(), 10, nullptr));
    // Once both handlers are entered, both requests are known to be in flight when the shutdown
    // begins.
    while (held.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(HttpClientService::GetRequestsInFlight(), 2);
    // Destroy waits for the held requests, and this thread is the one that releases them, so
    // calling it here would block for good.
    std::thread shutdown([] {
        HttpClientService::Destroy();
        sDestroyed = true;
    });
    // A request made before the shutdown has begun could still be accepted, so the test waits for
    // the flag first.
    while (!HttpClientService::IsShuttingDown())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HttpHeaderMap headers;
    HttpResponse refused;
    // The refusal returns false at once and leaves the error text empty. It must come before the
    // release, while the client still exists.
    EXPECT_FALSE(HttpRequestString(String(server.Url("/range")), 1, String(), 5, headers, refused));
    EXPECT_EQ(std::string(refused.mError.c_str()), "");
    release = true;
    shutdown.join();
    EXPECT_EQ(sCompletedBeforeDestroyed.load(), 2) << "both requests ended before the client was freed";
    EXPECT_FALSE(HttpClientService::Exists());
    EXPECT_EQ(server.GetRequestCount(), 2) << "the refused request never reached the network";
}

} // namespace
