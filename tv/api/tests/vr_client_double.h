// A scripted stand-in for VrClient.so (VrClientDouble.so): it logs every
// command with its input bytes, answers each command as the test tells it
// (a queue of answers per command, then a standing answer, else 0 with a
// zeroed output), hands out thumbnails as bitmaps, and raises the events
// the test queues for a task. Tasks are numbered from 1 in the order they
// were created. The test reaches the script through the double's export
// VrClientDoubleScript after loading the same library the engine loads.
//
// With `forwardTo` naming the real client library, tasks are the real
// service's and every call goes through to it, except the commands listed
// in `answeredHere`, which the script answers (commands the service does
// not carry out yet).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kiso::tvapi::testing {

struct VrSentCommand {
    int task = 0;
    uint32_t command = 0;
    std::vector<uint8_t> in;
    uint32_t outSize = 0;
    int32_t result = 0;  // what the caller was answered
};

struct VrScriptedAnswer {
    int32_t result = 0;
    std::vector<uint8_t> out;  // copied into the output, within its size
};

struct VrScriptedEvent {
    uint32_t kind = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
};

struct VrClientScript {
    std::mutex mu;
    std::vector<VrSentCommand> log;
    std::map<uint32_t, std::deque<VrScriptedAnswer>> queued;
    std::map<uint32_t, VrScriptedAnswer> standing;
    std::map<int, std::deque<VrScriptedEvent>> events;  // by task number
    int createErrno = 0;    // non-zero: CreateVRTask fails with this errno
    int32_t closeResult = 0;
    int thumbnailWidth = 720, thumbnailHeight = 480;  // 0: no bitmap
    int tasksCreated = 0;
    int tasksOpen = 0;
    int waits = 0;
    std::string forwardTo;
    std::set<uint32_t> answeredHere;

    void Reset() {
        std::lock_guard hold(mu);
        log.clear();
        queued.clear();
        standing.clear();
        events.clear();
        createErrno = 0;
        closeResult = 0;
        thumbnailWidth = 720;
        thumbnailHeight = 480;
        tasksCreated = 0;
        tasksOpen = 0;
        waits = 0;
        forwardTo.clear();
        answeredHere.clear();
    }
};

}  // namespace kiso::tvapi::testing

extern "C" kiso::tvapi::testing::VrClientScript* VrClientDoubleScript();
