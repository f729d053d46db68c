// Script functions that ask for scenes to be opened, added and closed. They only leave
// requests: the scene pass of the next frame serves them.
#include <cstdio>

#include "lua.hpp"
#include "resources/ParsedResourceAddress.h"
#include "scene/Scene.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"

using namespace ScriptArgs;

namespace {

// A scene's resource name always carries the "scene" extension.
String SceneResourceName(lua_State* L, int index)
{
    String name = Str(L, index);
    name.SetExtension("scene");
    return name;
}

// The argument as a quoted script string: every byte that could end the literal or change its
// meaning is escaped, so the callback receives the text unchanged and can run nothing else.
void AppendQuoted(String& text, const char* argument, size_t length)
{
    text += '"';
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(argument[i]);
        if (c == '"' || c == '\\')
        {
            text += '\\';
            text += static_cast<char>(c);
        }
        else if (c < 0x20 || c == 0x7f)
        {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\%03u", static_cast<unsigned>(c));
            text += escaped;
        }
        else
            text += static_cast<char>(c);
    }
    text += '"';
}

// The text run once the scene is open. A number counts as a string.
String CallbackText(lua_State* L, const String& sceneName, bool openWithNameOnly)
{
    const int count = lua_gettop(L);
    if (openWithNameOnly && count == 1)
    {
        const size_t dot = sceneName.rfind('.');
        String text = dot == String::npos ? sceneName : String(sceneName.substr(0, dot));
        text += "()";
        return text;
    }
    if (count < 2 || !lua_isstring(L, 2))
        return String();
    String text = Str(L, 2);
    if (count >= 3 && lua_isstring(L, 3))
    {
        size_t length = 0;
        const char* argument = Text(L, 3, &length);
        text += "(";
        AppendQuoted(text, argument, length);
        text += ")";
    }
    else if (text.find('(') == String::npos)
        text += "()";
    return text;
}

ResourceAddress SceneAddress(const String& name)
{
    return ParseResourceAddress(std::string_view(name.data(), name.size()));
}

int SceneOpen(lua_State* L)
{
    const String name = SceneResourceName(L, 1);
    const String text = CallbackText(L, name, true);
    lua_settop(L, 0);
    const ResourceAddress address = SceneAddress(name);
    Scene::CallPreOpenCallback(name);
    Scene::RequestOpen(address, text);
    return 0;
}

int SceneAdd(lua_State* L)
{
    const String name = SceneResourceName(L, 1);
    const String text = CallbackText(L, name, false);
    lua_settop(L, 0);
    Scene::RequestAdd(SceneAddress(name), text);
    return 0;
}

int SceneRemove(lua_State* L)
{
    const String name = SceneResourceName(L, 1);
    lua_settop(L, 0);
    Scene::RequestRemove(Symbol(name));
    return 0;
}

int SceneRemoveAll(lua_State* L)
{
    Scene::RemoveAllScenes();
    return lua_gettop(L);
}

const ScriptFunctionRegistration kSceneControlFunctions[] = {
    {"SceneOpen", SceneOpen},
    {"SceneAdd", SceneAdd},
    {"SceneRemove", SceneRemove},
    {"SceneRemoveAll", SceneRemoveAll},
};

} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiSceneControlList, nullptr, kSceneControlFunctions);
