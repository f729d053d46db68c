/*
 * Carries out web requests on pool 0, or on the calling thread when the pool is absent or refuses
 * the work. A job owns itself once queued: it performs the request, calls the completion, posts
 * the script call and deletes itself. A sleep handler is polled instead: its work signals an
 * event, Update turns that into mbDone, and PushResults hands the answer to Lua. Both count a
 * request in flight before queuing, so shutdown also waits for work that has not started yet.
 */
#include "online/HttpRequest.h"

#include "core/ThreadPool.h"
#include "lua.hpp"
#include "meta/Meta.h"
#include "online/HttpClientService.h"
#include "online/NetworkDocumentList.h"
#include "online/ServiceHeaders.h"
#include "script/ScriptReferences.h"

HttpRequest::HttpRequest(const String& url, int32_t method, const String& body, int32_t timeoutSeconds,
                         const HttpHeaderMap* headers)
    : mUrl(url), mMethod(method), mBody(body), mTimeout(timeoutSeconds)
{
    if (!url.empty() && headers)
        for (const auto& entry : *headers)
            mHeaders[entry.first] = entry.second;
}

bool HttpRequest::Perform()
{
    return HttpRequestString(mUrl, mMethod, mBody, mTimeout, mHeaders, mResponse);
}

void HttpRequest::ResolveDocument()
{
    // Each early return leaves the body as it arrived, so an answer without an item key or with a
    // malformed manifest reaches the script unchanged.
    const String key = GetItemKey(mResponse.mHeaders);
    if (key.empty())
        return;
    NetworkDocumentList list;
    String error;
    ParseDocumentManifest(list, error, mResponse.mBody, key);
    if (!error.empty() || list.GetDocuments().empty())
        return;
    String content;
    // GetDocumentContent returns an empty string on success, so the body is replaced only when the
    // stored document could be read back.
    if (list.GetDocumentContent(list.GetDocuments().begin()->first, content).empty())
        mResponse.mBody = content;
}

HttpRequestJob::HttpRequestJob(const String& url, const String& scriptFunction, Completion completion, void* userData,
                               int32_t method, const String& body, int32_t timeoutSeconds, const HttpHeaderMap* headers)
    : mRequest(url, method, body, timeoutSeconds, headers), mpCompletion(completion), mpUserData(userData),
      mScriptFunction(scriptFunction)
{
    HttpClientService::BeginRequest();
}

HttpRequestJob::~HttpRequestJob()
{
    HttpClientService::EndRequest();
}

void HttpRequestJob::Run(void* argument)
{
    HttpRequestJob* job = static_cast<HttpRequestJob*>(argument);
    job->mRequest.Perform();
    // The completion sees the raw body, before any document is resolved. It must not delete the
    // job, which is used below and deleted at the end.
    if (job->mpCompletion)
        job->mpCompletion(job, job->mpUserData);
    if (!job->mScriptFunction.empty())
    {
        // Reached whether or not the request succeeded; after a refused request the function is
        // called with an empty body.
        job->mRequest.ResolveDocument();
        QueuedScriptCall* call = new QueuedScriptCall(job->mScriptFunction);
        // A plain call on the main state, not a script thread: the answer's function cannot wait.
        call->mbOnMainState = true;
        call->AddArgument(&job->mRequest.mResponse.mBody, GetMetaClassDescription<String>());
        PostScriptCall(call);
    }
    delete job;
}

void HttpRequestJob::Queue(HttpRequestJob* job)
{
    ThreadPool* pool = ThreadPool::Get(0);
    // The job may already be deleted when this returns, so the caller must not touch the pointer
    // afterwards.
    if (!pool || !pool->QueueWorkItem(&HttpRequestJob::Run, job))
        Run(job);
}

ScriptSleepHandlerThreaded::ScriptSleepHandlerThreaded(int32_t poolIndex) : mPoolIndex(poolIndex)
{
    mCompletion.Create(false);
}

ScriptSleepHandlerThreaded::~ScriptSleepHandlerThreaded()
{
    // Does not wait for the work. RunWork holds a plain pointer to the handler, so a started
    // handler must outlive its work.
    mCompletion.Close();
}

void ScriptSleepHandlerThreaded::Update()
{
    if (mCompletion.TryWait())
        mbDone = true;
}

void ScriptSleepHandlerThreaded::Start()
{
    ThreadPool* pool = ThreadPool::Get(mPoolIndex);
    if (!pool || !pool->QueueWorkItem(&ScriptSleepHandlerThreaded::RunWork, this))
        RunWork(this);
}

void ScriptSleepHandlerThreaded::WaitForWork()
{
    mCompletion.Wait();
}

void ScriptSleepHandlerThreaded::RunWork(void* handler)
{
    ScriptSleepHandlerThreaded* self = static_cast<ScriptSleepHandlerThreaded*>(handler);
    self->Work();
    // Signalled last, so whoever sees the event also finds the results Work stored.
    self->mCompletion.Set();
}

HttpGetSleepHandler::HttpGetSleepHandler(const String& url, int32_t method, const String& body, int32_t timeoutSeconds,
                                         const HttpHeaderMap* headers)
    : ScriptSleepHandlerThreaded(0), mRequest(url, method, body, timeoutSeconds, headers)
{
}

void HttpGetSleepHandler::Start()
{
    // Counted before the base call, because Work may run inside it and takes the count back with
    // EndRequest.
    HttpClientService::BeginRequest();
    ScriptSleepHandlerThreaded::Start();
}

void HttpGetSleepHandler::Work()
{
    mRequest.Perform();
    HttpClientService::EndRequest();
}

void HttpGetSleepHandler::PushResults(lua_State* L)
{
    HttpResponse& response = mRequest.mResponse;
    // Failure pushes three values, success one. A 204 answer without a body gives nil, 204 and an
    // empty error text.
    if (!response.mError.empty() || response.mBody.empty())
    {
        lua_pushnil(L);
        lua_pushinteger(L, response.mStatus);
        lua_pushlstring(L, response.mError.data(), response.mError.size());
        return;
    }
    mRequest.ResolveDocument();
    lua_pushlstring(L, response.mBody.data(), response.mBody.size());
}
