// Handles written to a JSON document read back: the document counts as a version-5 stream.
#include <gtest/gtest.h>

#include <string>

#include "MetaStreamTestUtil.h"
#include "meta/Meta.h"
#include "resources/Handle.h"
#include "resources/HandleObjectInfo.h"
#include "resources/HandleObjectInfoTable.h"
#include "resources/ObjectCache.h"
#include "streams/MetaStream_JSON.h"

namespace
{
struct JsonDoor
{
    int32_t mValue = 0;
};
} // namespace

META_DESCRIBED(JsonDoor);
META_DESCRIBE(JsonDoor)
{
    b.Name("JsonDoor");
    b.Extension("jsondoor");
    b.Member("mValue", &JsonDoor::mValue);
}

namespace
{
class HandleJson : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HandleObjectInfoTable::Create();
        mpCache = new ObjectCache();
        GetMetaClassDescription<JsonDoor>();
    }
    void TearDown() override
    {
        delete mpCache;
        HandleObjectInfoTable::Destroy();
    }
    ObjectCache* mpCache = nullptr;
};

template <class H>
std::string WriteJson(H& handle, int32_t option)
{
    Ptr<DataStream> target = CreateMemoryStream(Symbol("handles.json"), 0x1000, 1);
    MetaStream_JSON w(option);
    EXPECT_TRUE(w.Attach(target, eMetaStreamMode_Write, nullptr));
    EXPECT_EQ(Meta::PerformOperation(&handle, GetMetaClassDescription<H>(), nullptr, eMetaOpSerialize, nullptr, &w),
              eMetaOp_Succeed);
    EXPECT_NE(w.Close(), kMetaStreamCloseFailed);
    Bytes bytes = ReadAll(target);
    return std::string(bytes.begin(), bytes.end());
}

template <class H>
int32_t ReadJson(const std::string& text, H& handle, int32_t option)
{
    MetaStream_JSON r(option);
    if (!r.Attach(StreamOf(Bytes(text.begin(), text.end()), "handles.json"), eMetaStreamMode_Read, nullptr))
        return -1;
    return Meta::PerformOperation(&handle, GetMetaClassDescription<H>(), nullptr, eMetaOpSerialize, nullptr, &r);
}

TEST_F(HandleJson, HandleLocksReadBack)
{
    // (The plain form keeps single values only, so a lock's name and type are not in it.)
    for (int32_t option : {eMetaStreamJSON_Versioned})
    {
        Handle<JsonDoor> door(Symbol("front.jsondoor"));
        HandleLock<JsonDoor> lock(door);
        std::string text = WriteJson(lock, option);
        HandleLock<JsonDoor> back;
        ASSERT_EQ(ReadJson(text, back, option), eMetaOp_Succeed) << text;
        ASSERT_FALSE(back.IsEmpty()) << text;
        EXPECT_EQ(back.GetObjectName(), Symbol("front.jsondoor"));
        EXPECT_EQ(back.GetTypeDescription(), GetMetaClassDescription<JsonDoor>());
        EXPECT_EQ(back.GetHandleObjectInfo(), lock.GetHandleObjectInfo());
        EXPECT_EQ(back.GetHandleObjectInfo()->GetLockCount(), 2) << "the one written and the one read";
    }
}

TEST_F(HandleJson, TypedAndUntypedHandlesReadBack)
{
    Handle<JsonDoor> typed(Symbol("back.jsondoor"));
    Handle<JsonDoor> typedBack;
    ASSERT_EQ(ReadJson(WriteJson(typed, eMetaStreamJSON_Versioned), typedBack, eMetaStreamJSON_Versioned),
              eMetaOp_Succeed);
    EXPECT_EQ(typedBack.GetObjectName(), Symbol("back.jsondoor"));

    HandleBase untyped(typed);
    HandleBase untypedBack;
    std::string text = WriteJson(untyped, eMetaStreamJSON_Versioned);
    ASSERT_EQ(ReadJson(text, untypedBack, eMetaStreamJSON_Versioned), eMetaOp_Succeed) << text;
    EXPECT_EQ(untypedBack.GetObjectName(), Symbol("back.jsondoor"));
    EXPECT_EQ(untypedBack.GetTypeDescription(), GetMetaClassDescription<JsonDoor>());

    // An empty lock writes no type and reads back empty.
    HandleLock<JsonDoor> empty;
    HandleLock<JsonDoor> emptyBack;
    EXPECT_EQ(ReadJson(WriteJson(empty, eMetaStreamJSON_Versioned), emptyBack, eMetaStreamJSON_Versioned), eMetaOp_Succeed);
    EXPECT_TRUE(emptyBack.IsEmpty());
}
} // namespace
