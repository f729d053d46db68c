/*
 * Runs a small HTTPS server on a loopback port inside the test process and answers from a table of
 * routes that tests fill. The constructor makes a certificate, writes it out for clients to trust,
 * binds a port and starts an accept thread, which hands each connection to a worker of its own. A
 * worker reads one request, logs it, calls the matching route, writes the answer and closes. One
 * mutex guards the routes, the log and the worker list, and a stop flag ends the accept loop and
 * slow bodies. If the set-up fails, no thread is started.
 */
#include "online/TestHttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace
{
bool AddExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate here, as it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores a copy, so the extension is freed whether or not it was added.
    X509_EXTENSION_free(ext);
    return ok;
}

// A self-signed certificate for 127.0.0.1 that can also serve as its own trust anchor.
bool MakeCertificate(EVP_PKEY*& key, X509*& cert)
{
    // On failure either output may be set or null; the caller frees both, which OpenSSL allows for
    // null.
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert)
        return false;
    // The field counts from zero: 2 means version 3, the version that has extensions.
    X509_set_version(cert, 2);
    // The mask keeps the clock value within 31 bits, so the serial number is not negative.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), long(std::chrono::steady_clock::now().time_since_epoch().count() & 0x7fffffff));
    // Valid from an hour ago, which tolerates small clock differences, until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    // Clients connect by address, so the name check needs an IP entry. The CA flag and the
    // certificate-signing usage let the same certificate act as trust anchor.
    if (!AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(cert, NID_subject_alt_name, "IP:127.0.0.1") ||
        !AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign"))
        return false;
    // Signing comes last because the signature covers all fields set above. The result is the
    // signature's length, hence the comparison with zero.
    return X509_sign(cert, key, EVP_sha256()) > 0;
}

// Loops until all bytes are out. Empty data succeeds without a call, which matters because
// SSL_write has no defined behaviour for a length of zero.
bool WriteAll(SSL* ssl, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size())
    {
        const int n = SSL_write(ssl, data.data() + sent, int(data.size() - sent));
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

const char* Reason(int status)
{
    switch (status)
    {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}
} // namespace

TestHttpsServer::TestHttpsServer(const std::string& certFolder, int maxRequests) : mMaxRequests(maxRequests)
{
    // A client that aborts a download closes the socket under a write; the write must fail, not
    // end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SSL_CTX* context = nullptr;
    if (MakeCertificate(key, cert))
    {
        mCertPath = certFolder + "/server.pem";
        if (FILE* file = std::fopen(mCertPath.c_str(), "w"))
        {
            PEM_write_X509(file, cert);
            std::fclose(file);
        }
        context = SSL_CTX_new(TLS_server_method());
        if (context)
        {
            SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
            if (SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1)
            {
                SSL_CTX_free(context);
                context = nullptr;
            }
        }
    }
    // The context holds its own references to both, so the local ones are released on success and
    // failure alike.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!context)
        return;
    mpContext = context;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, so parallel test runs do not collide; getsockname
    // below reads back which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        if (fd >= 0)
            close(fd);
        return;
    }
    // Socket and port are set before the thread starts, since the accept loop uses the socket at
    // once.
    mListenFd = fd;
    mPort = ntohs(address.sin_port);
    mAcceptThread = std::thread([this] { AcceptLoop(); });
}

TestHttpsServer::~TestHttpsServer()
{
    // The order matters: once the accept thread has ended no worker can be added, and only when
    // the workers are done may the socket and the TLS context they use go away.
    mbStop.store(true);
    if (mAcceptThread.joinable())
        mAcceptThread.join();
    std::vector<std::thread> workers;
    {
        // The list is moved out under the lock but joined without it: a worker takes the same
        // mutex in Serve, and joining it while holding that would deadlock.
        std::lock_guard<std::mutex> lock(mMutex);
        workers.swap(mWorkers);
    }
    for (std::thread& worker : workers)
        worker.join();
    if (mListenFd >= 0)
        close(mListenFd);
    SSL_CTX_free(static_cast<SSL_CTX*>(mpContext));
}

