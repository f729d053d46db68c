# Engine files compiled on their own in a unity build (files that include X11 are found by the
# build). The rest of an area's files compile together whatever the batch size, so their
# file-local names are distinct across the area. ScenePasses.cpp numbers the render targets in an
# enumeration of its own whose names DeferredLights.cpp also uses.
set(ENGINE_UNITY_OWN_FILES
  GameEngine/render/frame/ScenePasses.cpp
)
