#pragma once
// A scene test world: handle table, object cache and a scratch folder mounted under the root,
// holding every module's default file (written by the engine's own module writer) and the
// scenes the tests write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "core/Quaternion.h"
#include "core/String.h"
#include "meta/Meta.h"
#include "platform/FrameClock.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "scene/Agent.h"
#include "scene/AgentModules.h"
#include "scene/Scene.h"
#include "scene/SceneServices.h"
#include "scene/SceneSettings.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "support/ObjectImage.h"

namespace scenetest
{
using testsupport::WriteImage;
inline std::string MakeTempFolder()
{
    return testsupport::MakeTempFolder("scenetest");
}

inline Handle<PropertySet> ModuleHandle(const char* file)
{
    ResourceAddressRegistry::NameSymbol(file);
    return Handle<PropertySet>(Symbol(file));
}

// A turn about the y axis.
inline Quaternion AboutY(float degrees)
{
    const float half = degrees * 3.14159265358979f / 360.0f;
    return Quaternion(0.0f, std::sin(half), 0.0f, std::cos(half));
}

// The member names of a description, in order.
inline std::vector<std::string> MemberNames(MetaClassDescription* pDesc)
{
    std::vector<std::string> names;
    for (MetaMemberDescription* m = pDesc->mpFirstMember; m; m = m->mpNextMember)
        names.push_back(m->mpName);
    return names;
}

// The engine's frame clock read from a fake millisecond timer, from a fresh state; the scene
// code takes its frame step and game time from it.
class TestFrameClock
{
public:
    TestFrameClock()
    {
        FrameClock::ResetState();
        sNow = 0;
        FrameClock::SetTimeSource(&Read);
    }
    ~TestFrameClock()
    {
        FrameClock::SetTimeSource(nullptr);
        FrameClock::ResetState();
    }
    TestFrameClock(const TestFrameClock&) = delete;
    TestFrameClock& operator=(const TestFrameClock&) = delete;

    // One frame that many milliseconds after the last (the clock clamps a step to 100 ms).
    static void Tick(uint32_t milliseconds)
    {
        sNow += milliseconds;
        FrameClock::Tick();
    }
    // Game time moves on by that many seconds, in frames of at most 100 ms.
    static void Advance(float seconds)
    {
        for (uint32_t left = uint32_t(std::lround(seconds * 1000.0f)); left > 0;)
        {
            const uint32_t step = std::min(left, 100u);
            Tick(step);
            left -= step;
        }
    }

private:
    static uint32_t Read() { return sNow; }
    static inline uint32_t sNow = 0;
};

// A property file that stores its one key as a value of the given type: a set written with an
// int32 key, the type its key group names swapped for the given one.
inline std::string SetImageWithKeyOfType(MetaClassDescription* pType)
{
    PropertySet set;
    set.SetKeyValue(Symbol("stored"), int32_t(7));
    std::string image = testsupport::WriteImage(&set, GetMetaClassDescription<PropertySet>());
    const uint64_t from = GetMetaClassDescription<int32_t>()->GetSymbol().GetCRC();
    const uint64_t to = pType->GetSymbol().GetCRC();
    const size_t at = image.rfind(std::string(reinterpret_cast<const char*>(&from), sizeof(from)));
    if (at == std::string::npos)
        return std::string();
    std::memcpy(&image[at], &to, sizeof(to));
    return image;
}

// The type is found by its name, and a set read from a file with a key of it can be copied and
// dropped.
inline void CheckSetWithKeyOfTypeReadsCopiesAndDrops(MetaClassDescription* pType)
{
    ASSERT_EQ(MetaClassDescription::FindBySymbol(pType->GetSymbol()), pType);
    const std::string image = SetImageWithKeyOfType(pType);
    ASSERT_FALSE(image.empty());
    auto* pRead = new PropertySet();
    testsupport::ReadImage(image, pRead, GetMetaClassDescription<PropertySet>());
    auto* pCopy = new PropertySet(*pRead);
    delete pRead;
    delete pCopy;
}
} // namespace scenetest

class SceneFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResourceClock::Reset();
        SetSceneServices(SceneServices());
        SceneAudio::Reset();
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        GetMetaClassDescription<Handle<PropertySet>>();
        GetMetaClassDescription<Scene>();
        mFolder = scenetest::MakeTempFolder();
        ASSERT_FALSE(mFolder.empty());
        CreateRootLocation();
        mLocation = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<SceneTest>/"),
                                                               String(mFolder.c_str()), 0);
        ASSERT_TRUE(mLocation);
        GetRootLocation()->AddChild(Symbol("scene test"), 100, Ptr<ResourceLogicalLocation>(mLocation.Get()));
        ASSERT_GT(RegisterAgentModules(mLocation.Get()), 36);
        PropertySet sceneModule;
        ASSERT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String("module_scene.prop"), sceneModule));
        InitAgentModules();
    }

    void TearDown() override
    {
        Scene::RemoveAllScenes();
        Scene::ClearRequests();
        PropertySet::RunDeferredCallbacks();
        ShutdownAgentModules();
        SetSceneServices(SceneServices());
        delete mpCache;
        mpCache = nullptr;
        HandleObjectInfoTable::Destroy();
        mLocation = nullptr;
        // As the engine's shutdown: a default location a script set lets go before the locations go.
        SetDefaultLocation(Ptr<ResourceConcreteLocation>());
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        std::string command = "rm -rf '" + mFolder + "'";
        (void)std::system(command.c_str());
    }

    void WriteFile(const std::string& name, const std::string& bytes)
    {
        // Through the location, which answers lookups from the names it knows.
        ResourceAddressRegistry::NameSymbol(name.c_str());
        Ptr<DataStream> out = mLocation->CreateStream(String(name.c_str()), eResourceStream_Write);
        ASSERT_TRUE(out);
        if (bytes.empty())
            return;
        DataStreamOp op;
        op.mOffset = 0;
        op.mpBuffer = const_cast<char*>(bytes.data());
        op.mSize = uint32_t(bytes.size());
        ASSERT_TRUE(out->Write(op));
    }

    // Writes a scene through the engine's own writer under "<name>.scene".
    void WriteScene(Scene& scene, const std::string& fileName)
    {
        WriteFile(fileName, scenetest::WriteImage(&scene, GetMetaClassDescription<Scene>()));
    }

    Handle<Scene> LoadScene(const char* fileName)
    {
        ResourceAddressRegistry::NameSymbol(fileName);
        return Handle<Scene>(Symbol(fileName));
    }

    ObjectCache* mpCache = nullptr;
    std::string mFolder;
    Ptr<ResourceConcreteLocation> mLocation;
};
