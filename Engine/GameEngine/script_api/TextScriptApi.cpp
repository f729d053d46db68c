// Script functions over an agent's text render object and its "Text *" keys: setting and
// reading the keys, paging, measuring and the playback controller that reveals the text.
#include <cmath>
#include <vector>

#include "animation/PlaybackController.h"
#include "core/Color.h"
#include "lua.hpp"
#include "meta/TextAlignment.h"
#include "platform/FrameClock.h"
#include "render/device/Font.h"
#include "render/objects/RenderObject_Text.h"
#include "render/objects/RenderObject_Text2.h"
#include "resources/PropertySet.h"
#include "scene/Agent.h"
#include "scene/SceneScript.h"
#include "script/ScriptManager.h"
#include "script_api/ScriptApiArgs.h"
#include "script_api/ScriptApiCommon.h"
#include "script_api/ScriptObjectArgs.h"

namespace
{
// The agent's text object: the older class wins over the newer, at most one is set.
struct TextTarget
{
    // Empty when argument 1 is no agent; both object pointers then stay null as well.
    Ptr<Agent> mAgent;
    // Found on the agent and not owned here: nothing in these functions deletes them, and each
    // call looks them up again.
    RenderObject_Text* mpOld = nullptr;
    RenderObject_Text2* mpNew = nullptr;