std::string TestHttpsServer::Url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(mPort) + path;
}

// Replaces an earlier route for the path. Paths are given without a query, because Serve cuts it
// off before the lookup.
void TestHttpsServer::SetRoute(const std::string& path, Route route)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mRoutes[path] = std::move(route);
}

std::vector<TestHttpRequest> TestHttpsServer::GetRequests()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

int TestHttpsServer::GetRequestCount()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return int(mRequests.size());
}

void TestHttpsServer::AcceptLoop()
{
    // The limit counts accepted connections, including those whose handshake fails later. Once it
    // is reached, further clients can connect to the backlog but get no answer.
    while (!mbStop.load() && mAccepted.load() < mMaxRequests)
    {
        pollfd entry{mListenFd, POLLIN, 0};
        // The short timeout makes the loop look at the stop flag about every 50 ms even when no
        // client comes.
        if (poll(&entry, 1, 50) <= 0)
            continue;
        const int fd = accept(mListenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        ++mAccepted;
        // Ten seconds for a blocked read or write, so that a silent client cannot hold up its
        // worker, and with it the destructor, for good.
        timeval timeout{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        std::lock_guard<std::mutex> lock(mMutex);
        mWorkers.emplace_back([this, fd] { Serve(fd); });
    }
}

void TestHttpsServer::Serve(int fd)
{
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(mpContext));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1)
    {
        SSL_free(ssl);
        close(fd);
        return;
    }
    std::string data;
    char buffer[4096];
    size_t headEnd = std::string::npos;
    // Stops at the blank line that ends the head, or gives up once about 1 MiB has come without
    // one.
    while (headEnd == std::string::npos && data.size() < (1u << 20))
    {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0)
            break;
        data.append(buffer, size_t(n));
        // Searches all data so far, as the four bytes may be split between two reads.
        headEnd = data.find("\r\n\r\n");
    }
    TestHttpRequest request;
    bool ok = headEnd != std::string::npos;
    if (ok)
    {
        const std::string head = data.substr(0, headEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const size_t space1 = first.find(' ');
        const size_t space2 = first.find(' ', space1 + 1);
        // For "GET /range?x=1 HTTP/1.1" the spaces are at 3 and 14, giving "GET" and "/range?x=1";
        // the query is then cut, leaving "/range".
        request.mMethod = first.substr(0, space1);
        request.mPath = first.substr(space1 + 1, space2 - space1 - 1);
        request.mPath = request.mPath.substr(0, request.mPath.find('?'));
        // lineEnd stands on the line break before the next header, so each line starts two
        // characters later. After the last header next is npos, which ends the loop.
        while (lineEnd != std::string::npos && lineEnd < head.size())
        {
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
            {
                std::string name = line.substr(0, colon);
                // Header names are case-insensitive in HTTP; storing them in lower case lets
                // routes look them up in one spelling. A repeated header overwrites the earlier
                // one.
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
                size_t start = colon + 1;
                while (start < line.size() && line[start] == ' ')
                    ++start;
                request.mHeaders[name] = line.substr(start);
            }
            lineEnd = next;
        }
        // Such a client holds its body back until it sees this interim answer, so it must go out
        // before the body is read.
        if (request.Header("expect") == "100-continue")
            WriteAll(ssl, "HTTP/1.1 100 Continue\r\n\r\n");
        const size_t length = size_t(std::strtoul(request.Header("content-length").c_str(), nullptr, 10));
        // The read that completed the head may already have brought the start of the body.
        request.mBody = data.substr(headEnd + 4);
        while (request.mBody.size() < length)
        {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.mBody.append(buffer, size_t(n));
        }
    }
    TestHttpResponse response;
    if (ok)
    {
        Route route;
        {
            // The request is logged before it is answered, so a client that has its response finds
            // it in the log. The route is copied and called outside the lock, so a slow one does
            // not block other workers or SetRoute.
            std::lock_guard<std::mutex> lock(mMutex);
            mRequests.push_back(request);
            auto it = mRoutes.find(request.mPath);
            if (it != mRoutes.end())
                route = it->second;
        }
        if (route)
            response = route(request);
        else
        {
            response.mStatus = 404;
            response.mBody = "no route";
        }
        std::string head = "HTTP/1.1 " + std::to_string(response.mStatus) + " " + Reason(response.mStatus) + "\r\n";
        for (const auto& header : response.mHeaders)
            head += header.first + ": " + header.second + "\r\n";
        // HTTP forbids a Content-Length on a 204 answer.
        if (response.mStatus != 204)
            head += "Content-Length: " + std::to_string(response.mBody.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (WriteAll(ssl, head))
        {
            if (!response.mbTrickle)
                WriteAll(ssl, response.mBody);
            else
                for (char c : response.mBody)
                {
                    if (mbStop.load() || !WriteAll(ssl, std::string(1, c)))
                        break;
                    // One second between bytes, slept in 50 ms slices so that a stopping server
                    // does not wait it out.
                    for (int i = 0; i < 20 && !mbStop.load(); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
        }
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    // SSL_set_fd leaves the socket with the caller, so SSL_free does not close it.
    close(fd);
}

// Must run on a server that has its port, because the redirect targets are built here and stored
// as finished strings.
void TestHttpsServer::AddStandardRoutes(const std::string& content)
{
    // Honours "Range: bytes=N-" with 206.
    SetRoute("/range", [content](const TestHttpRequest& r) {
        TestHttpResponse response;
        const std::string range = r.Header("range");
        if (range.rfind("bytes=", 0) == 0)
        {
            const size_t from = size_t(std::strtoul(range.c_str() + 6, nullptr, 10));
            response.mStatus = 206;
            response.mHeaders.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                              std::to_string(content.size() - 1) + "/" +
                                                              std::to_string(content.size())});
            // A start at or past the end gives an empty body, where substr could throw.
            response.mBody = from < content.size() ? content.substr(from) : std::string();
            return response;
        }
        response.mBody = content;
        return response;
    });
    // Ignores a range and sends everything, so a client that asked to resume has to notice the
    // missing 206.
    SetRoute("/norange", [content](const TestHttpRequest&) {
        TestHttpResponse response;
        response.mBody = content;
        return response;
    });
    SetRoute("/missing", [](const TestHttpRequest&) {
        TestHttpResponse response;
        response.mStatus = 404;
        response.mBody = "not here";
        return response;
    });
    SetRoute("/nocontent", [](const TestHttpRequest&) {
        TestHttpResponse response;
        response.mStatus = 204;
        return response;
    });
    // An empty body with a Content-Length of 0, unlike "/nocontent", which sends no length.
    SetRoute("/empty", [](const TestHttpRequest&) { return TestHttpResponse(); });
    const std::string self = Url("/range");
    SetRoute("/redirect-https", [self](const TestHttpRequest&) {
        TestHttpResponse response;
        response.mStatus = 302;
        response.mHeaders.push_back({"Location", self});
        // Only the redirect carries this header, so a test can tell whose headers a client
        // reports.
        response.mHeaders.push_back({"X-First", "1"});
        return response;
    });
    // The same port, which speaks only TLS, so a client that followed this plain address would get
    // no usable answer.
    const std::string plain = "http://127.0.0.1:" + std::to_string(mPort) + "/range";
    SetRoute("/redirect-http", [plain](const TestHttpRequest&) {
        TestHttpResponse response;
        response.mStatus = 302;
        response.mHeaders.push_back({"Location", plain});
        return response;
    });
    SetRoute("/trickle", [](const TestHttpRequest&) {
        TestHttpResponse response;
        response.mBody = std::string(64, 't');
        response.mbTrickle = true;
        return response;
    });
    // Answers with the number of body bytes received, so a test can check that an upload arrived
    // whole.
    SetRoute("/upload", [](const TestHttpRequest& r) {
        TestHttpResponse response;
        response.mBody = "got " + std::to_string(r.mBody.size());
        return response;
    });
}
