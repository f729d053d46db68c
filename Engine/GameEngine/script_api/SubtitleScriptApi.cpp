// Script functions over the subtitles of playing lines: their texts, speaker, comments and
// timing, skipping them, the agent that displays them and the callbacks at their create,
// destroy and sequence bounds.
#include <vector>

#include "animation/PlaybackController.h"
#include "chore/ActorAgentMapper.h"
#include "language/LanguageDB.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageRes.h"
#include "lua.hpp"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/RenderObject_Text2.h"
#include "scene/Agent.h"
#include "scene/SceneScript.h"
#include "scene/Subtitle.h"
#include "script/ScriptManager.h"
#include "script/ScriptReferences.h"
#include "script_api/LanguageScriptSupport.h"
#include "script_api/ScriptApiArgs.h"

namespace
{
// Takes the subtitle's id from argument 1, so it has to run before the caller clears the stack.
// The result can be null, for instance for a line that has ended, and callers test it.
Subtitle* ReadSubtitle(lua_State* L)
{
    const int32_t id = ScriptArgs::Int(L, 1);
    return Subtitle::FindById(id);
}

// The line's text and speaker: its language resource when that loads, else its language record
// looked up in the loaded databases (one that stands for another gives the other) for that
// database's localisation, else nothing.
void ReadLine(const Subtitle& subtitle, String& text, String& prefix)
{
    // Both outputs are cleared up front so that each early return below leaves them empty rather
    // than holding what the caller passed in.
    text.clear();
    prefix.clear();
    if (!subtitle.mhLanguageResource.IsEmpty())
    {
        // A language resource that is named but yields no object doesn't end the search; control
        // falls through to the language record below.
        if (auto* pResource = static_cast<LanguageResource*>(subtitle.mhLanguageResource.GetObject()))
        {
            text = pResource->GetText();
            prefix = pResource->GetPrefix();
            return;
        }
    }
    if (subtitle.mhLanguageRes.IsEmpty())
        return;
    auto* pRes = static_cast<LanguageRes*>(subtitle.mhLanguageRes.GetObject());
    if (!pRes)
        return;
    // The record held by the subtitle only supplies the id. The look-up gives the record to read
    // and fills in the database it came from, and both are needed, because the text and prefix are
    // chosen by that database's localisation info.
    LanguageDB* pDatabase = nullptr;
    LanguageRes* pFound = LanguageDB::FindLanguageRes(pRes->mID, &pDatabase, true);
    if (pFound && pDatabase)
    {
        text = pFound->GetText(pDatabase->GetLocalizeInfo(), false);
        prefix = pFound->GetPrefix(pDatabase->GetLocalizeInfo(), false);
    }
}

int SubtitleGetDlgInstanceID(lua_State* L)
{
    Subtitle* pSubtitle = ReadSubtitle(L);
    lua_settop(L, 0);
    // An instance id of -1 marks a line without one, so scripts get nil both for that and for an
    // unknown subtitle.
    if (pSubtitle && pSubtitle->mDialogInstanceID != -1)
        ScriptArgs::PushInt(L, pSubtitle->mDialogInstanceID);
    else
        lua_pushnil(L);
    return 1;
}

int SubtitleGetController(lua_State* L)
{
    Subtitle* pSubtitle = ReadSubtitle(L);
    lua_settop(L, 0);
    PlaybackController* pController = pSubtitle ? pSubtitle->GetController() : nullptr;
    if (pController)
        ScriptManager::PushValue(L, pController, GetMetaClassDescription<PlaybackController>());
    // The stack was emptied above, so a top of 0 covers both cases: there was no controller, or
    // PushValue pushed nothing. Without this check the returned count of 1 would have no value
    // behind it.
    if (lua_gettop(L) == 0)
        lua_pushnil(L);
    return 1;
}

// A number of the subtitle's controller; 0 without one.
template <float PlaybackController::*kField>
int PushControllerNumber(lua_State* L)
{
    Subtitle* pSubtitle = ReadSubtitle(L);
    lua_settop(L, 0);
    PlaybackController* pController = pSubtitle ? pSubtitle->GetController() : nullptr;
    // One body serves each float field named as the template argument. A script can't tell a
    // missing controller from a field that really is 0.
    ScriptArgs::PushNumber(L, pController ? pController->*kField : 0.0f);
    return 1;
}

// A text made from the subtitle's line (its text and speaker); the empty text without a subtitle.
template <class Make>
int PushFromLine(lua_State* L, Make make)
{
    Subtitle* pSubtitle = ReadSubtitle(L);
    lua_settop(L, 0);
    String result;
    // make runs only when there is a subtitle, but it must cope with empty texts, because ReadLine
    // leaves both empty when the line has no loadable source.
    if (pSubtitle)
    {
        String text, prefix;
        ReadLine(*pSubtitle, text, prefix);
        result = make(text, prefix);
    }
    ScriptArgs::PushString(L, result);
    return 1;
}

int SubtitleGetText(lua_State* L)
{
    // The setting is read once per call and captured by value. The lambda takes its text by value
    // too, since StripMarkup changes the string in place.
    const bool strip = LanguageScript::StripDirectorsComments();
    return PushFromLine(L, [strip](String text, const String&) {
        if (strip)
            text.StripMarkup();
        return text;
    });
}

int SubtitleGetPrefix(lua_State* L)
{
    return PushFromLine(L, [](const String&, const String& prefix) { return prefix; });
}

int SubtitleGetAgentName(lua_State* L)
{
    // The agent isn't read from the subtitle: the line's speaker prefix is treated as an actor
    // name and mapped to an agent.
    return PushFromLine(L, [](const String&, const String& prefix) { return ActorAgentMapper::ActorToAgent(prefix); });
}

// Every "[...]" span of the unstripped text, joined with ", ".
int SubtitleGetTextComments(lua_State* L)
{
    return PushFromLine(L, [](const String& text, const String&) {
        std::vector<String> spans;
        String::ExtractDelimited(text.c_str(), spans, "[", "]");
        String comments;
        for (size_t i = 0; i < spans.size(); ++i)
        {
            // The separator goes before each span but the first, so three spans get two separators
            // and a text without spans gives an empty result.
            if (i > 0)
                comments += ", ";
            comments += spans[i];
        }
        return comments;
    });
}

// Decimal text, so that ids past 2^24 survive the script's numbers.
int SubtitleGetLangResID(lua_State* L)
{
    // This is the id of the record the subtitle itself holds. ReadLine may take its text from
    // another record that stands in for it, so the two need not agree. As an example of the
    // precision at stake, 16777217 kept in a single-precision number would become 16777216. No
    // subtitle or no record gives an empty string.
    Subtitle* pSubtitle = ReadSubtitle(L);
    lua_settop(L, 0);
    String id;
    if (pSubtitle && !pSubtitle->mhLanguageRes.IsEmpty())
        if (auto* pRes = static_cast<LanguageRes*>(pSubtitle->mhLanguageRes.GetObject()))
            id = String(static_cast<unsigned>(pRes->mID));
    ScriptArgs::PushString(L, id);
    return 1;
}

int SubtitleAdvanceToEnd(lua_State* L)
{
    Subtitle* pSubtitle = ReadSubtitle(L);
    lua_settop(L, 0);
    if (pSubtitle)
        pSubtitle->AdvanceToEnd();
    return 0;
}

int AdvanceActiveSubtitles(lua_State* L)
{
    // Takes no id: unlike SubtitleAdvanceToEnd it is a static call that isn't tied to one
    // subtitle.
    lua_settop(L, 0);
    Subtitle::AdvanceActiveSubtitles();
    return 0;
}

int SubtitleBindDisplayAgent(lua_State* L)
{
    // The agent is argument 2 and the subtitle id argument 1; both are read before the stack is
    // cleared. If either is missing, nothing is bound and no error is raised.
    Ptr<Agent> agent = SceneScript::ToAgent(L, 2);
    Subtitle* pSubtitle = ReadSubtitle(L);
    lua_settop(L, 0);
    if (pSubtitle && agent)
        pSubtitle->BindDisplayAgent(agent);
    return 0;
}

// Whatever controller the agent's text object follows is let go, this subtitle's or another's.
int SubtitleUnbindDisplayAgent(lua_State* L)
{
    Ptr<Agent> agent = SceneScript::ToAgent(L, 2);
    Subtitle* pSubtitle = ReadSubtitle(L);
    lua_settop(L, 0);
    // The subtitle serves only as a condition here: an unknown id leaves the agent's text object
    // as it is, even though the subtitle isn't used further down.
    if (!pSubtitle || !agent)
        return 0;
    // The two kinds of text object are tried in turn, and the second only if the agent has none of
    // the first. Setting a null controller is what detaches the text.
    if (RenderObject_Text* pOld = RenderObject_Text::FindOnAgent(agent.Get()))
        pOld->SetPlaybackController(nullptr);
    else if (RenderObject_Text2* pNew = RenderObject_Text2::FindOnAgent(agent.Get()))
        pNew->SetPlaybackController(nullptr);
    return 0;
}

// Each list holds at most the function set last.
template <CallbackList& (*List)()>
int SetCallback(lua_State* L)
{
    const String name = ScriptArgs::Str(L, 1);
    lua_settop(L, 0);
    // The template argument is the accessor of one event's list, so each registered version works
    // on its own list. Clearing before adding is what makes a new function replace the old one; it
    // also drops whatever else was in that list.
    CallbackList& list = List();
    list.Clear();
    list.Add(new LUAFunction(name));
    return 0;
}

// The templates are instantiated right in the table: a controller number needs only its field, and
// a callback setter only its list accessor, to become a script function.
const ScriptFunctionRegistration kSubtitleFunctions[] = {
    {"SubtitleGetDlgInstanceID", SubtitleGetDlgInstanceID},
    {"SubtitleGetController", SubtitleGetController},
    {"SubtitleGetContribution", PushControllerNumber<&PlaybackController::mContribution>},
    {"SubtitleGetLength", PushControllerNumber<&PlaybackController::mLength>},
    {"SubtitleGetText", SubtitleGetText},
    {"SubtitleGetPrefix", SubtitleGetPrefix},
    {"SubtitleGetAgentName", SubtitleGetAgentName},
    {"SubtitleGetTextComments", SubtitleGetTextComments},
    {"SubtitleGetLangResID", SubtitleGetLangResID},
    {"SubtitleAdvanceToEnd", SubtitleAdvanceToEnd},
    {"AdvanceActiveSubtitles", AdvanceActiveSubtitles},
    {"SubtitleBindDisplayAgent", SubtitleBindDisplayAgent},
    {"SubtitleUnbindDisplayAgent", SubtitleUnbindDisplayAgent},
    {"SubtitleSetCreateCallback", SetCallback<&Subtitle::GetCreateCallbacks>},
    {"SubtitleSetDestroyCallback", SetCallback<&Subtitle::GetDestroyCallbacks>},
    {"SubtitleSetBeginSequenceCallback", SetCallback<&Subtitle::GetBeginSequenceCallbacks>},
    {"SubtitleSetEndSequenceCallback", SetCallback<&Subtitle::GetEndSequenceCallbacks>},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiSubtitleList, nullptr, kSubtitleFunctions);
