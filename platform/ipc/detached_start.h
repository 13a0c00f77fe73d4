// Stands in for starting a service on demand: the program is started as a
// daemon of its own (a new session, standard streams on /dev/null, not a
// child of the caller, so it never lingers as a zombie), and the caller
// looks for the daemon's socket to answer.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kiso::ipc {

// Starts `program` (a path) with the given arguments, detached. True when
// the program was executed; its pid goes to *started when asked for.
bool StartDetached(const std::string& program, const std::vector<std::string>& args,
                   pid_t* started = nullptr);

// True when a Unix socket at `path` accepts a connection (stream or
// datagram); a socket file nobody listens on does not count.
bool SocketAnswers(const std::string& path);

// Looks up to `looks` times whether `ready` holds, pausing `interval`
// after each look that fails; true as soon as it does.
bool WaitUntil(const std::function<bool()>& ready, int looks, std::chrono::milliseconds interval);

// Starts the program detached and waits for its socket to answer.
bool StartDetachedAndWait(const std::string& program, const std::vector<std::string>& args,
                          const std::string& socket, int looks, std::chrono::milliseconds interval);

}  // namespace kiso::ipc
