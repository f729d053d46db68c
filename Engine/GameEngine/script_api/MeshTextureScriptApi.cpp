// Script functions that read and change mesh and texture resources directly (not through an
// agent), and the photo functions, which have no camera to work with on this platform.
#include "core/Color.h"
#include "lua.hpp"
#include "render/objects/D3DMesh.h"
#include "render/objects/RenderObject_Mesh.h"
#include "render/device/R3Texture.h"
#include "render/device/RenderResourceTypes.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"

namespace
{
// The mesh or texture named by the argument, loaded now when it can be; null otherwise.
template <class T>
T* LoadedResource(lua_State* L, int index)
{
    const Handle<T> handle = ScriptManager::ToHandle<T>(L, index);
    return handle.GetObject();
}

// MeshGetVertCount(mesh): the arguments stay on the stack, followed by the vertex count.
int MeshGetVertCount(lua_State* L)
{
    const D3DMesh* mesh = LoadedResource<D3DMesh>(L, 1);
    lua_pushinteger(L, mesh ? mesh->GetVertexCount() : 0);
    return lua_gettop(L);
}

// MeshGetAlphaMode(mesh, index): the alpha mode of one triangle set; nil when the mesh does not
// load or has no such set.
int MeshGetAlphaMode(lua_State* L)
{
    const D3DMesh* mesh = LoadedResource<D3DMesh>(L, 1);
    const int32_t index = ScriptArgs::Int(L, 2);
    lua_settop(L, 0);
    if (mesh && index >= 0 && index < mesh->mTriangleSets.GetSize())
        lua_pushinteger(L, mesh->mTriangleSets[index].mAlphaMode);
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

// MeshSetAlphaMode(mesh[, mode]): every triangle set takes the mode (0 unless exactly two
// arguments are given). The objects drawing the mesh rebuild their render states, which hold
// the blend of the mode, at their next draw.
int MeshSetAlphaMode(lua_State* L)
{
    const Handle<D3DMesh> handle = ScriptManager::ToHandle<D3DMesh>(L, 1);
    D3DMesh* mesh = handle.GetObject();
    const int32_t mode = lua_gettop(L) == 2 ? ScriptArgs::Int(L, 2) : 0;
    lua_settop(L, 0);
    if (!mesh)
        return 0;
    for (int32_t i = 0; i < mesh->mTriangleSets.GetSize(); ++i)
        mesh->mTriangleSets[i].mAlphaMode = mode;
    RenderObject_Mesh::SetRenderDirtyOfMeshUsers(handle, 0x10);
    return 0;
}

// MeshGetDiffuseTexture(mesh): the first triangle set's ordinary texture when it loads, else nil.
int MeshGetDiffuseTexture(lua_State* L)
{
    const D3DMesh* mesh = LoadedResource<D3DMesh>(L, 1);
    lua_settop(L, 0);
    HandleObjectInfo* texture = nullptr;
    if (mesh && mesh->mTriangleSets.GetSize() > 0)
    {
        const int32_t index = mesh->mTriangleSets[0].mTxIndex[0];
        const DCArray<D3DMesh::Texture>& textures = mesh->mTextures[0];
        if (index >= 0 && index < textures.GetSize() && textures[index].mName.GetObject())
            texture = textures[index].mName.GetHandleObjectInfo();
    }
    if (texture)
        ScriptManager::PushHandleObject(L, texture);
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

// MeshSetDiffuseTexture(mesh, texture): reads its arguments and changes nothing.
int MeshSetDiffuseTexture(lua_State* L)
{
    lua_settop(L, 0);
    return 0;
}

// TextureGetMipMapping(texture): whether the texture has more than one mip; nil when it does not
// load.
int TextureGetMipMapping(lua_State* L)
{
    const R3Texture* texture = LoadedResource<R3Texture>(L, 1);
    lua_settop(L, 0);
    if (texture)
        lua_pushboolean(L, texture->mNumMipLevels > 1);
    else
        lua_pushnil(L);
    return lua_gettop(L);
}

// TextureSetFiltering(texture, on): linear or point sampling from the next frame on.
int TextureSetFiltering(lua_State* L)
{
    R3Texture* texture = LoadedResource<R3Texture>(L, 1);
    const bool on = ScriptArgs::Bool(L, 2);
    lua_settop(L, 0);
    if (texture)
        texture->mSamplerState.SetField(2, on ? 1u : 0u);
    return 0;
}

// TextureGetPixel(texture, x, y): no pixel read-back here; always opaque black.
int TextureGetPixel(lua_State* L)
{
    lua_settop(L, 0);
    return ScriptManager::PushColor(L, Color(0.0f, 0.0f, 0.0f, 1.0f));
}

// TextureTestCollision(texture, Vector2, Vector2, texture, Vector2, Vector2): no pixel test here.
int TextureTestCollision(lua_State* L)
{
    ScriptManager::ToHandle<R3Texture>(L, 1);
    ScriptManager::ToHandle<R3Texture>(L, 4);
    Vector2 v;
    ScriptManager::ToVector2(L, 2, v);
    ScriptManager::ToVector2(L, 5, v);
    ScriptManager::ToVector2(L, 3, v);
    ScriptManager::ToVector2(L, 6, v);
    lua_settop(L, 0);
    lua_pushinteger(L, 0);
    return 1;
}

// TextureTestCollision2(texture, texture, Vector2, number): no pixel test here.
int TextureTestCollision2(lua_State* L)
{
    Vector2 v;
    ScriptManager::ToVector2(L, 3, v);
    lua_settop(L, 0);
    lua_pushinteger(L, 0);
    return 1;
}

const ScriptFunctionRegistration kMeshTextureFunctions[] = {
    {"MeshGetVertCount", MeshGetVertCount},
    {"MeshGetAlphaMode", MeshGetAlphaMode},
    {"MeshSetAlphaMode", MeshSetAlphaMode},
    {"MeshGetDiffuseTexture", MeshGetDiffuseTexture},
    {"MeshSetDiffuseTexture", MeshSetDiffuseTexture},
    {"TextureGetMipMapping", TextureGetMipMapping},
    {"TextureSetFiltering", TextureSetFiltering},
    {"TextureGetPixel", TextureGetPixel},
    {"TextureTestCollision", TextureTestCollision},
    {"TextureTestCollision2", TextureTestCollision2},
    {"Photo_IsSlotUsed", ScriptArgs::ReturnFalse},
    {"Photo_CapturePhoto", ScriptArgs::DoNothing},
    {"Photo_IsPhotoReady", ScriptArgs::ReturnFalse},
    {"Photo_SavePhotos", ScriptArgs::DoNothing},
    {"Photo_LoadPhotos", ScriptArgs::DoNothing},
    {"Photo_GetPhotoTexture", ScriptArgs::ReturnNil},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiMeshTextureList, nullptr, kMeshTextureFunctions);
