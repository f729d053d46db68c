/*
 * Runs HTTP requests through libcurl: downloads into a resource location that can resume, uploads
 * read from one, and short requests answered as a string. Each request takes a handle from the
 * locked pool, sets its callbacks and options, goes through PerformAndRecord and fills the
 * response before the handle is released. The writer and reader stream blocks between curl and the
 * resource while building an MD5, which becomes the body of a successful file transfer. File
 * transfers use a new handle and destroy it; string fetches reuse pooled ones. The recorder, the
 * low-speed time and the abort flag are atomics shared by all clients.
 */
#include "online/HttpClient.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "core/Seams.h"
#include "core/Md5.h"
#include "core/SystemTimer.h"
#include "meta/Symbol.h"
#include "streams/DataStream.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
// Null turns recording off. It is atomic because it can be replaced while transfers on other
// threads read it.
std::atomic<HttpEventRecorder> sRecorder{nullptr};
// The slots of this file, for the list of seams start-up fills.
const Seams::Table sHttpClientSeams("HttpClient", {
    SEAM_VARIABLE("SetHttpEventRecorder", sRecorder.load()),
});
// How long a file transfer may stay below 5 bytes per second before curl gives it up. String
// fetches do not use it.
std::atomic<int32_t> sLowSpeedSeconds{10};
// Stays set until cleared, so it ends running file transfers and also those started later, at
// their next progress call. String fetches run without progress calls and are not affected.
std::atomic<bool> sAbortFileTransfers{false};

constexpr uint32_t kReplayBlock = 0x8000;

// Md5Final ends the context, so Md5Init has to run before the context takes more data. The high
// half of each byte comes first: 0x3f is written as "3f".
String DigestText(Md5Context& context)
{
    uint8_t digest[kMd5DigestSize];
    Md5Final(digest, &context);
    static const char kHex[] = "0123456789abcdef";
    String text;
    for (uint8_t byte : digest)
    {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 15]);
    }
    return text;
}

// Appends as much as the copy's capacity at the start allows: it never grows.
void AppendBounded(String* copy, size_t capacity, const char* data, size_t n)
{
    if (!copy || copy->size() >= capacity)
        return;
    // With a capacity of 16 and 10 characters held, a block of 20 adds only its first 6.
    copy->append(data, std::min(n, capacity - copy->size()));
}

// The receiving side of a download.
class HttpFileWriter
{
public:
    // The capacity is read once, before the string is cleared, and limits the copy for the whole
    // download. A caller that wants to see an error page therefore reserves room in the string
    // beforehand.
    HttpFileWriter(const Ptr<ResourceConcreteLocation>& location, const String& name, String* bodyCopy)
        : mLocation(location), mName(name), mpBodyCopy(bodyCopy), mCopyCapacity(bodyCopy ? bodyCopy->capacity() : 0)
    {
        if (mpBodyCopy)
            mpBodyCopy->clear();
        Md5Init(&mDigestState);
    }
    ~HttpFileWriter() { Finish(); }

    // Goes back to an empty file: without a stream the next Write creates the resource anew, and
    // the digest and count start again with it.
    void Reset()
    {
        mStream = nullptr;
        if (mpBodyCopy)
            mpBodyCopy->clear();
        Md5Init(&mDigestState);
        mWritten = 0;
    }

    // Opens the stored part and runs it through the digest and the body copy, so that the final
    // MD5 covers old and new bytes together. The stream stays open for Write to continue in. A
    // return of 0 means there is nothing usable, because the copy is missing, empty, too large or
    // unreadable, and the download starts at the first byte.
    int64_t OpenForResume()
    {
        mStream = mLocation->OpenStream(Symbol(mName), eResourceStream_Read | eResourceStream_Write, 0);
        if (!mStream)
            return 0;
        DataStreamInfo info;
        mStream->GetInfo(info, kDataStreamInfo_Size);
        // Counts and offsets in this class are int32_t, so a copy above 2147483647 bytes cannot be
        // resumed.
        if (info.mSize == 0 || info.mSize > uint64_t(INT32_MAX))
        {
            Reset();
            return 0;
        }
        std::unique_ptr<char[]> block(new char[kReplayBlock]);
        uint64_t offset = 0;
        // A stored part of 70000 bytes is read as 32768, 32768 and 4464.
        while (offset < info.mSize)
        {
            DataStreamOp op;
            op.mpBuffer = block.get();
            op.mSize = uint32_t(std::min<uint64_t>(kReplayBlock, info.mSize - offset));
            op.mOffset = offset;
            // A read that succeeds with no bytes must count as a failure, as the offset would
            // never move and the loop would not end.
            if (!mStream->Read(op) || op.mCompleted == 0)
            {
                Reset();
                return 0;
            }
            AppendBounded(mpBodyCopy, mCopyCapacity, block.get(), op.mCompleted);
            Md5Update(&mDigestState, block.get(), op.mCompleted);
            offset += op.mCompleted;
        }
        // mWritten is also the offset of the next write: after 1000 stored bytes, new data lands
        // at 1000.
        mWritten = int32_t(info.mSize);
        mResumeOffset = mWritten;
        return mWritten;
    }

