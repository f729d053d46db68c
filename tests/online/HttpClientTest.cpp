// The HTTP client against a local HTTPS server: resumed and restarted downloads, uploads,
// string requests, redirects, certificate checks and the events each request leaves.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "core/Md5.h"
#include "meta/Symbol.h"
#include "online/OnlineTestUtil.h"

namespace
{
// 36 bytes whose values show their position: a download resumed at offset 10 has to go on with
// "a", so a part written at the wrong place shows in the comparison.
const std::string kHttpClientContent = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string HttpClientMd5Hex(const std::string& bytes)
{
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, bytes.data(), bytes.size());
    uint8_t digest[16];
    Md5Final(digest, &context);
    // 16 bytes give 32 hex digits and a terminator. Each snprintf writes two digits and a
    // terminator that the next pair overwrites; the last, at i = 15, fills 30 and 31 and ends the
    // text at 32.
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// Returning true from the progress callback makes the client give the transfer up, whatever the
// byte counts are.
bool AbortAtOnce(void*, int64_t, int64_t)
{
    return true;
}

class HttpClientTest : public OnlineTest
{
protected:
    HttpClient& Client() { return *HttpClientService::GetClient(); }

    // Fetches a path of the test server into mStore under the given name. The header map is new
    // for each call, so nothing carries over between requests; the tests pass 0 as the expected
    // size where they claim none.
    bool Download(const std::string& path, const std::string& name, int32_t expected, HttpResponse& response,
                  HttpProgressCallback progress = nullptr)
    {
        HttpHeaderMap headers;
        return Client().HttpFileRequest(String(mServer->Url(path)), mStore, String(name.c_str()), expected, headers,
                                        response, progress, nullptr);
    }
};

TEST_F(HttpClientTest, StoredFilesAreKeptResumedOrFetchedAgain)
{
    StartServer(kHttpClientContent);
    struct Case
    {
        const char* mPath;
        std::string mStored; // "" = nothing stored
        std::string mRangeSent;
        int mRequests;
    };
    const Case cases[] = {
        {"/range", kHttpClientContent, "", 0},                // complete: no request
        {"/range", kHttpClientContent.substr(0, 10), "bytes=10-", 1}, // shorter: resumed
        {"/norange", kHttpClientContent.substr(0, 10), "bytes=10-", 1}, // range ignored: rewritten from 0
        {"/range", kHttpClientContent + "junk", "", 1},       // longer: fetched again
        {"/range", "", "", 1},                      // absent
    };
    int index = 0;
    for (const Case& c : cases)
    {
        // A name of its own for each case, so that no case finds the file an earlier one stored.
        const std::string name = "file" + std::to_string(index++);
        if (!c.mStored.empty())
            WriteResource(mStore, name, c.mStored);
        // The server counts over all cases, so each one compares the difference.
        const int before = mServer->GetRequestCount();
        HttpResponse response;
        EXPECT_TRUE(Download(c.mPath, name, int32_t(kHttpClientContent.size()), response)) << name << " " << response.mError.c_str();
        // For a file download the response body holds the MD5 of the whole file in hex, not its
        // bytes. That is so even for the complete file, which needs no request, and for the
        // resumed one, of which only the last 26 bytes were asked for.
        EXPECT_EQ(std::string(response.mBody.c_str()), HttpClientMd5Hex(kHttpClientContent)) << name;
        EXPECT_EQ(onlinetest::ReadFile(StorePath(name)), kHttpClientContent) << name;
        EXPECT_EQ(mServer->GetRequestCount() - before, c.mRequests) << name;
        // The first case sends nothing, and back() on the then empty request list would be
        // undefined.
        if (c.mRequests)
        {
            EXPECT_EQ(mServer->GetRequests().back().Header("range"), c.mRangeSent) << name;
        }
    }
}

TEST_F(HttpClientTest, FailedDownloadsSayWhy)
{
    StartServer(kHttpClientContent);
    HttpResponse response;
    // 204 is a success status, yet without content there is nothing to store, so the download
    // fails with the status as its error.
    EXPECT_FALSE(Download("/nocontent", "a", 0, response));
    EXPECT_EQ(std::string(response.mError.c_str()), "Http Status: 204");
    EXPECT_EQ(response.mStatus, 204);

    // An error page never replaces what was stored.
    WriteResource(mStore, "kept", "keep");
    HttpResponse missing;
    missing.mBody.reserve(64);
    EXPECT_FALSE(Download("/missing", "kept", 10, missing));
    EXPECT_EQ(std::string(missing.mError.c_str()), "Http Status: 404");
    // The text of the error page goes to the response body, while the stored file keeps its four
    // bytes.
    EXPECT_EQ(std::string(missing.mBody.c_str()), "not here");
    EXPECT_EQ(onlinetest::ReadFile(StorePath("kept")), "keep");

    HttpResponse aborted;
    EXPECT_FALSE(Download("/range", "b", 0, aborted, &AbortAtOnce));
    // 42 is libcurl's code for a transfer aborted by a callback.
    EXPECT_EQ(std::string(aborted.mError.c_str()), "Curl Error Code: 42");

    HttpResponse plain;
    EXPECT_FALSE(Download("/redirect-http", "c", 0, plain)) << "a redirect to plain http is refused";
    // 1 is libcurl's code for an unsupported protocol, which is what a redirect target outside the
    // allowed protocols gives.
    EXPECT_EQ(std::string(plain.mError.c_str()), "Curl Error Code: 1");

    HttpResponse followed;
    EXPECT_TRUE(Download("/redirect-https", "d", 0, followed));
    EXPECT_EQ(followed.mHeaders.Find(String("X-First")), nullptr) << "the redirect's headers were replaced";
    EXPECT_NE(followed.mHeaders.Find(String("content-length")), nullptr);

    HttpResponse noName;
    // Take also empties the log. The count only has to be above zero: it shows that the requests
    // so far, failed ones among them, left events.
    const size_t events = onlinetest::EventLog::Get().Take().size();
    EXPECT_GT(events, 0u);
    EXPECT_FALSE(Download("/range", "", 0, noName));
    // With an empty name there is no resource to write to, and the error is the client's own word,
    // not a libcurl code.
    EXPECT_EQ(std::string(noName.mError.c_str()), "ErrorFile");
}

TEST_F(HttpClientTest, SlowAnswersTimeOut)
{
    StartServer(kHttpClientContent);
    // Shortens the wait for a transfer that is too slow to one second, so that the trickling
    // answer fails soon. libcurl reports this with 28, the code for a time-out.
    HttpClient::SetLowSpeedSeconds(1);
    HttpResponse response;
    EXPECT_FALSE(Download("/trickle", "slow", 0, response));
    EXPECT_EQ(std::string(response.mError.c_str()), "Curl Error Code: 28");
}

// A negative time-out sets no limit on the whole request, but the connection (its handshakes included) still gets
// the one second that half of it, at least one, gives: a server that never answers the handshake fails the request.
TEST_F(HttpClientTest, ANegativeTimeOutStillLimitsTheConnection)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The braces zero the structure, so the port is 0 and bind lets the system choose a free one;
    // getsockname then reads back which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // Connected by the system but never accepted: the TLS handshake gets no answer.
    HttpResponse response;
    std::promise<bool> done;
    std::future<bool> result = done.get_future();
    // The request runs on a thread of its own so that the test can stop waiting after 10 seconds.
    // The promise carries the result across, and the response may be read only after the join.
    std::thread request([&] {
        HttpHeaderMap headers;
        done.set_value(Client().HttpFetchString(String(url.c_str()), eHttpMethod_Get, String(), -1, headers, response));
    });
    // Well above the one second expected for the connection, so a slow machine does not fail the
    // test, but still an end if no limit works.
    const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    close(listener); // resets a connection still waiting, so the request ends either way
    // Joined before any assertion can leave the test: destroying a thread that is still joinable
    // ends the process, and the lambda refers to locals of this function.
    request.join();
    ASSERT_TRUE(ended) << "the connection was never given up";
    EXPECT_FALSE(result.get());
    EXPECT_EQ(std::string(response.mError.c_str()), "FetchString Curl Error Code: 28");
}

