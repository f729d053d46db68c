#pragma once
// Reading what a run of the real executable left: a file's bytes, and the lines of its output
// that begin with a prefix.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace RunOutput
{
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}
} // namespace RunOutput
