// Writes the sample game's node-graph dialog with the engine's own writers: "sample.dlog" (its
// text in an external language database) and "sample_english.landb". The dialog greets with an
// exchange of two lines, offers "Ask" (an exchange) and "Leave" (an exchange, then an exit), and
// holds on an indefinite wait until a choice is taken. Each line is voiced: "<line id>.wav", a
// voice of our own making (a 140 Hz buzz in syllables, longer for a longer line).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Host/audio/SoundFile.h"

#include "dialog/DialogEngineSteps.h"
#include "dialog/Dlg.h"
#include "dialog/DlgBuilder.h"
#include "dialog/DlgConditions.h"
#include "dialog/DlgNodeKinds.h"
#include "language/LanguageDB.h"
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

namespace
{
constexpr uint32_t kProject = 1;
constexpr uint32_t kDatabase = 2;

struct SampleLine
{
    uint32_t local;
    const char* text;
};
const SampleLine kLines[] = {
    {1, "Hello, traveller."},
    {2, "Welcome to the sample."},
    {3, "I came to ask about the road north."},
    {4, "Farewell, then."},
};

uint32_t LineID(uint32_t local)
{
    return LanguageDB::ComposeID(kProject, kDatabase, local);
}

DlgNodeExchange* AddExchange(DlgBuilder& build, DlgChild* pHead, DlgNode* pAfter, const char* name,
                             std::initializer_list<uint32_t> lines)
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
    return pExchange;
}

std::string WriteImage(void* pObject, MetaClassDescription* pDesc)
{
    MetaStream stream;
    if (!stream.OpenForWrite(nullptr, nullptr) || MetaSerialize::SerializeObject(stream, pObject, pDesc) != eMetaOp_Succeed)
        return std::string();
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

bool WriteFile(const std::string& path, const std::string& bytes)
{
    if (bytes.empty())
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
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

// "dialog_system_info.prop" selecting the node-graph dialog system.
bool WriteSystemInfo(const char* folder)
{
    HandleObjectInfoTable::Create();
    ObjectCache* pCache = new ObjectCache();
    CreateRootLocation();
    bool written = false;
    {
        Ptr<ResourceConcreteLocation> location = ResourceConcreteLocation_Directory::Create(
            ResourceAddressRegistry::NameSymbol("<SampleDialog>/"), String(folder), 1);
        PropertySet info;
        info.SetKeyValue(Symbol("Dialog System Version"), int32_t(2));
        written = location && PropertySet::WriteToLocation(location.Get(), String("dialog_system_info.prop"), info);
    }
    DestroyAllLogicalLocations();
    ForgetRootLocation();
    delete pCache;
    HandleObjectInfoTable::Destroy();
    return written;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: %s <output folder> [<dialog system folder>]\n",
                     argc > 0 ? argv[0] : "SampleDialog");
        return 2;
    }
    // The switch to the node-graph system goes to the folder named (the build names the data
    // folder itself: the game selects the system from its data as built).
    if (argc == 3 && !WriteSystemInfo(argv[2]))
    {
        std::fprintf(stderr, "cannot write dialog_system_info.prop into %s\n", argv[2]);
        return 1;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    RegisterDialogTypes();
    DlgNodeClassInfo::RegisterAll();

    std::string dialog;
    {
        Dlg dlg;
        dlg.mName = "sample.dlog";
        dlg.mFlags.mFlags |= Dlg::eFlag_ExternalLanguageDB;
        DlgBuilder build(dlg);
        DlgFolderChild* pChain = build.AddChain(*build.AddFolder("Main"), "Greeting");
        DlgNode* pStart = build.Append(new DlgNodeStart(), pChain, nullptr, "Start");
        DlgNode* pGreeting = AddExchange(build, nullptr, pStart, "Greeting", {1, 2});
        auto* pChoices = static_cast<DlgNodeChoices*>(build.Append(new DlgNodeChoices(), nullptr, pGreeting, "Choose"));
        auto* pHold = static_cast<DlgNodeWait*>(build.Append(new DlgNodeWait(), nullptr, pChoices, "Hold"));
        auto* pForever = new DlgConditionTime();
        pForever->mDurationClass = DlgConditionTime::eIndefinitely;
        pHold->AddCondition(pForever);

        DlgChoice* pAsk = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices, "Ask");
        pAsk->AddCondition(new DlgConditionInput());
        AddExchange(build, pAsk, nullptr, "Answer", {3});
        DlgChoice* pLeave = build.AddChild<DlgChoice>(*pChoices, pChoices->mChoices, "Leave");
        pLeave->AddCondition(new DlgConditionInput());
        DlgNode* pGoodbye = AddExchange(build, pLeave, nullptr, "Goodbye", {4});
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
            LanguageResLocal local;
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
        std::fprintf(stderr, "cannot write %ssample.dlog\n", folder.c_str());
        return 1;
    }
    if (!WriteFile(folder + "sample_english.landb", language))
    {
        std::fprintf(stderr, "cannot write %ssample_english.landb\n", folder.c_str());
        return 1;
    }
    for (const SampleLine& line : kLines)
        if (!WriteVoice(folder, line))
        {
            std::fprintf(stderr, "cannot write the voice of line %u\n", line.local);
            return 1;
        }
    return 0;
}
