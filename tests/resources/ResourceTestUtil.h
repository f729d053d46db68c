#pragma once
// Shared fixtures of the resource tests: a table and cache per test, a loadable test type whose
// load routine is told per name whether it succeeds, and recorders for events and console lines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/String.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"

// A small loadable resource kind.
struct TestResource
{
    int32_t mValue = 0;
    static int sLive;
    TestResource() { ++sLive; }
    TestResource(const TestResource& o) : mValue(o.mValue) { ++sLive; }
    ~TestResource() { --sLive; }
};
META_DESCRIBED(TestResource);

// A second kind, to ask the same name with another type.
struct OtherResource
{
    float mValue = 0.0f;
};
META_DESCRIBED(OtherResource);

namespace ResourceTest
{
// Names the load routine answers for, with the value the loaded object gets.
extern std::map<uint64_t, int32_t> sLoadable;
extern int sLoadCalls;
// Names whose load first loads another name, as a resource that refers to another does.
extern std::map<uint64_t, Symbol> sDependencies;

struct Recorded
{
    std::vector<std::string> mEvents;
    std::vector<std::string> mEventParents; // per event: the parent event's key and name, or ""
    std::vector<std::pair<int32_t, std::string>> mLines; // level, category
    std::vector<std::string> mTexts;                      // the text of each line
};
extern Recorded sRecorded;
} // namespace ResourceTest

class ResourceFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    ObjectCache* mpCache = nullptr;
};
