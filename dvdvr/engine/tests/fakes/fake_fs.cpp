// Fake file-system plug-in: one DVD-RAM drive (module 4) and the hard-disk
// folder (module 100), each with port type 0; FSIO, FSED and FSPC tables.
// Like the real plug-in, the module table lists the drives only; the
// folder is mounted by its id.
// Each module serves one disc held in memory: VR_MANGR.IFO with its backup
// VR_MANGR.BUP and a count of objects per kind. Every slot consults its
// fault ("PiFsio<Slot>", "PiFsed<Slot>"); "PiFsioReadIfo:short" and
// "PiFsioWriteIfo:short" make a read or write deliver one byte less.
// Objects are numbered as a real disc numbers them: by ids that are 1..count
// in disc order after each read or write of the image; between two, a split
// gives both pieces new ids (one above the largest, then the next) and a
// deletion leaves a gap. Each object keeps its size in sectors when the
// test gave one for new objects: a split divides it, a cut shortens it.
// Every FSIO and FSED call the engine makes is counted in one sequence too
// (CreateObject, the encoder's call, is not), so that a test can make the
// nth of them fail whatever it is.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_fs_control.h"
#include "dvdvr/engine/tests/fakes/fake_plugin.h"

namespace fake {
namespace {

constexpr uint32_t kFolderModule = 100;

struct Object {
    uint32_t id;
    int32_t sectors;  // -1: not known
};

struct Disc {
    std::optional<std::vector<uint8_t>> ifo, bup;
    uint32_t flags = 0;
    std::array<std::vector<Object>, 5> objects;  // per kind, in disc order
    // Free sectors the disc information reports (0: none reported).
    uint32_t freeSectors = 0;
    uint32_t recordableSectors = 0;
    uint32_t sectorsLostPerMbit = 0;

