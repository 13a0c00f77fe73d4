// The IFO manager: the one navigation tree of the process with the values
// that belong to the loaded disc (write state, dirty flag, TV system,
// character set) and the transaction that brackets every restructuring
// edit (CommitEdit before, RollbackEdit after a failure). Every read or
// write of the image goes through the file-system plug-in of the disc whose
// image was loaded last, and only that disc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_image_codec.h"
#include "dvdvr/engine/VRIfo/ifo_tools.h"
#include "dvdvr/engine/VRIfo/rtr_manager_info.h"
#include "vr/vr_cell_table.h"
#include "vr/vr_handles.h"
#include "vr/vr_pgpl_info.h"
#include "vr/vr_result.h"

namespace vr::ifo {

inline constexpr int32_t kStateWritable = 0;
inline constexpr int32_t kStateWriteProtected = 1;
inline constexpr int32_t kStateReadOnly = 16;

inline constexpr uint8_t kTvNotSet = 16;

// The engine's image buffer and the larger buffer of a commit.
inline constexpr int32_t kIfoImageMax = 0x80000;
inline constexpr int32_t kCommitBufferSize = 0x82400;

inline constexpr char kEngineMnfId[] = "dvdvrx010corvane01xxxxxx";

struct VrTimeZone {
    int32_t type;
    int32_t offset;  // minutes
};

// A frame of a program or playlist as a cell and a place in it.
struct VrCellPosition {
    int32_t selector;
    int32_t id;
    int32_t cell;
    int32_t offset;      // frames from the start of the cell
    uint32_t ptmBase;    // a still picture: picture number << 24
    uint32_t ptmExtension;
};

using vr::VrDeleteResult;
using vr::VrPgPlPosition;

class CIfoManager {
public:
    CIfoManager();
    virtual ~CIfoManager();
    CIfoManager(const CIfoManager&) = delete;
    CIfoManager& operator=(const CIfoManager&) = delete;

    // --- state -----------------------------------------------------------
    // 0, kErrWriteProtected, kErrReadOnly, or kErrNavData for an unknown
    // state.
    Result CheckWritable() const;
    // The condition a load reports: kErrReadOnly, kErrWriteProtected,
    // kErrRepaired (writable and dirty) or 0.
    Result GetLoadStatus() const;

    // --- the tree ----------------------------------------------------------
    // Replaces the tree by a new empty one (no program, playlist, AV file
    // information or text; one manufacturer information entry), writable and
    // dirty.
    Result CreateEmptyIfo(int32_t stillTime, const VrTimeZone* timeZone, uint8_t charSet);
    // Replaces the tree by a new root with an empty cache block (for the
    // image reader). kErrNoMemory when it cannot be allocated.
    Result NewTree();
    // Empties the tree and frees the caches; the root stays.
    Result ClearNaviData();
    // Drops the tree and the caches.
    void FreeTree();

    // Loads `size` bytes of `disc`'s image; the disc becomes the manager's.
    // Answers GetLoadStatus, or kErrNavData with an empty tree when the
    // image cannot be read. A disc whose image failed to read back after a
    // commit or rollback loads write protected until it is unmounted.
    Result LoadIfo(VrDiscHandle* disc, const uint8_t* image, int32_t size, Result fsReadResult, int32_t reserved);
    // Writes the tree into `image` (kIfoImageMax bytes) when it holds
    // changes: `size` receives the byte count (0 for nothing to write). The
    // tree is never emptied. kErrWriteProtected when changes cannot be
    // written (state not writable, unless a failed commit left the disc
    // write protected after its objects changed); kErrParam for another disc.
    Result SaveIfo(VrDiscHandle* disc, uint8_t* image, int32_t* size);

    // --- reading the AV file tables ------------------------------------------
    // Read the table at imagePos of `image` (imageSize bytes) into the tree's
    // table head and the caches; 0, kErrWriteProtected or kErrRepaired to go
    // on, else the code that ends the load. Never read past imageSize.
    Result LoadMAvfit();
    Result LoadSAvfit();
    // The blocks of an image in their order, from imagePos 0, and the end
    // of a load: 0, kErrWriteProtected or kErrRepaired, else kErrNavData.
    Result LoadImageBlocks();
    Result LoadRtrVmgi();
    Result LoadOrgPgci();
    Result LoadUdPgcit();
    Result LoadTxtdtMg();
    Result LoadMnfit();

