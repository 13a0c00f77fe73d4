// The part every fake plug-in shares: the three PiCm entry points, the PORT
// table over the fake's module list, fault injection and the control
// exports.
#include "dvdvr/engine/tests/fakes/fake_plugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fake {
namespace {

// Answers the plug-in queries from the Offer that ThisFake() returns and lets a test bend those
// answers through one shared State. PiCmQueryPlugProcTable fills a caller's table and then nulls
// the dropped slots; the functions in the table go through Hit, which counts the call and tells
// whether a Fault replaces its answer. Faults and texts act from the next call on, but a dropped
// slot shows only in tables filled afterwards. The mutex in State is not recursive, so code that
// holds it must not call Hit, Text or Record.
struct Fault {
    int32_t result;
    int32_t after;
    int32_t times;
};

struct State {
    std::mutex mutex;
    std::map<std::string, int32_t> calls;
    std::map<std::string, Fault> faults;
    std::map<std::string, std::string> texts;
    // Plug type and zero-based index of the pointer slot, counted from just behind the table
    // header.
    std::set<std::pair<uint32_t, int32_t>> droppedSlots;
    FakeCall last{};
};

State& state() {
    static State s;
    return s;
}

// Builds the name under which calls of one plug type are counted and failed. The type is in
// lowercase hex without padding, so type 16 gives "ExtraCommand:0x10"; a test must spell it the
// same way.
std::string Key(const char* call, uint32_t plugType) {
    char key[96];
    std::snprintf(key, sizeof key, "%s:0x%x", call, plugType);
    return key;
}

// Ignores the listed flag, so a module left out of the id table still answers for its name and
// ports.
const Module* FindModule(uint32_t moduleType, uint32_t id) {
    if (moduleType != ThisFake().moduleType) return nullptr;
    for (const Module& m : ThisFake().modules)
        if (m.id == id) return &m;
    return nullptr;
}

// A name to hand out: an override, else the built-in one. Overrides live in
// the state, so the pointer stays valid until the next reset.
const char* Text(const std::string& key, const char* builtIn) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.texts.find(key);
    return it == s.texts.end() ? builtIn : it->second.c_str();
}

// The count-then-fill queries fill only when the count holds every entry;
// with an injected answer they fill what the count allows.
int32_t GetModuleIdTable(uint32_t moduleType, int32_t* ids, int32_t count, int32_t) {
    int32_t injected;
    bool hit = Hit("PiPortGetModuleIdTable", &injected);
    // Hit has run by now, so calls with a wrong type are counted too and an injected answer wins
    // over the type error.
    if (moduleType != ThisFake().moduleType) return hit ? injected : vr::kErrWrongModuleType;
    std::vector<int32_t> listed;
    for (const Module& m : ThisFake().modules)
        if (m.listed) listed.push_back(int32_t(m.id));
    int32_t n = int32_t(listed.size());
    // With two listed modules and a count of 1, a normal call writes nothing and returns 2, while
    // an injected one writes the first id and returns the injected value.
    if (ids && (hit || count >= n))
        for (int32_t i = 0; i < std::min(count, n); ++i) ids[i] = listed[size_t(i)];
    return hit ? injected : n;
}

const char* GetModuleName(uint32_t moduleType, uint32_t id, int32_t* error, int32_t) {
    int32_t r;
    if (Hit("PiPortGetModuleName", &r)) {
        if (error) *error = r;
        return nullptr;
    }
    const Module* m = FindModule(moduleType, id);
    if (error) *error = m ? 0 : vr::kErrUnknownModule;
    return m ? Text("module:" + std::to_string(id), m->name) : nullptr;
}

int32_t GetPortTypeTable(uint32_t moduleType, uint32_t id, int32_t* types, int32_t count, int32_t) {
    int32_t injected;
    bool hit = Hit("PiPortGetPortTypeTable", &injected);
    const Module* m = FindModule(moduleType, id);
    if (!m) return hit ? injected : vr::kErrUnknownModule;
    int32_t n = int32_t(m->ports.size());
    if (types && (hit || count >= n))
        for (int32_t i = 0; i < std::min(count, n); ++i) types[i] = int32_t(m->ports[size_t(i)].type);
    return hit ? injected : n;
}

