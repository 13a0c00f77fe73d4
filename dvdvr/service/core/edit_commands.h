// The program, playlist and entry-point commands (group 0x03) and the
// cell-table commands (group 0x06). Indices are 0-based on the wire and
// 1-based towards the engine; the recording in progress counts as the
// program after the last while it runs.
#pragma once

#include <cstdint>

#include "dvdvr/service/core/command_table.h"

namespace vr::service {

class VrHost;

int32_t EditGetCount(VrHost& host, CommandContext& ctx);
int32_t EditItemInfo(VrHost& host, CommandContext& ctx);
int32_t EditDelete(VrHost& host, CommandContext& ctx);
int32_t EditMerge(VrHost& host, CommandContext& ctx);
int32_t EditMove(VrHost& host, CommandContext& ctx);
int32_t EditItemInfoEx(VrHost& host, CommandContext& ctx);
int32_t EditSplit(VrHost& host, CommandContext& ctx);

int32_t EpSet(VrHost& host, CommandContext& ctx);
int32_t EpDelete(VrHost& host, CommandContext& ctx);
int32_t EpSetText(VrHost& host, CommandContext& ctx);
int32_t EpGet(VrHost& host, CommandContext& ctx);
int32_t EpGetCount(VrHost& host, CommandContext& ctx);
// Moves the entry points set on the recording in progress onto the
// program it became (0-based index), with their texts; the queue is empty
// afterwards.
void WritePendingEntryPoints(VrHost& host, int32_t program);

int32_t CtCreate(VrHost& host, CommandContext& ctx);
int32_t CtFree(VrHost& host, CommandContext& ctx);
int32_t CtSave(VrHost& host, CommandContext& ctx);
int32_t CtGetCell(VrHost& host, CommandContext& ctx);
int32_t CtCopyPart(VrHost& host, CommandContext& ctx);
int32_t CtCopyCell(VrHost& host, CommandContext& ctx);
int32_t CtCutCell(VrHost& host, CommandContext& ctx);
int32_t CtSetCell(VrHost& host, CommandContext& ctx);
int32_t CtGetCellCount(VrHost& host, CommandContext& ctx);

struct EntryPointRecord;
// An entry point of a client's cell table (kind 4 of the entry-point
// read): by index with flag bit 1, else by frame with flag bit 0.
int32_t GetCellTableEntryPoint(VrHost& host, EntryPointRecord& r);

}  // namespace vr::service
