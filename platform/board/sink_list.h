// The subscribers of a board's outputs.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "platform/board/board.h"

namespace kiso::board {

class SinkList {
public:
    int Subscribe(Output output, Sink sink) {
        if (!sink) return kBadArgument;
        std::lock_guard lock(mu_);
        const int id = next_++;
        sinks_.emplace(id, std::make_pair(output, std::move(sink)));
        if (output != Output::Program) raw_wanted_ = true;
        return id;
    }
    // Waits for a delivery in progress, so the sink may go afterwards.
    void Unsubscribe(int id) {
        std::lock_guard lock(mu_);
        sinks_.erase(id);
        bool raw = false;
        for (const auto& s : sinks_) raw = raw || s.second.first != Output::Program;
        raw_wanted_ = raw;
    }
    void Deliver(const Chunk& c) {
        std::lock_guard lock(mu_);
        for (const auto& [id, sink] : sinks_) {
            if (sink.first == c.kind) sink.second(c);
        }
    }
    // Someone takes pictures or sound, which are decoded only then.
    bool RawWanted() const { return raw_wanted_; }

private:
    std::mutex mu_;
    std::map<int, std::pair<Output, Sink>> sinks_;
    int next_ = 1;
    std::atomic<bool> raw_wanted_{false};
};

}  // namespace kiso::board
