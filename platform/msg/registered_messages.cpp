/*
 * Hands out one message number per name for the whole process, ignoring ASCII case, and turns a
 * number back into the name. Both directions share one table under its mutex; numbers are given in
 * order of first registration and are not taken back.
 */
#include "platform/msg/message_queue.h"

#include "platform/dynlib/library_lifetime.h"

#include <map>
#include <mutex>
#include <vector>

namespace kiso::msg {

namespace {

struct Registered {
    std::mutex mu;
    std::map<std::string, uint32_t> by_folded_name;
    std::vector<std::string> names;  // index = number - 0xC000
};

Registered& RegisteredTable() {
    // Threads of the process (endpoint connections) use it up to the end,
    // so exit() must not destroy it.
    static dynlib::Immortal<Registered> table;
    return *table;
}

std::string FoldAscii(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

uint32_t RegisterWindowMessage(const std::string& name) {
    if (name.empty()) return 0;
    auto& t = RegisteredTable();
    std::lock_guard lock(t.mu);
    // The entry goes in with a placeholder 0, so one lookup serves both the search and the
    // insertion. When the range is used up it is erased again, which leaves only names with a
    // number in the map.
    auto [it, inserted] = t.by_folded_name.try_emplace(FoldAscii(name), 0);
    if (!inserted) return it->second;
    uint32_t number = kFirstRegisteredMessage + static_cast<uint32_t>(t.names.size());
    if (number > kLastRegisteredMessage) {
        t.by_folded_name.erase(it);
        return 0;
    }
    it->second = number;
    t.names.push_back(name);
    return number;
}

std::optional<std::string> RegisteredMessageName(uint32_t message) {
    if (message < kFirstRegisteredMessage) return std::nullopt;
    auto& t = RegisteredTable();
    std::lock_guard lock(t.mu);
    size_t index = message - kFirstRegisteredMessage;
    if (index >= t.names.size()) return std::nullopt;
    return t.names[index];
}

}  // namespace kiso::msg
