/*
 * Gives tests guard objects that undo their effect on destruction, along with whole-file reads and
 * writes in binary mode.
 */
#pragma once
// Small helpers shared by the host-layer tests: a scratch folder and environment overrides
// that are put back when the test ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace HostTest
{
    // Owns a new, uniquely named folder and deletes it with its contents. It cannot be copied,
    // since two owners would delete the same folder.
    class ScratchFolder
    {
    public:
        ScratchFolder()
        {
            // TMPDIR counts only as an absolute path; otherwise /tmp is used.
            const char* base = std::getenv("TMPDIR");
            std::string pattern = std::string(base && base[0] == '/' ? base : "/tmp") + "/kestrune-host-test-XXXXXX";
            // mkdtemp writes the final name over the X characters, so it needs a writable buffer
            // that ends in a null byte.
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            if (mkdtemp(name.data()))
                mPath = name.data();
        }
        ~ScratchFolder()
        {
            // The error_code form does not throw on a file system error, so a failed clean-up does
            // not end the test run.
            std::error_code ignored;
            if (!mPath.empty())
                std::filesystem::remove_all(mPath, ignored);
        }
        ScratchFolder(const ScratchFolder&) = delete;
        ScratchFolder& operator=(const ScratchFolder&) = delete;

        const std::string& Path() const { return mPath; }
        std::string operator/(const std::string& name) const { return mPath + "/" + name; }

    private:
        std::string mPath;
    };

    // Guards on the same variable may be nested, as they are undone in reverse order. A null value
    // removes the variable.
    class ScopedEnv
    {
    public:
        ScopedEnv(const char* name, const char* value) : mName(name)
        {
            const char* old = std::getenv(name);
            // The old value is copied first because setenv may invalidate the pointer from getenv.
            if (old)
                mOld = old;
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        ~ScopedEnv()
        {
            if (mOld)
                setenv(mName.c_str(), mOld->c_str(), 1);
            else
                unsetenv(mName.c_str());
        }
        ScopedEnv(const ScopedEnv&) = delete;
        ScopedEnv& operator=(const ScopedEnv&) = delete;

    private:
        std::string mName;
        // Empty when the variable was not set, which is different from set to an empty string.
        std::optional<std::string> mOld;
    };

    inline bool WriteFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(out);
    }

    // A file that cannot be opened reads as an empty string.
    inline std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
}