    // The image was read or written: ids become 1..count in disc order.
    void Renumber() {
        for (auto& list : objects)
            for (size_t i = 0; i < list.size(); ++i) list[i].id = uint32_t(i + 1);
    }
};

// The sequence of the engine's calls and the one that is to fail.
struct CallSequence {
    std::vector<const char*> names;  // slot names, in call order
    int32_t failAt = 0;              // 1-based; 0: none
    int32_t result = 0;
};

struct FsState {
    std::mutex mutex;
    std::map<uint32_t, Disc> discs;
    std::vector<std::unique_ptr<vr::PiDiscHandle>> mounted;
    CallSequence calls;
    int32_t newObjectSectors = -1;
};

FsState& fs() {
    static FsState s;
    return s;
}

// Hit for a call of the engine: also counted in the sequence, and the one
// the sequence names fails.
bool Fails(const char* slot, int32_t* result) {
    const bool hit = Hit(slot, result);
    std::lock_guard lock(fs().mutex);
    CallSequence& calls = fs().calls;
    calls.names.push_back(slot);
    if (int32_t(calls.names.size()) != calls.failAt) return hit;
    *result = calls.result;
    return true;
}

// The disc of a live handle, or null.
Disc* DiscOf(void* handle, vr::PiDiscHandle** record = nullptr) {
    for (auto& h : fs().mounted)
        if (h.get() == handle) {
            if (record) *record = h.get();
            return &fs().discs[h->port.moduleId];
        }
    return nullptr;
}

int32_t ControlDisc(const vr::PortInfo* port, int32_t command, int32_t* out) {
    Record(vr::kPlugTypeFsio, port, command, nullptr, out);
    int32_t r;
    if (Fails("PiFsioControlDisc", &r)) return r;
    if (out) *out = 1;   // media present
    return 0;
}

void* MountDisc(const vr::PortInfo* port, uint32_t openMode, int32_t* error, const char*) {
    int32_t r;
    if (Fails("PiFsioMountDisc", &r)) {
        if (error) *error = r;
        return nullptr;
    }
    if (!port || port->moduleType != ThisFake().moduleType || (port->moduleId != 4 && port->moduleId != 100)) {
        if (error) *error = vr::kErrUnknownModule;
        return nullptr;
    }
    std::lock_guard lock(fs().mutex);
    auto h = std::make_unique<vr::PiDiscHandle>(
        vr::PiDiscHandle{vr::kFsDiscHandleTag, 56, 0, openMode, 1, uint32_t(fs().mounted.size()), *port});
    fs().discs[port->moduleId];
    if (error) *error = 0;
    return fs().mounted.emplace_back(std::move(h)).get();
}

int32_t UnmountDisc(void* disc, int32_t, int32_t) {
    int32_t r;
    if (Fails("PiFsioUnmountDisc", &r)) return r;
    std::lock_guard lock(fs().mutex);
    auto& m = fs().mounted;
    auto it = std::find_if(m.begin(), m.end(), [&](auto& h) { return h.get() == disc; });
    if (it == m.end()) return -2;
    m.erase(it);
    return 0;
}

int32_t ReadIfo(void* handle, int32_t kind, void* buffer, int32_t size, int32_t* error, int32_t) {
    if (!error) return 0;
    int32_t r;
    if (Fails("PiFsioReadIfo", &r)) {
        *error = r;
        return 0;
    }
    const bool shortRead = Hit("PiFsioReadIfo:short", &r);
    std::lock_guard lock(fs().mutex);
    Disc* disc = DiscOf(handle);
    if (!disc || kind != 1 || (!buffer && size != 0) || size < 0) {
        *error = -2;
        return 0;
    }
    const bool ifoReadable = disc->ifo && !(disc->flags & kFakeIfoUnreadable);
    const std::vector<uint8_t>* file = ifoReadable ? &*disc->ifo : disc->bup ? &*disc->bup : nullptr;
    const int32_t stored = file ? int32_t(file->size()) : 0;
    *error = disc->flags & kFakeAvDataUndescribed ? vr::kFsWarnNavMismatch : 0;
    if (!buffer) return stored;
    int32_t n = std::min(size, stored);
    if (shortRead && n > 0) --n;
    if (n) std::memcpy(buffer, file->data(), size_t(n));
    if (n < stored && !*error) *error = kFakeFsShortRead;
    if (n == stored) disc->Renumber();
    return n;
}

int32_t WriteIfo(void* handle, int32_t kind, const void* buffer, int32_t size, int32_t* error, int32_t) {
    if (!error) return 0;
    int32_t r;
    if (Fails("PiFsioWriteIfo", &r)) {
        *error = r;
        return 0;
    }
    const bool shortWrite = Hit("PiFsioWriteIfo:short", &r);
    std::lock_guard lock(fs().mutex);
    vr::PiDiscHandle* record = nullptr;
    Disc* disc = DiscOf(handle, &record);
    if (!disc || kind != 1 || !buffer || size <= 0) {
        *error = -2;
        return 0;
    }
    if ((record->openMode & 0xFF) == 1) {
        *error = kFakeFsWriteRefused;
        return 0;
    }
    const int32_t n = shortWrite ? size - 1 : size;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    disc->ifo.emplace(bytes, bytes + n);
    disc->bup.emplace(bytes, bytes + n);
    disc->Renumber();
    *error = 0;
    return n;
}

// The place of an object in its kind's table, or -1.
int32_t FindObject(const Disc& disc, int32_t kind, uint32_t number) {
    if (kind < 2 || kind > 4 || number == 0) return -1;
    const auto& list = disc.objects[size_t(kind)];
    const auto it = std::find_if(list.begin(), list.end(), [&](const Object& o) { return o.id == number; });
    return it == list.end() ? -1 : int32_t(it - list.begin());
}

uint32_t NextId(const std::vector<Object>& list) {
    uint32_t top = 0;
    for (const Object& o : list) top = std::max(top, o.id);
    return top + 1;
}

int32_t DeleteObject(void* handle, int32_t kind, uint32_t number, int32_t) {
    int32_t r;
    if (Fails("PiFsioDeleteObject", &r)) return r;
    std::lock_guard lock(fs().mutex);
    vr::PiDiscHandle* record = nullptr;
    Disc* disc = DiscOf(handle, &record);
    if (!disc) return -2;
    if (record->port.moduleId == kFolderModule) return vr::kErrNotOffered;
    const int32_t at = FindObject(*disc, kind, number);
    if (at < 0) return -2;
    auto& list = disc->objects[size_t(kind)];
    list.erase(list.begin() + at);
    return 0;
}

int32_t CutTailOfObject(void* handle, int32_t kind, uint32_t number, int32_t sectors, int32_t* error, int32_t) {
    int32_t r;
    if (Fails("PiFsioCutTailOfObject", &r)) return r;
    std::lock_guard lock(fs().mutex);
    Disc* disc = DiscOf(handle);
    const int32_t at = disc ? FindObject(*disc, kind, number) : -1;
    Object* object = at >= 0 ? &disc->objects[size_t(kind)][size_t(at)] : nullptr;
    if (!object || sectors < 0 || (object->sectors >= 0 && sectors > object->sectors)) {
        if (error) *error = -2;
        return -2;
    }
    if (object->sectors >= 0) object->sectors -= sectors;
    if (error) *error = 0;
    return sectors;
}

// A new object of a kind behind the last one; its number comes back. The
// object handle is not used by the engine's tests.
void* CreateObject(void* handle, int32_t kind, uint32_t* vobId, void*, int32_t* error, uint32_t*) {
    int32_t r;
    if (Hit("PiFsioCreateObject", &r)) {
        if (error) *error = r;
        return nullptr;
    }
    std::lock_guard lock(fs().mutex);
    Disc* disc = DiscOf(handle);
    if (!disc || kind < 2 || kind > 4) {
        if (error) *error = -2;
        return nullptr;
    }
    auto& list = disc->objects[size_t(kind)];
    const uint32_t number = NextId(list);
    list.push_back(Object{number, fs().newObjectSectors});
    if (vobId) *vobId = uint32_t(number);
    if (error) *error = 0;
    return handle;
}

int32_t SplitObject(void* handle, int32_t kind, uint32_t number, int32_t offset, int32_t* first, int32_t* second,
                    int32_t) {
    if (!first || !second) return -2;  // like the plug-in, which answers the two parts' ids
    int32_t r;
    if (Fails("PiFsedSplitObject", &r)) return r;
    std::lock_guard lock(fs().mutex);
    Disc* disc = DiscOf(handle);
    const int32_t at = disc ? FindObject(*disc, kind, number) : -1;
    if (at < 0 || offset <= 0) return -2;
    auto& list = disc->objects[size_t(kind)];
    const int32_t size = list[size_t(at)].sectors;
    if (size >= 0 && offset >= size) return -2;
    const uint32_t firstId = NextId(list);
    list[size_t(at)] = Object{firstId, size >= 0 ? offset : -1};
    list.insert(list.begin() + at + 1, Object{firstId + 1, size >= 0 ? size - offset : -1});
    if (first) *first = int32_t(firstId);
    if (second) *second = int32_t(firstId + 1);
    return 0;
}

int32_t InitializeDisc(void* handle, int32_t, int32_t, int32_t) {
    int32_t r;
    if (Fails("PiFsedInitialize", &r)) return r;
    std::lock_guard lock(fs().mutex);
    Disc* disc = DiscOf(handle);
    if (!disc) return -2;
    *disc = Disc{};
    return 0;
}

// Writes the three rate values it was given and the disc's module id into
// the first words of the information record.
int32_t GetDiscInfo(void* handle, const void* rates, void* info, void*) {
    int32_t r;
    if (Fails("PiFsioGetDiscInfo", &r)) return r;
    if (!info) return -2;
    std::lock_guard lock(fs().mutex);
    const Disc* disc = DiscOf(handle);
    if (!disc) return -2;
    int32_t words[4] = {};
    if (rates) std::memcpy(words, rates, 3 * sizeof(int32_t));
    words[3] = int32_t(static_cast<const vr::PiDiscHandle*>(handle)->port.moduleId);
    std::memcpy(info, words, sizeof words);
    if (disc->freeSectors || disc->recordableSectors) {
        auto* b = static_cast<uint8_t*>(info);
        const int64_t lost = int64_t(words[1]) / 1000000 * disc->sectorsLostPerMbit;
        const uint32_t atRate = uint32_t(std::max<int64_t>(int64_t(disc->recordableSectors) - lost, 0));
        std::memcpy(b + 24, &disc->freeSectors, 4);
        std::memcpy(b + 44, &atRate, 4);
    }
    return 0;
}

bool FillTable(vr::PiProcTableHeader* header) {
    if (header->plugType == vr::kPlugTypeFsio) {
        auto* t = reinterpret_cast<vr::PiFsioProcTable*>(header);
        t->GetDiscInfo = GetDiscInfo;
        t->ControlDisc = ControlDisc;
        t->MountDisc = MountDisc;
        t->UnmountDisc = UnmountDisc;
        t->ReadIfo = ReadIfo;
        t->WriteIfo = WriteIfo;
        t->CreateObject = CreateObject;
        t->DeleteObject = DeleteObject;
        t->CutTailOfObject = CutTailOfObject;
    } else if (header->plugType == vr::kPlugTypeFsed) {
        auto* t = reinterpret_cast<vr::PiFsedProcTable*>(header);
        t->SplitObject = SplitObject;
        t->Initialize = InitializeDisc;
    }
    return FillExtraCommand(header);
}

}  // namespace

const Offer& ThisFake() {
    static const Offer offer{
        vr::kCategoryFileSystem,
        vr::kModuleTypeFileSystem,
        "This Plug-In is AV File System(UDF) I/O Module",
        {vr::kPlugTypeFsio, vr::kPlugTypePort, vr::kPlugTypeFsed, vr::kPlugTypeFspc},
        {{4, "DVD-RAM 4.7GB Drive : D", {{0, ""}}}, {100, "Fixed Drive : C", {{0, ""}}, false}},
        FillTable,
    };
    return offer;
}

}  // namespace fake

