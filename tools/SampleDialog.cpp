// Writes the sample game's node-graph dialog with the engine's own writers: "sample.dlog" (its
// text in an external language database), "sample_english.landb", "dialog_system_info.prop",
// which selects the node-graph dialog system, "dialog_system_settings.dss", the property groups
// dialog objects inherit, and "project_language.prop", the game language.
// The dialog greets with an exchange of two lines, offers "Ask" (an exchange) and "Leave" (an
// exchange, then an exit), and holds on an indefinite wait until a choice is taken. Every
// exchange speaks through a chore of its own ("sample_greeting.chore", "sample_answer.chore",
// "sample_goodbye.chore"): each line is a chore resource holding the line's record, played by the
// speaker's agent for kLineSeconds, so the lines come up as subtitles one after the other. The
// hero's lines move its mouth: beside each voice, "<line id>.anm" holds the line's "Phoneme"
// track, a phoneme key for each syllable the voice says in the line's time, which lip sync plays
// through the hero's phoneme table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../tools/AnimationEncoder.h"
#include "Host/audio/SoundFile.h"
#include "animation/AnimationEngineSteps.h"
#include "animation/KeyframedValue.h"
#include "chore/Chore.h"
#include "dialog/DialogEngineSteps.h"
#include "dialog/Dlg.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgNodeKinds.h"
#include "dialog/DlgSystemSettings.h"
#include "language/LanguageDB.h"
#include "language/LanguageEngineSteps.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourceRoots.h"
#include "scene/AgentModules.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/DataStream.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/TypeRegistrar.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{
const ToolArguments::Tool kTool{"SampleDialog", "usage: SampleDialog <output folder>\n",
                                "Writes the sample game's dialog, its language database, chores and voices\n"
                                "into the folder.\n"};
constexpr uint32_t kProject = 1;
constexpr uint32_t kDatabase = 2;

std::string StreamBytes(MetaStream& stream)
{
    Ptr<DataStream> image;
    stream.CloseAndGetStream(image);
    if (!image)
        return std::string();
    std::string bytes(size_t(image->GetSize()), '\0');
    DataStreamOp op;
    op.mOffset = 0;
    op.mpBuffer = bytes.data();
    op.mSize = uint32_t(bytes.size());
    if (!bytes.empty() && (!image->Read(op) || op.mCompleted != bytes.size()))
        return std::string();
    return bytes;
}

std::string WriteImage(void* pObject, MetaClassDescription* pDesc)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) || MetaSerialize::SerializeObject(stream, pObject, pDesc) != eMetaOp_Succeed)
        return std::string();
    return StreamBytes(stream);
}

// A line: its local id, the speaker's name (the record's prefix), the agent that says it and
// the text.
struct SampleLine
{
    uint32_t local;
    const char* speaker;
    const char* agent;
    const char* text;
};
const SampleLine kLines[] = {
    {1, "Guide", "speaker", "Hello, traveller."},
    {2, "Guide", "speaker", "Welcome to the sample."},
    {3, "Hero", "hero", "I came to ask about the road north."},
    {4, "Hero", "hero", "Farewell, then."},
};
constexpr float kLineSeconds = 1.0f;

// The mouth of a hero's line: a phoneme key for each syllable its voice says within the line's
// time (the voice's loudness rises and falls five times a second), by index into the engine's
// phoneme list (0 AA, 1 EE, 2 I, 3 O, 4 U, 5 MM, 6 FV, 7 TH, 8 LL, 9 NN, 10 SH). A syllable opens
// the mouth over 50 ms, holds it and closes it over 50 ms before the next begins; the line's
// stressed syllable holds over two of the voice's.
struct Syllable
{
    float start;
    uint32_t phoneme;
    float hold;
};
struct LineMouth
{
    uint32_t local;
    std::vector<Syllable> syllables;
};
const LineMouth kMouths[] = {
    {3, {{0.0f, 2, 0.06f}, {0.2f, 0, 0.25f}, {0.6f, 3, 0.06f}, {0.8f, 0, 0.08f}}}, // "I came-to, ask a-"
    {4, {{0.0f, 6, 0.06f}, {0.2f, 0, 0.25f}, {0.6f, 1, 0.06f}, {0.8f, 1, 0.08f}}}, // "Fa-re-well, then"
};
constexpr float kSyllableFade = 0.05f;

uint32_t LineID(uint32_t local)
{
    return LanguageDB::ComposeID(kProject, kDatabase, local);
}

// The record's resource name, by which a chore's Handle<LanguageRes> finds it: its id, as the
// names of its voice and animation files.
std::string RecordName(uint32_t local)
{
    return std::to_string(LineID(local)) + ".lang";
}

