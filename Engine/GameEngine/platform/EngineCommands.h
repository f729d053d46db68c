#pragma once
// Engine commands: a command text is a command name and its arguments separated by white
// space. Builders are registered while the engine initialises and deleted at shutdown.
#include "core/String.h"

template <class T>
class DCArray;

class GameEngineCommand
{
public:
    virtual bool Execute(DCArray<String>& arguments) = 0;
    virtual ~GameEngineCommand();

    bool mbWantsOwnThread = false;
    DCArray<String>* mpResults = nullptr; // made on first use
    DCArray<String>& GetResults();
};

class CommandBuilder
{
public:
    explicit CommandBuilder(const char* name) : mName(name) {}
    virtual ~CommandBuilder() = default;
    virtual String GetName() { return mName; }
    // A new command, owned by the caller.
    virtual GameEngineCommand* Create() = 0;

    CommandBuilder* mpNext = nullptr;
    CommandBuilder* mpPrev = nullptr;
    String mName;
};

template <class T>
class CommandBuilder_Typed : public CommandBuilder
{
public:
    using CommandBuilder::CommandBuilder;
    GameEngineCommand* Create() override { return new T(); }
};

class Cmd_GameEngineRun : public GameEngineCommand
{
public:
    bool Execute(DCArray<String>& arguments) override;
};

class Cmd_LoadScript : public GameEngineCommand
{
public:
    bool Execute(DCArray<String>& arguments) override;
};

class Cmd_SetLanguageDatabase : public GameEngineCommand
{
public:
    bool Execute(DCArray<String>& arguments) override;
};

// "Run", "LoadScript", "SetLanguageDatabase", appended in that order.
void RegisterEngineCommands();
void ClearEngineCommands();
int32_t GetEngineCommandCount();
// The builder at that position of the list (0 = head); null outside.
CommandBuilder* GetEngineCommandBuilder(int32_t index);
// True when the command named by the text's first word asks for a thread of its own.
bool CommandWantsOwnThread(const char* text);
// Runs the command named by the first word with the other words; true when no builder has
// the name. False for no text, an empty text or one of white space only.
bool ExecuteCommandLine(const char* text, DCArray<String>& results);

// What the commands need of the script runtime, installed by it: make a script the pending
// one, and call a global script function with one text argument (false when there is no such
// function or the call failed).
struct EngineCommandScriptHooks
{
    void (*SetPendingScript)(const char* name) = nullptr;
    bool (*CallWithText)(const char* function, const char* argument) = nullptr;
};
void SetEngineCommandScriptHooks(const EngineCommandScriptHooks& hooks);
