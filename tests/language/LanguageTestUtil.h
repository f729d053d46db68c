/*
 * Builds and takes down the small engine world that the language tests run in. A test derives from
 * the fixture, fills databases in memory with the helpers and either puts them on the active list
 * or writes them as files into a scratch folder, from which they load by name. Much of the state
 * is global to the process, such as the hooks, preferences, handle table and resource locations.
 * SetUp therefore starts it afresh and TearDown ends it, in an order that matters. A derived SetUp
 * or TearDown has to call the base one.
 */
#pragma once
// A language test world: handle table, object cache, user preferences and a scratch folder
// mounted under the root. Databases are built in memory, written through the engine's own
// writer when a test needs them as files, and the active list is emptied between tests.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/String.h"
#include "language/LanguageDB.h"
#include "language/LanguageDatabase.h"
#include "language/LanguageEngineSteps.h"
#include "language/LanguageHooks.h"
#include "language/LanguageRes.h"
#include "meta/Meta.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "resources/PropertySet.h"
#include "resources/ResourceConcreteLocation_Directory.h"
#include "resources/ResourcePatchSet.h"
#include "resources/ResourceRoots.h"
#include "streams/DataStream.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"
#include "streams/ResourceAddressRegistry.h"
#include "streams/ResourceLogicalLocation.h"
#include "support/ObjectImage.h"

namespace langtest
{
using testsupport::ReadImage;
using testsupport::WriteImage;
inline std::string MakeTempFolder()
{
    return testsupport::MakeTempFolder("langtest");
}

// A variant in the given language (table index) with the given flag indices.
inline LanguageResLocal Local(const char* text, int32_t language, std::initializer_list<int32_t> flags = {},
                              const char* prefix = "")
{
    LanguageResLocal local;
    local.mText = text;
    local.mPrefix = prefix;
    local.mLocalInfo.SetLanguage(language);
    for (int32_t flag : flags)
        local.mLocalInfo.SetFlag(flag, true);
    return local;
}

// A record keyed by its id, named "<name>" when given.
inline LanguageRes& AddRecord(LanguageDB& db, uint32_t id, const char* text, const char* name = nullptr,
                              uint32_t alias = 0)
{
    // Indexing creates the record if the id is new. A second call with the same id works on the
    // same record and adds another variant to it.
    LanguageRes& record = db.mLanguageResources[id];
    record.mID = id;
    record.mIDAlias = alias;
    if (name)
        record.mResName = Symbol(name);
    // The text is stored as a variant of language 1; a null text adds none.
    if (text)
        record.mLocalData.Add(Local(text, 1));
    return record;
}

inline void WriteCorpus(const char* target, const char* name, const std::string& bytes)
{
    const std::string folder = std::string(ENGINE_SOURCE_DIR) + "/fuzz/corpus/" + target + "/";
    std::string command = "mkdir -p '" + folder + "'";
    (void)std::system(command.c_str());
    std::ofstream(folder + name, std::ios::binary) << bytes;
}

// The acting-command parser stand-in: "SILENT" optionally followed by "LINELENGTH <n>".
inline bool ParseSilent(const String& text, const String&, LanguageActingCommand& out)
{
    // The command must begin with SILENT, without a leading blank. For "SILENT LINELENGTH 2.5" the
    // second word is found at 7, and skipping the 11 characters of "LINELENGTH " leaves "2.5". The
    // number is passed on as text and not checked here.
    std::string s(text.c_str());
    if (s.rfind("SILENT", 0) != 0)
        return false;
    out.mKind = LanguageActingCommand::kKindSilent;
    const size_t at = s.find("LINELENGTH ");
    if (at != std::string::npos)
    {
        out.mbHasParameters = true;
        out.mLineLength = String(s.substr(at + 11).c_str());
    }
    return true;
}

// Makes the stand-in the acting-command parser.
inline void UseSilentParser()
{
    // Starts from empty hooks, so installing the parser also removes any other hook set before. A
    // test that needs more than one must set them together.
    LanguageHooks hooks;
    hooks.mpParseActingCommand = &ParseSilent;
    SetLanguageHooks(hooks);
}
} // namespace langtest

class LanguageFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ResourceClock::Reset();
        SetLanguageHooks(LanguageHooks());
        // The table comes before the cache, the preferences and any handle, and TearDown destroys
        // it after the cache and the preferences.
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        GetMetaClassDescription<Handle<PropertySet>>();
        RegisterLanguageTypes();
        GameEngine::CreatePrefs();
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown, which may
        // then meet members that were never set.
        ASSERT_NE(GameEngine::GetPrefsSet(), nullptr);
        mFolder = langtest::MakeTempFolder();
        ASSERT_FALSE(mFolder.empty());
        CreateRootLocation();
        mLocation = ResourceConcreteLocation_Directory::Create(ResourceAddressRegistry::NameSymbol("<LanguageTest>/"),
                                                               String(mFolder.c_str()), 0);
        ASSERT_TRUE(mLocation);
        GetRootLocation()->AddChild(Symbol("language test"), 100, Ptr<ResourceLogicalLocation>(mLocation.Get()));
        // These are statics of LanguageDB, so values left by an earlier test would carry over into
        // this one.
        LanguageDB::sCurrentProjectID = 0;
        LanguageDB::ClearLocalizedNameCache();
    }

    void TearDown() override
    {
        // The current database is let go while the cache and the handle table still exist. Pending
        // preference callbacks then run before the preferences they belong to are released.
        LanguageDatabase::ReleaseCurrent();
        PropertySet::RunDeferredCallbacks();
        GameEngine::ReleasePrefs();
        delete mpCache;
        mpCache = nullptr;
        HandleObjectInfoTable::Destroy();
        ResourcePatchSet::DestroyAll();
        // The fixture drops its own reference before all the locations are destroyed.
        mLocation = nullptr;
        DestroyAllLogicalLocations();
        ForgetRootLocation();
        SetLanguageHooks(LanguageHooks());
        LanguageDB::ClearLocalizedNameCache();
        std::string command = "rm -rf '" + mFolder + "'";
        (void)std::system(command.c_str());
        // Checked last, so a derived fixture has to take its databases off the active list before
        // it calls this TearDown.
        EXPECT_EQ(LanguageDB::GetActiveCount(), 0) << "a database outlived its test";
    }

    // Usable only between CreatePrefs in SetUp and ReleasePrefs in TearDown, as the pointer is
    // followed without a check.
    static PropertySet& Prefs() { return *GameEngine::GetPrefsSet(); }

    // A patch set of that name, enabled or not.
    static void AddPatchSet(const char* name, bool enabled)
    {
        // The pointer is not kept: patch sets are ended together by DestroyAll in TearDown.
        auto* pSet = new ResourcePatchSet();
        pSet->SetName(Symbol(name));
        if (enabled)
            pSet->GetFlags() |= ResourcePatchSet::eFlag_Enabled;
    }

    // A failed ASSERT in a helper leaves only the helper; the calling test runs on, with the
    // failure recorded.
    void WriteFile(const std::string& name, const std::string& bytes)
    {
        ResourceAddressRegistry::NameSymbol(name.c_str());
        Ptr<DataStream> out = mLocation->CreateStream(String(name.c_str()), eResourceStream_Write);
        ASSERT_TRUE(out);
        // The stream has been created by now, so empty input leaves an empty file and issues no
        // write.
        if (bytes.empty())
            return;
        DataStreamOp op;
        op.mOffset = 0;
        op.mpBuffer = const_cast<char*>(bytes.data());
        op.mSize = uint32_t(bytes.size());
        ASSERT_TRUE(out->Write(op));
    }

    template <class T>
    void WriteObject(const std::string& name, T& object)
    {
        const std::string bytes = langtest::WriteImage(&object, GetMetaClassDescription<T>());
        ASSERT_FALSE(bytes.empty());
        WriteFile(name, bytes);
    }

    struct Line
    {
        int32_t mId;
        const char* mText;
        const char* mPrefix = nullptr; // none: the record keeps its own
    };

    // "english.langdb" holding these lines, written and made the current database.
    void UseLines(const std::vector<Line>& lines)
    {
        LanguageDatabase db;
        db.mName = "english.langdb";
        for (const Line& line : lines)
        {
            // The map key and mId are set separately and have to agree.
            LanguageResource& record = db.mLanguageResources[line.mId];
            record.mId = line.mId;
            record.SetText(String(line.mText));
            if (line.mPrefix)
                record.mPrefix = line.mPrefix;
        }
        WriteObject("english.langdb", db);
        // The database is loaded by name from the file just written, so the local one may go when
        // this returns.
        LanguageDatabase::SetCurrent(String("english.langdb"));
    }

    // Owned by the fixture through a plain pointer, made in SetUp and deleted in TearDown.
    ObjectCache* mpCache = nullptr;
    std::string mFolder;
    Ptr<ResourceConcreteLocation> mLocation;
};
