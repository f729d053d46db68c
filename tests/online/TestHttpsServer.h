#pragma once
// A small HTTPS server for the online tests: 127.0.0.1 on a port the system picks, HTTP/1.1, one
// request per connection, a certificate made at start (SAN IP:127.0.0.1) and written where the
// client's CA-file setting can trust it. It answers a bounded number of requests and stops with
// its test.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TestHttpRequest
{
    std::string mMethod;
    std::string mPath;
    std::map<std::string, std::string> mHeaders; // names lower-cased
    std::string mBody;

    std::string Header(const std::string& lowerName) const
    {
        auto it = mHeaders.find(lowerName);
        return it == mHeaders.end() ? std::string() : it->second;
    }
};

struct TestHttpResponse
{
    int mStatus = 200;
    std::vector<std::pair<std::string, std::string>> mHeaders;
    std::string mBody;
    // Sends the body one byte a second (until the client gives up or the server stops).
    bool mbTrickle = false;
};

class TestHttpsServer
{
public:
    using Route = std::function<TestHttpResponse(const TestHttpRequest&)>;

    // certFolder receives "server.pem" (the certificate) for the CA-file setting.
    explicit TestHttpsServer(const std::string& certFolder, int maxRequests = 64);
    ~TestHttpsServer();
    TestHttpsServer(const TestHttpsServer&) = delete;
    TestHttpsServer& operator=(const TestHttpsServer&) = delete;

    bool IsRunning() const { return mListenFd >= 0; }
    int GetPort() const { return mPort; }
    std::string Url(const std::string& path) const;
    const std::string& GetCertificatePath() const { return mCertPath; }

    // Routes by exact path (the query removed); an unknown path answers 404 "no route".
    void SetRoute(const std::string& path, Route route);
    // The standard routes (see the .cpp) serving the given content.
    void AddStandardRoutes(const std::string& content);

    std::vector<TestHttpRequest> GetRequests();
    int GetRequestCount();

private:
    void AcceptLoop();
    void Serve(int fd);

    std::string mCertPath;
    void* mpContext = nullptr;
    int mListenFd = -1;
    int mPort = 0;
    int mMaxRequests;
    std::atomic<bool> mbStop{false};
    std::atomic<int> mAccepted{0};
    std::thread mAcceptThread;
    std::mutex mMutex;
    std::vector<std::thread> mWorkers;
    std::map<std::string, Route> mRoutes;
    std::vector<TestHttpRequest> mRequests;
};