// --- control -------------------------------------------------------------------

KISO_CAPI void FakeFsSetFile(uint32_t moduleId, int32_t file, const uint8_t* bytes, int32_t size) {
    std::lock_guard lock(fake::fs().mutex);
    auto& disc = fake::fs().discs[moduleId];
    auto& target = file == kFakeBup ? disc.bup : disc.ifo;
    if (size < 0) target.reset();
    else target.emplace(bytes, bytes + size);
}

KISO_CAPI int32_t FakeFsGetFile(uint32_t moduleId, int32_t file, uint8_t* out, int32_t capacity) {
    std::lock_guard lock(fake::fs().mutex);
    auto& disc = fake::fs().discs[moduleId];
    const auto& source = file == kFakeBup ? disc.bup : disc.ifo;
    if (!source) return -1;
    if (out) std::memcpy(out, source->data(), std::min(source->size(), size_t(std::max(capacity, 0))));
    return int32_t(source->size());
}

KISO_CAPI void FakeFsSetFreeSectors(uint32_t moduleId, uint32_t freeSectors, uint32_t recordableSectors,
                                    uint32_t sectorsLostPerMbit) {
    std::lock_guard lock(fake::fs().mutex);
    fake::Disc& d = fake::fs().discs[moduleId];
    d.freeSectors = freeSectors;
    d.recordableSectors = recordableSectors;
    d.sectorsLostPerMbit = sectorsLostPerMbit;
}

