#pragma once
// The language world of the line-lookup benchmarks: English as the game's language, and
// databases 1 to count (project 1) of `records` lines each, active.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/String.h"
#include "language/LanguageDB.h"
#include "platform/EngineLife.h"
#include "platform/EngineSettingKeys.h"
#include "resources/PropertySet.h"

inline void UseEnglishPrefs()
{
    GameEngine::CreatePrefs();
    if (PropertySet* pPrefs = GameEngine::GetPrefsSet())
        pPrefs->SetKeyValue(EngineKeys::kGameLanguage, String("english"));
}

// The text of each line is makeText(id); answers the ids, database by database in order.
template <class MakeText>
std::vector<uint32_t> AddLanguageDatabases(std::vector<std::unique_ptr<LanguageDB>>& databases, int count,
                                           uint32_t records, MakeText makeText)
{
    std::vector<uint32_t> ids;
    for (int d = 0; d < count; ++d)
    {
        databases.push_back(std::make_unique<LanguageDB>());
        LanguageDB& db = *databases.back();
        db.miUniqueID = d + 1;
        db.mProjectID = 1;
        for (uint32_t local = 1; local <= records; ++local)
        {
            const uint32_t id = LanguageDB::ComposeID(1, uint32_t(d + 1), local);
            LanguageRes& record = db.mLanguageResources[id];
            record.mID = id;
            LanguageResLocal text;
            text.mText = makeText(id);
            text.mLocalInfo.SetLanguage(1);
            record.mLocalData.Add(text);
            ids.push_back(id);
        }
        db.AddToActiveList();
    }
    return ids;
}