    // Writes the tree and the caches as an image into `out` (at most
    // `capacity` bytes), every address recomputed; `size` receives the
    // image's length. The tree is not emptied.
    Result SaveImageBlocks(uint8_t* out, int32_t capacity, int32_t* size);
    // The manufacturer information of a new tree: one entry of this engine.
    Result SetDefaultMnfit();

    // Reads one program chain (kind 0 original, 1 a playlist's) at `pos` of
    // the image, checking each cell as it is read; the position behind it,
    // or a negative code. `changed` (when given) receives the numbers of the
    // cells that check changed.
    int32_t LoadPgci(int32_t kind, CNdRtrPGCI& pgci, int32_t pos, std::vector<int32_t>* changed = nullptr);

    // --- checks and repairs of loaded data ---------------------------------
    // Every cached movie VOB starts at or behind the end of the one before.
    Result VerifyMVobiAddresses() const;
    Result VerifyChrs();
    Result VerifyResumeMarker();
    Result VerifyDiscRepPict();
    // selector 0: ORG_PGCI, 1: a playlist's chain.
    Result VerifyPgci(int32_t selector, CNdRtrPGCI& pgci);
    // The part of VerifyPgci before its cells: the chain's counts and
    // programs. `cells` receives the number of cells to check (0: none).
    Result VerifyPgciPrograms(int32_t selector, CNdRtrPGCI& pgci, int32_t& cells);
    // `changed` (when given) is set when the check changed the cell, also
    // where it reports nothing repaired.
    Result VerifyCell(CNdRtrPGCI& pgci, int32_t cell, bool* changed = nullptr);
    Result VerifyPlayListSearchPointers();
    // Item texts: references past the table cleared, damaged texts cut at
    // their end or deleted. 0 or kErrRepaired.
    Result VerifyTextData();
    // An item text: entries {type code, length, data}, walked within `size`;
    // not examined while the disc has no text data manager.
    Result VerifyItemText(int32_t size, const uint8_t* bytes) const;
    // Frames that still fit in the navigation data at a TV system.
    int32_t GetIfoSpaceCapacity(int32_t tvSystem) const;

    // --- item texts ------------------------------------------------------------
    // A program (selector 0) or playlist (1) names its item text by a 1-based
    // number in the text data manager (0: none). The manager stays packed:
    // texts nothing names are deleted and the later ones renumbered, so a
    // change can move the numbers of other programs' texts.
    //
    // CHRS of the text data manager, or kErrNoTextManager.
    int32_t GetItemTextCharCode() const;
    // Replaces the item text by `length` bytes, appended at the end; length
    // 0 deletes it. A text that would not fit (kErrTextTooLong) or whose
    // entries are refused changes nothing.
    Result SetItemText(int32_t selector, int32_t id, int32_t length, const uint8_t* bytes);
    // The text's size; its bytes are copied only when bufferSize holds them.
    int32_t GetItemText(int32_t selector, int32_t id, int32_t bufferSize, uint8_t* buffer) const;
    // The program or playlist names no text any more; every text nothing
    // names is deleted.
    Result ReleaseItemText(int32_t selector, int32_t id);
    // Deletes item text n (1-based); later texts move down and the
    // references are renumbered. The last text takes the manager with it.
    Result DeleteItemText(int32_t n);
    // Programs and playlists that name text n.
    int32_t CountItemTextRefs(int32_t n) const;
    // References to text n become 0, those above it drop by one.
    Result RenumberItemTextRefs(int32_t n);
    // The entries of an item text {type code, length, data} all carry a
    // known type code: 0 or kErrParam.
    static Result CheckItemTextEntries(int32_t size, const uint8_t* bytes);