    // Called by curl for each block of the body. Any return other than n makes curl end the
    // transfer with a write error, which is how a failed stream stops a download.
    size_t Write(const char* data, size_t n, CURL* handle)
    {
        // The headers have arrived by the first body block, so the status is known here and needs
        // looking at only once.
        if (!mbCheckedStatus)
        {
            mbCheckedStatus = true;
            long code = 0;
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
            if (code / 100 != 2)
            {
                // An error page never replaces what is stored; only the body copy sees it.
                mbErrorBody = true;
                if (mpBodyCopy)
                    mpBodyCopy->clear();
            }
            else if (mResumeOffset > 0 && code != 206)
            {
                // A server that ignores the range sends the whole content again from its first byte.
                Reset();
                mResumeOffset = 0;
            }
        }
        if (mbErrorBody)
        {
            AppendBounded(mpBodyCopy, mCopyCapacity, data, n);
            // Reporting the block as taken lets the transfer end normally, so the caller gets the
            // HTTP status and not a curl write error.
            return n;
        }
        // The resource is created only with the first accepted block, so a failed connection or an
        // error status leaves the stored file untouched. After a resume the stream is already open
        // and the data goes on in it. mbFailed keeps a failed create from being tried again.
        if (!mStream && !mbFailed)
        {
            mStream = mLocation->CreateStream(mName, eResourceStream_Write);
            if (!mStream)
                mbFailed = true;
        }
        if (!mStream)
            return 0;
        AppendBounded(mpBodyCopy, mCopyCapacity, data, n);
        DataStreamOp op;
        op.mpBuffer = const_cast<char*>(data);
        op.mSize = uint32_t(n);
        op.mOffset = uint64_t(uint32_t(mWritten));
        if (!mStream->Write(op))
            return 0;
        mWritten += int32_t(op.mCompleted);
        // Only the bytes really stored are digested. A short write returns less than n and so also
        // stops the transfer.
        Md5Update(&mDigestState, data, op.mCompleted);
        return op.mCompleted;
    }

    // Does nothing without a stream, so the destructor can call it again after an explicit call.
    // mDigest stays empty until a stream has been open, and it must not be read before this has
    // run.
    void Finish()
    {
        if (!mStream)
            return;
        mStream = nullptr;
        mDigest = DigestText(mDigestState);
    }

    static size_t WriteCallback(char* data, size_t size, size_t count, void* user)
    {
        // The user pointer is a pair because the writer needs the handle to ask curl for the
        // status.
        auto* pair = static_cast<std::pair<HttpFileWriter*, CURL*>*>(user);
        return pair && pair->first ? pair->first->Write(data, size * count, pair->second) : 0;
    }

    // Includes the bytes of a resumed copy, not just those received by this request.
    int32_t mWritten = 0;
    String mDigest;

private:
    Ptr<ResourceConcreteLocation> mLocation;
    String mName;
    String* mpBodyCopy;
    size_t mCopyCapacity;
    Md5Context mDigestState;
    Ptr<DataStream> mStream;
    bool mbFailed = false;
    // Above 0 when a stored part was reopened; a 2xx answer other than 206 then makes Write start
    // the file over.
    int32_t mResumeOffset = 0;
    bool mbCheckedStatus = false;
    bool mbErrorBody = false;
};

