// Every command code the service knows, with its handler. A listed code
// whose handler is not written yet answers 0x87780001, as an unknown code
// does.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dvdvr/service/core/task_table.h"

namespace vr::service {

class VrHost;

// What a handler works on: the service's copy of the record (it sets the
// answer fields in it), the input copied out of the segment, and the
// output range in the segment.
struct CommandContext {
    TaskPtr task;
    std::array<uint8_t, kTaskRecordSize> record{};
    std::vector<uint8_t> input;
    std::span<uint8_t> output;
};

// The client process of the command's task (0 without a task).
inline pid_t TaskPid(const CommandContext& ctx) { return ctx.task ? ctx.task->pid() : 0; }

using CommandHandler = int32_t (*)(VrHost& host, CommandContext& ctx);

struct CommandEntry {
    uint32_t code;
    const char* name;
    CommandHandler handler;  // null: not served yet
};

// The entry of a code, or null for a code the service does not know.
const CommandEntry* FindCommand(uint32_t code);
std::span<const CommandEntry> CommandTable();

}  // namespace vr::service
