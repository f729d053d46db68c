// Loads arbitrary bytes as a saved game: the bytes are a bundle file in a save folder, the
// save/load manager is asked to load it and its frame step applies the "default.save" record
// (runtime property sets restored, the saved script requested, agent placements kept).
#include <cstdint>
#include <memory>
#include <vector>

#include "core/String.h"
#include "meta/Meta.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceBundle.h"
#include "save/SaveLoadManager.h"
#include "script/ScriptManager.h"
#include "streams/DataStreamMemory.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

namespace {

// A save folder in memory holding the one file under test.
class FuzzSaveFolder : public ResourceConcreteLocation
{
public:
    FuzzSaveFolder() : ResourceConcreteLocation(ResourceAddressRegistry::NameSymbol("<FuzzSaves>/"), 1)
    {
        mAddress = ResourceAddress(ResourceAddressRegistry::NameSymbol("/memory/fuzzsaves/"), eResourceScheme_File);
        mFile = ResourceAddressRegistry::NameSymbol("fuzz.bundle");
    }
    bool GetResourceSymbols(ResourceSymbolSet& out, const String*) override
    {
        out.insert(mFile);
        return true;
    }
    const ResourceAddress& GetAddress() override { return mAddress; }
    bool HasResource(const Symbol& name) override { return name == mFile; }
    int32_t GetResourceAccess(const Symbol& name) override { return HasResource(name) ? 1 : 0; }
    bool SetResourceAccess(const Symbol&, int32_t) override { return false; }
    bool MakeResourceWritable(const Symbol&) override { return false; }
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) override
    {
        if (!HasResource(name))
            return false;
        info.mSize = mBytes ? mBytes->size() - 1 : 0;
        return true;
    }
    String GetResourceName(const Symbol& name) override { return HasResource(name) ? String("fuzz.bundle") : String(); }
    Ptr<DataStream> OpenStream(const Symbol& name, int32_t, int32_t) override
    {
        if (!HasResource(name) || !mBytes)
            return Ptr<DataStream>();
        return CreateBufferStream(ResourceAddressMakeChild(mAddress, name), mBytes->data(), mBytes->size() - 1,
                                  std::shared_ptr<void>(mBytes, mBytes->data()));
    }
    bool DeleteResource(const Symbol&) override { return false; }
    bool RenameResource(const Symbol&, const String&) override { return false; }
    Ptr<DataStream> DoCreateStream(const String&, int32_t) override { return Ptr<DataStream>(); }

    ResourceAddress mAddress;
    Symbol mFile;
    std::shared_ptr<std::vector<uint8_t>> mBytes;
};

FuzzSaveFolder* Folder()
{
    static FuzzSaveFolder* sFolder = [] {
        HandleObjectInfoTable::Create();
        new ObjectCache();
        GetMetaClassDescription<PropertySet>();
        GetMetaClassDescription<ResourceBundle>();
        SaveLoadManager::Initialize();
        FuzzSaveFolder* pFolder = new FuzzSaveFolder();
        static Ptr<ResourceConcreteLocation> sKeep(pFolder); // kept for the process
        return pFolder;
    }();
    return sFolder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    FuzzSaveFolder* pFolder = Folder();
    pFolder->mBytes = std::make_shared<std::vector<uint8_t>>(data, data + size);
    pFolder->mBytes->push_back(0); // never an empty buffer
    const ResourceAddress address = ResourceAddressMakeChild(pFolder->GetAddress(), pFolder->mFile);
    ObjectCache* pCache = ObjectCache::Get();
    HandleBase bundle = pCache->FindOrCreateHandle(address, GetMetaClassDescription<ResourceBundle>());
    SaveLoadManager::LoadGame(bundle);
    SaveLoadManager::Update();
    SaveLoadManager::ApplyPendingAgentInfos();
    // Back to an empty world for the next input.
    ScriptManager::SetPendingScript(String(), false);
    SaveLoadManager::NewGame(String(), List<Symbol>());
    SaveLoadManager::Update();
    SaveLoadManager::ClearRuntimeProperties(true);
    pCache->UnloadUnusedInLocation(ResourceAddressMakeLocationAddress(address, eResourceScheme_Bundle));
    if (HandleObjectInfo* pEntry = bundle.GetHandleObjectInfo())
    {
        if (ResourceBundle* pLoaded = pEntry->IsLoaded() ? static_cast<ResourceBundle*>(pEntry->GetObjectPointer()) : nullptr)
        {
            for (ResourceBundle::ResourceInfo& info : pLoaded->mResourceInfo)
                if (HandleObjectInfo* pEmbedded = info.mHandle.GetHandleObjectInfo())
                    pEmbedded->Unload();
        }
        pEntry->Unload();
        // The next input is another file under the same name: a failed load is not final.
        pEntry->SetFlag(HandleObjectInfo::eFlag_LoadFailed, false);
        pEntry->SetLoadPending();
    }
    return 0;
}