KISO_CAPI void FakeFsSetFlags(uint32_t moduleId, uint32_t flags) {
    std::lock_guard lock(fake::fs().mutex);
    fake::fs().discs[moduleId].flags = flags;
}

KISO_CAPI void FakeFsSetObjects(uint32_t moduleId, int32_t kind, int32_t count) {
    std::lock_guard lock(fake::fs().mutex);
    if (kind < 2 || kind > 4) return;
    auto& list = fake::fs().discs[moduleId].objects[size_t(kind)];
    list.assign(size_t(std::max(count, 0)), fake::Object{0, -1});
    for (size_t i = 0; i < list.size(); ++i) list[i].id = uint32_t(i + 1);
}

KISO_CAPI int32_t FakeFsObjects(uint32_t moduleId, int32_t kind) {
    std::lock_guard lock(fake::fs().mutex);
    return kind >= 2 && kind <= 4 ? int32_t(fake::fs().discs[moduleId].objects[size_t(kind)].size()) : -1;
}

KISO_CAPI int32_t FakeFsObjectId(uint32_t moduleId, int32_t kind, int32_t position) {
    std::lock_guard lock(fake::fs().mutex);
    if (kind < 2 || kind > 4) return -1;
    const auto& list = fake::fs().discs[moduleId].objects[size_t(kind)];
    return position >= 1 && size_t(position) <= list.size() ? int32_t(list[size_t(position - 1)].id) : -1;
}

KISO_CAPI int32_t FakeFsObjectSectors(uint32_t moduleId, int32_t kind, int32_t position) {
    std::lock_guard lock(fake::fs().mutex);
    if (kind < 2 || kind > 4) return -1;
    const auto& list = fake::fs().discs[moduleId].objects[size_t(kind)];
    return position >= 1 && size_t(position) <= list.size() ? list[size_t(position - 1)].sectors : -1;
}

KISO_CAPI void FakeFsSetNewObjectSectors(int32_t sectors) {
    std::lock_guard lock(fake::fs().mutex);
    fake::fs().newObjectSectors = sectors;
}

KISO_CAPI void FakeFsFailCall(int32_t nth, int32_t result) {
    std::lock_guard lock(fake::fs().mutex);
    fake::fs().calls = fake::CallSequence{{}, nth, result};
}

KISO_CAPI int32_t FakeFsCallCount(void) {
    std::lock_guard lock(fake::fs().mutex);
    return int32_t(fake::fs().calls.names.size());
}

KISO_CAPI const char* FakeFsCallName(int32_t n) {
    std::lock_guard lock(fake::fs().mutex);
    const auto& names = fake::fs().calls.names;
    return n >= 1 && size_t(n) <= names.size() ? names[size_t(n - 1)] : nullptr;
}

KISO_CAPI int32_t FakeFsMounted(void) {
    std::lock_guard lock(fake::fs().mutex);
    return int32_t(fake::fs().mounted.size());
}

KISO_CAPI void FakeFsResetDiscs(void) {
    std::lock_guard lock(fake::fs().mutex);
    fake::fs().discs.clear();
    fake::fs().mounted.clear();
    fake::fs().calls = fake::CallSequence{};
    fake::fs().newObjectSectors = -1;
}
