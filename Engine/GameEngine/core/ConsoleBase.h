#pragma once
#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <type_traits>

#include "core/CallbackList.h"
#include "core/CriticalSection.h"
#include "core/String.h"
#include "core/TextBuffer.h"

class MetaClassDescription;

// The engine's text log as an output stream. Text goes into a small ring of recent lines;
// each completed line is handed to the line listeners with the level and category that were
// current when it ended. Writers set level and category right before they write.
class ConsoleBase : public std::ostream
{
public:
    static constexpr int32_t kPutAreaSize = 4096;
    static constexpr int32_t kTextBufferSize = 2048;
    static constexpr int32_t kFormatBufferSize = 8192;

    class ConsoleStreamBuf : public std::streambuf
    {
    public:
        explicit ConsoleStreamBuf(ConsoleBase* console);

    protected:
        int_type overflow(int_type ch) override;
        int sync() override;
        int_type underflow() override { return 0; }

    private:
        friend class ConsoleBase;
        ConsoleBase* mConsole;
    };

    ConsoleBase();
    ~ConsoleBase() override;
    ConsoleBase(const ConsoleBase&) = delete;
    ConsoleBase& operator=(const ConsoleBase&) = delete;

    // printf-style; an empty result writes nothing. The text is written whole, however long
    // (the ring bounds what a line keeps); a text of 8192 characters or more is formatted on
    // the heap.
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintf(const char* format, va_list args);
    void WriteChar(char ch);
    void WriteText(const char* text);

    void SetLevel(int32_t level) { mLevel = level; }
    int32_t GetLevel() const { return mLevel; }
    void SetCategory(const char* category) { mCategory = category; }
    const char* GetCategory() const { return mCategory; }
    void SetVerbosity(int32_t verbosity) { mVerbosity = verbosity; }
    int32_t GetVerbosity() const { return mVerbosity; }
    const String& GetName() const { return mName; }
    void SetName(const String& name) { mName = name; }

    // Listeners are called with a TextBuffer::Line and the line's type description.
    CallbackList& GetLineListeners() { return mListeners; }
    TextBuffer& GetTextBuffer() { return mText; }
    // The type description handed with each line (set by the reflection code at start-up).
    static void SetLineDescription(MetaClassDescription* description);

    // Serialises writers: the console is a main-thread object, but any thread may log.
    CriticalSection& GetLock() { return mLock; }

private:
    void PutChar(char ch);
    void PassOn();

    CallbackList mListeners;
    ConsoleStreamBuf mStreamBuf;
    char mPutArea[kPutAreaSize];
    TextBuffer mText;
    String mName;
    int32_t mVerbosity = 0;
    int32_t mLevel = 0;
    const char* mCategory = nullptr;
    CriticalSection mLock;
};

// Streaming a String into the console writes nothing; text that is to appear goes in as
// character text, numbers or through Printf.
template <class T>
    requires std::same_as<T, String>
ConsoleBase& operator<<(ConsoleBase& console, const T&)
{
    return console;
}

// Everything else streams as on any output stream, keeping the console's type along a chain
// so that a String further on still writes nothing.
template <class T>
    requires(!std::same_as<std::remove_cvref_t<T>, String>)
ConsoleBase& operator<<(ConsoleBase& console, const T& value)
{
    static_cast<std::ostream&>(console) << value;
    return console;
}