// The sending side of an upload.
class HttpFileReader
{
public:
    HttpFileReader(const Ptr<ResourceConcreteLocation>& location, const String& name) : mLocation(location), mName(name)
    {
        Md5Init(&mDigestState);
    }

    // Opens the resource on curl's first request for data. A return of 0 means end of data to
    // curl, so after a failed open mRead stays 0 and HttpFilePush does not report success.
    size_t Read(char* buffer, size_t n)
    {
        if (!mStream && !mbFailed)
        {
            mStream = mLocation->OpenStream(Symbol(mName), eResourceStream_Read, 0);
            if (!mStream)
                mbFailed = true;
        }
        if (!mStream)
            return 0;
        DataStreamOp op;
        op.mpBuffer = buffer;
        op.mSize = uint32_t(std::min<size_t>(n, UINT32_MAX));
        op.mOffset = uint64_t(uint32_t(mRead));
        if (!mStream->Read(op))
            return 0;
        mRead += int32_t(op.mCompleted);
        // Digests exactly what was handed to curl, which may be less than it asked for.
        Md5Update(&mDigestState, buffer, op.mCompleted);
        return op.mCompleted;
    }

    void Finish()
    {
        if (!mStream)
            return;
        mStream = nullptr;
        mDigest = DigestText(mDigestState);
    }

    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* user)
    {
        return user ? static_cast<HttpFileReader*>(user)->Read(buffer, size * count) : 0;
    }

    int32_t mRead = 0;
    String mDigest;

private:
    Ptr<ResourceConcreteLocation> mLocation;
    String mName;
    Md5Context mDigestState;
    Ptr<DataStream> mStream;
    bool mbFailed = false;
};

// Gathers an answer in memory, for string fetches and for the server's reply to an upload. It has
// no size limit of its own. mReceived lets HttpFetchString tell an empty answer from one with
// text.
struct HttpBodyBuffer
{
    int32_t mReceived = 0;
    String mText;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* user)
    {
        if (!user)
            return 0;
        HttpBodyBuffer* buffer = static_cast<HttpBodyBuffer*>(user);
        buffer->mText.append(data, size * count);
        buffer->mReceived += int32_t(size * count);
        return size * count;
    }
};

// The characters isspace accepts in the C locale, tested without depending on the locale or on the
// sign of char.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Drops the line's end and reads a bare CR left inside it as a space, as HTTP/1.1 bids a
// recipient do: no header name or value keeps a line end.
void TrimLineEnds(String& value)
{
    // "a\rb\r\n" first loses its end and then becomes "a b".
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
        value.pop_back();
    for (char& c : value)
        if (c == '\r' || c == '\n')
            c = ' ';
}

} // namespace

// Collects the response headers. Each response (a redirect's next one too) starts with its
// status line and replaces what came before; values carry no line end.
class HttpHeaderCollector
{
public:
    explicit HttpHeaderCollector(HttpHeaderMap& target) : mTarget(target) {}

    void OnHeaderLine(const char* line, size_t n)
    {
        String text(line, line + n);
        TrimLineEnds(text);
        // Before the first response, and after the blank line that ends one, the next line with
        // text is a status line. Further blank lines in between are skipped.
        if (mbBlockEnded || mStatusLine.empty())
        {
            if (text.empty())
                return;
            mStatusLine = text;
            // With no current name, a folded line straight after the status line has no header to
            // join and is dropped.
            mCurrentName.clear();
            mTarget.clear();
            mbBlockEnded = false;
            return;
        }
        if (text.empty())
        {
            mbBlockEnded = true;
            return;
        }
        // A line that starts with white space goes on the header before it, as it comes.
        if (IsBlank(text[0]))
        {
            // The leading blank is kept as the separator: "X: a" followed by " b" gives "a b".
            if (!mCurrentName.empty())
                mTarget[mCurrentName] += text;
            return;
        }
        const size_t colon = text.find(':');
        // A line without a colon becomes a name with an empty value; one that starts with a colon
        // has no name and is dropped.
        mCurrentName = text.Substring(0, colon == String::npos ? text.size() : colon);
        if (mCurrentName.empty())
            return;
        size_t start = colon == String::npos ? text.size() : colon + 1;
        while (start < text.size() && text[start] == ' ')
            ++start;
        const String value = text.Substring(start);
        auto it = mTarget.find(mCurrentName);
        // Two lines "A: 1" and "A: 2" end up as "1, 2", in the order they came.
        if (it == mTarget.end())
            mTarget[mCurrentName] = value;
        else
            it->second += ", " + value; // repeated headers combine as HTTP lists do
    }

