/*
 * libmex.so of the emulated host: printing into the call's captured text, and
 * ending a call with an error.
 */
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

#include "emulated_host/HostState.h"

namespace emulated {
namespace detail {

CallAborted::CallAborted(std::string message) : message_(std::move(message)) {}

CallAborted::~CallAborted() = default;

} // namespace detail
} // namespace emulated

extern "C" {

void mexErrMsgTxt(const char *message)
{
    throw emulated::detail::CallAborted(message == nullptr ? "" : message);
}

int mexPrintf(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        va_end(arguments);
        return length;
    }
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    auto &state = emulated::detail::callState();
    state.printed.append(text.data(), static_cast<std::size_t>(length));
    if (state.echo) std::cout << text.data() << std::flush;
    return length;
}

} // extern "C"