const SampleLine* FindLine(uint32_t local)
{
    for (const SampleLine& line : kLines)
        if (line.local == local)
            return &line;
    return nullptr;
}

// The exchange's chore: its lines one after the other, each heard only inside its own stretch,
// the first opening and the last closing the exchange's sequence of subtitles.
std::string ExchangeChoreImage(const char* choreName, std::initializer_list<uint32_t> locals)
{
    Chore chore;
    chore.mName = choreName;
    chore.mLength = kLineSeconds * float(locals.size());
    float start = 0.0f;
    size_t position = 0;
    for (uint32_t local : locals)
    {
        const SampleLine* pLine = FindLine(local);
        if (!pLine)
            return std::string();
        int32_t agent = chore.FindAgent(Symbol(pLine->agent));
        if (agent < 0)
            agent = chore.AddAgent(pLine->agent);
        const std::string name = RecordName(local);
        ResourceAddressRegistry::NameSymbol(name.c_str());
        const int32_t index = chore.FindOrCreateResource(Symbol(name.c_str()), nullptr, 0);
        ChoreResource* pResource = chore.GetResource(index);
        if (!pResource)
            return std::string();
        pResource->mhObject = Handle<LanguageRes>(Symbol(name.c_str()));
        pResource->mResLength = kLineSeconds;
        if (position == 0)
            pResource->mFlags.mFlags |= 0x100;
        if (position + 1 == locals.size())
            pResource->mFlags.mFlags |= 0x200;
        auto* pTime = static_cast<KeyframedValue<float>*>(pResource->FindControlValue(Symbol("time"), nullptr).Get());
        auto* pContribution =
            static_cast<KeyframedValue<float>*>(pResource->FindControlValue(Symbol("contribution"), nullptr).Get());
        if (!pTime || !pContribution)
            return std::string();
        pTime->AddKey(start, 0.0f, eTangentKnot);
        pTime->AddKey(start + kLineSeconds, 1.0f, eTangentKnot);
        if (start > 0.0f)
            pContribution->AddKey(0.0f, 0.0f, eTangentStepped);
        pContribution->AddKey(start, 1.0f, eTangentStepped);
        pContribution->AddKey(start + kLineSeconds, 0.0f, eTangentStepped);
        ChoreResource::Block block;
        block.mStartTime = start;
        block.mEndTime = start + kLineSeconds;
        pResource->mBlocks.Add(block);
        chore.GetAgent(agent)->AddResource(index);
        start += kLineSeconds;
        ++position;
    }
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) || !WriteChore(stream, chore))
        return std::string();
    return StreamBytes(stream);
}

struct ExchangeChore
{
    std::string mFile;
    std::string mBytes;
};

DlgNodeExchange* AddExchange(DlgBuilder& build, DlgChild* pHead, DlgNode* pAfter, const char* name,
                             const char* choreName, std::initializer_list<uint32_t> lines,
                             std::vector<ExchangeChore>& chores)
{
    auto* pExchange = static_cast<DlgNodeExchange*>(build.Append(new DlgNodeExchange(), pHead, pAfter, name));
    int32_t id = 1;
    for (uint32_t local : lines)
    {
        DlgLine& line = pExchange->GetOrCreateLines()->mLines[id];
        line.miUniqueID = id;
        line.mLangResProxy = LanguageResProxy(LineID(local));
        pExchange->mEntries.Add(DlgNodeExchange::Entry{id, DlgNodeExchange::Entry::eLine});
        ++id;
    }
    ResourceAddressRegistry::NameSymbol(choreName);
    pExchange->mhChore = Handle<Chore>(Symbol(choreName));
    chores.push_back(ExchangeChore{choreName, ExchangeChoreImage(choreName, lines)});
    return pExchange;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    if (bytes.empty())
        return false;
    return ToolFiles::WriteFile(kTool, path, bytes);
}

// The line's voice: 22,050 Hz mono, 0.3 s plus 55 ms a character; a buzz at 140 Hz (its first
// three harmonics) whose loudness rises and falls five times a second, like syllables.
bool WriteVoice(const std::string& folder, const SampleLine& line)
{
    constexpr int32_t kRate = 22050;
    constexpr double kPi = 3.14159265358979323846;
    const uint32_t frames = uint32_t(kRate * (0.3 + 0.055 * double(std::strlen(line.text))));
    std::vector<float> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
    {
        const double t = double(i) / kRate;
        const double syllable = std::sin(kPi * std::fmod(t * 5.0, 1.0));
        const double fade = std::min(1.0, std::min(t, double(frames - i) / kRate) / 0.02);
        const double buzz = std::sin(2.0 * kPi * 140.0 * t) + 0.5 * std::sin(2.0 * kPi * 280.0 * t) +
                            0.25 * std::sin(2.0 * kPi * 420.0 * t);
        samples[i] = float(0.2 * syllable * fade * buzz);
    }
    std::string wav;
    HostAudio::WriteWav16(samples.data(), frames, 1, kRate, wav);
    return WriteFile(folder + std::to_string(LineID(line.local)) + ".wav", wav);
}