    // --- transactions ------------------------------------------------------
    Result CommitEdit();
    // Reloads the stored image, or, once an edit has split or removed
    // objects on the disc, commits the tree that describes them instead.
    Result RollbackEdit();

    // --- discs ---------------------------------------------------------------
    bool IsCurrentDisc(const VrDiscHandle* disc) const { return disc && disc == discHandle; }
    // The disc is going away: when it is the manager's, its tree goes too;
    // a later mount starts without the write protection of a failed read-back.
    void ForgetDisc(const VrDiscHandle* disc);

    // Replaces the image reader and writer; null restores the built-in one
    // (which reads images and does not write them yet).
    void SetImageCodec(std::unique_ptr<IfoImageCodec> codec);

    VrIfoCaches* Caches() const { return root ? root->caches : nullptr; }

    // Told after every reload of the tree (commit, rollback) that the
    // caches of the manager's disc were replaced; null: nobody listens.
    void (*reloadListener)(VrDiscHandle* disc) = nullptr;

    // --- position arithmetic ------------------------------------------------
    Result CheckPGPLId(int32_t selector, int32_t id) const;
    VrVideoAttributes GetCellVideoAttr(const CNdRtrPGCI& chain, int32_t cell, int32_t* error) const;
    int32_t GetCellDuration(const CNdRtrPGCI& chain, int32_t cell, int32_t skipErased) const;
    int32_t GetCellStartOffset(const CNdRtrPGCI& chain, int32_t cell) const;
    int32_t GetCellEndOffset(const CNdRtrPGCI& chain, int32_t cell) const;
    int32_t GetCellVobLength(const CNdRtrPGCI& chain, int32_t cell) const;
    int32_t GetEPOffsetInVob(const CNdRtrPGCI& chain, int32_t cell, int32_t ep) const;
    int32_t GetEPOffsetInCell(const CNdRtrPGCI& chain, int32_t cell, int32_t ep) const;
    int32_t GetStillDuration(int32_t group, int32_t picture, int32_t skipErased) const;
    int32_t GetCellsDuration(int32_t selector, int32_t id, int32_t endCell, int32_t skipErased) const;
    int32_t GetCellBoundaryList(int32_t selector, int32_t id, int32_t capacity, int32_t* values) const;
    Result FrameToCellPosition(int32_t selector, int32_t id, int32_t frame, VrCellPosition* out,
                               int32_t forward) const;
    int32_t GetPGDataSize(int32_t id) const;
    int32_t GetVobDataSize(int32_t kind, int32_t number) const;

    // --- programs and playlists ---------------------------------------------
    // A playlist's chain is always the one its PL_SRP's PGCN names.
    int32_t GetNumofPGPL(int32_t selector) const;
    int32_t GetNumofCells(int32_t selector, int32_t id) const;
    int32_t GetNumofVisibleCells(int32_t selector, int32_t id) const;
    int32_t GetNumofMovieCells(int32_t selector) const;
    int32_t GetNumofStillCells(int32_t selector) const;
    int32_t GetPGPLDuration(int32_t selector, int32_t id, int32_t skipErased) const;
    Result GetPGPLInfo(int32_t selector, int32_t id, VrPgPlInfo* out) const;
    Result GetPrimaryText(int32_t selector, int32_t id, uint8_t* text) const;  // 128 bytes
    Result IsProtected(int32_t id) const;
    // Whole-timeline frame of the representative picture, -1 for none.
    int32_t GetRepPictFrame(int32_t selector, int32_t id) const;
    Result SetRepPict(int32_t selector, int32_t id, int32_t frame);
    Result DeleteRepPict(int32_t selector, int32_t id);
    Result GetStillInfo(int32_t selector, int32_t id, int32_t cell, int32_t still, VrStillInfo* out) const;
    // Picture `still` of still VOB group `group` (the worker of ImGetStillInfo).
    Result GetStillPictureInfo(int32_t group, int32_t still, VrStillInfo* out) const;
    int32_t GetDistanceofFirstFrame(int32_t selector, int32_t id) const;
    // A recorded VOB (kind 0) or still VOB group (1); every output may be
    // null; `audio` receives 16 bytes (a still group's 8 only).
    Result GetCellAtr(int32_t kind, int32_t number, VrVideoAttributes* video, int32_t* bitRate,
                      int32_t* dataSize, uint8_t* audio) const;