const char* GetPortName(uint32_t moduleType, uint32_t id, uint32_t portType, int32_t* error, int32_t) {
    int32_t r;
    if (Hit("PiPortGetPortName", &r)) {
        if (error) *error = r;
        return nullptr;
    }
    const Module* m = FindModule(moduleType, id);
    // The search does not stop at a match, so of two ports with the same type the last one gives
    // the name.
    const Port* p = nullptr;
    if (m)
        for (const Port& candidate : m->ports)
            if (candidate.type == portType) p = &candidate;
    if (error) *error = p ? 0 : vr::kErrUnknownModule;
    return p ? Text("port:" + std::to_string(id) + ":" + std::to_string(portType), p->name) : nullptr;
}

// One instance per plug type, because the call itself does not carry the type. The sum it returns
// shows which table was reached: type 16 with command 3 answers 19. Record comes before Hit, so a
// call that is made to fail can still be seen through FakeLastCall.
template <uint32_t PlugType>
int32_t ExtraCommand(const vr::PortInfo* port, int32_t command, void* in, void* out) {
    Record(PlugType, port, command, in, out);
    int32_t r;
    if (Hit(Key("ExtraCommand", PlugType).c_str(), &r)) return r;
    return int32_t(PlugType) + command;
}

template <typename Table>
bool SetExtraCommand(vr::PiProcTableHeader* header) {
    // The cast needs the header to be the start of a full Table; PiCmQueryPlugProcTable checks the
    // announced size before it gets here.
    reinterpret_cast<Table*>(header)->ExtraCommand = ExtraCommand<Table::kPlugType>;
    return true;
}

bool FillPortTable(vr::PiProcTableHeader* header) {
    auto* table = reinterpret_cast<vr::PiPortProcTable*>(header);
    table->GetModuleIdTable = GetModuleIdTable;
    table->GetModuleName = GetModuleName;
    table->GetPortTypeTable = GetPortTypeTable;
    table->GetPortName = GetPortName;
    return FillExtraCommand(header);
}

// Treats all that follows the header as an array of pointers and clears the chosen ones. It must
// run after the table is filled, or the filling would put them back. Indexes outside the table are
// ignored.
void DropSlots(vr::PiProcTableHeader* header) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    void** slots = reinterpret_cast<void**>(header + 1);
    size_t count = (vr::ProcTableSize(header->plugType) - sizeof *header) / sizeof(void*);
    for (const auto& [plugType, slot] : s.droppedSlots)
        if (plugType == header->plugType && slot >= 0 && size_t(slot) < count) slots[slot] = nullptr;
}

}  // namespace

// Counts the call whether or not a fault is set, and writes the result only when it returns true.
bool Hit(const char* call, int32_t* result) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    int32_t made = s.calls[call]++;
    auto it = s.faults.find(call);
    if (it == s.faults.end()) return false;
    const Fault& f = it->second;
    // The number of earlier calls since the last reset decides, not those since the injection.
    // With after 2 and times 3, the third, fourth and fifth calls fail; a negative times fails
    // every call from the third on.
    if (made < f.after || (f.times >= 0 && made >= f.after + f.times)) return false;
    *result = f.result;
    return true;
}

// Keeps the latest call only. The port is copied, and a null port is stored as an empty PortInfo.
void Record(uint32_t plugType, const vr::PortInfo* port, int32_t command, void* in, void* out) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.last = FakeCall{plugType, port ? *port : vr::PortInfo{}, command, in, out};
}

bool FillExtraCommand(vr::PiProcTableHeader* table) {
    switch (table->plugType) {
    case vr::kPlugTypePort: return SetExtraCommand<vr::PiPortProcTable>(table);
    case vr::kPlugTypeFsio: return SetExtraCommand<vr::PiFsioProcTable>(table);
    case vr::kPlugTypeFsed: return SetExtraCommand<vr::PiFsedProcTable>(table);
    case vr::kPlugTypeFspc: return SetExtraCommand<vr::PiFspcProcTable>(table);
    case vr::kPlugTypeEnc: return SetExtraCommand<vr::PiEncProcTable>(table);
    case vr::kPlugTypeDec: return SetExtraCommand<vr::PiDecProcTable>(table);
    case vr::kPlugTypeOvly: return SetExtraCommand<vr::PiOvlyProcTable>(table);
    // PiCmQueryPlugProcTable turns this false into kErrNotOffered, so a new plug type needs its
    // own case here.
    default: return false;
    }
}

}  // namespace fake

// --- entry points --------------------------------------------------------------

