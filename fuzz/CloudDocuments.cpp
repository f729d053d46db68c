// Cloud sync's documents, arbitrary: the first byte picks the reader of the rest.
//   0-2: a location document from the service, in a Sync, Resync or Commit;
//   3:   the same bytes as a ".mft" manifest in "<CloudUser>/", read and taken in at start-up;
//   4:   a document the service refused with, read for its code.
// Whatever is taken in must write a document that is taken in again with the same files.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "online/CloudSync.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "streams/DataStream.h"
#include "streams/ResourceAddressRegistry.h"

namespace {

Ptr<ResourceConcreteLocation>* sUser = nullptr;
std::string* sFolder = nullptr;

void Start()
{
    HandleObjectInfoTable::Create();
    new ObjectCache();
    char folder[] = "/tmp/kestrune-fuzz-cloud-XXXXXX";
    if (mkdtemp(folder))
    {
        sFolder = new std::string(folder);
        sUser = new Ptr<ResourceConcreteLocation>(ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol("<CloudUser>/"), String(folder), 0));
    }
    std::atexit([] {
        delete sUser;
        sUser = nullptr;
        if (sFolder)
        {
            std::error_code error;
            std::filesystem::remove_all(*sFolder, error);
            delete sFolder;
            sFolder = nullptr;
        }
    });
}

void CheckRoundTrip(const CloudLocation& location)
{
    String written;
    location.WriteDocument(written);
    CloudLocation again;
    again.mName = location.mName;
    again.mRequestMode = eCloudSyncRequest_Commit;
    if (!NetworkCloudSyncFileManager::ParseLocationDocument(again, written, true))
        std::abort();
    for (const auto& entry : again.mFiles)
        if (location.mFiles.find(entry.first) == location.mFiles.end())
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static bool sStarted = (Start(), true);
    (void)sStarted;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 5 == 4)
    {
        // A code comes only from a "code" member.
        if (NetworkCloudSyncFileManager::ServiceCodeOf(String(text)) != 0 && text.find("code") == std::string::npos)
            std::abort();
        return 0;
    }
    CloudLocation location;
    location.mName = "saves";
    if (data[0] % 5 < 3)
    {
        location.mRequestMode = 1 + data[0] % 4;
        if (NetworkCloudSyncFileManager::ParseLocationDocument(location, String(text), false))
            CheckRoundTrip(location);
        return 0;
    }
    if (!sUser || !*sUser)
        return 0;
    {
        Ptr<DataStream> stream = (*sUser)->CreateStream(String("saves.mft"), eResourceStream_Write);
        if (!stream)
            return 0;
        DataStreamOp op;
        op.mpBuffer = const_cast<char*>(text.data());
        op.mSize = uint32_t(text.size());
        if (!text.empty() && !stream->Write(op))
            return 0;
    }
    String manifest;
    location.mRequestMode = eCloudSyncRequest_Commit;
    if (NetworkCloudSyncFileManager::ReadManifest("saves", manifest) &&
        NetworkCloudSyncFileManager::ParseLocationDocument(location, manifest, true))
    {
        location.PrepareManifest();
        CheckRoundTrip(location);
    }
    (*sUser)->DeleteResource(Symbol("saves.mft"));
    return 0;
}
