/*
 * Turns a printf-style message into one structured event: the unexpanded format goes under the
 * kind's key and the arguments follow as typed values. Both public functions open a va_list and
 * pass it to Report, which writes the entries between BeginEvent and EndEvent and then, for a
 * fatal message, runs the hook. AddParameters learns each argument's type from the format, so
 * format and arguments must agree as they must for printf.
 */
#include "platform/SystemMessage.h"

#include "meta/EventLogger.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>

namespace
{
// Null until a hook is set; a fatal message is then recorded and nothing more happens.
void (*sFatalHook)() = nullptr;

void AddParameter(int64_t value)
{
    EventLogger::AddData(SystemMessageKeys::Get().mMessageParameter, value, 0);
}

// Walks a printf format and records every argument it consumes, in order.
void AddParameters(const char* format, va_list args)
{
    const Symbol key = SystemMessageKeys::Get().mMessageParameter;
    for (const char* p = format; *p; ++p)
    {
        if (*p != '%')
            continue;
        ++p;
        // "%%" takes no argument, so nothing is recorded; the loop's own step passes the second
        // sign.
        if (*p == '%')
            continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'')
            ++p;
        // A '*' width is itself an int argument and has to be taken here, or the reads after it
        // would be one off. "%*d" with 5 and 42 records 5, then 42.
        if (*p == '*')
        {
            AddParameter(va_arg(args, int));
            ++p;
        }
        else
            while (*p >= '0' && *p <= '9')
                ++p;
        if (*p == '.')
        {
            ++p;
            if (*p == '*')
            {
                AddParameter(va_arg(args, int));
                ++p;
            }
            else
                while (*p >= '0' && *p <= '9')
                    ++p;
        }
        enum Length
        {
            eNone,
            eHH,
            eH,
            eL,
            eLL,
            eJ,
            eZ,
            eT,
            eBigL
        } length = eNone;
        switch (*p)
        {
        case 'h':
            // Looks one character ahead to tell "hh" from "h". At the end of the format that
            // character is the terminator, so the read stays inside the string.
            length = p[1] == 'h' ? eHH : eH;
            p += length == eHH ? 2 : 1;
            break;
        case 'l':
            length = p[1] == 'l' ? eLL : eL;
            p += length == eLL ? 2 : 1;
            break;
        case 'j': length = eJ; ++p; break;
        case 'z': length = eZ; ++p; break;
        case 't': length = eT; ++p; break;
        case 'L': length = eBigL; ++p; break;
        default: break;
        }
        const char conv = *p;
        // The format ended inside a conversion, as in "50%". Leaving the loop here keeps its ++p
        // from stepping past the terminator.
        if (!conv)
            break;
        switch (conv)
        {
        case 'd':
        case 'i':
            switch (length)
            {
            // Variadic calls promote char and short to int, so both are read as int and then
            // narrowed, as printf does: "%hhd" with 300 records 44.
            case eHH: AddParameter(static_cast<signed char>(va_arg(args, int))); break;
            case eH: AddParameter(static_cast<short>(va_arg(args, int))); break;
            case eL: AddParameter(va_arg(args, long)); break;
            case eLL: AddParameter(va_arg(args, long long)); break;
            case eJ: AddParameter(va_arg(args, intmax_t)); break;
            case eZ: AddParameter(static_cast<int64_t>(va_arg(args, size_t))); break;
            case eT: AddParameter(va_arg(args, ptrdiff_t)); break;
            default: AddParameter(va_arg(args, int)); break;
            }
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            switch (length)
            {
            case eHH: AddParameter(static_cast<unsigned char>(va_arg(args, unsigned int))); break;
            case eH: AddParameter(static_cast<unsigned short>(va_arg(args, unsigned int))); break;
            case eL: AddParameter(static_cast<int64_t>(va_arg(args, unsigned long))); break;
            // The event stores signed values, so anything above the signed 64-bit maximum comes
            // out negative: the largest unsigned value is recorded as -1.
            case eLL: AddParameter(static_cast<int64_t>(va_arg(args, unsigned long long))); break;
            case eJ: AddParameter(static_cast<int64_t>(va_arg(args, uintmax_t))); break;
            case eZ: AddParameter(static_cast<int64_t>(va_arg(args, size_t))); break;
            case eT: AddParameter(va_arg(args, ptrdiff_t)); break;
            // Widened without a sign, so 4294967295 stays positive.
            default: AddParameter(va_arg(args, unsigned int)); break;
            }
            break;
        case 'c':
            AddParameter(length == eL ? static_cast<int64_t>(va_arg(args, wint_t)) : va_arg(args, int));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // A float arrives promoted to double. A long double needs its own read to keep the
            // argument list in step and is then narrowed to double.
            if (length == eBigL)
                EventLogger::AddDataDouble(key, static_cast<double>(va_arg(args, long double)), 0);
            else
                EventLogger::AddDataDouble(key, va_arg(args, double), 0);
            break;
        case 's':
            if (length == eL)
            {
                (void)va_arg(args, const wchar_t*);
                // The wide pointer is consumed so later arguments stay in step, but this fixed
                // text is recorded in place of its contents.
                EventLogger::AddDataText(key, "<undefined unicode string>", 0);
            }
            else
            {
                const char* text = va_arg(args, const char*);
                EventLogger::AddData(key, Symbol(text ? text : ""), 0);
            }
            break;
        case 'p':
            AddParameter(static_cast<int64_t>(reinterpret_cast<uintptr_t>(va_arg(args, void*))));
            break;
        case 'n':
            (void)va_arg(args, void*); // consumed, never written
            break;
        default:
            break;
        }
    }
}

