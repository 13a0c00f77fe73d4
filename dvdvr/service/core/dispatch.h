// One datagram of a channel, from the socket to its answer: the checks a
// record must pass before anything in it is used, the opening and closing
// of tasks, and the hand-over to the command table.
#pragma once

#include <array>
#include <cstdint>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

#include "dvdvr/service/core/command_table.h"
#include "dvdvr/service/core/task_table.h"
#include "dvdvr/service/core/unique_fd.h"

namespace vr::service {

struct Datagram {
    std::array<uint8_t, kTaskRecordSize + 1> bytes{};
    size_t size = 0;       // the datagram's real length
    bool cut = false;      // the payload did not fit
    bool descriptorsLost = false;  // descriptors sent with it did not arrive (too many, or none left here)
    bool hasSender = false;
    ucred sender{};
    std::vector<UniqueFd> fds;
    sockaddr_un from{};
    socklen_t fromLength = 0;
};

// Reads one datagram without waiting; false when there is none.
bool ReceiveDatagram(int socket, Datagram& out);

// What the dispatcher needs of the service around it.
class DispatchHost {
public:
    virtual ~DispatchHost() = default;
    virtual void TaskOpened(const TaskPtr& task) = 0;
    virtual void TaskClosed(const TaskPtr& task) = 0;
    virtual void Terminate() = 0;
    virtual int32_t Run(const CommandEntry& entry, CommandContext& ctx) = 0;
};

class Dispatcher {
public:
    Dispatcher(TaskTable& tasks, DispatchHost& host, bool statusChannel)
        : tasks_(tasks), host_(host), statusChannel_(statusChannel) {}

    // Checks, dispatches and answers one datagram received on `socket`.
    void Handle(int socket, Datagram& d);

    // Closes a task whose client is gone (no answer).
    void CloseGone(const TaskPtr& task);

private:
    void Refuse(int socket, const Datagram& d, int32_t result);
    void Open(int socket, Datagram& d);
    void Close(const TaskPtr& task, CommandContext& ctx);
    void Command(const TaskPtr& task, CommandContext& ctx);

    TaskTable& tasks_;
    DispatchHost& host_;
    bool statusChannel_;
};

}  // namespace vr::service