    static size_t HeaderCallback(char* line, size_t size, size_t count, void* user)
    {
        if (user)
            static_cast<HttpHeaderCollector*>(user)->OnHeaderLine(line, size * count);
        // Reports the whole line as taken even without a collector, as any other count makes curl
        // fail the transfer.
        return size * count;
    }

private:
    HttpHeaderMap& mTarget;
    String mStatusLine;
    String mCurrentName;
    bool mbBlockEnded = false;
};

// Feeds a raw header block to the collector line by line, just as curl would. The line feed stays
// on each line and OnHeaderLine trims it. "HTTP/1.1 200 OK\r\nA: 1" gives a status line and one
// header, since a last line without a line feed counts too.
void HttpCollectHeaderBytes(HttpHeaderMap& target, const char* data, size_t size)
{
    HttpHeaderCollector collector(target);
    size_t start = 0;
    for (size_t i = 0; i < size; ++i)
        if (data[i] == '\n')
        {
            collector.OnHeaderLine(data + start, i + 1 - start);
            start = i + 1;
        }
    if (start < size)
        collector.OnHeaderLine(data + start, size - start);
}

namespace
{
struct HttpClientProgressContext
{
    HttpProgressCallback mpFunction;
    void* mpUserData;
    bool mbUpload;
};

// Curl calls this repeatedly during a file transfer, and a result other than 0 aborts it. The
// shared flag is tested before the context, so it also stops transfers whose caller gave no
// callback.
int TransferProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
{
    if (sAbortFileTransfers.load())
        return 1;
    const HttpClientProgressContext* context = static_cast<const HttpClientProgressContext*>(user);
    if (!context || !context->mpFunction)
        return 0;
    // Uploads report what was sent; the received pair says nothing about them.
    const bool abort = context->mbUpload ? context->mpFunction(context->mpUserData, int64_t(ulNow), int64_t(ulTotal))
                                         : context->mpFunction(context->mpUserData, int64_t(dlNow), int64_t(dlTotal));
    return abort ? 1 : 0;
}

// The caller owns the list and must keep it until the transfer is over, as curl uses it without
// copying, then free it with curl_slist_free_all. No usable header gives null, which curl accepts
// as an empty list.
curl_slist* BuildHeaderList(const HttpHeaderMap& headers)
{
    curl_slist* list = nullptr;
    for (const auto& entry : headers)
    {
        // A line end inside a header would start a header of the caller's choosing.
        if (entry.first.find_first_of("\r\n:") != String::npos || entry.second.find_first_of("\r\n") != String::npos ||
            entry.first.empty())
            continue;
        String line = entry.first + ": " + entry.second;
        // A failed append returns null and leaves the old list intact, so only this header is lost
        // and the earlier ones can still be freed.
        if (curl_slist* next = curl_slist_append(list, line.c_str()))
            list = next;
    }
    return list;
}

// Needed for every request, because AcquireHandle resets a reused handle to curl's defaults.
void SetSecurityOptions(CURL* handle, bool httpsOnly)
{
    // Keeps curl from using signals for its time-outs, which does not work with requests on
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes curl check that the certificate is made out to the host being called.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    // Names a CA file to use in place of curl's default; unset or empty, the default stays.
    const char* caFile = std::getenv("KESTRUNE_CA_FILE");
    if (caFile && *caFile)
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // Addresses that come from server data (redirects, transfer URLs) must be https.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, httpsOnly ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
}

void Record(HttpEventRecord::Kind kind, const String& url, const String& name, int32_t method, int64_t startTicks,
            CURLcode code, int32_t status)
{
    // Loaded once, so the pointer tested is the one called even if the recorder is replaced in
    // between.
    HttpEventRecorder recorder = sRecorder.load();
    if (!recorder)
        return;
    HttpEventRecord record;
    record.mKind = kind;
    // The record holds CRCs of the address and the name, never their text. An empty name is
    // recorded as 0.
    record.mUrlCrc = Symbol(url).GetCRC();
    record.mNameCrc = name.empty() ? 0 : Symbol(name).GetCRC();
    record.mMethod = method;
    const uint64_t ticks = uint64_t(SystemTimer::GetTicks() - startTicks);
    // Cut to whole seconds: 2.9 seconds are recorded as 2.
    record.mElapsedSeconds = int64_t(double(ticks) * SystemTimer::GetSecondsPerTick());
    record.mbCurlError = code != CURLE_OK;
    // mbCurlError tells how to read mCode: as a curl code when set, as an HTTP status when not.
    record.mCode = code != CURLE_OK ? int64_t(code) : int64_t(status);
    recorder(record);
}

// Runs the transfer, reads its status and records it; status stays -1 when curl failed.
CURLcode PerformAndRecord(CURL* handle, HttpEventRecord::Kind kind, const String& url, const String& name,
                          int32_t method, long& status)
{
    const int64_t start = SystemTimer::GetTicks();
    const CURLcode code = curl_easy_perform(handle);
    status = -1;
    if (code == CURLE_OK)
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    Record(kind, url, name, method, start, code, int32_t(status));
    return code;
}

// Curl's time-out code 28 gives the prefix followed by "28".
String CurlErrorText(const char* prefix, CURLcode code)
{
    return String(prefix) + String(int(code));
}

} // namespace

