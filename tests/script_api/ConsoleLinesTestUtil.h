#pragma once
// Records the lines the console completes while it lives, with their channel: a test reads what
// a run would have shown on the standard error stream. Makes the console when there is none.
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/FunctionBase.h"
#include "core/TextBuffer.h"

namespace consoletest
{
struct Line
{
    std::string mChannel;
    std::string mText;
};

class LineRecorder final : public FunctionBase
{
public:
    explicit LineRecorder(std::vector<Line>& lines) : mLines(lines) {}
    bool IsEqual(const FunctionBase* other) const override { return other == this; }
    void Call(void* value, MetaClassDescription*) override
    {
        const auto* line = static_cast<const TextBuffer::Line*>(value);
        const int32_t length = line->GetLength() - 1;
        mLines.push_back({line->GetChannel() ? line->GetChannel() : "",
                          std::string(line->GetText(), length > 0 ? size_t(length) : 0)});
    }
    using FunctionBase::Call;

private:
    std::vector<Line>& mLines;
};

class ConsoleLines
{
public:
    ConsoleLines() : mbMade(GetConsole() == nullptr)
    {
        ConsoleBase* pConsole = mbMade ? CreateConsole() : GetConsole();
        mpRecorder = new LineRecorder(mLines);
        pConsole->GetLineListeners().Add(mpRecorder);
    }
    ~ConsoleLines()
    {
        if (ConsoleBase* pConsole = GetConsole())
            pConsole->GetLineListeners().Remove(mpRecorder);
        if (mbMade)
            DestroyConsole();
    }
    ConsoleLines(const ConsoleLines&) = delete;
    ConsoleLines& operator=(const ConsoleLines&) = delete;

    std::vector<Line>& Lines() { return mLines; }
    // The lines of one channel that hold the text.
    std::vector<std::string> Matching(const std::string& channel, const std::string& text) const
    {
        std::vector<std::string> found;
        for (const Line& line : mLines)
            if (line.mChannel == channel && line.mText.find(text) != std::string::npos)
                found.push_back(line.mText);
        return found;
    }

private:
    bool mbMade;
    std::vector<Line> mLines;
    LineRecorder* mpRecorder = nullptr;
};
} // namespace consoletest
