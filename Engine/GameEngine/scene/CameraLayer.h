#pragma once
// A named stack of weakly held cameras. A scene keeps a stack of layers (newest first): its own
// layer, pushed when it opens, and the layers chores push. The active camera is the top camera
// of the newest layer that has one. A deleted camera drops out of its layers the next time the
// top is asked for.
#include <cstdint>
#include <list>

#include "core/MemoryPool.h"
#include "core/Ptr.h"
#include "core/String.h"
#include "core/WeakPtr.h"
#include "scene/Camera.h"

class Scene;

class CameraLayer
{
public:
    ENGINE_POOLED_CLASS(CameraLayer)

    CameraLayer() = default;
    CameraLayer(const CameraLayer&) = delete;
    CameraLayer& operator=(const CameraLayer&) = delete;

    Camera* GetTopCamera();
    void PushCamera(Camera* pCamera);
    void RemoveCamera(Camera* pCamera);
    void RemoveAllEntriesOf(Camera* pCamera);
    void SetCamera(Camera* pCamera);
    void SetCameraByAgentName(const String& name);
    int32_t GetCameraEntryCount() const { return int32_t(mCameras.size()); }

    CameraLayer* mpPrev = nullptr;
    CameraLayer* mpNext = nullptr;
    Ptr<Scene> mpScene;
    String mName;
    int32_t mCount = 0; // pushes sharing the layer, or the legacy identifier
    std::list<WeakPtr<Camera>> mCameras; // top at the front
};

// The name of the layer chores use when layers are not legacy.
const String& GetChoreCameraLayerName();