void SetHttpEventRecorder(HttpEventRecorder recorder)
{
    sRecorder.store(recorder);
}

// A time of 0 would switch curl's low-speed check off, so 0 and below fall back to 10. Transfers
// already running keep the time they started with.
void HttpClient::SetLowSpeedSeconds(int32_t seconds)
{
    sLowSpeedSeconds.store(seconds > 0 ? seconds : 10);
}

void HttpClient::SetAbortFileTransfers(bool abort)
{
    sAbortFileTransfers.store(abort);
}

// Curl counts its global set-ups, so each client's init is matched by the cleanup in its
// destructor.
HttpClient::HttpClient()
{
    // OpenSSL 3 guards its own shared state, so no locking callbacks are installed.
    curl_global_init(CURL_GLOBAL_ALL);
}

// Destroys every handle in the pool, including those marked as in use, so no request may still be
// running on this client. The handles have to go before curl's global cleanup.
HttpClient::~HttpClient()
{
    mLock.Enter();
    for (auto& entry : mHandles)
        curl_easy_cleanup(static_cast<CURL*>(entry.first));
    mHandles.clear();
    mLock.Leave();
    curl_global_cleanup();
}

// The caller holds mLock. The value true marks the handle as in use from the start, and a handle
// curl could not create is not entered.
void* HttpClient::NewPooledHandle()
{
    CURL* handle = curl_easy_init();
    if (handle)
        mHandles[handle] = true;
    return handle;
}

// Finding and marking a free handle happen under one lock, so two threads never get the same one.
// The reset clears the options of the last request but keeps curl's open connections, which makes
// reuse worthwhile. The result is null when curl cannot create a handle.
void* HttpClient::AcquireHandle(bool forceNew)
{
    mLock.Enter();
    void* result = nullptr;
    if (!forceNew)
        for (auto& entry : mHandles)
            if (!entry.second)
            {
                entry.second = true;
                curl_easy_reset(static_cast<CURL*>(entry.first));
                result = entry.first;
                break;
            }
    if (!result)
        result = NewPooledHandle();
    mLock.Leave();
    return result;
}

// Returns a handle to the pool or, with destroy, removes it for good; one the pool does not know
// is ignored. Since successful fetches leave their handles behind, the pool grows to the largest
// number of fetches that ran at once.
void HttpClient::ReleaseHandle(void* handle, bool destroy)
{
    mLock.Enter();
    auto it = mHandles.find(handle);
    if (it != mHandles.end())
    {
        it->second = false;
        if (destroy)
        {
            curl_easy_cleanup(static_cast<CURL*>(handle));
            mHandles.erase(it);
        }
    }
    mLock.Leave();
}

// Counts handles in use as well as free ones.
int32_t HttpClient::GetPooledHandleCount()
{
    mLock.Enter();
    const int32_t count = int32_t(mHandles.size());
    mLock.Leave();
    return count;
}