    // True also implies that mAgent is set, since ReadTarget searches only on an agent it has
    // found. TextCreatePlaybackController relies on this when it reads the agent's name.
    bool HasObject() const { return mpOld || mpNew; }
};

// Takes the agent from argument 1, so it has to run before the caller clears the stack with
// lua_settop(L, 0).
TextTarget ReadTarget(lua_State* L)
{
    TextTarget target;
    target.mAgent = SceneScript::ToAgent(L, 1);
    if (target.mAgent)
    {
        target.mpOld = RenderObject_Text::FindOnAgent(target.mAgent.Get());
        if (!target.mpOld)
            target.mpNew = RenderObject_Text2::FindOnAgent(target.mAgent.Get());
    }
    return target;
}

// Null without an agent. That is how the setters come to do nothing and the getters to answer nil
// for an unknown agent, without a check of their own.
PropertySet* TextPropsOf(const Ptr<Agent>& agent)
{
    return agent ? agent->GetAgentProps() : nullptr;
}

// Stored into the agent's own set (made there when missing), shadowing what a parent holds.
template <class T>
void SetKey(const Ptr<Agent>& agent, const char* key, const T& value)
{
    if (PropertySet* pProps = TextPropsOf(agent))
        pProps->SetKeyValue(Symbol(key), value, true);
}

// Argument 2 as a text, embedded zero bytes kept.
String ReadText(lua_State* L, int index)
{
    // The length travels with the pointer because a text with a zero byte inside would otherwise
    // be cut there.
    size_t length = 0;
    const char* text = ScriptArgs::Text(L, index, &length);
    return String(text, length);
}

// Values 1 to 3 pass and anything else becomes 0: 2 stays 2, while 4 and -1 both give 0. A bad
// argument therefore resets the alignment to 0 instead of leaving the old one in place.
int32_t AlignmentValue(int32_t value)
{
    return value >= 1 && value <= 3 ? value : 0;
}

// ---- switches --------------------------------------------------------------------------------

int TextRenderEmptyChars(lua_State* L)
{
    // One switch for the whole older class, written through the reference the static call returns.
    // Argument 1 is the switch itself, not an agent, and the newer class is not touched.
    RenderObject_Text::RenderEmptyChars() = ScriptArgs::Bool(L, 1);
    lua_settop(L, 0);
    return 0;
}

int TextRefreshRenderedText(lua_State* L)
{
    lua_settop(L, 0);
    // Read once so that both classes are given the same frame number, the older through a
    // reference and the newer through a call.
    const int32_t frame = FrameClock::GetFrameNumber();
    RenderObject_Text::RefreshFrame() = frame;
    RenderObject_Text2::RefreshRenderedText(frame);
    return 0;
}

// ---- keys ------------------------------------------------------------------------------------

// The key's value as the agent's set (or a parent's) holds it, pushed by push; nil when none does.
template <class T, class Push>
int PushKeyOrNil(lua_State* L, const char* key, Push push)
{
    // The agent is read before the stack is cleared, and the stack is cleared before the push, so
    // the one result is all that is left on it.
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    T value{};
    PropertySet* pProps = TextPropsOf(agent);
    if (pProps && pProps->GetKeyValue(Symbol(key), value))
        push(L, value);
    else
        lua_pushnil(L);
    return 1;
}

int TextGet(lua_State* L)
{
    return PushKeyOrNil<String>(L, "Text String", ScriptArgs::PushString);
}

int TextSet(lua_State* L)
{
    // Both arguments, and the argument text for the note, must be fetched while the stack still
    // holds them. An unknown agent is noted, but the function runs on, as SetKey does nothing
    // without one.
    const String text = ReadText(L, 2);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    if (!agent)
        ScriptArgs::NoteMissing("TextSet", "agent", ScriptArgs::ArgumentText(L, 1));
    lua_settop(L, 0);
    SetKey(agent, "Text String", text);
    return 0;
}

// An unknown agent is passed over without a note here, unlike in TextSet. The colour, number and
// alignment setters behave the same way.
int TextEnableBackground(lua_State* L)
{
    const bool on = ScriptArgs::Bool(L, 2);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    SetKey(agent, "Text Background", on);
    return 0;
}

int TextGetBackgroundColor(lua_State* L)
{
    return PushKeyOrNil<Color>(L, "Text Background Color",
                               [](lua_State* L, const Color& color) { ScriptManager::PushColor(L, color); });
}

// A colour argument that is no table stays opaque black and is stored as such.
template <const char* Key>
int SetColorKey(lua_State* L)
{
    // Has to be set before ToColor runs: the result of that call is not looked at, so whatever the
    // colour holds afterwards is stored.
    Color color(0.0f, 0.0f, 0.0f, 1.0f);
    ScriptManager::ToColor(L, 2, color);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    SetKey(agent, Key, color);
    return 0;
}

// The key is a template argument, so every key gets its own plain function that fits the
// registration table. The number is stored as it comes, with no range check at this level.
template <const char* Key>
int SetFloatKey(lua_State* L)
{
    const float value = ScriptArgs::Number(L, 2);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    SetKey(agent, Key, value);
    return 0;
}

// Named arrays, because a string literal cannot be a template argument while an array with static
// storage can. TextGetBackgroundColor spells its key out again as a literal, so that text and
// kBackgroundColor must change together.
constexpr char kBackgroundColor[] = "Text Background Color";
constexpr char kColor[] = "Text Color";
constexpr char kKerning[] = "Text Kerning";
constexpr char kMinWidth[] = "Text Min Width";
constexpr char kScale[] = "Text Scale";
constexpr char kWidth[] = "Text Width";

// Only a font that loads replaces the key.
int TextSetFont(lua_State* L)
{
    // The notes come before the stack is cleared because they quote the arguments. Only one is
    // written per call: with an unknown agent the font is not reported, even if it is missing too.
    Handle<Font> font = ScriptManager::ToHandle<Font>(L, 2);
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    if (!agent)
        ScriptArgs::NoteMissing("TextSetFont", "agent", ScriptArgs::ArgumentText(L, 1));
    else if (font.IsEmpty() || !font.GetObject())
        ScriptArgs::NoteMissing("TextSetFont", "font", ScriptArgs::ArgumentText(L, 2));
    lua_settop(L, 0);
    // Repeats the conditions of the notes above, now deciding the write. When one fails the agent
    // keeps the font it had.
    if (agent && !font.IsEmpty() && font.GetObject())
        SetKey(agent, "Text Font", font);
    return 0;
}

int TextGetMinWidth(lua_State* L)
{
    return PushKeyOrNil<float>(L, kMinWidth, [](lua_State* L, float value) { ScriptArgs::PushNumber(L, value); });
}

int TextSetHorizAlign(lua_State* L)
{
    // The value is stored as this enum type and not as a bare integer. An argument of 5 is stored
    // as 0.
    EnumHTextAlignmentType value;
    value.mVal = AlignmentValue(ScriptArgs::Int(L, 2));
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    SetKey(agent, "Text Alignment Horizontal", value);
    return 0;
}

// Same path as the horizontal setter, but with its own enum type and key; the two types are not
// interchangeable in the property set.
int TextSetVertAlign(lua_State* L)
{
    EnumVTextAlignmentType value;
    value.mVal = AlignmentValue(ScriptArgs::Int(L, 2));
    Ptr<Agent> agent = SceneScript::ToAgent(L, 1);
    lua_settop(L, 0);
    SetKey(agent, "Text Alignment Vertical", value);
    return 0;
}

// ---- pages -----------------------------------------------------------------------------------

// A number read from whichever text object the agent has; nil without one.
template <class Read>
int PushFromTextObject(lua_State* L, Read read)
{
    // The target is complete before the stack is cleared, so the answer no longer depends on the
    // arguments.
    TextTarget target = ReadTarget(L);
    lua_settop(L, 0);
    if (target.mpOld)
        ScriptArgs::PushInt(L, read(*target.mpOld));
    else if (target.mpNew)
        ScriptArgs::PushInt(L, read(*target.mpNew));
    else
        lua_pushnil(L);
    return 1;
}

int TextGetNumPages(lua_State* L)
{
    // The generic lambda is compiled once for each text class, so both must offer GetNumPages().
    // TextGetCurPage asks the same of mCurrentPage.
    return PushFromTextObject(L, [](auto& text) { return text.GetNumPages(); });
}

int TextGetCurPage(lua_State* L)
{
    return PushFromTextObject(L, [](auto& text) { return text.mCurrentPage; });
}

// The page starts of the last layout; a page outside them, or no layout yet, gives nil.
template <bool End>
int PageBound(lua_State* L)
{
    // Pages count from 0 here.
    const int32_t page = ScriptArgs::Int(L, 2);
    TextTarget target = ReadTarget(L);
    lua_settop(L, 0);
    // Page breaks are read from the older class only; an agent with the newer object gets nil.
    const std::vector<int32_t>* pStarts = target.mpOld ? &target.mpOld->mPageBreaks : nullptr;
    // The list holds one entry more than there are pages, the last one closing the final page. The
    // size is cast before the subtraction, so an empty list gives -1 and every page is refused,
    // where an unsigned size would wrap round.
    const int32_t pages = pStarts ? static_cast<int32_t>(pStarts->size()) - 1 : 0;
    if (!pStarts || page < 0 || page >= pages)
    {
        lua_pushnil(L);
        return 1;
    }
    // With breaks 0, 40, 75 there are two pages. Page 0 starts at 0 and ends at 39, page 1 starts
    // at 40 and ends at 74, and page 2 was already answered with nil. The end is inclusive, hence
    // the minus one.
    const size_t at = static_cast<size_t>(page);
    ScriptArgs::PushInt(L, End ? (*pStarts)[at + 1] - 1 : (*pStarts)[at]);
    return 1;
}

int TextSetCurPage(lua_State* L)
{
    // Handed on as given: the range is not checked here. Without a text object the call does
    // nothing.
    const int32_t page = ScriptArgs::Int(L, 2);
    TextTarget target = ReadTarget(L);
    lua_settop(L, 0);
    if (target.mpOld)
        target.mpOld->SetCurrentPage(page);
    else if (target.mpNew)
        target.mpNew->SetCurrentPage(page);
    return 0;
}

// The page the controller has reached becomes current, then the controller moves to its end.
int TextAdvancePage(lua_State* L)
{
    TextTarget target = ReadTarget(L);
    lua_settop(L, 0);
    // Stays false when the agent has no text object, so the script gets a boolean and never nil.
    bool moved = false;
    // As a page set by script: a page that changes is laid out again.
    if (target.mpOld)
    {
        // The order matters: the current page is first brought level with the playback, and only
        // then is AdvancePage asked to move on. The older class needs its display text passed in
        // to find that page; the newer one takes no argument.
        target.mpOld->SetCurrentPage(target.mpOld->GetPageForDisplayFraction(target.mpOld->GetDisplayText()));
        moved = target.mpOld->AdvancePage();
    }
    else if (target.mpNew)
    {
        target.mpNew->SetCurrentPage(target.mpNew->GetPageForDisplayFraction());
        moved = target.mpNew->AdvancePage();
    }
    lua_pushboolean(L, moved);
    return 1;
}

// ---- measures --------------------------------------------------------------------------------

// A text argument counts only when given and not empty; otherwise the object's own text.
template <bool Height>
int Measure(lua_State* L)
{
    // The argument count has to be taken before the stack is cleared, as it is the only sign that
    // a text was given.
    const bool given = lua_gettop(L) > 1;
    const String text = given ? ReadText(L, 2) : String();
    TextTarget target = ReadTarget(L);
    lua_settop(L, 0);
    // TextGetWidth(agent, "") therefore measures the object's own text. ReadLines below differs:
    // there a given "" is used as the text.
    const bool own = text.empty();
    float value = 0.0f;
    if (target.mpOld)
    {
        if (Height)
            value = own ? target.mpOld->GetHeight() : target.mpOld->GetHeight(text);
        else
            value = own ? target.mpOld->GetWidth() : target.mpOld->GetWidth(text);
        // Only the size is reported for the older class: a measure of -24 is answered as 24.
        value = std::fabs(value);
    }
    else if (target.mpNew)
    {
        // The newer class gives corners, so the size is their difference: x from -10 to 50 makes a
        // width of 60.
        Vector2 min, max;
        if (own)
            target.mpNew->GetExtents(min, max);
        else
            target.mpNew->GetExtents(text, min, max);
        value = Height ? max.y - min.y : max.x - min.x;
    }
    // Without a text object the answer is 0 and not nil, so a script cannot tell that case from a
    // text of no size.
    ScriptArgs::PushNumber(L, value);
    return 1;
}

// With more than one argument the lines of argument 2, even when it is empty.
bool ReadLines(lua_State* L, std::vector<String>& lines, int32_t& count)
{
    // False is answered only when there is no text object. TextGetLines turns that into nil,
    // TextGetNumLines into 0.
    const bool given = lua_gettop(L) > 1;
    const String text = given ? ReadText(L, 2) : String();
    TextTarget target = ReadTarget(L);
    lua_settop(L, 0);
    if (target.mpOld)
    {
        // The older class reports its own line count, and that is the one kept; for the newer
        // class the count is the length of the list.
        count = given ? target.mpOld->GetLines(&lines, text) : target.mpOld->GetLines(&lines);
        return true;
    }
    if (target.mpNew)
    {
        if (given)
            target.mpNew->GetLines(text, lines);
        else
            target.mpNew->GetLines(lines);
        count = static_cast<int32_t>(lines.size());
        return true;
    }
    return false;
}

int TextGetLines(lua_State* L)
{
    std::vector<String> lines;
    int32_t count = 0;
    if (!ReadLines(L, lines, count))
    {
        lua_pushnil(L);
        return 1;
    }
    // The array part is sized up front, so filling it does not have to grow the table.
    lua_createtable(L, static_cast<int>(lines.size()), 0);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        ScriptArgs::PushString(L, lines[i]);
        // Lua arrays start at 1, so lines[0] lands at index 1. The table sits at -2 under the
        // pushed string, and lua_rawseti pops that string, leaving the table on top for the next
        // round.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int TextGetNumLines(lua_State* L)
{
    // The lines are built only because ReadLines fills them on the way to the count; they are
    // dropped on return.
    std::vector<String> lines;
    int32_t count = 0;
    if (!ReadLines(L, lines, count))
        count = 0;
    ScriptArgs::PushInt(L, count);
    return 1;
}

int TextGetLineHeight(lua_State* L)
{
    // Only the older class is asked. An agent with the newer text object gets 0, just as one with
    // no text at all.
    TextTarget target = ReadTarget(L);
    lua_settop(L, 0);
    ScriptArgs::PushNumber(L, target.mpOld ? target.mpOld->GetLineHeight() : 0.0f);
    return 1;
}

int TextGetExtents(lua_State* L)
{
    // Zeroed because they are pushed in every case. The script receives two results, the minimum
    // first.
    TextTarget target = ReadTarget(L);
    lua_settop(L, 0);
    Vector2 min(0.0f, 0.0f), max(0.0f, 0.0f);
    // Only the newer text object keeps extents; the older one answers zeros (its measures are
    // TextGetWidth and TextGetHeight).
    if (target.mpNew)
        target.mpNew->GetExtents(min, max);
    ScriptManager::PushVector2(L, min);
    ScriptManager::PushVector2(L, max);
    return 2;
}

// ---- playback controllers --------------------------------------------------------------------

void Attach(const TextTarget& target, PlaybackController* pController)
{
    // With neither object present nothing happens, which lets callers pass on whatever ReadTarget
    // found.
    if (target.mpOld)
        target.mpOld->SetPlaybackController(pController);
    else if (target.mpNew)
        target.mpNew->SetPlaybackController(pController);
}

int TextSetPlaybackController(lua_State* L)
{
    Ptr<PlaybackController> controller = ScriptObjectArgs::ToController(L, 2);
    TextTarget target = ReadTarget(L);
    lua_settop(L, 0);
    // An argument that is no controller leaves the present one attached, so passing nil does not
    // detach it.
    if (controller)
        Attach(target, controller.Get());
    return 0;
}

int TextCreatePlaybackController(lua_State* L)
{
    TextTarget target = ReadTarget(L);
    lua_settop(L, 0);
    // Checked before anything is created, so no controller is made for an agent without text.
    if (!target.HasObject())
    {
        lua_pushnil(L);
        return 1;
    }
    Ptr<PlaybackController> controller(new PlaybackController());
    controller->SetLength(0.0f);
    String name("ScriptTextPBC_");
    // An agent called "Sign" gives "ScriptTextPBC_Sign". The name depends on the agent alone, so a
    // second call for the same agent creates another controller under the same name.
    name += target.mAgent->mName;
    controller->SetName(Symbol(name));
    Attach(target, controller.Get());
    // The controller is named and attached by now, so the script receives one already set on the
    // text object.
    ScriptManager::PushValue(L, controller.Get(), GetMetaClassDescription<PlaybackController>());
    return 1;
}

// The first column is the name scripts call. Rows that share a template, such as Measure or
// PageBound, differ only in its argument, so a change to the template reaches all of them.
const ScriptFunctionRegistration kTextFunctions[] = {
    {"TextRenderEmptyChars", TextRenderEmptyChars},
    {"TextRefreshRenderedText", TextRefreshRenderedText},
    {"TextGet", TextGet},
    {"TextSet", TextSet},
    {"TextEnableBackground", TextEnableBackground},
    {"TextGetBackgroundColor", TextGetBackgroundColor},
    {"TextSetBackgroundColor", SetColorKey<kBackgroundColor>},
    {"TextSetColor", SetColorKey<kColor>},
    {"TextSetFont", TextSetFont},
    {"TextSetKerning", SetFloatKey<kKerning>},
    {"TextGetMinWidth", TextGetMinWidth},
    {"TextSetMinWidth", SetFloatKey<kMinWidth>},
    {"TextSetScale", SetFloatKey<kScale>},
    {"TextSetWidth", SetFloatKey<kWidth>},
    {"TextSetHorizAlign", TextSetHorizAlign},
    {"TextSetVertAlign", TextSetVertAlign},
    {"TextGetNumPages", TextGetNumPages},
    {"TextGetCurPage", TextGetCurPage},
    {"TextGetPageStart", PageBound<false>},
    {"TextGetPageEnd", PageBound<true>},
    {"TextSetCurPage", TextSetCurPage},
    {"TextAdvancePage", TextAdvancePage},
    {"TextGetHeight", Measure<true>},
    {"TextGetWidth", Measure<false>},
    {"TextGetLines", TextGetLines},
    {"TextGetNumLines", TextGetNumLines},
    {"TextGetLineHeight", TextGetLineHeight},
    {"TextGetExtents", TextGetExtents},
    {"TextSetPlaybackController", TextSetPlaybackController},
    {"TextCreatePlaybackController", TextCreatePlaybackController},
};
} // namespace

SCRIPT_FUNCTION_LIST(kScriptApiTextList, nullptr, kTextFunctions);
