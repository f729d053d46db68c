/*
 * Builds a small compressed archive on disk and checks the location that serves its entries as
 * read-only resources. The fixture writes the archive and a plain text file into a fresh temporary
 * folder and opens both through a directory location, whose streams feed creation and reload
 * alike. Tests then go through the location tree, the lookups by file name, the cache modes and
 * the replacement of the archive inside a living location. Disk caching is replaced by counting
 * hooks with static state, which must be installed by the test and removed before the locations
 * are destroyed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceLocationTestUtil.h"
#include "streams/ArchiveTestWriter.h"
#include "streams/DataStreamContainer.h"
#include "streams/KRArchive2.h"
#include "streams/ResourceLocation_KRArchive.h"

using namespace ArchiveTestWriter;

namespace
{
// The state is static because the hooks are lambdas without captures, which have no instance to
// reach.
struct FakeDiskCache
{
    static inline int sRegistered = 0;
    static inline int sUnregistered = 0;
    static inline int sMadeSynchronous = 0;
    static inline bool sPending = false;

    static void Install()
    {
        // Static values survive from one test to the next, so the counts start over here.
        sRegistered = sUnregistered = sMadeSynchronous = 0;
        sPending = false;
        ContainerDiskCacheHooks hooks;
        // Answering true reports the registration as accepted.
        hooks.mpRegister = [](DataStreamContainerImpl*, const Ptr<DataStream>&, const Symbol&, int32_t) {
            ++sRegistered;
            return true;
        };
        hooks.mpUnregister = [](DataStreamContainerImpl*) { ++sUnregistered; };
        hooks.mpIsPending = [](DataStreamContainerImpl*) { return sPending; };
        hooks.mpMakeSynchronous = [](DataStreamContainerImpl*) { ++sMadeSynchronous; };
        SetContainerDiskCacheHooks(hooks);
    }
    static void Remove() { SetContainerDiskCacheHooks(ContainerDiskCacheHooks()); }
};

class ArchiveLocationTest : public LocationTreeTest
{
protected:
    void SetUp() override
    {
        LocationTreeTest::SetUp();
        // mkdtemp() replaces the X characters in place, so this must be a writable array;
        // afterwards it holds the real folder name.
        char pattern[] = "/tmp/resarchXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mFolder = std::string(pattern) + "/";
        // The text "alpha" is 5 bytes long, which is the resource size a later test expects.
        std::vector<uint8_t> bytes =
            BuildArchive({{"a.prop", "alpha"}, {"ui_main.lua", "print(1)"}}, Options(), Container::Compressed);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anything opens it. The name has a capital P while the tests ask for
        // "pack.krar", so they also depend on the directory location ignoring case.
        std::ofstream(mFolder + "Pack.krar", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::ofstream(mFolder + "notes.txt") << "not an archive";
        mData = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<Data>/"), String(mFolder), 0);
        ASSERT_TRUE(mData);
    }
    void TearDown() override
    {
        // Default hooks go back first, so destroying the locations cannot reach the counters. This
        // also runs for tests that did not install the fake.
        FakeDiskCache::Remove();
        mData = nullptr; // before the locations go
        LocationTreeTest::TearDown();
        EXPECT_EQ(std::system(("rm -rf '" + mFolder + "'").c_str()), 0);
    }
    Ptr<DataStream> File(const char* name) { return mData->OpenStream(Symbol(name), eResourceStream_Read, 0); }
    // Returns a raw pointer although the local Ptr ends here, so callers rely on the location
    // staying registered until TearDown(). The cast gives null when creation failed or gave
    // another kind of location, which is why callers assert the result first.
    ResourceLocation_KRArchive* Create(int32_t cacheMode = eArchiveCache_None)
    {
        Ptr<ResourceConcreteLocation> location =
            CreateArchiveLocation(ResourceAddressRegistry::NameSymbol("<Pack>/"), File("pack.krar"), cacheMode);
        return dynamic_cast<ResourceLocation_KRArchive*>(location.Get());
    }

    std::string mFolder;
    Ptr<ResourceConcreteLocation> mData;
};
} // namespace

TEST_F(ArchiveLocationTest, ArchivedResourcesAreFoundThroughTheTree)
{
    ResourceLocation_KRArchive* pack = Create();
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->GetFileName(), "Pack.krar");
    // The root has to exist before the pack can be added as its child.
    CreateRootLocation();
    GetRootLocation()->AddChild(Symbol("Pack"), 5, Ptr<ResourceLogicalLocation>(pack));
    // The entry is stored as "a.prop"; finding it in capitals shows that symbols compare without
    // case.
    EXPECT_EQ(LocateResource(Symbol("A.PROP")).Get(), pack);
    ResourceAddress address = LocateResourceAddress(ResourceAddressRegistry::NameSymbol("a.prop"));
    // The address joins the scheme, the path of the archive file, an exclamation mark and the
    // entry name.
    EXPECT_TRUE(StringsEqualNoCase(ResourceAddressAsString(address), "krarch:file://" + mFolder + "Pack.krar!a.prop"));
    EXPECT_EQ(pack->GetResourceAccess(Symbol("a.prop")), eResourceAccess_Read);
    EXPECT_EQ(pack->GetResourceAccess(Symbol("b.prop")), 0);
    // Asking for read and write together is refused as a whole, not reduced to reading.
    EXPECT_FALSE(pack->OpenStream(Symbol("a.prop"), eResourceStream_Read | eResourceStream_Write, 0));
    EXPECT_TRUE(pack->OpenStream(Symbol("a.prop"), eResourceStream_Read, 0));
    // Every operation that would change the archive answers false and leaves it to the caller to
    // notice.
    EXPECT_FALSE(pack->CreateStream(String("new.prop"), eResourceStream_Write));
    EXPECT_FALSE(pack->DeleteResource(Symbol("a.prop")));
    EXPECT_FALSE(pack->RenameResource(Symbol("a.prop"), String("b.prop")));
    EXPECT_FALSE(pack->SetResourceAccess(Symbol("a.prop"), 3));
    EXPECT_EQ(pack->GetResourceName(Symbol("ui_main.lua")), "ui_main.lua");

    ResourceNameSet names;
    String mask("*.lua");
    EXPECT_TRUE(GetResourceNames(names, &mask));
    EXPECT_EQ(names, ResourceNameSet{String("ui_main.lua")});
}

TEST_F(ArchiveLocationTest, FindingArchivesByFileName)
{
    ASSERT_NE(Create(), nullptr);
    // This lookup compares case exactly, whereas FindArchiveFileNames() ignores it and returns the
    // real spelling. A caller with "pack.krar" can therefore get "Pack.krar" from the second and
    // pass it to the first.
    EXPECT_TRUE(FindArchiveLocation(String("Pack.krar")));
    EXPECT_FALSE(FindArchiveLocation(String("pack.krar")));
    ResourceNameSet found;
    FindArchiveFileNames(found, String("pack.krar"));
    EXPECT_EQ(found, ResourceNameSet{String("Pack.krar")});
}

TEST_F(ArchiveLocationTest, ANameInUseOrAFileThatIsNoArchiveMakesNothing)
{
    // A taken name returns the location that holds it, even though that one is a directory and not
    // an archive.
    Ptr<ResourceConcreteLocation> existing = CreateArchiveLocation(Symbol("<Data>/"), File("pack.krar"), -1);
    EXPECT_EQ(existing, mData);
    // Comparing the count before and after shows that a failed creation leaves no half-made
    // location registered.
    int32_t before = GetLogicalLocationCount();
    EXPECT_FALSE(CreateArchiveLocation(ResourceAddressRegistry::NameSymbol("<Notes>/"), File("notes.txt"), -1));
    EXPECT_EQ(GetLogicalLocationCount(), before);
    EXPECT_FALSE(ResourceConcreteLocation::Find(Symbol("<Notes>/")));
}

TEST_F(ArchiveLocationTest, MemoryCachingFollowsActivation)
{
    ResourceLocation_KRArchive* pack = Create(eArchiveCache_Memory);
    ASSERT_NE(pack, nullptr);
    DataStreamContainerImpl* impl = nullptr;
    {
        // The stream is opened to reach the container behind it. The raw pointer is used after the
        // stream is released, so the pack must keep the container alive.
        Ptr<DataStream> stream = pack->OpenStream(Symbol("a.prop"), eResourceStream_Read, 0);
        impl = DataStream_Container::GetImpl(stream);
        ASSERT_NE(impl, nullptr);
    }
    EXPECT_FALSE(pack->IsCachingStarted());
    // Equal pointers mean reads still go to the file; they differ once the contents are held in
    // memory.
    EXPECT_EQ(impl->mpCurrentSource, impl->mpSource);
    pack->Activate();
    EXPECT_TRUE(pack->IsActive());
    EXPECT_TRUE(pack->IsCachingStarted());
    EXPECT_NE(impl->mpCurrentSource, impl->mpSource);
    pack->Deactivate();
    EXPECT_FALSE(pack->IsCachingStarted());
    EXPECT_EQ(impl->mpCurrentSource, impl->mpSource);
    // A second activation must fill the memory copy again after Deactivate() dropped it.
    pack->Activate();
    EXPECT_TRUE(pack->IsCachingStarted());
    EXPECT_NE(impl->mpCurrentSource, impl->mpSource);
}

TEST_F(ArchiveLocationTest, DiskCacheModes)
{
    FakeDiskCache::Install();
    ResourceLocation_KRArchive* pack = Create();
    ASSERT_NE(pack, nullptr);
    FakeDiskCache::sPending = true;
    EXPECT_FALSE(pack->IsCaching()); // never started, whatever the disk cache holds
    // Setting the mode starts caching at once; Activate() is not called in this test.
    pack->SetCacheMode(eArchiveCache_DiskAsync);
    EXPECT_TRUE(pack->IsCachingStarted());
    EXPECT_EQ(FakeDiskCache::sRegistered, 1);
    EXPECT_TRUE(pack->IsCaching());
    pack->SetCacheMode(eArchiveCache_DiskSync);
    EXPECT_EQ(pack->GetCacheMode(), eArchiveCache_DiskSync);
    EXPECT_EQ(FakeDiskCache::sMadeSynchronous, 1);
    // A request to go from synchronous back to asynchronous is ignored, so the mode stays as it
    // was.
    pack->SetCacheMode(eArchiveCache_DiskAsync);
    EXPECT_EQ(pack->GetCacheMode(), eArchiveCache_DiskSync);
    pack->SetCacheMode(eArchiveCache_None);
    EXPECT_FALSE(pack->IsCachingStarted());
    EXPECT_EQ(FakeDiskCache::sUnregistered, 1);
    FakeDiskCache::sPending = false;
    EXPECT_FALSE(pack->IsCaching());
}

TEST_F(ArchiveLocationTest, ReloadKeepsTheOldArchiveWhenTheNewFileIsNone)
{
    ResourceLocation_KRArchive* pack = Create();
    ASSERT_NE(pack, nullptr);
    KRArchive2* before = pack->GetArchive();
    // The text file does not parse as an archive, so the result is null and the pack keeps the
    // very same archive object.
    EXPECT_EQ(ReloadArchive(Ptr<ResourceConcreteLocation>(pack), File("notes.txt")), nullptr);
    EXPECT_EQ(pack->GetArchive(), before);
    // The stream is a valid archive here, but the target is a directory location, so the reload is
    // refused.
    EXPECT_EQ(ReloadArchive(mData, File("pack.krar")), nullptr);
    // From here on the old archive may be gone, so the earlier pointer is not used again.
    KRArchive2* after = ReloadArchive(Ptr<ResourceConcreteLocation>(pack), File("pack.krar"));
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(pack->GetArchive(), after);
    EXPECT_TRUE(pack->HasResource(Symbol("a.prop")));
}

TEST_F(ArchiveLocationTest, SymbolsInfoAndAReloadWhileCaching)
{
    ResourceLocation_KRArchive* pack = Create(eArchiveCache_Memory);
    ASSERT_NE(pack, nullptr);
    ResourceSymbolSet symbols;
    EXPECT_TRUE(pack->GetResourceSymbols(symbols, nullptr));
    EXPECT_EQ(symbols, (ResourceSymbolSet{Symbol("a.prop"), Symbol("ui_main.lua")}));
    ResourceLocationInfo info;
    EXPECT_TRUE(pack->GetResourceInfo(Symbol("a.prop"), info));
    // The size is that of the unpacked text, 5 bytes, although the container is compressed.
    EXPECT_EQ(info.mSize, 5u);
    EXPECT_FALSE(pack->GetResourceInfo(Symbol("b.prop"), info));

    // A reload keeps the location's flags and mode; the new archive is read into memory as the old one was.
    pack->Activate();
    ASSERT_TRUE(pack->IsCachingStarted());
    KRArchive2* after = ReloadArchive(Ptr<ResourceConcreteLocation>(pack), File("pack.krar"));
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(pack->IsActive());
    EXPECT_TRUE(pack->IsCachingStarted());
    EXPECT_EQ(pack->GetCacheMode(), eArchiveCache_Memory);
    // A new stream is needed, because one opened before the reload would lead to the old
    // container.
    Ptr<DataStream> stream = pack->OpenStream(Symbol("a.prop"), eResourceStream_Read, 0);
    DataStreamContainerImpl* impl = DataStream_Container::GetImpl(stream);
    ASSERT_NE(impl, nullptr);
    EXPECT_NE(impl->mpCurrentSource, impl->mpSource);
    EXPECT_EQ(pack->GetFileName(), "Pack.krar");
}