void Report(int32_t kind, const char* file, int32_t line, const char* title, const char* format, va_list args)
{
    {
        const SystemMessageKeys& k = SystemMessageKeys::Get();
        EventLogger::BeginEvent(file, line);
        const char* fmt = format ? format : "";
        switch (kind)
        {
        case eSystemMessage_Information: EventLogger::AddData(k.mInformation, Symbol(fmt), eEventSeverity_Info); break;
        case eSystemMessage_Warning: EventLogger::AddData(k.mWarning, Symbol(fmt), eEventSeverity_Warning); break;
        case eSystemMessage_Error:
        // Fatal shares the key and severity of an error, so the two look alike in the record; the
        // hook is what sets a fatal message apart.
        case eSystemMessage_Fatal: EventLogger::AddData(k.mError, Symbol(fmt), eEventSeverity_Error); break;
        // An unknown kind adds no format entry, yet file, line, any title and the arguments are
        // still written.
        default: break;
        }
        if (title)
            EventLogger::AddDataText(k.mTitle, title, 0);
        EventLogger::AddDataText(k.mFile, file ? file : "", 0);
        EventLogger::AddData(k.mLine, int64_t(line), 0);
        if (format)
            AddParameters(format, args);
        EventLogger::EndEvent();
    }
    // Comes after EndEvent, so the event is already closed when the hook takes over.
    if (kind == eSystemMessage_Fatal && sFatalHook)
        sFatalHook();
}
} // namespace

const SystemMessageKeys& SystemMessageKeys::Get()
{
    // Filled by position: the order must match the member declaration, or every key after the slip
    // gets the wrong name. Built on the first call, and C++ guarantees that happens once even when
    // threads race for it.
    static const SystemMessageKeys sKeys = {
        Symbol("Assert"),   Symbol("Information"),       Symbol("Warning"),   Symbol("Error"), Symbol("Fatal"),
        Symbol("Title"),    Symbol("Message Parameter"), Symbol("Timestamp"), Symbol("File"),  Symbol("Line"),
        Symbol("Message Type"), Symbol("General"),       Symbol("Chore"),     Symbol("Lua"),   Symbol("Graphics"),
        Symbol("Dialog"),   Symbol("Scene Agent")};
    return sKeys;
}

void SetFatalSystemMessageHook(void (*hook)())
{
    // One hook is kept: a later call replaces it and null removes it.
    sFatalHook = hook;
}

void ReportSystemMessage(int32_t kind, const char* file, int32_t line, const char* title, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Report consumes the list, so va_end is the only use left for args afterwards.
    Report(kind, file, line, title, format, args);
    va_end(args);
}

void ReportSystemMessageNoTitle(int32_t kind, const char* file, int32_t line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(kind, file, line, nullptr, format, args);
    va_end(args);
}
