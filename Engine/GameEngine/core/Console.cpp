/*
 * Turns formatted messages and streamed characters into lines in a ring of recent text, and hands
 * finished lines to the listeners. ConsoleLogv serves the free logging functions: it takes the
 * life lock, then the console's own lock, sets level and category, and prints. Code that needs
 * both locks must keep that order. Streamed text waits in the put area until a flush, a full area
 * or a direct write moves it on. Each route ends in PutChar, with the console's lock held.
 */
#include "core/Console.h"
#include "core/ConsoleLevel.h"

#include <cstdio>
#include <memory>
#include <new>

#include "core/ConsoleBase.h"

namespace
{
ConsoleBase* sConsole = nullptr;
MetaClassDescription* sLineDescription = nullptr;
// Held for a whole ConsoleLogv call, so DestroyConsole on another thread waits until the message
// is out.
CriticalSection sConsoleLifeLock;

// A message formatted whole: in the stack buffer when it fits, else in a heap block. A cut
// would drop the message's own line end, and the next message would join its line.
class FormattedText
{
public:
    FormattedText(const char* format, va_list args)
    {
        va_list again;
        // The first vsnprintf uses up args, so the second pass needs its own copy.
        va_copy(again, args);
        const int n = std::vsnprintf(mBuffer, sizeof(mBuffer), format, args);
        if (n > 0)
        {
            mpText = mBuffer;
            // The count leaves out the closing null: 8191 characters still fit the 8192-byte
            // buffer, 8192 need a heap block of 8193.
            if (n >= static_cast<int>(sizeof(mBuffer)))
            {
                // Without the memory for the whole text the cut one is written.
                mpLong.reset(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
                if (mpLong && std::vsnprintf(mpLong.get(), static_cast<size_t>(n) + 1, format, again) == n)
                    mpText = mpLong.get();
            }
        }
        va_end(again);
    }
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    // Null when the message is empty (or could not be formatted).
    const char* Get() const { return mpText; }

private:
    char mBuffer[ConsoleBase::kFormatBufferSize];
    std::unique_ptr<char[]> mpLong;
    const char* mpText = nullptr;
};

void WriteToStderr(int level, const char* category, const char* format, va_list args)
{
    const FormattedText text(format, args);
    if (!text.Get())
        return;
    std::fprintf(stderr, "[%d%s%s] %s", level, category ? " " : "", category ? category : "", text.Get());
}
} // namespace

ConsoleBase::ConsoleStreamBuf::ConsoleStreamBuf(ConsoleBase* console) : mConsole(console)
{
}

std::streambuf::int_type ConsoleBase::ConsoleStreamBuf::overflow(int_type ch)
{
    // Buffered text goes out before ch, which came after it. The 0 returned below only has to
    // differ from end-of-file to mean success.
    if (pptr() > pbase() && sync() != 0)
        return traits_type::eof();
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return 0;
    mConsole->WriteChar(traits_type::to_char_type(ch));
    return 0;
}

int ConsoleBase::ConsoleStreamBuf::sync()
{
    ScopedCriticalSection lock(mConsole->mLock);
    for (char* p = pbase(); p < pptr(); ++p)
        mConsole->PutChar(*p);
    setp(pbase(), epptr());
    return 0;
}

ConsoleBase::ConsoleBase()
    : std::ostream(nullptr), mStreamBuf(this), mText(kTextBufferSize), mName("Unnamed console")
{
    mStreamBuf.setp(mPutArea, mPutArea + kPutAreaSize);
    // The ostream base starts with a null buffer because mStreamBuf is not built yet at that
    // point; attaching it here also clears the error state the null left.
    rdbuf(&mStreamBuf);
}

ConsoleBase::~ConsoleBase()
{
    // Members are destroyed before the ostream base, so the base lets go of mStreamBuf first.
    rdbuf(nullptr);
}

void ConsoleBase::SetLineDescription(MetaClassDescription* description)
{
    sLineDescription = description;
}

void ConsoleBase::PutChar(char ch)
{
    if (ch == '\n')
    {
        // Listeners run before the newline is stored, while the line is still the current one. The
        // level in force at the end counts: "a\nb" at level 2 followed by "c\n" at level 0 reports
        // the line "bc" with level 0.
        TextBuffer::Line* line = mText.GetCurrent();
        if (line)
        {
            line->SetChannel(mCategory);
            line->SetLevel(mLevel);
            mListeners.Call(line, sLineDescription);
        }
        mText.PutChar('\n');
        return;
    }
    mText.PutChar(ch);
}

// Callers hold mLock; sync enters it again, which works because the lock is recursive.
void ConsoleBase::PassOn()
{
    // Text streamed earlier goes first, so direct writes keep their order.
    if (mStreamBuf.pptr() > mStreamBuf.pbase())
        mStreamBuf.sync();
}

void ConsoleBase::WriteChar(char ch)
{
    ScopedCriticalSection lock(mLock);
    PassOn();
    PutChar(ch);
}

void ConsoleBase::WriteText(const char* text)
{
    if (!text)
        return;
    ScopedCriticalSection lock(mLock);
    PassOn();
    for (const char* p = text; *p; ++p)
        PutChar(*p);
}

void ConsoleBase::VPrintf(const char* format, va_list args)
{
    const FormattedText text(format, args);
    if (text.Get())
        WriteText(text.Get());
}

void ConsoleBase::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}

ConsoleBase* GetConsole()
{
    return sConsole;
}

ConsoleBase* CreateConsole()
{
    ScopedCriticalSection lock(sConsoleLifeLock);
    if (!sConsole)
        sConsole = new ConsoleBase;
    return sConsole;
}

void DestroyConsole()
{
    ScopedCriticalSection lock(sConsoleLifeLock);
    delete sConsole;
    sConsole = nullptr;
}

void ConsoleLogv(int level, const char* category, const char* format, va_list args)
{
    ScopedCriticalSection life(sConsoleLifeLock);
    ConsoleBase* console = sConsole;
    if (!console)
    {
        WriteToStderr(level, category, format, args);
        return;
    }
    // Level, category and text belong together: no other writer may come between them.
    ScopedCriticalSection lock(console->GetLock());
    console->SetLevel(level);
    console->SetCategory(category);
    console->VPrintf(format, args);
}

void ConsoleLogf(int level, const char* category, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleLogv(level, category, format, args);
    va_end(args);
}

namespace {
// The setting lasts until the next one. Only direct writes to the console carry it, since
// ConsoleLogv sets its own level and category.
void BeginLevel(int32_t level)
{
    if (ConsoleBase* console = GetConsole())
    {
        console->SetLevel(level);
        console->SetCategory(nullptr);
    }
}
} // namespace

void ConsoleBeginLevel1(const char*)
{
    BeginLevel(1);
}

void ConsoleBeginLevel2(const char*)
{
    BeginLevel(2);
}

void ConsolePrintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ConsoleLogv(0, nullptr, format, args);
    va_end(args);
}
