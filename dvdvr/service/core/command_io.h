// A handler's access to its command's input and output: the input is the
// service's copy of the client's bytes, the output the client's buffer; both
// stay within the sizes the record gives, and what was read and written is
// recorded in the answer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dvdvr/service/core/command_table.h"
#include "vr/vr_service.h"

namespace vr::service {

inline size_t InputSize(const CommandContext& ctx) { return ctx.input.size(); }

// A size that is either 0 or at least the record's.
inline bool AbsentOrWhole(size_t size, size_t record) { return size == 0 || size >= record; }
inline size_t OutputSize(const CommandContext& ctx) { return ctx.output.size(); }

// Takes the first n bytes of the input, which the handler reads from
// ctx.input; false (nothing taken) when the input is shorter.
inline bool TakeInput(CommandContext& ctx, size_t n) {
    if (ctx.input.size() < n) return false;
    Put32(ctx.record.data(), field::kInRead, uint32_t(n));
    return true;
}

// Copies the first n bytes of the input; false (nothing read) when the
// input is shorter.
inline bool ReadInput(CommandContext& ctx, void* to, size_t n) {
    if (!TakeInput(ctx, n)) return false;
    if (n) std::memcpy(to, ctx.input.data(), n);
    return true;
}

// The first 32-bit word of the input.
inline bool ReadInput32(CommandContext& ctx, uint32_t& value) {
    uint8_t b[4];
    if (!ReadInput(ctx, b, sizeof b)) return false;
    value = Get32(b, 0);
    return true;
}

// Writes at most the output's size of the bytes; the number written.
inline size_t WriteOutput(CommandContext& ctx, const void* from, size_t n) {
    n = std::min(n, ctx.output.size());
    if (n) std::memcpy(ctx.output.data(), from, n);
    Put32(ctx.record.data(), field::kOutWritten, uint32_t(n));
    return n;
}

inline size_t WriteOutput32(CommandContext& ctx, uint32_t value) {
    uint8_t b[4];
    Put32(b, 0, value);
    return WriteOutput(ctx, b, sizeof b);
}

}  // namespace vr::service