TEST_F(HttpClientTest, AnUntrustedCertificateIsRefused)
{
    StartServer(kHttpClientContent);
    std::filesystem::create_directories(mFolder + "/other");
    // A second server in its own folder has a certificate of its own. With the variable pointing
    // at that one, the certificate mServer shows can no longer be verified.
    TestHttpsServer other(mFolder + "/other", 0);
    setenv("KESTRUNE_CA_FILE", other.GetCertificatePath().c_str(), 1);
    HttpResponse response;
    EXPECT_FALSE(Download("/range", "x", 0, response));
    // 60 is libcurl's code for a peer certificate that cannot be verified. The string request
    // below fails with the same code, its error text starting with "FetchString".
    EXPECT_EQ(std::string(response.mError.c_str()), "Curl Error Code: 60");
    HttpResponse text;
    HttpHeaderMap headers;
    EXPECT_FALSE(Client().HttpFetchString(String(mServer->Url("/range")), 1, String(), 5, headers, text));
    EXPECT_EQ(std::string(text.mError.c_str()), "FetchString Curl Error Code: 60");
}

TEST_F(HttpClientTest, UploadsSendTheResourceAndRecordEvents)
{
    StartServer(kHttpClientContent);
    WriteResource(mStore, "up", "payload bytes");
    HttpHeaderMap headers;
    HttpResponse response;
    // 13 is the length of "payload bytes".
    ASSERT_TRUE(Client().HttpFilePush(String(mServer->Url("/upload")), mStore, String("up"), 13, headers, response,
                                      nullptr, nullptr))
        << response.mError.c_str();
    EXPECT_EQ(std::string(response.mBody.c_str()), HttpClientMd5Hex("payload bytes"));
    EXPECT_EQ(mServer->GetRequests().back().mBody, "payload bytes");
    std::vector<HttpEventRecord> events = onlinetest::EventLog::Get().Take();
    // Exactly one event for one upload; taking it also leaves the log empty for the check at the
    // end of the test.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mKind, HttpEventRecord::eFilePush);
    // The event holds CRCs instead of text, so the test builds the same symbols from the URL and
    // the name and compares theirs.
    EXPECT_EQ(events[0].mUrlCrc, Symbol(String(mServer->Url("/upload"))).GetCRC());
    EXPECT_EQ(events[0].mNameCrc, Symbol("up").GetCRC());
    EXPECT_FALSE(events[0].mbCurlError);
    // With mbCurlError false the code is the HTTP status, not a libcurl code.
    EXPECT_EQ(events[0].mCode, 200);

    HttpResponse missing;
    EXPECT_FALSE(Client().HttpFilePush(String(mServer->Url("/upload")), mStore, String("absent"), 5, headers, missing,
                                       nullptr, nullptr));
    // The resource is missing from the store, so the upload ends before a request is made.
    EXPECT_EQ(std::string(missing.mError.c_str()), "ErrorFile");
    EXPECT_TRUE(onlinetest::EventLog::Get().Take().empty()) << "a refused upload records no event";
}

