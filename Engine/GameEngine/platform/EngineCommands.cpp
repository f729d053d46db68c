/*
 * Turns a line of text into a command call. Builders sit in a linked list filled by
 * RegisterEngineCommands; ExecuteCommandLine splits the text, finds the builder by its first word,
 * and creates, runs and deletes a command for that one call. Commands reach the script runtime
 * through a table of hooks, which may be unset.
 */
#include "platform/EngineCommands.h"

#include "core/Seams.h"
#include <cctype>

#include "meta/DCArray.h"
#include "platform/EngineLife.h"

namespace
{
CommandBuilder* sHead = nullptr;
CommandBuilder* sTail = nullptr;
int32_t sCount = 0;
EngineCommandScriptHooks sHooks;
// The slots of the table, for the list of seams start-up fills.
const Seams::Table sEngineCommandScriptHooksSeams("EngineCommandScriptHooks", {
    SEAM_MEMBER(sHooks, SetPendingScript),
    SEAM_MEMBER(sHooks, CallWithText),
});

void Append(CommandBuilder* builder)
{
    builder->mpPrev = sTail;
    builder->mpNext = nullptr;
    if (sTail)
        sTail->mpNext = builder;
    else
        sHead = builder;
    sTail = builder;
    ++sCount;
}

CommandBuilder* FindBuilder(const String& name)
{
    // The search runs from the head, so of two builders with the same name the one registered
    // first is used.
    for (CommandBuilder* b = sHead; b; b = b->mpNext)
        if (b->mName == name) // same length, same bytes
            return b;
    return nullptr;
}

void SplitWords(const char* text, DCArray<String>& words)
{
    const char* c = text;
    while (*c)
    {
        while (*c && std::isspace(static_cast<unsigned char>(*c)))
            ++c;
        const char* start = c;
        while (*c && !std::isspace(static_cast<unsigned char>(*c)))
            ++c;
        // Trailing white space leaves an empty run, which is not a word: "  LoadScript  a " gives
        // "LoadScript" and "a". Quotes are ordinary characters and do not join words.
        if (c > start)
            words.Add(String(start, c));
    }
}
} // namespace

GameEngineCommand::~GameEngineCommand()
{
    delete mpResults;
}

DCArray<String>& GameEngineCommand::GetResults()
{
    if (!mpResults)
        mpResults = new DCArray<String>();
    return *mpResults;
}

bool Cmd_GameEngineRun::Execute(DCArray<String>&)
{
    GameEngine::RunApplication();
    return true;
}

bool Cmd_LoadScript::Execute(DCArray<String>& arguments)
{
    // The script is made pending before RunApplication is entered. Without an argument or a hook,
    // this command does the same as Run.
    if (sHooks.SetPendingScript && arguments.GetSize() > 0)
        sHooks.SetPendingScript(arguments[0].c_str());
    GameEngine::RunApplication();
    return true;
}

// The argument reaches the function as a value: never pasted into script text, so quotes or
// code in it cannot change what runs. False when the function is missing or fails.
bool Cmd_SetLanguageDatabase::Execute(DCArray<String>& arguments)
{
    const String argument = arguments.GetSize() > 0 ? arguments[0] : String();
    return sHooks.CallWithText && sHooks.CallWithText("LanguageSetDatabase", argument.c_str());
}

void RegisterEngineCommands()
{
    // Every call appends again, so ClearEngineCommands belongs between two registrations.
    Append(new CommandBuilder_Typed<Cmd_GameEngineRun>("Run"));
    Append(new CommandBuilder_Typed<Cmd_LoadScript>("LoadScript"));
    Append(new CommandBuilder_Typed<Cmd_SetLanguageDatabase>("SetLanguageDatabase"));
}

void ClearEngineCommands()
{
    while (sHead)
    {
        CommandBuilder* builder = sHead;
        // The next link is read before the builder that holds it is deleted.
        sHead = builder->mpNext;
        delete builder;
    }
    sTail = nullptr;
    sCount = 0;
}

int32_t GetEngineCommandCount()
{
    return sCount;
}

CommandBuilder* GetEngineCommandBuilder(int32_t index)
{
    CommandBuilder* b = sHead;
    for (int32_t i = 0; b && i < index; ++i)
        b = b->mpNext;
    // A negative index never enters the loop and would otherwise return the head.
    return index >= 0 ? b : nullptr;
}

bool CommandWantsOwnThread(const char* text)
{
    if (!text)
        return false;
    const char* space = text;
    while (*space && *space != ' ')
        ++space;
    CommandBuilder* builder = FindBuilder(String(text, space));
    if (!builder)
        return false;
    // A command is created just to read its flag and is never executed, so a command type must set
    // the flag during construction.
    GameEngineCommand* command = builder->Create();
    const bool wants = command && command->mbWantsOwnThread;
    delete command;
    return wants;
}

bool ExecuteCommandLine(const char* text, DCArray<String>& results)
{
    // Emptied before any check, so a call that runs nothing leaves no results from an earlier one.
    results.Clear();
    if (!text || !text[0])
        return false;
    DCArray<String> words;
    SplitWords(text, words);
    if (words.GetSize() == 0)
        return false;
    CommandBuilder* builder = FindBuilder(words[0]);
    if (!builder)
        return true;
    DCArray<String> arguments;
    for (int32_t i = 1; i < words.GetSize(); ++i)
        arguments.Add(words[i]);
    GameEngineCommand* command = builder->Create();
    const bool result = command->Execute(arguments);
    // The results belong to the command and go with it, so they are copied out before the delete.
    if (command->mpResults)
        for (int32_t i = 0; i < command->mpResults->GetSize(); ++i)
            results.Add((*command->mpResults)[i]);
    delete command;
    return result;
}

void SetEngineCommandScriptHooks(const EngineCommandScriptHooks& hooks)
{
    // The table is copied, so the caller's need not outlive the call; passing a default one
    // removes both hooks.
    sHooks = hooks;
}
