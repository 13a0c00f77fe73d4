// The plug-in's entry points (information record, plug types, procedure
// tables) and what process attach and detach do.
#include <cstring>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/pi_fsio.h"
#include "dvdvr/avfs/pi_handles.h"
#include "dvdvr/avfs/pi_results.h"
#include "dvdvr/avfs/transfer_state.h"
#include "platform/dynlib/dynlib.h"

namespace kiso::avfs {

namespace {

constexpr char kDescription[] = "This Plug-In is AV File System(UDF) I/O Module";
constexpr int32_t kPlugTypes[] = {vr::kPlugTypeFsio, vr::kPlugTypePort, vr::kPlugTypeFsed, vr::kPlugTypeFspc};
// Must equal the number of entries in kPlugTypes: PiCmQueryPlugTypeTbl compares the caller's room
// with this count but copies the whole array, so a longer array would write past a buffer of 4.
constexpr int32_t kPlugTypeCount = 4;

// Stores a function of another signature in a reserved slot. A caller has to convert the pointer
// back to the function's own type before calling it, as a call through a different type is
// undefined.
template <typename Fn>
vr::PiReservedFn* Reserved(Fn* fn) {
    return reinterpret_cast<vr::PiReservedFn*>(reinterpret_cast<void (*)()>(fn));
}

// Offer starts each table from zeros, so a slot not assigned in its fill function reaches the host
// as null.
void FillPort(vr::PiPortProcTable& t) {
    t.GetModuleIdTable = PiPortGetModuleIdTable;
    t.GetModuleName = PiPortGetModuleName;
    t.GetPortTypeTable = PiPortGetPortTypeTable;
    t.GetPortName = PiPortGetPortName;
    t.GetPortParameters = PiPortGetPortParameters;
    t.SetPortParameters = PiPortSetPortParameters;
    t.EditPortParameters = PiPortEditPortParameters;
    t.ExtraCommand = PiPortExtraCommand;
}

void FillFsio(vr::PiFsioProcTable& t) {
    t.GetDiscInfo = PiFsioGetDiscInfo;
    t.ControlDisc = PiFsioControlDisc;
    t.MountDisc = PiFsioMountDisc;
    t.UnmountDisc = PiFsioUnmountDisc;
    t.ReadIfo = PiFsioReadIfo;
    t.WriteIfo = PiFsioWriteIfo;
    t.OpenSession = PiFsioOpenSession;
    t.CloseSession = PiFsioCloseSession;
    t.CreateObject = PiFsioCreateObject;
    t.OpenObject = PiFsioOpenObject;
    t.CloseObject = PiFsioCloseObject;
    t.ReadObject = PiFsioReadObject;
    t.WriteObject = PiFsioWriteObject;
    t.SeekObject = PiFsioSeekObject;
    t.DeleteObject = PiFsioDeleteObject;
    t.CutTailOfObject = PiFsioCutTailOfObject;
    t.ExtraCommand = PiFsioExtraCommand;
}

void FillFsed(vr::PiFsedProcTable& t) {
    t.SplitObject = PiFsedSplitObject;
    t.DeleteObject = PiFsedDeleteObject;
    // These four only report kPiNotSupported; filling the slots lets a host call them instead of
    // meeting a null pointer.
    t.ReplaceObject = Reserved(PiFsedReplaceObject);
    t.ConcatenateObject = Reserved(PiFsedConcatenateObject);
    t.MoveObject = Reserved(PiFsedMoveObject);
    t.WriteObject = Reserved(PiFsedWriteObject);
    t.Initialize = PiFsedInitialize;
    t.ExtraCommand = PiFsedExtraCommand;
}

void FillFspc(vr::PiFspcProcTable& t) {
    t.OpenFile = PiFspcOpenFile;
    t.CloseFile = PiFspcCloseFile;
    t.CreateDirectory = PiFspcCreateDirectory;
    t.SeekFile = PiFspcSeekFile;
    t.ReadFile = PiFspcReadFile;
    t.WriteFile = PiFspcWriteFile;
    t.RemoveFile = PiFspcRemoveFile;
    t.RenameFile = PiFspcRenameFile;
    t.StatFile = PiFspcStatFile;
    t.TellFile = PiFspcTellFile;
    t.ExtraCommand = PiFspcExtraCommand;
}

// Fills a table of a type when the caller's table is large enough; the
// type's size in any case.
template <typename Table>
int32_t Offer(vr::PiProcTableHeader* header, void (*fill)(Table&)) {
    // A header whose size is too small gets nothing written, only the needed size returned, so a
    // host can ask first and call again with enough room. A larger buffer is filled only up to
    // sizeof(Table).
    if (header->size >= sizeof(Table)) {
        Table t{};
        // The copy below covers the header too, so the caller's own is carried over, size
        // included.
        t.header = *header;
        fill(t);
        std::memcpy(header, &t, sizeof t);
    }
    return static_cast<int32_t>(sizeof(Table));
}

}  // namespace

void AvfsAttach() {
    AVFS_ForgetDrives();
    BindNavPatch(dynlib::ModuleDir(reinterpret_cast<const void*>(&AvfsAttach)));
}

// The order matters: transfers are shut down first, mounted discs are terminated before the
// handles are freed and the file system ends, and the log goes last so that the earlier steps
// still have it.
void AvfsDetach() {
    TransferShutdown();
    ReleaseNavPatch();
    if (AVFS_AnyMounted()) AVFS_TerminateAll();
    FreeAllHandles();
    FS_Terminate();
    AVFS_ForgetDrives();
    AvfsLogRelease();
}

}  // namespace kiso::avfs

using namespace kiso::avfs;

// Returns the number of records, 1, whether or not one was written, so a null info or a count of 0
// asks for the number alone.
KISO_CAPI int32_t PiCmQueryPlugInInfo(vr::PiPlugInInfo* info, int32_t count) {
    if (info && count > 0)
        *info = vr::PiPlugInInfo{{0, 2, 0, 0, 0, 1, 0, 0}, vr::kCategoryFileSystem, vr::kModuleTypeFileSystem,
                                 kDescription, {0, 0}};
    return 1;
}

KISO_CAPI int32_t PiCmQueryPlugTypeTbl(uint32_t moduleType, int32_t* types, int32_t count) {
    if (moduleType != vr::kModuleTypeFileSystem) return 0;
    // There is no partial list: a count of 3 copies nothing and still gets 4 back.
    if (types && count >= kPlugTypeCount) std::memcpy(types, kPlugTypes, sizeof kPlugTypes);
    return kPlugTypeCount;
}

KISO_CAPI int32_t PiCmQueryPlugProcTable(vr::PiProcTableHeader* table) {
    if (!table || table->version != vr::kProcTableVersion || table->category != vr::kCategoryFileSystem)
        return kPiBadArgument;
    switch (table->plugType) {
        case vr::kPlugTypePort: return Offer<vr::PiPortProcTable>(table, FillPort);
        case vr::kPlugTypeFsio: return Offer<vr::PiFsioProcTable>(table, FillFsio);
        case vr::kPlugTypeFsed: return Offer<vr::PiFsedProcTable>(table, FillFsed);
        case vr::kPlugTypeFspc: return Offer<vr::PiFspcProcTable>(table, FillFspc);
        default: return kPiNotSupported;
    }
}