TEST_F(HttpClientTest, StringRequestsReuseTheirHandle)
{
    StartServer(kHttpClientContent);
    struct Case
    {
        const char* mPath;
        int32_t mMethod;
        const char* mBody;
        bool mResult;
        const char* mError;
        int32_t mStatus;
        // Handles lying in the pool after the request. A success puts its handle back and a
        // failure does not.
        int32_t mPooled;
    };
    // The rows share one client, so their order gives the pool counts: 1 after the first success,
    // still 1 after the second because it took the pooled handle, 0 after the 404, 0 after the
    // empty answer, and 1 again at the end. The empty answer shows that status 200 alone is not a
    // success.
    const Case cases[] = {
        {"/range", 1, "", true, "", 200, 1},
        {"/norange", 2, "{}", true, "", 200, 1},
        {"/missing", 1, "", false, "Http Status: 404; not here", 404, 0},
        {"/empty", 1, "", false, "FetchString Empty Result", 200, 0},
        {"/range", 3, "x", true, "", 200, 1},
    };
    for (const Case& c : cases)
    {
        HttpHeaderMap headers;
        HttpResponse response;
        EXPECT_EQ(Client().HttpFetchString(String(mServer->Url(c.mPath)), c.mMethod, String(c.mBody), 5, headers,
                                           response),
                  c.mResult)
            << c.mPath;
        EXPECT_EQ(std::string(response.mError.c_str()), c.mError) << c.mPath;
        EXPECT_EQ(response.mStatus, c.mStatus) << c.mPath;
        EXPECT_EQ(Client().GetPooledHandleCount(), c.mPooled) << c.mPath;
        if (c.mResult)
        {
            EXPECT_EQ(std::string(response.mBody.c_str()), kHttpClientContent);
        }
    }
    const std::vector<TestHttpRequest> requests = mServer->GetRequests();
    // Failed requests reached the server too, so all five are there and the indices below match
    // the rows: method 2 arrives as POST and method 3 as PUT.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].mMethod, "POST");
    EXPECT_EQ(requests[1].mBody, "{}");
    EXPECT_EQ(requests[4].mMethod, "PUT");
}