    // --- entry points and user markers ---------------------------------------
    int32_t GetNumofAllEPs(int32_t selector, int32_t id) const;
    int32_t GetNumofEPsInCell(const CNdRtrPGCI& chain, int32_t cell) const;
    int32_t GetNumofVisibleStillEPs(int32_t selector, int32_t id, int32_t cell) const;
    int32_t GetNumofEPs(int32_t selector, int32_t id) const;
    int32_t CountEPsUpTo(const CNdRtrPGCI& chain, int32_t cell, int32_t position) const;
    int32_t GetEPFrame(int32_t selector, int32_t id, int32_t n) const;
    Result GetEPInfo(int32_t selector, int32_t id, int32_t n, VrEpInfo* out) const;
    int32_t SetEP(int32_t id, int32_t frame);
    Result SetEPText(int32_t id, int32_t n, const uint8_t* text);  // 128 bytes
    Result DeleteEPText(int32_t id, int32_t n);
    Result DeleteEP(int32_t id, int32_t n);
    int32_t GetNumofUserMarkers() const;
    int32_t GetNumofUserMarkersInPGC(const CNdRtrPGCI& chain) const;

    // --- recorded objects ---------------------------------------------------
    // Splits movie VOB (type 2) or still VOB group (3) `number` in two: a
    // movie VOB at the start of the first VOBU that begins at or after
    // `position` frames, a still group after `position` pictures. Answers the
    // position used. Every check runs before the plug-in is called; after it,
    // the tree follows the disc without failing.
    int32_t SplitVob(int32_t type, int32_t number, int32_t position);
    // Removes movie VOB (2) or still VOB group (3) `number` from the disc and
    // the tree; cells of the original chain that named it get 0.
    Result DeleteVobObject(int32_t type, int32_t number);
    // The same for the object the tree numbers `number` and the disc
    // `discNumber` (they differ while earlier removals are not committed);
    // `purgeAudio` false leaves unused additional audio for the caller.
    Result RemoveVobObject(int32_t type, int32_t number, int32_t discNumber, bool purgeAudio);

    // --- disc-level information ------------------------------------------------
    // VERN (0x11 for version 1.1).
    int32_t GetVersion() const;
    // out = {1, offset in minutes} for a local time zone, else {0, 0}.
    Result GetTimeZone(int32_t out[2]) const;
    // Seconds a still picture without audio shows, 0..10 (0 is stored as 1).
    Result SetStillTime(int32_t seconds);
    // The disc's picture as a frame of its program's whole timeline.
    Result GetDiscRepPict(VrPgPlPosition* out) const;
    // A program's frame of the whole timeline; id or frame -1 clears it.
    // The picture always lies in a program: selector 1 is refused.
    Result SetDiscRepPict(const VrPgPlPosition& position);
    Result GetDiscRepName(uint8_t* name) const;  // 128 bytes
    Result SetDiscRepName(const uint8_t* name);  // 128 bytes
    Result GetResumeMarker(VrPgPlPosition* out) const;
    // Frame of the whole timeline, -1 for no position.
    Result SetResumeMarker(int32_t selector, int32_t id, int32_t frame);
    // The id of the last engine that changed the disc as the next save
    // leaves it (32 bytes); kErrNoManufacturerId before the first save.
    Result GetLastMnfId(uint8_t* id);
    // A disc without a character set gets `charSet`, and every text's second
    // half becomes a copy of its ASCII half. Nothing happens to a disc that
    // has one, for 0, or when the disc cannot be written.
    Result ApplyDiscCharSet(uint8_t charSet);

