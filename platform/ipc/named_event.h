// An auto-reset event that every process of one user opens by name. It
// stands in for a named event that other programs set to ask for something
// and that its owner takes while it polls. The flag lies in a small file of
// the user's runtime folder, mapped shared, so a set survives until one
// taker clears it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace kiso::ipc {

class NamedEvent {
public:
    NamedEvent() = default;
    ~NamedEvent() { Close(); }
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates or opens the event; false when its file cannot be made.
    bool Open(std::string_view name);
    void Close();
    bool is_open() const { return flag_ != nullptr; }

    void Set();
    void Reset();
    // True, and the event cleared, when it was set.
    bool TryTake();

private:
    std::atomic<uint32_t>* flag_ = nullptr;
};

}  // namespace kiso::ipc
