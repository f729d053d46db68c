// Reads arbitrary bytes as a resource bundle, then opens and reads every embedded resource the
// bundle lists.
#include <cstdint>
#include <memory>
#include <vector>

#include "resources/ResourceBundle.h"
#include "streams/DataStreamMemory.h"
#include "streams/MetaSerialize.h"
#include "streams/MetaStream.h"

// The item kind the seed bundles hold.
struct BundleItem
{
    int32_t mValue = 0;
    String mText;
};
META_DESCRIBED(BundleItem);

META_DESCRIBE(BundleItem)
{
    b.Name("BundleItem");
    b.Extension("bitem");
    b.Member("mValue", &BundleItem::mValue);
    b.Member("mText", &BundleItem::mText);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs up to and including 1,048,576 bytes run; one byte more is skipped.
    if (size > (1u << 20))
        return 0;
    // The result is dropped: the call is there so that the item type's description exists before
    // the bundle is read.
    GetMetaClassDescription<BundleItem>();
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + size);
    // The extra byte gives even an empty input a real buffer; the stream is still told `size`, so
    // the byte is not part of the data.
    copy->push_back(0);
    Ptr<DataStream> stream = CreateBufferStream(ResourceAddress(Symbol("fuzz.bundle"), eResourceScheme_Memory),
                                                copy->data(), size, std::shared_ptr<void>(copy, copy.get()));
    MetaStream reader;
    if (!reader.Attach(stream, eMetaStreamMode_Read, nullptr))
        return 0;
    ResourceBundle bundle;
    // The result is not checked, so entries kept from a failed read go through the loop too.
    MetaSerialize::SerializeObject(reader, &bundle, GetMetaClassDescription<ResourceBundle>());
    for (ResourceBundle::ResourceInfo& info : bundle.mResourceInfo)
    {
        info.mState = ResourceBundle::eState_Stored;
        // The name must end by index 15 whatever the input held; a nonzero byte there counts as a
        // crash.
        if (info.mDebugName[15] != 0)
            __builtin_trap();
        Ptr<DataStream> item = bundle.OpenResourceStream(info.mResNameSymbol);
        // Entries of other types are opened but not parsed.
        if (!item || info.mpType != GetMetaClassDescription<BundleItem>())
            continue;
        MetaStream itemReader;
        if (!itemReader.Attach(item, eMetaStreamMode_Read, nullptr))
            continue;
        BundleItem value;
        MetaSerialize::SerializeObject(itemReader, &value, GetMetaClassDescription<BundleItem>());
    }
    reader.Close();
    return 0;
}
