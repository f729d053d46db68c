// Bench-time tool: a large synthetic game of many archives for the start-up scale bench
// (scripts/scale-bench.sh), and the baseline it is measured against.
//   SyntheticGame write <folder> <archives> <resources per archive> <bytes per resource>
//     writes <folder>/synth_NNN.krar (plain containers, index version 4, data area left sparse:
//     the start-up reads only the indexes) and prints "index_bytes <total>" and
//     "data_bytes <total>".
//   SyntheticGame read-indexes <folder> <archives> [rounds]
//     reads each archive's header and index (entries and name pages) from its file and decodes
//     the entries into a lookup table, as a reader must at the least, and prints
//     "read_seconds <best of the rounds (5)>" and "index_bytes <total>". The files are read
//     through the page cache, warm after the first round, as the start-up runs read them.
//   SyntheticGame check <folder> <archives> <resources per archive>
//     opens every archive with the engine's reader and finds its first and last resource.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "meta/Symbol.h"
#include "streams/DataStreamContainer.h"
#include "streams/DataStreamFile_Win.h"
#include "streams/KRArchive2.h"
#include "ToolArguments.h"
#include "ToolFiles.h"

namespace
{
void PutLittle(std::vector<uint8_t>& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

uint64_t GetLittle(const uint8_t* p, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | p[i];
    return value;
}

const ToolArguments::Tool kTool{"SyntheticGame",
                                "usage: SyntheticGame write <folder> <archives> <resources> <bytes>\n"
                                "       SyntheticGame read-indexes <folder> <archives> [rounds]\n"
                                "       SyntheticGame check <folder> <archives> <resources>\n",
                                "Writes a synthetic game of many archives, reads their indexes as a\n"
                                "baseline, or checks them with the engine's reader (<resources> per archive,\n"
                                "<bytes> per resource).\n"};

std::string ArchivePath(const std::string& folder, int index)
{
    char name[32];
    std::snprintf(name, sizeof(name), "synth_%03d.krar", index);
    return ToolFiles::InFolder(folder, name);
}

// The container header and the archive index for count resources of size bytes each; the data
// area (count * size bytes) follows the index in the file.
std::vector<uint8_t> BuildIndex(int archive, uint32_t count, uint32_t size)
{
    struct Named
    {
        uint64_t mCrc;
        std::string mName;
        uint32_t mIndex; // the data lie in the order of the names' numbers
    };
    std::vector<Named> entries(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        char name[48];
        std::snprintf(name, sizeof(name), "synth_%03d_%06u.bin", archive, i);
        entries[i] = {Symbol(name).GetCRC(), name, i};
    }
    std::sort(entries.begin(), entries.end(), [](const Named& a, const Named& b) { return a.mCrc < b.mCrc; });
    std::vector<uint8_t> names;
    std::vector<uint8_t> table;
    uint32_t page = 0, offset = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t needed = uint32_t(entries[i].mName.size()) + 1;
        if (offset + needed > kArchiveNamePageSize)
        {
            ++page;
            offset = 0;
        }
        const size_t at = size_t(page) * kArchiveNamePageSize + offset;
        names.resize(at + needed, 0);
        std::memcpy(names.data() + at, entries[i].mName.data(), entries[i].mName.size());
        PutLittle(table, entries[i].mCrc, 8);
        PutLittle(table, uint64_t(entries[i].mIndex) * size, 8);
        PutLittle(table, size, 4);
        PutLittle(table, 0, 4);
        PutLittle(table, page, 2);
        PutLittle(table, offset, 2);
        offset += needed;
    }
    const uint64_t payload = 12 + table.size() + names.size() + uint64_t(count) * size;
    std::vector<uint8_t> out;
    PutLittle(out, kContainerMagicPlain, 4);
    PutLittle(out, payload, 8);
    PutLittle(out, kArchiveMagicV4, 4);
    PutLittle(out, names.size(), 4);
    PutLittle(out, count, 4);
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

int Write(const std::string& folder, int archives, uint32_t count, uint32_t size)
{
    if (!ToolFiles::MakeFolder(kTool, folder))
        return ToolFiles::kFailed;
    uint64_t indexBytes = 0, dataBytes = 0;
    for (int a = 0; a < archives; ++a)
    {
        const std::vector<uint8_t> index = BuildIndex(a, count, size);
        const std::string path = ArchivePath(folder, a);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return ToolFiles::Fail(kTool, "cannot write " + path + ": " + ToolFiles::ErrorText(errno));
        const uint64_t data = uint64_t(count) * size;
        const ssize_t put = ::write(fd, index.data(), index.size());
        int error = put < 0 ? errno : put != ssize_t(index.size()) ? EIO : 0;
        if (error == 0 && ftruncate(fd, off_t(index.size() + data)) != 0)
            error = errno;
        if (close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0)
        {
            unlink(path.c_str());
            return ToolFiles::Fail(kTool, "cannot write " + path + ": " + ToolFiles::ErrorText(error));
        }
        indexBytes += index.size();
        dataBytes += data;
    }
    std::printf("index_bytes %llu\ndata_bytes %llu\n", static_cast<unsigned long long>(indexBytes),
                static_cast<unsigned long long>(dataBytes));
    return 0;
}

// What a lookup by name needs of an entry.
struct DecodedEntry
{
    uint64_t mCrc;
    uint64_t mOffset;
    uint32_t mSize;
    uint32_t mPreload;
    uint16_t mPage;
    uint16_t mPageOffset;
};

// Reads one archive's header and index and decodes its entries; answers the bytes read, or 0
// with why in why.
uint64_t ReadIndex(const std::string& path, std::vector<uint8_t>& buffer, std::vector<DecodedEntry>& entries,
                   std::string& why)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
    {
        why = "cannot read " + path + ": " + ToolFiles::ErrorText(errno);
        return 0;
    }
    uint8_t header[24];
    uint64_t bytes = 0;
    why = path + ": the index is cut short";
    struct stat info;
    const uint64_t fileSize = fstat(fd, &info) == 0 ? uint64_t(info.st_size) : 0;
    const ssize_t got = pread(fd, header, sizeof(header), 0);
    if (got < 0)
        why = "cannot read " + path + ": " + ToolFiles::ErrorText(errno);
    else if (got == ssize_t(sizeof(header)))
    {
        const uint64_t count = GetLittle(header + 20, 4);
        const uint64_t rest = GetLittle(header + 16, 4) + count * kArchiveEntrySize;
        // The sizes come from the file: an index longer than the file is cut short, not read.
        if (sizeof(header) + rest <= fileSize)
        {
            buffer.resize(rest);
            if (pread(fd, buffer.data(), rest, sizeof(header)) == ssize_t(rest))
                bytes = sizeof(header) + rest;
        }
        entries.resize(bytes ? count : 0);
        for (uint64_t i = 0; bytes && i < count; ++i)
        {
            const uint8_t* p = buffer.data() + i * kArchiveEntrySize;
            DecodedEntry& e = entries[i];
            std::memcpy(&e.mCrc, p, 8);
            std::memcpy(&e.mOffset, p + 8, 8);
            std::memcpy(&e.mSize, p + 16, 4);
            std::memcpy(&e.mPreload, p + 20, 4);
            std::memcpy(&e.mPage, p + 24, 2);
            std::memcpy(&e.mPageOffset, p + 26, 2);
        }
    }
    close(fd);
    if (bytes)
        why.clear();
    return bytes;
}

int ReadIndexes(const std::string& folder, int archives, int rounds)
{
    std::vector<uint8_t> buffer;
    // One table per archive, kept like the engine keeps them.
    std::vector<std::vector<DecodedEntry>> tables(size_t(std::max(archives, 0)));
    double best = 1e30;
    uint64_t total = 0;
    for (int round = 0; round < rounds; ++round)
    {
        total = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int a = 0; a < archives; ++a)
        {
            std::string why;
            const uint64_t bytes = ReadIndex(ArchivePath(folder, a), buffer, tables[size_t(a)], why);
            if (bytes == 0)
                return ToolFiles::Fail(kTool, why);
            total += bytes;
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The decoded tables are read once more, so that no decoding can be left out.
    uint64_t check = 0;
    for (const std::vector<DecodedEntry>& table : tables)
        for (const DecodedEntry& e : table)
            check ^= e.mCrc + e.mOffset + e.mSize + e.mPage;
    std::printf("read_seconds %.6f\nindex_bytes %llu\nindex_check %llx\n", best, static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(check));
    return 0;
}
int Check(const std::string& folder, int archives, uint32_t count)
{
    ContainerCache::Create();
    for (int a = 0; a < archives; ++a)
    {
        const std::string path = ArchivePath(folder, a);
        if (const std::string cause = ToolFiles::ReadCause(path); !cause.empty())
            return ToolFiles::Fail(kTool, "cannot read " + path + ": " + cause);
        Ptr<DataStream> file = OpenFileStream(String(path.c_str()), eFileStream_Read, 2);
        std::unique_ptr<KRArchive2> archive(file ? KRArchive2::Open(file) : nullptr);
        bool found = archive && archive->GetEntries().size() == count;
        for (uint32_t i : {0u, count - 1})
        {
            char name[48];
            std::snprintf(name, sizeof(name), "synth_%03d_%06u.bin", a, i);
            const KRArchive2::ResourceEntry* entry = found ? archive->FindEntry(Symbol(name)) : nullptr;
            found = found && entry && entry->mOffset == uint64_t(i) * entry->mSize;
        }
        if (!found)
            return ToolFiles::Damaged(kTool, path, "not the archive written");
    }
    std::printf("checked %d archives\n", archives);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const ToolArguments::Tool& tool = kTool;
    if (ToolArguments::AnswerHelp(tool, argc, argv))
        return 0;
    const std::string mode = argc > 1 ? argv[1] : "";
    std::string why;
    if (mode == "write")
        why = ToolArguments::CountProblem(argc - 1, 4);
    else if (mode == "read-indexes")
        why = argc == 4 || argc == 5 ? std::string() : "takes 2 or 3 arguments, not " + std::to_string(argc - 2);
    else if (mode == "check")
        why = ToolArguments::CountProblem(argc - 1, 3);
    else
        return ToolArguments::Refuse(tool, argc > 1 ? "unknown mode " + ToolArguments::Quoted(argv[1]) +
                                                          " (write, read-indexes or check)"
                                                    : std::string("takes a mode: write, read-indexes or check"));
    if (!why.empty())
        return ToolArguments::Refuse(tool, mode + " " + why);
    long long archives = 0, resources = 0, bytes = 0, rounds = 5;
    why = ToolArguments::NameProblem(argv[2], "folder");
    if (why.empty())
        why = ToolArguments::WholeNumberProblem(argv[3], "archives", 1, 9999, archives);
    if (why.empty() && mode != "read-indexes")
        why = ToolArguments::WholeNumberProblem(argv[4], "resources", 1, 1000000, resources);
    if (why.empty() && mode == "write")
        why = ToolArguments::WholeNumberProblem(argv[5], "bytes", 0, UINT32_MAX, bytes);
    if (why.empty() && mode == "read-indexes" && argc == 5)
        why = ToolArguments::WholeNumberProblem(argv[4], "rounds", 1, 1000, rounds);
    if (!why.empty())
        return ToolArguments::Refuse(tool, why);
    return ToolFiles::Guard(tool, [&] {
        if (mode == "write")
            return Write(argv[2], int(archives), uint32_t(resources), uint32_t(bytes));
        if (mode == "read-indexes")
            return ReadIndexes(argv[2], int(archives), int(rounds));
        return Check(argv[2], int(archives), uint32_t(resources));
    });
}
