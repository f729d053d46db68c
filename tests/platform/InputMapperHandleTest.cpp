/*
 * Checks how a mapper name becomes a resource name and that handles made from equivalent names
 * share one object record.
 */
#include <gtest/gtest.h>

#include "platform/InputMapper.h"
#include "platform/InputMapperHandle.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"

TEST(InputMapperHandle, NamesWithoutExtensionAreImapResources)
{
    // The extension is added just when the name has none, so "menu.lua" stays as it is, and an
    // empty name stays empty.
    const struct
    {
        const char* mIn;
        const char* mOut;
    } rows[] = {
        {"menu", "menu.imap"},
        {"menu.imap", "menu.imap"},
        {"menu.lua", "menu.lua"},
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(std::string(InputMapperResourceName(String(row.mIn)).c_str()), row.mOut) << row.mIn;

    HandleObjectInfoTable::Create();
    ObjectCache* cache = new ObjectCache();
    {
        // The inner scope releases both handles before the cache and the table they rely on are
        // torn down.
        Handle<InputMapper> a = GetInputMapperHandle(String("menu"));
        Handle<InputMapper> b = GetInputMapperHandle(String("menu.imap"));
        ASSERT_FALSE(a.IsEmpty());
        EXPECT_EQ(a.GetHandleObjectInfo(), b.GetHandleObjectInfo()) << "one name, one record";
        EXPECT_EQ(a.GetTypeDescription(), GetMetaClassDescription<InputMapper>());
        EXPECT_TRUE(GetInputMapperHandle(String()).IsEmpty());
    }
    delete cache;
    HandleObjectInfoTable::Destroy();
}