    // --- program and playlist editing --------------------------------------------
    // Deletes program (selector 0) or playlist (1) id and commits. type says
    // what happens to playlists that play the program: 0 refuse, 1 delete
    // those left empty and write back the others, 2 delete them all.
    // Every refusal comes before the disc changes; once it has, the edit
    // is finished and committed (or the disc stays write protected).
    Result DeletePGPL(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t type, VrDeleteResult* result);
    // Removes a program, its cells and their objects on the disc. Refused
    // (kErrNavData) before any change while a playlist cell plays one of
    // the objects. A failure after the disc changed leaves the program
    // removed and answers the failure.
    Result DeletePG(int32_t id);
    Result DeletePL(int32_t id);
    // Moves a program or playlist from id to id + displacement (1..count).
    Result MovePGPL(int32_t selector, int32_t id, int32_t displacement);
    // Programs first..last become program first; commits.
    Result MergePGs(int32_t first, int32_t last);
    // A new program after id starts with its cell `cells` + 1 (cells counted
    // with temporarily erased ones). A VOB both parts play is split, and
    // the split is committed at once.
    Result SplitPGbyCell(int32_t id, int32_t cells);
    // Splits the object shared by program id's first cell and its chain cell
    // `cell` at that cell's start; the program frame of the cut, or a code.
    int32_t SplitVobForPGSplit(int32_t id, int32_t cell);
    // 128 bytes; selector 0 with a negative id: the disc's name.
    Result SetPrimaryText(int32_t selector, int32_t id, const uint8_t* text);
    // flag 0 or 0x80.
    Result ProtectPG(int32_t id, int32_t flag);

    // --- cell edits ------------------------------------------------------------
    // Program cells are 1-based within their program; frames are those of the
    // program's whole timeline.
    //
    // Splits the cell under `frame` (moved to the next VOBU boundary) and its
    // object on the disc, rewrites every program and playlist that plays the
    // object, and commits. Answers the frame of the cut, or a code (also in
    // *error); kErrNothingToSplit in *error when the frame already starts a
    // cell. Every refusal, the limits of the playlists it would write back
    // included, comes before the disc changes.
    int32_t SplitCellAt(int32_t id, int32_t frame, int32_t* error);
    // Splits program id at `frame`; the visible duration of program id after
    // the split, or a code.
    int32_t SplitPGAt(VrDiscHandle* disc, int32_t id, int32_t frame);
    // Deletes frames first .. first + count - 1 of program id, aligned inward
    // to VOBU boundaries. type as for DeletePGPL; `result` adds up what
    // every cell deletion did.
    Result DeletePartofPGAt(VrDiscHandle* disc, int32_t id, int32_t first, int32_t count, int32_t type,
                            VrDeleteResult* result);
    // Deletes program cell `cell` of program id with its object and commits;
    // playlists fare as in DeletePGPL. Refused (kErrNavData) before any
    // change when another cell or a playlist would still play the object.
    Result DeleteCell(VrDiscHandle* disc, int32_t id, int32_t cell, int32_t type, VrDeleteResult* result);
    // Moves program cell `cell` by `displacement` places inside its program.
    Result MoveCell(int32_t id, int32_t cell, int32_t displacement);

    // --- additional audio --------------------------------------------------------
    // Deletes the additional-audio groups no picture uses, with their objects
    // on the disc; the number deleted or a code.
    int32_t PurgeUnusedAag();

    // --- visible and whole timelines, VOBU boundaries ----------------------------
    int32_t VisibleToWholeFrame(int32_t selector, int32_t id, int32_t frame) const;
    Result VisibleFrameToCellPosition(int32_t selector, int32_t id, int32_t frame, VrCellPosition* out) const;
    // -1 (no frame) stays -1.
    int32_t WholeToVisibleFrame(int32_t selector, int32_t id, int32_t frame) const;
    int32_t WholeToVisibleFrameClamped(int32_t selector, int32_t id, int32_t frame) const;
    int32_t VisibleCellToCell(int32_t selector, int32_t id, int32_t k, int32_t* unused) const;
    // type 0 nearest, 1 next, 2 previous.
    int32_t FindVOBUBoundary(int32_t selector, int32_t id, int32_t type, int32_t frame, int32_t reserved) const;
    int32_t FindVOBUBoundaryList(int32_t selector, int32_t id, int32_t start, int32_t length, int32_t capacity,
                                 int32_t* values) const;
    int32_t ListCellBoundaries(int32_t kind, int32_t number, int32_t first, int32_t length, int32_t capacity,
                               int32_t* values, int32_t index, int32_t base) const;
    int32_t PtmRangeToFrames(VrVideoAttributes attr, uint32_t startBase, uint32_t startExt, uint32_t endBase,
                             uint32_t endExt) const {
        return vr::ifo::PtmRangeToFrames(attr, startBase, startExt, endBase, endExt);
    }
    VrDateTime AddFramesToDateTime(VrDateTime d, uint32_t frames, VrVideoAttributes attr) const {
        return vr::ifo::AddFramesToDateTime(d, frames, attr);
    }

