#include "core/Console.h"
#include "core/ConsoleLevel.h"

#include <cstdio>

#include "core/ConsoleBase.h"

namespace
{
ConsoleBase* sConsole = nullptr;
MetaClassDescription* sLineDescription = nullptr;
CriticalSection sConsoleLifeLock;

void WriteToStderr(int level, const char* category, const char* format, va_list args)
{
    char buffer[ConsoleBase::kFormatBufferSize];
    int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (n <= 0)
        return;
    std::fprintf(stderr, "[%d%s%s] %s", level, category ? " " : "", category ? category : "", buffer);
}
} // namespace

ConsoleBase::ConsoleStreamBuf::ConsoleStreamBuf(ConsoleBase* console) : mConsole(console)
{
}

std::streambuf::int_type ConsoleBase::ConsoleStreamBuf::overflow(int_type ch)
{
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
    rdbuf(&mStreamBuf);
}

ConsoleBase::~ConsoleBase()
{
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
    char buffer[kFormatBufferSize];
    int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (n <= 0)
        return;
    WriteText(buffer);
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