// Downloads into the named resource and returns its MD5 text in mBody. With an expected size of
// 1000, a stored copy of 400 bytes is resumed from byte 400, one of 1000 is taken as complete, and
// one of 1200 is fetched again from the start. An expected size of 0 skips the look at the stored
// copy.
bool HttpClient::HttpFileRequest(const String& url, const Ptr<ResourceConcreteLocation>& location, const String& name,
                                 int32_t expectedSize, const HttpHeaderMap& headers, HttpResponse& response,
                                 HttpProgressCallback progress, void* userData)
{
    if (!location || name.empty())
    {
        response.mError = "ErrorFile";
        return false;
    }
    CURL* handle = static_cast<CURL*>(AcquireHandle(true));
    if (!handle)
    {
        response.mError = CurlErrorText("Curl Error Code: ", CURLE_OUT_OF_MEMORY);
        return false;
    }
    bool result = false;
    {
        HttpFileWriter writer(location, name, &response.mBody);
        int64_t offset = 0;
        if (expectedSize != 0 && location->HasResource(Symbol(name)))
        {
            offset = writer.OpenForResume();
            // A copy longer than expected cannot be the start of the wanted content, so nothing of
            // it is kept.
            if (offset > expectedSize)
            {
                writer.Reset();
                offset = 0;
            }
            else if (offset == expectedSize)
            {
                // The copy is complete by its length, so no request is made: mStatus is not set
                // and nothing is recorded. Finish has to come before mDigest is read.
                writer.Finish();
                response.mBody = writer.mDigest;
                ReleaseHandle(handle, true);
                return true;
            }
        }
        // Curl keeps bare pointers to this pair, the collector and the progress context, so all of
        // them must stay alive until the transfer returns.
        std::pair<HttpFileWriter*, CURL*> writeTarget(&writer, handle);
        HttpHeaderCollector collector(response.mHeaders);
        HttpClientProgressContext progressContext{progress, userData, false};
        curl_slist* list = BuildHeaderList(headers);
        // A large file may take any time, so there is no limit on the whole transfer. A dead one
        // is caught by the 5 seconds for connecting and by the low-speed limit.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 0L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 5L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(sLowSpeedSeconds.load()));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpFileWriter::WriteCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &writeTarget);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpHeaderCollector::HeaderCallback);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &collector);
        SetSecurityOptions(handle, true);
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        // Curl calls the progress function only with this option at 0, and the abort flag depends
        // on that call.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progressContext);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
        // The range is asked for by hand, so a 200 answer (range ignored) is taken as the whole
        // content instead of failing or being appended.
        String range;
        if (offset > 0)
        {
            // An offset of 400 gives "400-", the bytes from 400 to the end.
            range = String((long long)offset) + "-";
            curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
        }
        long status = -1;
        const CURLcode code = PerformAndRecord(handle, HttpEventRecord::eFileRequest, url, name, 0, status);
        if (code != CURLE_OK)
            response.mError = CurlErrorText("Curl Error Code: ", code);
        else
        {
            response.mStatus = int32_t(status);
            // A 2xx answer that leaves nothing written is a failure too, so an empty 200 ends as
            // "Http Status: 200".
            if (status / 100 == 2 && writer.mWritten > 0)
            {
                writer.Finish();
                response.mBody = writer.mDigest;
                result = true;
            }
            else
                response.mError = "Http Status: " + String(int(status));
        }
        // Freed only here because the handle used the list during the transfer.
        curl_slist_free_all(list);
    }
    ReleaseHandle(handle, true);
    return result;
}