    // --- cell tables ------------------------------------------------------------
    // Fill a table whose arrays were sized by ImGetNumofCTElements (visible
    // material) or ImGetNumofCTElements_withTE (all of it); kErrGeneral when
    // the program or playlist holds more than the arrays.
    Result GetCellTableContents(int32_t selector, int32_t id, VrCellTable* table) const;
    Result GetCellTableContentsWithTE(int32_t selector, int32_t id, VrCellTable* table) const;
    // Cells first .. first + count - 1 of the original chain.
    Result GetOrgCellRangeContents(int32_t first, int32_t count, VrCellTable* table) const;
    // Writes a table into playlist id (-1: a new playlist) or program id.
    Result SaveCellTable(int32_t id, const VrCellTable* table);
    Result SaveCellTableToPG(int32_t id, const VrCellTable* table);
    // Sectors of a table cell (1-based).
    int32_t GetCellDataSize(const VrCellTable* table, int32_t cellId) const;
    Result AlignCellStart(VrCellInfo& cell, const CNdRtrPGCI& chain, int32_t cellNumber) const;

    // The program chain and cell range of a program (selector 0) or playlist
    // (1); null for an id that fails CheckPGPLId.
    const CNdRtrPGCI* ChainOf(int32_t selector, int32_t id, int32_t* first, int32_t* count) const;

    // --- the disc's values -----------------------------------------------------
    VrDiscHandle* discHandle = nullptr;   // not owned
    std::unique_ptr<CNdRtrRTR_VMG> root;
    uint8_t mnfId[32] = {};
    const uint8_t* image = nullptr;       // not owned
    int32_t imageSize = 0;                // bytes of `image`
    int32_t imagePos = 0;
    int32_t dirty = 0;
    // An object on the disc was split or removed since the last commit: the
    // stored image no longer describes the disc, so the tree is never rolled
    // back to it.
    int32_t discChanged = 0;
    int32_t state = kStateWritable;
    int32_t epCount = 0;
    int32_t userMarkerCount = 0;
    int32_t stillAudioType = 0;
    uint8_t tvSystem = kTvNotSet;
    uint8_t charSet = 0;
    int32_t defaultTzType = 1;
    int32_t defaultTzOffset = 540;

private:
    // The rollback once the disc has changed: the tree is committed, or
    // kept with the disc write protected when it cannot be.
    Result CommitChangedDisc();
    // Reads the stored image of the manager's disc into a new buffer; the
    // plug-in's code, or kErrNavData for a size the engine cannot hold.
    Result ReadBack(std::unique_ptr<uint8_t[]>& buffer, int32_t* size);
    // Reloads after a commit or rollback; a load that fails leaves an empty
    // tree that is never written.
    Result Reload(const uint8_t* buffer, int32_t size);
    // An empty tree that stands for navigation data that did not load.
    void ProtectedEmptyTree();
    void FreeCaches();

    std::unique_ptr<VrIfoCaches> caches_;
    std::unique_ptr<IfoImageCodec> codec_;
    // Memory of the last tree, kept for the next one (every load builds a
    // new tree).
    std::shared_ptr<NodeArenaStock> arenaStock_ = std::make_shared<NodeArenaStock>();
    // The disc whose image could not be read back: every load of it is
    // write protected until it is unmounted (ForgetDisc).
    const VrDiscHandle* unreadDisc_ = nullptr;
};

}  // namespace vr::ifo
