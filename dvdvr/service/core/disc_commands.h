// The disc and drive commands: mounting and releasing the disc of a drive,
// the drives the file-system plug-in offers, the mounted disc's
// description, and the tray. The release also ends tasks and the service.
#pragma once

#include <cstdint>
#include <span>

#include "dvdvr/service/core/command_table.h"
#include "vr/plugin_interface.h"

namespace vr::service {

class VrHost;

inline constexpr int32_t kRescanDrives = 0x100FF;
inline constexpr uint32_t kDiscInfoReplySize = 304;
inline constexpr uint32_t kDiscInfoReplyLeast = 284;
inline constexpr uint32_t kEngineDiscInfoSize = 328;

int32_t DiscMount(VrHost& host, CommandContext& ctx);
int32_t DiscUnmount(VrHost& host, CommandContext& ctx);
int32_t DiscGetDrives(VrHost& host, CommandContext& ctx);
int32_t DiscGetInfo(VrHost& host, CommandContext& ctx);
int32_t DiscEject(VrHost& host, CommandContext& ctx);
int32_t DiscLoad(VrHost& host, CommandContext& ctx);
int32_t DiscGetMediaState(VrHost& host, CommandContext& ctx);

// Releases the mounted disc, for the unmount and eject commands, a task's
// close and the service's end: 170 while a playback or recording runs
// (nothing changed); else the resume marker is written, the disc dropped
// (DropDisc) and the playback and disc flags cleared, and the result is
// the mapped unmount result (0 without a disc).
int32_t ReleaseDisc(VrHost& host);

// Bit n for each port of module id n + 1; ids outside 1..32 set nothing.
uint32_t DriveMask(std::span<const PiPortInfoEntry> ports);

// The 304-byte reply of the disc information command from the engine's
// 328-byte disc information.
void BuildDiscInfoReply(const uint8_t* engineInfo, uint8_t* reply);

// The port of a drive (0 = A:): the file-system port whose module id is the
// index + 1.
bool FindDrivePort(uint32_t driveIndex, PortInfo& out);

}  // namespace vr::service
