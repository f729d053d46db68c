/*
 * Connects the cloud transfer queue to the HTTP client by installing a table of plain functions
 * that the queue calls back through. Upload and Download copy a transfer's headers into the
 * client's map, run one request and leave its text in mResponse, while the returned bool tells
 * success from failure. No state is kept here between calls, so Create only has to run before the
 * queue needs the table.
 */
#include "online/CloudTransferServices.h"

#include <climits>

#include "online/HttpClientService.h"
#include "online/ServiceHeaders.h"
#include "resources/CloudFileTransferQueue.h"
#include "streams/ResourceConcreteLocation.h"

namespace
{
// Carries the queue's callback and its context through the client's single user pointer. It lives
// on the stack of Upload or Download, so the pointer is good only until they return.
struct ProgressContext
{
    CloudHttpProgress mProgress;
    void* mpContext;
};

// The client reports one count pair per transfer; the queue's callback wants four, the last two
// being the moving ones.
bool ForwardProgress(void* userData, int64_t now, int64_t total)
{
    const auto* pContext = static_cast<const ProgressContext*>(userData);
    // A count below 0 becomes 0 first, as a cast of -1 would report 18446744073709551615 bytes.
    return pContext->mProgress(pContext->mpContext, 0, 0, uint64_t(total < 0 ? 0 : total), uint64_t(now < 0 ? 0 : now)) != 0;
}

void BuildHeaders(CloudFileTransfer&, Map<String, String>& headers)
{
    HttpHeaderMap service;
    AddServiceRequestHeaders(service);
    for (const auto& [name, value] : service)
        headers[name] = value;
}

HttpHeaderMap HeadersOf(const CloudFileTransfer& transfer)
{
    HttpHeaderMap headers;
    for (const auto& [name, value] : transfer.mHeaders)
        headers[name] = value;
    return headers;
}

// The client takes sizes as int32_t, so a resource above INT_MAX gives -1 just like a missing one,
// and Upload refuses both.
int32_t SizeOf(ResourceConcreteLocation* pLocation, const String& name)
{
    ResourceLocationInfo info;
    if (!pLocation->GetResourceInfo(Symbol(name), info) || info.mSize > uint64_t(INT_MAX))
        return -1;
    return int32_t(info.mSize);
}

bool Upload(CloudFileTransfer& transfer, ResourceConcreteLocation* pLocation, const String& name, const String& url,
            CloudHttpProgress progress, void* pContext)
{
    const int32_t size = pLocation ? SizeOf(pLocation, name) : -1;
    if (size < 0)
        return false;
    HttpHeaderMap headers = HeadersOf(transfer);
    HttpResponse response;
    ProgressContext forward{progress, pContext};
    // ForwardProgress calls mProgress unchecked, so it is passed on only when there is a callback.
    const bool ok = HttpUploadResource(url, Ptr<ResourceConcreteLocation>(pLocation), name, size, headers, response,
                                       progress ? &ForwardProgress : nullptr, &forward);
    transfer.mResponse = ok ? response.mBody : response.mError;
    return ok;
}

bool Download(CloudFileTransfer& transfer, ResourceConcreteLocation* pLocation, const String& name, const String& url,
              CloudHttpProgress progress, void* pContext)
{
    if (!pLocation)
        return false;
    // A size of 0 stands for unknown. A size over INT_MAX, such as 3000000000, is passed as 0 too,
    // and HttpClient then fetches the whole file without trying to resume.
    const int64_t expected = transfer.mpInfo ? transfer.mpInfo->mServerSize : 0;
    HttpHeaderMap headers = HeadersOf(transfer);
    HttpResponse response;
    ProgressContext forward{progress, pContext};
    // A shorter stored copy is resumed from where it ends.
    const bool ok = HttpDownloadToResource(url, Ptr<ResourceConcreteLocation>(pLocation), name,
                                           expected > 0 && expected <= INT_MAX ? int32_t(expected) : 0, headers,
                                           response, progress ? &ForwardProgress : nullptr, &forward);
    // Unlike Upload, a failed download leaves the response empty and drops the error text.
    transfer.mResponse = ok ? response.mBody : String();
    return ok;
}

// With the hash in front, two server contents under one file name get separate local files: "ab12"
// and "save.dat" give "ab12_save.dat".
String DerivedLocalName(const CloudFileInfo& info) { return info.mServerHash + "_" + info.mFileName; }

bool IsHttpShuttingDown() { return HttpClientService::IsShuttingDown(); }
} // namespace

void CloudSyncFileMaps::Create()
{
    CloudTransferServices services;
    services.BuildHeaders = &BuildHeaders;
    services.Upload = &Upload;
    services.Download = &Download;
    services.DerivedLocalName = &DerivedLocalName;
    services.IsHttpShuttingDown = &IsHttpShuttingDown;
    CloudFileTransferQueue::SetTransferServices(services);
}

// The functions stay installed: a transfer still on the pool may be calling them, and they
// refuse work once the HTTP client has shut down.
void CloudSyncFileMaps::Destroy() {}
