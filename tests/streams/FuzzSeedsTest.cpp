// Writes the seed corpora of the archive and container fuzz targets from the test writer when
// ENGINE_WRITE_FUZZ_SEEDS is set; otherwise checks that every seed still opens.
#include "EngineTestPaths.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "streams/ArchiveTestWriter.h"
#include "streams/Blowfish.h"

using namespace ArchiveTestWriter;

namespace
{
struct Seed
{
    const char* mCorpus;
    const char* mName;
    std::vector<uint8_t> mBytes;
    bool mOpens;
};

std::vector<Seed> MakeSeeds()
{
    std::vector<Entry> entries = {{"ui_main.lua", "print(1)"}, {"a.prop", "alpha"}, {"empty.prop", ""},
                                  {"UI_HUD.LUA", std::string(3000, 'h')}};
    std::vector<Seed> seeds;
    for (int version : {2, 3, 4})
    {
        Options options;
        options.mVersion = version;
        seeds.push_back({"Archive", nullptr, BuildArchive(entries, options, Container::Plain, 0x400), true});
        seeds.back().mName = version == 2 ? "kra2-plain" : version == 3 ? "kra3-plain" : "kra4-plain";
    }
    Options v4;
    seeds.push_back({"Archive", "kra4-compressed", BuildArchive(entries, v4, Container::Compressed, 0x400), true});
    seeds.push_back({"Archive", "kra4-enciphered", BuildArchive(entries, v4, Container::Encrypted, 0x400), true});
    seeds.push_back({"Archive", "not-a-container", BuildPayload(entries, v4), false});

    std::vector<uint8_t> text(3000);
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = uint8_t('a' + i % 23);
    seeds.push_back({"ContainerStream", "plain", Wrap(text, Container::Plain), true});
    seeds.push_back({"ContainerStream", "compressed", Wrap(text, Container::Compressed, 0x400), true});
    seeds.push_back({"ContainerStream", "enciphered", Wrap(text, Container::Encrypted, 0x400), true});
    seeds.push_back({"ContainerStream", "five-bytes", Wrap({'h', 'e', 'l', 'l', 'o'}, Container::Plain), true});
    return seeds;
}
} // namespace

TEST(FuzzSeeds, SeedsOpenAndCanBeRewritten)
{
    Blowfish::InitializeShared();
    bool write = std::getenv("ENGINE_WRITE_FUZZ_SEEDS") != nullptr;
    for (const Seed& seed : MakeSeeds())
    {
        std::filesystem::path dir = std::filesystem::path(ENGINE_SOURCE_DIR) / "fuzz" / "corpus" / seed.mCorpus;
        if (write)
        {
            std::filesystem::create_directories(dir);
            std::ofstream(dir / seed.mName, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.mBytes.data()), std::streamsize(seed.mBytes.size()));
        }
        bool opens = std::string(seed.mCorpus) == "Archive"
                         ? std::unique_ptr<KRArchive2>(KRArchive2::Open(StreamOf(seed.mBytes))) != nullptr
                         : bool(DataStream_Container::Open(StreamOf(seed.mBytes)));
        EXPECT_EQ(opens, seed.mOpens) << seed.mName;
    }
}