// The line's animation: its "Phoneme" track (a property track, named like the speaker's
// "Phoneme" key), a key at the start of each syllable.
bool WriteLineAnimation(const std::string& folder, const LineMouth& mouth)
{
    std::vector<float> times;
    std::vector<AnimationEncoder::PhonemeKeyData> keys;
    for (const Syllable& syllable : mouth.syllables)
    {
        times.push_back(syllable.start);
        AnimationEncoder::PhonemeKeyData key;
        key.mPhoneme = syllable.phoneme;
        key.mFadeIn = kSyllableFade;
        key.mHold = syllable.hold;
        key.mFadeOut = kSyllableFade;
        key.mWeight = 1.0f;
        keys.push_back(key);
    }
    const std::string name = std::to_string(LineID(mouth.local));
    Animation animation;
    animation.mName = Symbol((name + ".anm").c_str());
    animation.mLength = kLineSeconds;
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) ||
        !AnimationEncoder::WriteAnimation(
            stream, animation,
            {AnimationEncoder::PhonemeKeysValue(Symbol("Phoneme"), (5u << 24) | eAnimValue_FileFlag19, times, keys)}))
        return false;
    return WriteFile(folder + name + ".anm", StreamBytes(stream));
}

// "dialog_system_info.prop" selecting the node-graph dialog system, and the project's default
// game language, "english", in "project_language.prop" (a parent of "project.prop"): the dialog
// reads its lines from the database of that language, "sample_english.landb".
bool WriteSettings(const char* folder)
{
    Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
        ResourceAddressRegistry::NameSymbol("<SampleDialog>/"), String(folder), 1);
    if (!location)
    {
        ToolFiles::CannotWrite(kTool, std::string(folder) + "dialog_system_info.prop");
        return false;
    }
    PropertySet info;
    info.SetKeyValue(Symbol("Dialog System Version"), int32_t(2));
    if (!PropertySet::WriteToLocation(location.Get(), String("dialog_system_info.prop"), info))
    {
        ToolFiles::CannotWrite(kTool, std::string(folder) + "dialog_system_info.prop");
        return false;
    }
    PropertySet language;
    language.SetKeyValue(Symbol("Game Language"), String("english"));
    if (!PropertySet::WriteToLocation(location.Get(), String("project_language.prop"), language))
    {
        ToolFiles::CannotWrite(kTool, std::string(folder) + "project_language.prop");
        return false;
    }
    return true;
}

// "dialog_system_settings.dss": the one group a settings object of the engine's own starts
// with, the choice-presentation module set inherited by every dialog child; no production group.
std::string WriteDialogSystemSettings()
{
    DlgSystemSettings settings;
    settings.mPropsMapUser.ClearGroups();
    settings.mPropsMapProduction.ClearGroups();
    DlgObjectPropsMap::GroupDefinition* pGroup = settings.mPropsMapUser.AddGroup();
    pGroup->mGroupCat = DlgObjectPropsMap::eCat_AllChildren;
    pGroup->mhProps = Handle<PropertySet>(Symbol("module_dlg_choice_presentation.prop"));
    return WriteImage(&settings, GetMetaClassDescription<DlgSystemSettings>());
}

// The settings the dialog is built with, held in memory: none of the file's groups. A dialog's
// objects take their groups' property sets as parents when the engine loads the dialog, from the
// game's own settings, so the dialog file holds none; and building it asks for no settings file.
void BuildWithoutGroups()
{
    auto* pSettings = new DlgSystemSettings();
    pSettings->mPropsMapUser.ClearGroups();
    pSettings->mPropsMapProduction.ClearGroups();
    HandleObjectInfoTable::Get()->AddObject(
        ResourceAddress(DlgSystemSettings::GetHandle().GetObjectName(), eResourceScheme_Locator),
        GetMetaClassDescription<DlgSystemSettings>(), pSettings);
}