#ifndef FAKE_WITHOUT_PLUG_IN_INFO
KISO_CAPI int32_t PiCmQueryPlugInInfo(vr::PiPlugInInfo* info, int32_t count) {
    int32_t r;
    if (fake::Hit("PiCmQueryPlugInInfo", &r)) return r;
    if (info && count > 0) {
        *info = vr::PiPlugInInfo{{0, 2, 0, 0, 0, 1, 0, 0}, fake::ThisFake().category, fake::ThisFake().moduleType,
                                 fake::ThisFake().description, {0, 0}};
    }
    // The number of records is returned even when none was written, so a caller can ask with a
    // null pointer first.
    return 1;
}
#endif

#ifndef FAKE_WITHOUT_PLUG_TYPE_TBL
KISO_CAPI int32_t PiCmQueryPlugTypeTbl(uint32_t category, int32_t* types, int32_t count) {
    const auto& offered = fake::ThisFake().plugTypes;
    int32_t n = int32_t(offered.size());
    int32_t injected;
    // The category is not looked at here. With 4 types offered, 6 injected and a count of 8, four
    // types and two zeros are written; a negative answer writes nothing.
    if (fake::Hit("PiCmQueryPlugTypeTbl", &injected)) {
        // A plug-in that announces another number fills what the count lets it.
        for (int32_t i = 0; types && i < std::min(count, injected); ++i)
            types[i] = i < n ? int32_t(offered[size_t(i)]) : 0;
        return injected;
    }
    if (category != fake::ThisFake().category) return 0;
    if (types && count >= n)
        for (int32_t i = 0; i < n; ++i) types[i] = int32_t(offered[size_t(i)]);
    return n;
}
#endif

#ifndef FAKE_WITHOUT_PLUG_PROC_TABLE
KISO_CAPI int32_t PiCmQueryPlugProcTable(vr::PiProcTableHeader* table) {
    // A bad header or a type not offered returns before Hit, so such calls are neither counted nor
    // open to injection.
    if (!table || table->version != vr::kProcTableVersion || table->category != fake::ThisFake().category)
        return vr::kErrBadTableHeader;
    const auto& offered = fake::ThisFake().plugTypes;
    if (std::find(offered.begin(), offered.end(), table->plugType) == offered.end()) return vr::kErrNotOffered;
    int32_t size = int32_t(vr::ProcTableSize(table->plugType));
    // A table that is too small is left untouched, and the return value tells the caller the size
    // needed.
    if (table->size >= uint32_t(size)) {
        bool filled = table->plugType == vr::kPlugTypePort ? fake::FillPortTable(table)
                                                            : fake::ThisFake().fillTable(table);
        if (!filled) return vr::kErrNotOffered;
        fake::DropSlots(table);
    }
    int32_t r;
    // Asked only after the filling, so an injected answer can come with a complete table.
    if (fake::Hit(fake::Key("PiCmQueryPlugProcTable", table->plugType).c_str(), &r)) return r;
    return size;
}
#endif

// --- control -------------------------------------------------------------------

KISO_CAPI void FakeReset(void) {
    fake::State& s = fake::state();
    std::lock_guard lock(s.mutex);
    s.calls.clear();
    s.faults.clear();
    s.texts.clear();
    s.droppedSlots.clear();
    s.last = FakeCall{};
}

KISO_CAPI void FakeInject(const char* call, int32_t result, int32_t after, int32_t times) {
    fake::State& s = fake::state();
    std::lock_guard lock(s.mutex);
    // Replaces an earlier fault for the same call but leaves its count running.
    s.faults[call] = fake::Fault{result, after, times};
}

KISO_CAPI int32_t FakeCalls(const char* call) {
    fake::State& s = fake::state();
    std::lock_guard lock(s.mutex);
    auto it = s.calls.find(call);
    return it == s.calls.end() ? 0 : it->second;
}

KISO_CAPI void FakeSetText(const char* key, const char* text) {
    fake::State& s = fake::state();
    std::lock_guard lock(s.mutex);
    // The text is copied and must not be null. Keys have the form "module:4" or "port:4:0", with
    // ids and types in decimal.
    s.texts[key] = text;
}

KISO_CAPI void FakeDropSlot(uint32_t plugType, int32_t slot) {
    fake::State& s = fake::state();
    std::lock_guard lock(s.mutex);
    s.droppedSlots.emplace(plugType, slot);
}

KISO_CAPI void FakeLastCall(FakeCall* out) {
    fake::State& s = fake::state();
    std::lock_guard lock(s.mutex);
    if (out) *out = s.last;
}
