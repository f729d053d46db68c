#pragma once
// Scenes are owned by the object cache and agents by their scenes: counted pointers to them
// keep no count.
class Agent;
class Scene;
inline void PtrAdjustRefCount(Agent*, int) {}
inline void PtrAdjustRefCount(Scene*, int) {}