// Writes every file; false after saying which one failed.
bool WriteSampleDialog(const std::string& folder)
{
    if (!WriteSettings(folder.c_str()))
        return false;
    const std::string settings = WriteDialogSystemSettings();
    if (settings.empty() || !WriteFile(folder + "dialog_system_settings.dss", settings))
    {
        ToolFiles::CannotWrite(kTool, folder + "dialog_system_settings.dss");
        return false;
    }
    BuildWithoutGroups();
    std::string dialog;
    std::vector<ExchangeChore> chores;
    {
        Dlg dlg;
        dlg.mName = "sample.dlog";
        dlg.mFlags.mFlags |= Dlg::eFlag_ExternalLanguageDB;
        DlgBuilder build(dlg);
        DlgFolderChild* pChain = build.AddChain(*build.AddFolder("Main"), "Greeting");
        DlgNode* pStart = build.Append(new DlgNodeStart(), pChain, nullptr, "Start");
        DlgNode* pGreeting = AddExchange(build, nullptr, pStart, "Greeting", "sample_greeting.chore", {1, 2}, chores);
        auto* pChoices = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), nullptr, pGreeting, "Choose"));
        auto* pHold = static_cast<DlgNodeWait*>(build.Append(new DlgNodeWait(), nullptr, pChoices, "Hold"));
        auto* pForever = new DlgConditionTime();
        pForever->mDurationClass = DlgConditionTime::eIndefinitely;
        pHold->AddCondition(pForever);

        DlgChoice* pAsk = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices, "Ask");
        pAsk->AddCondition(new DlgConditionInput());
        AddExchange(build, pAsk, nullptr, "Answer", "sample_answer.chore", {3}, chores);
        DlgChoice* pLeave = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices, "Leave");
        pLeave->AddCondition(new DlgConditionInput());
        DlgNode* pGoodbye = AddExchange(build, pLeave, nullptr, "Goodbye", "sample_goodbye.chore", {4}, chores);
        build.Append(new DlgNodeExit(), nullptr, pGoodbye, "Bye");
        build.Finish();
        dialog = WriteDlgImage(dlg, false);
    }
    std::string language;
    {
        LanguageDB db;
        db.miUniqueID = int32_t(kDatabase);
        db.mProjectID = kProject;
        for (const SampleLine& line : kLines)
        {
            LanguageRes& record = db.mLanguageResources[LineID(line.local)];
            record.mID = LineID(line.local);
            record.mResName = Symbol(RecordName(line.local).c_str());
            LanguageResLocal local;
            local.mPrefix = line.speaker;
            local.mText = line.text;
            local.mLocalInfo.SetLanguage(1);
            record.mLocalData.Add(local);
            // Spoken lines: the exchange's script queries list voiced lines only.
            record.mFlags.mFlags = LanguageRes::eLanguageResFlag_IsVoiced;
        }
        language = WriteImage(&db, GetMetaClassDescription<LanguageDB>());
    }
    if (!WriteFile(folder + "sample.dlog", dialog))
    {
        ToolFiles::CannotWrite(kTool, folder + "sample.dlog");
        return false;
    }
    if (!WriteFile(folder + "sample_english.landb", language))
    {
        ToolFiles::CannotWrite(kTool, folder + "sample_english.landb");
        return false;
    }
    for (const ExchangeChore& chore : chores)
    {
        if (!WriteFile(folder + chore.mFile, chore.mBytes))
        {
            ToolFiles::CannotWrite(kTool, folder + chore.mFile);
            return false;
        }
    }
    for (const SampleLine& line : kLines)
    {
        if (!WriteVoice(folder, line))
        {
            ToolFiles::CannotWrite(kTool, folder + std::to_string(LineID(line.local)) + ".wav");
            return false;
        }
    }
    for (const LineMouth& mouth : kMouths)
    {
        if (!WriteLineAnimation(folder, mouth))
        {
            ToolFiles::CannotWrite(kTool, folder + std::to_string(LineID(mouth.local)) + ".anm");
            return false;
        }
    }
    return true;
}

int Write(const std::string& folder)
{
    if (!ToolFiles::MakeFolder(kTool, folder))
        return ToolFiles::kFailed;
    RegisterGameTypes();
    RegisterAnimationGameTypes();
    RegisterChoreTypes();
    RegisterLanguageTypes();
    RegisterDialogTypes();
    DlgNodeClassInfo::RegisterAll();
    HandleObjectInfoTable::Create();
    ObjectCache* pCache = new ObjectCache();
    CreateRootLocation();
    const bool written = WriteSampleDialog(folder);
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    delete pCache;
    HandleObjectInfoTable::Destroy();
    return written ? 0 : ToolFiles::kFailed;
}
} // namespace

int main(int argc, char** argv)
{
    return ToolFiles::RunWithOutputFolder(kTool, argc, argv, Write);
}
