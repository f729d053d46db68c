#pragma once
// Records the console's lines (level and text) from now on. The console is made here when
// there is none, so an engine started later writes into it; the recorder leaves with the
// console (the engine's shutdown destroys it) or when the scope ends, whichever comes first.
#include <memory>
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/ConsoleBase.h"
#include "core/FunctionBase.h"
#include "core/TextBuffer.h"

namespace TestConsole
{
struct Line
{
    int mLevel = 0;
    std::string mText;
};

class Recorder
{
public:
    Recorder() : mLines(std::make_shared<std::vector<Line>>())
    {
        mpConsole = CreateConsole();
        mpListener = new Listener(mLines);
        mpConsole->GetLineListeners().Add(mpListener);
    }
    ~Recorder()
    {
        if (GetConsole() == mpConsole && mpConsole)
            mpConsole->GetLineListeners().Remove(mpListener);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    const std::vector<Line>& Lines() const { return *mLines; }
    // The lines that hold the text.
    std::vector<Line> Find(const std::string& text) const
    {
        std::vector<Line> found;
        for (const Line& line : *mLines)
            if (line.mText.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    std::string All() const
    {
        std::string all;
        for (const Line& line : *mLines)
            all += "[" + std::to_string(line.mLevel) + "] " + line.mText + "\n";
        return all;
    }

private:
    struct Listener : FunctionBase
    {
        explicit Listener(std::shared_ptr<std::vector<Line>> lines) : mLines(std::move(lines)) {}
        bool IsEqual(const FunctionBase* other) const override { return other == this; }
        void Call(void* value, MetaClassDescription*) override
        {
            const auto* line = static_cast<TextBuffer::Line*>(value);
            mLines->push_back({line->GetLevel(), line->GetText()});
        }
        using FunctionBase::Call;
        std::shared_ptr<std::vector<Line>> mLines;
    };

    std::shared_ptr<std::vector<Line>> mLines;
    ConsoleBase* mpConsole = nullptr;
    Listener* mpListener = nullptr;
};
} // namespace TestConsole
