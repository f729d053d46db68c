#pragma once
// A picking world: scenes with a camera at the origin looking along +Z through a 1600 x 900
// viewport, and agents whose selection boxes are given by property files written for them.
#include <memory>
#include <string>
#include <vector>

#include "navigation/NavigationEngineSteps.h"
#include "navigation/Selectable.h"
#include "platform/FrameClock.h"
#include "scene/Camera.h"
#include "scene/Node.h"
#include "scene/SceneTestUtil.h"

namespace navtest
{
inline CameraViewport& Viewport()
{
    static CameraViewport sViewport;
    return sViewport;
}
inline CameraViewport ReadViewport()
{
    return Viewport();
}
constexpr int32_t kCentreX = 800;
constexpr int32_t kCentreY = 450;
} // namespace navtest

class NavigationFixture : public SceneFixture
{
protected:
    void SetUp() override
    {
        InstallNavigation();
        SceneFixture::SetUp();
        navtest::Viewport() = CameraViewport();
        navtest::Viewport().mbWindowExists = true;
        navtest::Viewport().mWidth = 1600.0f;
        navtest::Viewport().mHeight = 900.0f;
        Camera::SetViewportSource(&navtest::ReadViewport);
        // Outline caches are stamped with the frame number; frame 0 is the constructor's stamp.
        FrameClock::Tick();
    }

    void TearDown() override
    {
        mScenes.clear();
        EXPECT_EQ(Selectable::GetList().GetCount(), 0);
        Camera::SetViewportSource(nullptr);
        SceneFixture::TearDown();
    }

    // An active scene with its camera agent "<name>_cam" pushed as the active camera.
    Scene* NewScene(const char* name, int32_t priority = 0)
    {
        mScenes.push_back(std::make_unique<Scene>());
        Scene* pScene = mScenes.back().get();
        pScene->mName = name;
        pScene->mbActive = true;
        pScene->SetRenderPriority(priority);
        pScene->PushCameraLayer(String("base"), 0);
        Ptr<Agent> cam = pScene->CreateAgent(String((std::string(name) + "_cam").c_str()),
                                             GetAgentModuleHandle(eAgentModule_Camera), Vector3(), Quaternion(), false,
                                             false);
        Camera* pCamera = GetAgentCamera(cam.Get());
        EXPECT_NE(pCamera, nullptr);
        pScene->PushCamera(pCamera);
        PropertySet::RunDeferredCallbacks();
        return pScene;
    }

    // A property file "<name>.prop" under a module set, with the given keys.
    Handle<PropertySet> WriteProps(const std::string& name, const char* parentFile, const BoundingBox* pBox,
                                   int32_t gameSelectable = -1)
    {
        PropertySet set;
        set.mParentList.emplace_back();
        set.mParentList.back().mhParent = scenetest::ModuleHandle(parentFile);
        if (pBox)
        {
            set.SetKeyValue(Symbol("Extents Min"), pBox->mMin);
            set.SetKeyValue(Symbol("Extents Max"), pBox->mMax);
        }
        if (gameSelectable >= 0)
            set.SetKeyValue(Symbol("Game Selectable"), gameSelectable != 0);
        const std::string file = name + ".prop";
        EXPECT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String(file.c_str()), set));
        return scenetest::ModuleHandle(file.c_str());
    }

    // A property file with the given module sets as parents and no keys of its own.
    Handle<PropertySet> WriteChain(const std::string& name, const std::vector<const char*>& parents)
    {
        PropertySet set;
        for (const char* parent : parents)
        {
            set.mParentList.emplace_back();
            set.mParentList.back().mhParent = scenetest::ModuleHandle(parent);
        }
        const std::string file = name + ".prop";
        EXPECT_TRUE(PropertySet::WriteToLocation(mLocation.Get(), String(file.c_str()), set));
        return scenetest::ModuleHandle(file.c_str());
    }

    // A selectable agent at pos with the box (local frame) given.
    Ptr<Agent> AddBox(Scene* pScene, const char* name, const Vector3& pos, const BoundingBox& box,
                      const char* moduleFile = "module_selectable.prop", int32_t gameSelectable = -1)
    {
        Handle<PropertySet> props = WriteProps(name, moduleFile, &box, gameSelectable);
        Ptr<Agent> agent = pScene->CreateAgent(String(name), props, pos, Quaternion(), false, false);
        PropertySet::RunDeferredCallbacks();
        return agent;
    }

    static BoundingBox Cube(float half)
    {
        return BoundingBox(Vector3(-half, -half, -half), Vector3(half, half, half));
    }

    static std::vector<std::string> ListNames()
    {
        std::vector<std::string> names;
        for (Selectable* p = Selectable::GetList().GetHead(); p; p = p->mpNext)
            names.push_back(p->mpAgent ? p->mpAgent->GetName().c_str() : "?");
        return names;
    }

    static const char* NameOf(Selectable* pSelectable)
    {
        return pSelectable && pSelectable->mpAgent ? pSelectable->mpAgent->GetName().c_str() : "none";
    }

    std::vector<std::unique_ptr<Scene>> mScenes;
};