TEST(HttpHeaderLines, CollectedAsValuesWithoutLineEnds)
{
    struct Case
    {
        const char* mLines;
        std::vector<std::pair<std::string, std::string>> mExpected;
    };
    // The rows cover one rule each: a folded line joins the value before it, names match without
    // regard to case, a repeated name joins its values with ", ", a new status line drops the
    // headers of the response before it, a line without a colon is a name with an empty value, and
    // a folded line with no header before it is dropped.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nA: 12\r\n\r\n", {{"A", "12"}}},
        {"HTTP/1.1 200 OK\r\nA: 12\r\n more\r\n\r\n", {{"A", "12 more"}}},
        {"HTTP/1.1 200 OK\r\nx-krg-itemkey: k\r\n", {{"X-KRG-itemKey", "k"}}},
        {"HTTP/1.1 200 OK\r\nA: 1\r\na: 2\r\n", {{"A", "1, 2"}}},
        {"HTTP/1.1 302 Found\r\nB: old\r\n\r\nHTTP/1.1 200 OK\r\nC: new\r\n\r\n", {{"C", "new"}}},
        {"HTTP/1.1 200 OK\r\nNoColon\r\n", {{"NoColon", ""}}},
        {" leading\r\n", {}},
    };
    for (const Case& c : cases)
    {
        HttpHeaderMap headers;
        HttpCollectHeaderBytes(headers, c.mLines, std::strlen(c.mLines));
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& entry : headers)
            found.push_back({entry.first.c_str(), entry.second.c_str()});
        std::vector<std::pair<std::string, std::string>> expected = c.mExpected;
        for (auto& e : expected)
        {
            // Names compare without case: check through the map.
            const String* value = headers.Find(String(e.first.c_str()));
            ASSERT_NE(value, nullptr) << c.mLines;
            EXPECT_EQ(std::string(value->c_str()), e.second) << c.mLines;
        }
        // The lookups above find only what is expected; the size shows that nothing else was
        // stored.
        EXPECT_EQ(headers.size(), expected.size()) << c.mLines;
    }
}

// Lines are taken as the server sends them, less their line ends: a bare CR inside a line reads
// as a space, the value starts after the colon's spaces, a line that starts with white space (a
// bare CR too) goes on the header before it, and the name is what stands before the first colon.
TEST(HttpHeaderLines, LinesAreTakenAsTheyCome)
{
    using namespace std::string_literals;
    struct Case
    {
        // A std::string, and literals with the s suffix, because one row holds a zero byte at
        // which a plain C string would end.
        std::string mLines;
        std::vector<std::pair<std::string, std::string>> mExpected;
    };
    // In the row with the tabs, only the space characters after the colon go: the tab before
    // "spaced" and the white space after it stay. In the last row the line ": 3" has an empty
    // name, so it is not stored, and the folded line after it is not added to "Bad Name" either.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nA: 1\rSet-Cookie: x\r\n\r\n"s, {{"A", "1 Set-Cookie: x"}}},
        {"HTTP/1.1 200 OK\r\nA: o\0k\177\r\n"s, {{"A", "o\0k\177"s}}},
        {"HTTP/1.1 200 OK\r\nA:  \tspaced\t \r\n"s, {{"A", "\tspaced\t "}}},
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\rB: 2\r\n more\r\n"s, {{"A", "1 B: 2 more"}}},
        // A folded line, then a last line that starts with a bare CR and has no line end.
        {"H 302 Found\r\nA: 1\r\n more\r\n\r\316\316\001{\"K\316"s, {{"A", "1 more \316\316\001{\"K\316"}}},
        {"HTTP/1.1 200 OK\r\nA\rB: 1\r\n"s, {{"A B", "1"}}},
        {"HTTP/1.1 200 OK\r\nA: 1\r\n\tmore\r\n"s, {{"A", "1\tmore"}}},
        {"HTTP/1.1 200 OK\r\nBad Name: 1\r\n: 3\r\n folded\r\n"s, {{"Bad Name", "1"}}},
    };
    for (const Case& c : cases)
    {
        HttpHeaderMap headers;
        HttpCollectHeaderBytes(headers, c.mLines.data(), c.mLines.size());
        for (const auto& e : c.mExpected)
        {
            const String* value = headers.Find(String(e.first.c_str()));
            ASSERT_NE(value, nullptr) << c.mLines;
            // Built with its size, as c_str alone would cut the value "o\0k\177" after the "o".
            EXPECT_EQ(std::string(value->c_str(), value->size()), e.second) << c.mLines;
        }
        EXPECT_EQ(headers.size(), c.mExpected.size()) << c.mLines;
    }
}

// A header value with a line end in it (one a response gave, say) is not sent: it would start a
// header of its own.
TEST_F(HttpClientTest, AHeaderValueWithALineEndIsNotSent)
{
    StartServer(kHttpClientContent);
    HttpHeaderMap headers;
    // This value has a bare CR and the next a bare LF, so each of the two characters is shown to
    // be enough by itself.
    headers[String("If-None-Match")] = String("\"a\"\rX-Injected: 1");
    headers[String("X-Other")] = String("b\nX-Injected: 2");
    headers[String("X-Plain")] = String("ok");
    HttpResponse response;
    // The request itself still succeeds: only the two headers are left out, and X-Plain arrives.
    ASSERT_TRUE(Client().HttpFetchString(String(mServer->Url("/range")), 1, String(), 5, headers, response));
    const std::vector<TestHttpRequest> requests = mServer->GetRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().Header("x-plain"), "ok");
    EXPECT_EQ(requests.back().Header("if-none-match"), "");
    EXPECT_EQ(requests.back().Header("x-other"), "");
    // Neither value's second part may turn up at the server as a header of its own.
    EXPECT_EQ(requests.back().Header("x-injected"), "");
}

} // namespace
