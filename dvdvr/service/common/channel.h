// The datagram sockets of the service's two channels, as both ends use them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace vr::service {

// run/<name> of the runtime home.
std::string RunPath(const char* name);

// A client's end of a channel: a datagram socket with an automatically
// bound (abstract) address, so that the service can answer on it,
// connected to the channel's socket. -1 with errno when nobody listens.
int ConnectChannel(const std::string& path);

// Sends the record with the descriptors (may be empty). False on failure.
bool SendRecord(int fd, const uint8_t* record, size_t size, std::span<const int> fds);

// Reads one datagram without waiting into `buffer`; its size, or -1 when
// none is there.
ssize_t ReceiveNow(int fd, uint8_t* buffer, size_t size);

// Waits until the descriptor is readable, at most `ms` (-1: no limit).
// 1 readable, 0 time ran out, -1 failure.
int WaitReadable(int fd, int ms);

// Takes the counter of a (non-blocking) eventfd; true when it was signalled.
bool TakeEvent(int fd);
// Signals an eventfd.
void RaiseEvent(int fd);
// Signals an eventfd that another process shares, never waiting on it: the
// descriptor is made non-blocking first (the other side may have made it
// blocking again). False when the signal could not be given.
bool RaiseEventNoWait(int fd);

}  // namespace vr::service
