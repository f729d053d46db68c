#pragma once
// A started engine over a scratch "<User>/" folder with the event-log steps installed, and
// helpers that read a storage's events back.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/HostOsTestSupport.h"
#include "meta/EventLogger.h"
#include "platform/EngineLife.h"
#include "platform/FrameClock.h"
#include "platform/GameLoop.h"
#include "platform/KRPlatform.h"
#include "save/EventStorage.h"

namespace SaveTest
{
// One stored event as the tests look at it: id and the keys with their first values.
struct StoredEvent
{
    uint32_t mId = 0;
    std::vector<std::pair<uint64_t, int64_t>> mIntegers; // key CRC, value
    std::vector<std::pair<uint64_t, uint64_t>> mSymbols; // key CRC, symbol CRC
    bool Has(const char* key) const;
    int64_t Integer(const char* key) const; // -1 when missing
    uint64_t SymbolOf(const char* key) const;
};

std::vector<StoredEvent> ReadEvents(EventStorage& storage);

// Logs one event with the given integer values at severity 10.
void Log(std::initializer_list<std::pair<const char*, int64_t>> values);

class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // "<scratch>/Documents/Kestrune Games/Story/"
    std::string UserFolder() const { return mUserFolder; }
    bool UserFileExists(const std::string& name) const { return std::filesystem::exists(mUserFolder + name); }
    std::string SessionName() const;

    HostTest::ScratchFolder mScratch;
    std::optional<HostTest::ScopedEnv> mDocuments;
    std::optional<HostTest::ScopedEnv> mRegistry;
    std::string mUserFolder;
};
} // namespace SaveTest