// Sends the named resource and returns the MD5 of the bytes sent in mBody, for the caller to
// compare or store. The server's own reply reaches mBody only when the status is not a success. An
// empty or missing resource is refused before a handle is taken.
bool HttpClient::HttpFilePush(const String& url, const Ptr<ResourceConcreteLocation>& location, const String& name,
                              int32_t size, const HttpHeaderMap& headers, HttpResponse& response,
                              HttpProgressCallback progress, void* userData)
{
    if (!location || name.empty() || size == 0 || !location->HasResource(Symbol(name)))
    {
        response.mError = "ErrorFile";
        return false;
    }
    CURL* handle = static_cast<CURL*>(AcquireHandle(true));
    if (!handle)
    {
        response.mError = CurlErrorText("Curl Error Code: ", CURLE_OUT_OF_MEMORY);
        return false;
    }
    bool result = false;
    {
        HttpFileReader reader(location, name);
        HttpBodyBuffer body;
        HttpHeaderCollector collector(response.mHeaders);
        HttpClientProgressContext progressContext{progress, userData, true};
        curl_slist* list = BuildHeaderList(headers);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 0L);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 5L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 5L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(sLowSpeedSeconds.load()));
        // Makes the request a PUT whose body comes from the read callback.
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        // Sent as the content length, so it has to match what the reader delivers.
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, &HttpFileReader::ReadCallback);
        curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpBodyBuffer::WriteCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpHeaderCollector::HeaderCallback);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &collector);
        SetSecurityOptions(handle, true);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &TransferProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progressContext);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
        long status = -1;
        const CURLcode code = PerformAndRecord(handle, HttpEventRecord::eFilePush, url, name, 0, status);
        if (code != CURLE_OK)
            response.mError = CurlErrorText("Curl Error Code: ", code);
        else
        {
            response.mStatus = int32_t(status);
            // A success status without a single byte read does not count as an upload.
            if (status / 100 == 2 && reader.mRead > 0)
            {
                reader.Finish();
                response.mBody = reader.mDigest;
                result = true;
            }
            else
            {
                response.mError = "Http Status: " + String(int(status));
                response.mBody = body.mText;
            }
        }
        curl_slist_free_all(list);
    }
    ReleaseHandle(handle, true);
    return result;
}

// Sends a short request on a pooled handle and returns the answer in mBody. An empty answer is a
// failure whatever its status, so a 204 ends as "FetchString Empty Result".
bool HttpClient::HttpFetchString(const String& url, int32_t method, const String& body, int32_t timeoutSeconds,
                                 const HttpHeaderMap& headers, HttpResponse& response)
{
    CURL* handle = static_cast<CURL*>(AcquireHandle(false));
    if (!handle)
    {
        response.mError = CurlErrorText("FetchString Curl Error Code: ", CURLE_OUT_OF_MEMORY);
        return false;
    }
    HttpBodyBuffer buffer;
    HttpHeaderCollector collector(response.mHeaders);
    curl_slist* list = BuildHeaderList(headers);
    // A negative time-out limits no whole request (the library refuses one), but any time-out other than 0 gives the
    // connection half of it, at least a second.
    const long timeout = long(timeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, std::max(timeout, 0L));
    // A time-out of 30 gives 15 seconds to connect, and 1 or -5 give 1. For 0 the value stays 0,
    // which means curl's own default for connecting and not an unlimited wait.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, timeout == 0 ? 0L : std::max(timeout / 2, 1L));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpBodyBuffer::WriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &buffer);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HttpHeaderCollector::HeaderCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &collector);
    SetSecurityOptions(handle, false);
    // Curl keeps only the pointer, so body must outlive the transfer. No length is set, so the
    // body ends at its first zero byte.
    if (!body.empty())
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    // The method comes after the body because setting a body turns the request into a POST.
    // HTTPGET then turns it back into a GET that sends no body, while for PUT only the verb is
    // replaced and the body still goes out.
    if (method == eHttpMethod_Post)
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
    else if (method == eHttpMethod_Put)
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
    else
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    long status = -1;
    const CURLcode code = PerformAndRecord(handle, HttpEventRecord::eFetchString, url, String(), method, status);
    bool result = false;
    if (code != CURLE_OK)
        response.mError = CurlErrorText("FetchString Curl Error Code: ", code);
    else
    {
        response.mStatus = int32_t(status);
        // Tested before the status, so a 404 without text reports an empty result; mStatus still
        // holds the 404.
        if (buffer.mReceived == 0)
            response.mError.assign("FetchString Empty Result");
        else if (status != 0 && status / 100 != 2)
            response.mError = "Http Status: " + String(int(status)) + "; " + buffer.mText;
        else
        {
            response.mBody = buffer.mText;
            result = true;
        }
    }
    curl_slist_free_all(list);
    // The handle stays pooled after success; the POST body pointer must not outlive the call.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
    // The list has just been freed, so the pooled handle must not keep its address.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    // A handle is destroyed after an error, so the next fetch does not take over a connection that
    // may be broken.
    ReleaseHandle(handle, !response.mError.empty());
    return result;
}
