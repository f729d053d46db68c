/*
 * Keeps a location's files in a map, so a test can fill it with Put and let resource code look up,
 * read and delete names with no disk behind them. Lookups go by Symbol, and each entry also keeps
 * the spelled name so that GetResourceName can give text back. Reading serves a copy of an entry's
 * bytes, while a newly created stream is remembered for the test to inspect. The fixture clears
 * patch sets, logical locations and the root before and after a test, because all three are
 * reached through global calls and would otherwise carry over.
 */
#pragma once
// A concrete location held in memory, and a fixture that starts every test with an empty
// location tree.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "resources/ResourcePatchSet.h"
#include "resources/ResourceRoots.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceConcreteLocation.h"

class MemoryLocation : public ResourceConcreteLocation
{
public:
    MemoryLocation(const char* name, const char* folder, int32_t registryIndex = 1)
        : ResourceConcreteLocation(ResourceAddressRegistry::NameSymbol(name), registryIndex)
    {
        // The folder shapes only the address: "patchsrc" gives "/memory/patchsrc/". Mappings refer
        // to the location by its name instead.
        std::string path = std::string("/memory/") + folder + "/";
        mAddress = ResourceAddress(ResourceAddressRegistry::NameSymbol(path), eResourceScheme_File);
    }

    // A second Put under the same name replaces the earlier data.
    void Put(const std::string& name, const std::string& data) { mFiles[Symbol(name.c_str())] = {name, data}; }

    bool GetResourceSymbols(ResourceSymbolSet& out, const String*) override
    {
        // The simulated failure returns before out is touched. In the normal case symbols are
        // added to whatever out already holds, and the string argument is ignored.
        if (mbFailSymbols)
            return false;
        for (auto& [symbol, file] : mFiles)
            out.insert(symbol);
        return true;
    }
    const ResourceAddress& GetAddress() override { return mAddress; }
    bool HasResource(const Symbol& name) override { return mFiles.count(name) != 0; }
    int32_t GetResourceAccess(const Symbol& name) override { return HasResource(name) ? 3 : 0; }
    bool SetResourceAccess(const Symbol&, int32_t) override { return false; }
    bool MakeResourceWritable(const Symbol&) override { return false; }
    bool GetResourceInfo(const Symbol& name, ResourceLocationInfo& info) override
    {
        auto it = mFiles.find(name);
        if (it == mFiles.end())
            return false;
        // Only the size is filled in; other fields keep what the caller put there.
        info.mSize = it->second.second.size();
        return true;
    }
    String GetResourceName(const Symbol& name) override
    {
        auto it = mFiles.find(name);
        return it == mFiles.end() ? String() : String(it->second.first);
    }
    Ptr<DataStream> OpenStream(const Symbol& name, int32_t, int32_t) override
    {
        auto it = mFiles.find(name);
        if (it == mFiles.end())
            return nullptr;
        // The stream gets its own copy of the bytes. The shared pointer passed below points at the
        // data but owns the whole string, so the bytes outlive a later Put or DeleteResource on
        // this name.
        auto bytes = std::make_shared<std::string>(it->second.second);
        // An entry that exists but is empty gives a null stream object, which a caller can tell
        // from the nullptr returned for an unknown name.
        if (bytes->empty())
            return CreateNullStream(name);
        void* data = bytes->data();
        return CreateBufferStream(ResourceAddressMakeChild(mAddress, name), data, bytes->size(),
                                  std::shared_ptr<void>(bytes, data));
    }
    bool DeleteResource(const Symbol& name) override { return mFiles.erase(name) != 0; }
    // Creating a name that exists empties its entry. Only the latest stream and name are
    // remembered, so a second creation replaces the first.
    Ptr<DataStream> DoCreateStream(const String& name, int32_t) override
    {
        // Written bytes land in a memory stream that Put-like reads can see through Flush.
        mFiles[Symbol(name)] = {name.ToStd(), std::string()};
        mLastCreated = CreateMemoryStream(Symbol(name), 0x1000, 1);
        mLastCreatedName = name.ToStd();
        return mLastCreated;
    }

    ResourceAddress mAddress;
    std::map<Symbol, std::pair<std::string, std::string>> mFiles;
    bool mbFailSymbols = false;
    Ptr<DataStream> mLastCreated;
    std::string mLastCreatedName;
};

class LocationTreeTest : public ::testing::Test
{
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset()
    {
        ResourcePatchSet::DestroyAll();
        DestroyAllLogicalLocations();
        ForgetRootLocation();
    }
};
