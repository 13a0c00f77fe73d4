// Where the encoder modules write their trace lines. In this build nothing
// keeps them: a line is only formatted when a reader is attached (tests
// attach one to see which step of an operation failed).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace kiso::vr {

class EncoderTrace {
public:
    using Reader = std::function<void(const std::string& line)>;

    void SetReader(Reader reader) { reader_ = std::move(reader); }

    __attribute__((format(printf, 2, 3))) void Line(const char* format, ...) const {
        if (!reader_) return;
        va_list args;
        va_start(args, format);
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        reader_(text);
    }

private:
    Reader reader_;
};

}  // namespace kiso::vr
