// Disc export to a folder and import from one on emulated DVD-RAM drives,
// through the fsio table's transfer commands: whole sets and listed
// programs, pieces, progress, cancel, refusals and rollbacks; and the
// transfer rules that need no disc.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/disc_transfer.h"
#include "dvdvr/avfs/folder_files.h"
#include "dvdvr/avfs/host_files.h"
#include "dvdvr/avfs/nav_ifo.h"
#include "dvdvr/avfs/nav_texts.h"
#include "dvdvr/avfs/pi_fsio.h"
#include "dvdvr/avfs/pi_handles.h"
#include "dvdvr/avfs/transfer_state.h"
#include "dvdvr/avfs/tests/avfs_image.h"
#include "dvdvr/avfs/tests/emulated_disc.h"
#include "dvdvr/navpatch/nav_lengths.h"
#include "platform/dynlib/dynlib.h"
#include "platform/io/full_io.h"

namespace kiso::avfs {
namespace {

namespace np = testing::np;
using testing::Numbered;
using testing::ReadFile;

using testing::kFs;
constexpr int32_t kImport = 0x100000, kImportReplaceCmd = 0x100001, kImportUnchangedCmd = 0x1100000;
constexpr int32_t kExport = 0x200000, kExportOverwriteCmd = 0x200001;
constexpr int32_t kControl = 0x300000, kSettings = 0x400000;

// A disc set: a navigation image of movie VOBs 1..n (VOB k has k + 1
// VOBUs of k sectors, one program each) and its VRO data.
struct DiscSet {
    std::vector<uint8_t> image;
    std::vector<uint8_t> vro;
    std::vector<uint32_t> sizes;
};

// Program-stream packs of the recovery-read fixture as the data, when
// given (`vobs` up to 5).
DiscSet MovieSet(uint16_t vobs, uint32_t first_byte = 1, bool packs = false) {
    DiscSet s;
    std::vector<uint16_t> cells(vobs);
    std::iota(cells.begin(), cells.end(), uint16_t{1});
    s.image = testing::WriteModel(np::testing::MovieModel(cells, std::vector<uint16_t>(vobs, 1)));
    uint32_t total = 0;
    for (uint32_t k = 1; k <= vobs; ++k) {
        s.sizes.push_back(k * (k + 1));
        total += k * (k + 1);
    }
    s.vro = Numbered(total, first_byte);
    if (packs) {
        const auto movie = ReadFile(AVFS_TEST_DATA "/movie.vro");
        if (movie.size() >= s.vro.size()) s.vro.assign(movie.begin(), movie.begin() + long(s.vro.size()));
    }
    return s;
}

class AvfsTransfer : public testing::EmulatedDiscTest {
protected:
    void SetUp() override {
        EmulatedDiscTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(BindNavPatch(dynlib::ModuleDir(reinterpret_cast<const void*>(&PiFsioMountDisc))));
        folder = home.path() + "/out";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        rtav = folder + "/DVD_RTAV";
        for (uint8_t reset : {uint8_t{0}, uint8_t{0xFF}}) ASSERT_EQ(TransferSetting(kSetProgram, &reset), kOk);
    }
    void UnmountAll() override {
        TransferShutdown();
        TransferHooks().piece_sectors = 0;
        TransferHooks().pause_at = UINT64_MAX;
        TransferHooks().write_failure_countdown = 0;
        AVFS_TerminateAll();
    }
    vr::PortInfo Port(int drive) const {
        return vr::PortInfo{kFs, static_cast<uint32_t>(letters[drive][0] - 'A' + 1), 0, 0, {}};
    }
    void Put(int drive, const DiscSet& set) {
        const uint32_t disc = Mount(drive);
        ASSERT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
        PutFile(disc, FileTypePath(kTypeMovie), set.vro);
        Status st = kOk;
        std::unique_ptr<RtrIfo> ifo = AVFS_OpenIFO(disc, kIfoWrite, &st);
        ASSERT_TRUE(ifo) << st;
        ASSERT_EQ(AVFS_WriteIFO(ifo.get(), set.image.data(), uint32_t(set.image.size())), set.image.size());
        ASSERT_EQ(AVFS_CloseIFO(ifo), kOk);
        ASSERT_EQ(AVFS_Terminate(disc), kOk);
    }
    // {IFO, BUP, movie VRO} of a disc.
    std::vector<std::vector<uint8_t>> Files(int drive) {
        const uint32_t disc = Mount(drive, kMountRead);
        std::vector<std::vector<uint8_t>> out{GetFile(disc, kIfoPath), GetFile(disc, kBupPath),
                                              GetFile(disc, FileTypePath(kTypeMovie))};
        EXPECT_EQ(AVFS_Terminate(disc), kOk);
        return out;
    }
    int32_t Command(int drive, int32_t code, void* in, void* out) {
        const vr::PortInfo port = Port(drive);
        return PiFsioExtraCommand(&port, code, in, out);
    }
    // Starts a transfer on drive 0's port and waits for its end; the
    // transfer's last error as the control command answers it.
    int32_t Run(int drive, int32_t code, const std::string& path) {
        done.Reset();
        const int32_t r = Command(drive, code, const_cast<char*>(path.c_str()), &done);
        EXPECT_EQ(done.Wait(60000), sync::WaitResult::Signaled);
        return r != 0 ? r : int32_t(Query(3));
    }
    uint32_t Query(uint32_t q) {
        uint32_t answer = 0xDEAD;
        EXPECT_EQ(Command(0, kControl, &q, &answer), 0);
        return answer;
    }
    int32_t SetProgram(uint8_t value) {
        uint32_t selector = kSetProgram;
        return Command(0, kSettings, &selector, &value);
    }
    // Pauses the next transfer once it has moved its first block.
    void PauseAfterFirstBlock() {
        TransferHooks().paused.Reset();
        TransferHooks().resume.Reset();
        TransferHooks().pause_at = 1;
    }
    int32_t Start(int drive, int32_t code, const std::string& path) {
        done.Reset();
        return Command(drive, code, const_cast<char*>(path.c_str()), &done);
    }
    // A file of an image as 7z extracts it.
    std::vector<uint8_t> Extracted(int drive, const std::string& name) {
        const std::string to = home.path() + "/x" + std::to_string(drive);
        const std::string out = kiso::testing::CommandOutput("rm -rf '" + to + "'; 7z x -y -o'" + to + "' '" + images[drive] + "' 2>&1");
        if (HostFileSize(to + "/DVD_RTAV/" + name) <= 0) ADD_FAILURE() << out;
        return ReadFile(to + "/DVD_RTAV/" + name);
    }
    static bool FfprobeReads(const std::string& path) {
        return kiso::testing::CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + path + "'")
                   .find("mpeg2video") != std::string::npos;
    }
    std::vector<std::string> FolderNames(const std::string& dir) {
        std::string out = kiso::testing::CommandOutput("ls '" + dir + "' 2>/dev/null");
        std::vector<std::string> names;
        for (size_t at = 0; at < out.size();) {
            const size_t nl = out.find('\n', at);
            names.push_back(out.substr(at, nl - at));
            at = nl == std::string::npos ? out.size() : nl + 1;
        }
        return names;
    }

    sync::Event done{true};
    std::string folder, rtav;
};

std::vector<uint8_t> SectorSlice(const std::vector<uint8_t>& v, uint64_t sector, uint64_t sectors) {
    return {v.begin() + long(sector * 2048), v.begin() + long((sector + sectors) * 2048)};
}

std::vector<VieVroEntry> Extents(const std::vector<uint8_t>& image, uint32_t program) {
    const int32_t n = VIE_GetVroData(image.data(), uint32_t(image.size()), program, 0, nullptr, 0);
    std::vector<VieVroEntry> out(size_t(std::max(n, 0)));
    if (n > 0) VIE_GetVroData(image.data(), uint32_t(image.size()), program, uint32_t(n), out.data(), 0);
    return out;
}

// A disc of four recordings goes to a folder and back: onto a fresh disc
// in replace mode, and behind the one program of another disc.
TEST_F(AvfsTransfer, ExportImportRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(Drives(3));
    const DiscSet four = MovieSet(4, 1, true);
    ASSERT_NO_FATAL_FAILURE(Put(0, four));
    const DiscSet one = MovieSet(1, 200, true);
    ASSERT_NO_FATAL_FAILURE(Put(2, one));

    ASSERT_EQ(Run(0, kExport, folder), 0);
    EXPECT_EQ(Query(5), four.image.size());
    EXPECT_EQ(ReadFile(rtav + "/VR_MANGR.IFO"), four.image);
    EXPECT_EQ(ReadFile(rtav + "/VR_MANGR.BUP"), four.image);
    EXPECT_EQ(ReadFile(rtav + "/VR_MOVIE.VRO"), four.vro);
    EXPECT_EQ(FolderNames(rtav), (std::vector<std::string>{"VR_MANGR.BUP", "VR_MANGR.IFO", "VR_MOVIE.VRO"}));
    EXPECT_EQ(Extracted(0, "VR_MOVIE.VRO"), ReadFile(rtav + "/VR_MOVIE.VRO"));
    EXPECT_TRUE(FfprobeReads(rtav + "/VR_MOVIE.VRO"));

    ASSERT_EQ(Run(1, kImportReplaceCmd, rtav), 0);
    auto files = Files(1);
    EXPECT_EQ(files[0], four.image);
    EXPECT_EQ(files[1], four.image);
    EXPECT_EQ(files[2], four.vro);

    const std::vector<uint8_t> id(kManufacturerIdSize, 'K');
    uint32_t selector = kSetManufacturerId;
    ASSERT_EQ(Command(0, kSettings, &selector, const_cast<uint8_t*>(id.data())), 0);
    ASSERT_EQ(Run(2, kImport, rtav), 0);
    files = Files(2);
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(VIE_GetPgNum(files[0].data(), uint32_t(files[0].size()), 0), 5);
    EXPECT_EQ(SectorSlice(files[2], 0, 2), one.vro);
    for (uint32_t program = 2; program <= 5; ++program) {
        const auto e = Extents(files[0], program);
        ASSERT_EQ(e.size(), 1u);
        const uint32_t k = program - 1;
        EXPECT_EQ(e[0].sectors, four.sizes[k - 1]);
        const uint32_t source = std::accumulate(four.sizes.begin(), four.sizes.begin() + (k - 1), 0u);
        EXPECT_EQ(e[0].start, 2 + source);
        EXPECT_EQ(SectorSlice(files[2], e[0].start, e[0].sectors), SectorSlice(four.vro, source, e[0].sectors)) << program;
    }
    EXPECT_NE(std::search(files[0].begin(), files[0].end(), id.begin(), id.end()), files[0].end());
    EXPECT_EQ(files[2].size(), (2 + 40) * 2048u);
    const std::string appended = home.path() + "/appended.vro";
    ASSERT_TRUE(kiso::io::WriteFileWhole(appended, O_TRUNC, 0644, files[2].data(), files[2].size()));
    EXPECT_TRUE(FfprobeReads(appended));

    // udftools agree that the appended disc's volume is whole.
    EXPECT_NE(kiso::testing::CommandOutput("udfinfo '" + images[2] + "' 2>&1").find("integrity=closed"), std::string::npos);
}

// Programs appended to a disc whose texts use another character set keep
// their titles: a disc without texts of its own takes the folder's set, a
// disc with texts gets the folder's texts written in its set, and a title
// its set cannot hold refuses the import with nothing changed.
TEST_F(AvfsTransfer, AppendedTitlesTakeTheDiscsCharacterSet) {
    using Bytes = std::vector<uint8_t>;
    const Bytes nihongo_932{0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA}, nihongo_949{0xEC, 0xED, 0xDC, 0xE2, 0xE5, 0xDE};
    const Bytes tesuto_932{0x83, 0x65, 0x83, 0x58, 0x83, 0x67}, cafe_latin{0x43, 0x61, 0x66, 0xE9};
    // One program of one movie VOB; its title and a text entry point carry
    // `title` in their second halves.
    auto titled = [](uint8_t set, const Bytes& title, uint32_t first_byte) {
        np::NavImage m = np::testing::MovieModel({1}, {1});
        m.vmgi.chrs = set;
        std::copy(title.begin(), title.end(), m.org_pgci.pgis[0].prm_txti.begin() + 64);
        np::EntryPoint ep;
        ep.ep_ty = 1 << 6;
        ep.ptm = np::Ptm{2000, 0};
        std::copy(title.begin(), title.end(), ep.text.begin() + 64);
        m.org_pgci.cells[0].entry_points.push_back(ep);
        return DiscSet{testing::WriteModel(m), Numbered(2, first_byte), {2}};
    };
    const struct {
        uint8_t disc_set;
        Bytes disc_title;
        uint8_t folder_set;
        Bytes folder_title;
        int32_t result;
        uint8_t set_after;
        Bytes appended_title;
    } cases[] = {
        {0, {}, 18, nihongo_932, 0, 18, nihongo_932},
        {18, tesuto_932, 19, nihongo_949, 0, 18, nihongo_932},
        {17, cafe_latin, 18, nihongo_932, -1, 17, {}},
    };
    ASSERT_NO_FATAL_FAILURE(Drives(int(std::size(cases))));
    ASSERT_EQ(::mkdir(rtav.c_str(), 0755), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(i);
        const DiscSet disc = titled(c.disc_set, c.disc_title, 1), folder = titled(c.folder_set, c.folder_title, 50);
        ASSERT_FALSE(disc.image.empty() || folder.image.empty());
        ASSERT_NO_FATAL_FAILURE(Put(int(i), disc));
        for (const char* name : {"/VR_MANGR.IFO", "/VR_MANGR.BUP"})
            ASSERT_TRUE(kiso::io::WriteFileWhole(rtav + name, O_TRUNC, 0644, folder.image.data(), folder.image.size()));
        ASSERT_TRUE(kiso::io::WriteFileWhole(rtav + "/VR_MOVIE.VRO", O_TRUNC, 0644, folder.vro.data(), folder.vro.size()));

        EXPECT_EQ(Run(int(i), kImport, rtav), c.result);
        if (c.result != 0) EXPECT_EQ(TransferError(), kHostShortRead);
        const auto files = Files(int(i));
        ASSERT_GT(files[0].size(), kImageCharSetOffset);
        EXPECT_EQ(files[0][kImageCharSetOffset], c.set_after);
        if (c.result != 0) {
            EXPECT_EQ(files[0], disc.image);
            EXPECT_EQ(files[2], disc.vro);
            continue;
        }
        ASSERT_EQ(VIE_GetPgNum(files[0].data(), uint32_t(files[0].size()), 0), 2);
        VieProgramInfo first{}, second{};
        ASSERT_EQ(VIE_GetPgInfo(files[0].data(), uint32_t(files[0].size()), 1, &first, 0), 0);
        ASSERT_EQ(VIE_GetPgInfo(files[0].data(), uint32_t(files[0].size()), 2, &second, 0), 0);
        Bytes want(64, 0);
        std::copy(c.disc_title.begin(), c.disc_title.end(), want.begin());
        EXPECT_EQ(Bytes(first.other_text, first.other_text + 64), want) << "the disc's own title";
        std::fill(want.begin(), want.end(), 0);
        std::copy(c.appended_title.begin(), c.appended_title.end(), want.begin());
        EXPECT_EQ(Bytes(second.other_text, second.other_text + 64), want) << "the appended title";
        const np::NavImage merged = np::testing::ParseValid(files[0]);
        ASSERT_EQ(merged.org_pgci.cells.size(), 2u);
        ASSERT_EQ(merged.org_pgci.cells[1].entry_points.size(), 1u);
        EXPECT_EQ(Bytes(merged.org_pgci.cells[1].entry_points[0].text.begin() + 64,
                        merged.org_pgci.cells[1].entry_points[0].text.end()),
                  want)
            << "the appended text entry point";
    }
}

// The texts of an image cut anywhere are found up to its end, never past it.
TEST(AvfsNavTexts, ACutImageIsNotReadPastItsEnd) {
    np::NavImage m = np::testing::MovieModel({1, 2}, {2});
    m.vmgi.chrs = 18;
    np::EntryPoint ep;
    ep.ep_ty = 1 << 6;
    m.org_pgci.cells[1].entry_points.push_back(ep);
    const std::vector<uint8_t> image = testing::WriteModel(m);
    ASSERT_FALSE(image.empty());
    std::vector<TextField> fields;
    ASSERT_TRUE(CharacterSetTexts(image, fields));
    EXPECT_EQ(fields.size(), 3u) << "disc name, program, text entry point";
    for (size_t cut = 0; cut < image.size(); ++cut) {
        const std::vector<uint8_t> part(image.begin(), image.begin() + long(cut));
        if (CharacterSetTexts(part, fields))
            for (const TextField& f : fields) ASSERT_LE(f.offset + f.size, cut);
    }
}

// Listed programs, navigation only, an existing target, and the list's
// limit.
TEST_F(AvfsTransfer, ExportSettings) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    const DiscSet four = MovieSet(4);
    ASSERT_NO_FATAL_FAILURE(Put(0, four));

    ASSERT_EQ(SetProgram(2), 0);
    ASSERT_EQ(SetProgram(4), 0);
    ASSERT_EQ(Run(0, kExport, folder), 0);
    const auto image = ReadFile(rtav + "/VR_MANGR.IFO");
    EXPECT_EQ(ReadFile(rtav + "/VR_MANGR.BUP"), image);
    EXPECT_EQ(VIE_GetPgNum(image.data(), uint32_t(image.size()), 0), 2);
    const auto p1 = Extents(image, 1), p2 = Extents(image, 2);
    ASSERT_EQ(p1.size(), 1u);
    ASSERT_EQ(p2.size(), 1u);
    EXPECT_EQ(p1[0].number, 1u);
    EXPECT_EQ(p2[0].number, 2u);
    EXPECT_EQ(p2[0].start, 6u);
    std::vector<uint8_t> expected = SectorSlice(four.vro, 2, 6);
    const auto vob4 = SectorSlice(four.vro, 20, 20);
    expected.insert(expected.end(), vob4.begin(), vob4.end());
    EXPECT_EQ(ReadFile(rtav + "/VR_MOVIE.VRO"), expected);

    // An existing set is refused without the overwrite flag.
    EXPECT_EQ(Run(0, kExport, folder), -51);
    EXPECT_EQ(Query(3), uint32_t(-51));

    ASSERT_EQ(SetProgram(0xFE), 0);  // navigation only
    ASSERT_EQ(Run(0, kExportOverwriteCmd, folder), 0);
    EXPECT_EQ(FolderNames(rtav), (std::vector<std::string>{"VR_MANGR.BUP", "VR_MANGR.IFO"}));
    const auto again = ReadFile(rtav + "/VR_MANGR.IFO");
    ASSERT_EQ(again.size(), image.size());
    // The same image but for the manufacturer entry's date (5 bytes), which
    // moves on when the second export falls in another second.
    std::vector<size_t> differ;
    for (size_t i = 0; i < image.size(); ++i)
        if (again[i] != image[i]) differ.push_back(i);
    if (!differ.empty()) EXPECT_LT(differ.back() - differ.front(), 5u) << differ.front() << ".." << differ.back();

    ASSERT_EQ(SetProgram(0), 0);
    for (int i = 0; i < 99; ++i) ASSERT_EQ(SetProgram(1), 0);
    EXPECT_EQ(SetProgram(1), kPiBadArgument);
    uint32_t bad = 0x10000002;
    uint8_t data[32] = {};
    EXPECT_EQ(Command(0, kSettings, &bad, data), kPiBadArgument);
}

// A large set in pieces: the export cuts it, the import reads the pieces
// back in order; progress and a cancel in the middle of each direction.
TEST_F(AvfsTransfer, PiecesProgressAndCancel) {
    ASSERT_NO_FATAL_FAILURE(Drives(2));
    const DiscSet big = MovieSet(20);  // 3080 sectors
    ASSERT_NO_FATAL_FAILURE(Put(0, big));
    const DiscSet one = MovieSet(1, 200);
    ASSERT_NO_FATAL_FAILURE(Put(1, one));

    // Cancelled export: the folder is left empty, the disc as it was.
    PauseAfterFirstBlock();
    ASSERT_EQ(Start(0, kExport, folder), 0);
    ASSERT_EQ(TransferHooks().paused.Wait(60000), sync::WaitResult::Signaled);
    const uint32_t total = 2 * uint32_t(big.image.size() / 2048) + 3080;
    EXPECT_EQ(Query(2), total);
    EXPECT_EQ(Query(6), 160 * 100 / total + 1);
    EXPECT_EQ(Query(4), 0xC0000014u);  // the transfer's disc holds a set
    sync::Event refused{true};
    std::string other = folder;
    EXPECT_EQ(Command(1, kExport, other.data(), &refused), kPiBusy);
    EXPECT_TRUE(refused.IsSet());
    EXPECT_EQ(Query(2), total);  // the running transfer is untouched
    EXPECT_EQ(SetProgram(0xFE), kPiBusy);
    EXPECT_EQ(Query(1), 0u);
    TransferHooks().resume.Set();
    ASSERT_EQ(done.Wait(60000), sync::WaitResult::Signaled);
    EXPECT_EQ(int32_t(Query(3)), -6);
    EXPECT_EQ(FolderNames(rtav), std::vector<std::string>{});
    EXPECT_EQ(Files(0)[2], big.vro);

    // Pieces of 320 sectors.
    TransferHooks().piece_sectors = 320;
    ASSERT_EQ(Run(0, kExport, folder), 0);
    std::vector<uint8_t> joined;
    for (int n = 1; n <= 10; ++n) {
        const auto piece = ReadFile(rtav + "/" + PieceName("VR_MOVIE.VRO", uint32_t(n)));
        EXPECT_EQ(piece.size(), (n < 10 ? 320u : 200u) * 2048) << n;
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(joined, big.vro);
    EXPECT_LT(HostFileSize(rtav + "/VR_MOVIE.VRO"), 0);

    // Cancelled append: the disc's VRO is cut back, its IFO unchanged.
    PauseAfterFirstBlock();
    ASSERT_EQ(Start(1, kImport, rtav), 0);
    ASSERT_EQ(TransferHooks().paused.Wait(60000), sync::WaitResult::Signaled);
    EXPECT_EQ(Query(1), 0u);
    TransferHooks().resume.Set();
    ASSERT_EQ(done.Wait(60000), sync::WaitResult::Signaled);
    EXPECT_EQ(int32_t(Query(3)), -6);
    auto files = Files(1);
    EXPECT_EQ(files[0], one.image);
    EXPECT_EQ(files[2], one.vro);

    // An injected failure of the second AV write rolls back the same way.
    TransferHooks().write_failure_countdown = 2;
    EXPECT_EQ(Run(1, kImport, rtav), int32_t(0xFDFFFFFE));
    files = Files(1);
    EXPECT_EQ(files[0], one.image);
    EXPECT_EQ(files[2], one.vro);

    // The pieces go on in order.
    ASSERT_EQ(Run(1, kImport, rtav), 0);
    files = Files(1);
    EXPECT_EQ(SectorSlice(files[2], 2, 3080), big.vro);
}

// A set with movie VOBs, still VOB groups and additional audio goes onto
// a blank disc file by file.
TEST_F(AvfsTransfer, ImportAllThreeVroFiles) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    const np::NavImage model = np::testing::RebuiltRichModel();
    const std::vector<uint8_t> image = np::testing::Serialize(model);
    uint64_t sectors[3] = {};
    for (const auto& v : model.m_avfit.vobis) sectors[0] += np::MVobSectors(v);
    for (const auto& g : model.s_avfit.vogis) sectors[1] += np::SVogSectors(g);
    for (const auto& g : model.s_avfit.aagis) sectors[2] += np::SAagSectors(g);
    const std::string set = home.path() + "/set";
    ASSERT_EQ(::mkdir(set.c_str(), 0755), 0);
    ASSERT_TRUE(kiso::io::WriteFileWhole(set + "/VR_MANGR.IFO", O_TRUNC, 0644, image.data(), image.size()));
    std::vector<std::vector<uint8_t>> data;
    const char* names[] = {"VR_MOVIE.VRO", "VR_STILL.VRO", "VR_AUDIO.VRO"};
    for (int k = 0; k < 3; ++k) {
        ASSERT_GT(sectors[k], 0u) << k;
        data.push_back(Numbered(uint32_t(sectors[k]), uint32_t(1 + 50 * k)));
        ASSERT_TRUE(kiso::io::WriteFileWhole(set + "/" + names[k], O_TRUNC, 0644, data[k].data(), data[k].size()));
    }
    ASSERT_EQ(Run(0, kImportReplaceCmd, set), 0);
    const uint32_t disc = Mount(0, kMountRead);
    EXPECT_EQ(GetFile(disc, kIfoPath), image);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(GetFile(disc, FileTypePath(kTypeMovie + uint32_t(k))), data[k]) << k;
    EXPECT_EQ(AVFS_Terminate(disc), kOk);
}

// Sectors the drive cannot read arrive in the folder as zeros, and the
// export goes on.
TEST_F(AvfsTransfer, DamagedSectorsExportAsZeros) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    const DiscSet four = MovieSet(4);
    ASSERT_NO_FATAL_FAILURE(Put(0, four));
    const auto at = testing::LocateSectors(images[0], four.vro);
    ASSERT_NE(at[30], UINT64_MAX);
    std::ofstream(images[0] + ".drive") << "unreadable " << at[30] << " 2\n";
    AVFS_ForgetDrives();
    ASSERT_EQ(Run(0, kExport, folder), 0);
    // The drive reads in 16-sector blocks: a damaged sector costs its block.
    std::vector<uint8_t> expected = four.vro;
    for (size_t k = 0; k < at.size(); ++k)
        if (at[k] / 16 == at[30] / 16 || at[k] / 16 == at[31] / 16)
            std::fill(expected.begin() + long(k * 2048), expected.begin() + long((k + 1) * 2048), 0);
    EXPECT_NE(expected, four.vro);
    EXPECT_EQ(ReadFile(rtav + "/VR_MOVIE.VRO"), expected);
}

// An unload joins a running transfer after cancelling it.
TEST_F(AvfsTransfer, UnloadCancelsAndJoins) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    ASSERT_NO_FATAL_FAILURE(Put(0, MovieSet(20)));
    PauseAfterFirstBlock();
    ASSERT_EQ(Start(0, kExport, folder), 0);
    ASSERT_EQ(TransferHooks().paused.Wait(60000), sync::WaitResult::Signaled);
    AvfsDetach();
    EXPECT_TRUE(done.IsSet());
    EXPECT_EQ(TransferError(), kCancelled);
    EXPECT_FALSE(AVFS_AnyMounted());
    EXPECT_EQ(FolderNames(rtav), std::vector<std::string>{});
    AvfsAttach();
}

// Folders and discs an import refuses before it writes a sector.
TEST_F(AvfsTransfer, ImportRefusals) {
    ASSERT_NO_FATAL_FAILURE(Drives(2));
    const DiscSet four = MovieSet(4);
    ASSERT_NO_FATAL_FAILURE(Put(0, four));
    const DiscSet one = MovieSet(1, 200);
    ASSERT_NO_FATAL_FAILURE(Put(1, one));
    ASSERT_EQ(Run(0, kExport, folder), 0);
    const std::string vro = rtav + "/VR_MOVIE.VRO";

    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::vector<uint8_t> vro;
        int32_t code;
    };
    std::vector<uint8_t> broken = four.image;
    broken.resize(40);
    std::vector<uint8_t> longer = four.vro;
    longer.resize(longer.size() + 2048);
    std::vector<uint8_t> shorter = four.vro;
    shorter.resize(shorter.size() - 2048);
    std::vector<uint8_t> ragged = four.vro;
    ragged.resize(ragged.size() - 1);
    const Case cases[] = {
        {"image cut short", broken, four.vro, -1},
        {"VRO with a sector too many", four.image, longer, -1},
        {"VRO that ends in the last VOB", four.image, shorter, -1},
        {"VRO not in whole sectors", four.image, ragged, -1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(kiso::io::WriteFileWhole(rtav + "/VR_MANGR.IFO", O_TRUNC, 0644, c.image.data(), c.image.size()));
        ASSERT_TRUE(kiso::io::WriteFileWhole(vro, O_TRUNC, 0644, c.vro.data(), c.vro.size()));
        EXPECT_EQ(Run(1, kImport, rtav), c.code) << c.what;
        EXPECT_EQ(TransferError(), kHostShortRead) << c.what;
        const auto files = Files(1);
        EXPECT_EQ(files[0], one.image) << c.what;
        EXPECT_EQ(files[2], one.vro) << c.what;
    }
    ASSERT_TRUE(kiso::io::WriteFileWhole(rtav + "/VR_MANGR.IFO", O_TRUNC, 0644, four.image.data(), four.image.size()));
    ASSERT_TRUE(kiso::io::WriteFileWhole(vro, O_TRUNC, 0644, four.vro.data(), four.vro.size()));

    // The folder's image taken unchanged onto a disc that holds data.
    EXPECT_EQ(Run(1, kImportUnchangedCmd, rtav), kPiBadArgument);
    // A source larger than the disc: refused before the erase.
    ASSERT_EQ(::truncate(vro.c_str(), off_t(6) << 30), 0);
    EXPECT_EQ(Run(1, kImportReplaceCmd, rtav), -52);
    EXPECT_EQ(Files(1)[2], one.vro);
    // A missing folder and a folder port.
    EXPECT_EQ(Run(1, kImport, home.path() + "/none"), kPiBadArgument);
    vr::PortInfo folder_port{kFs, 100, 0, 0, {}};
    uint32_t q = 3, answer = 0;
    EXPECT_EQ(PiFsioExtraCommand(&folder_port, kControl, &q, &answer), kPiNotSupported);
}

// A name in the target folder that is a link is not written through.
TEST_F(AvfsTransfer, ExportStaysInsideFolder) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    ASSERT_NO_FATAL_FAILURE(Put(0, MovieSet(2)));
    const std::string outside = home.path() + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), rtav.c_str()), 0);
    EXPECT_NE(Run(0, kExportOverwriteCmd, folder), 0);
    EXPECT_EQ(FolderNames(outside), std::vector<std::string>{});
    ASSERT_EQ(::unlink(rtav.c_str()), 0);
    ASSERT_EQ(::mkdir(rtav.c_str(), 0755), 0);
    ASSERT_EQ(::symlink((outside + "/stolen").c_str(), (rtav + "/VR_MOVIE.VRO").c_str()), 0);
    EXPECT_NE(Run(0, kExportOverwriteCmd, folder), 0);
    EXPECT_EQ(FolderNames(outside), std::vector<std::string>{});
}

TEST(AvfsTransferRules, ProgressAndControlWhenIdle) {
    EXPECT_EQ(TransferProgress(250, 1000), 26u);
    EXPECT_EQ(TransferProgress(0, 1000), 1u);
    EXPECT_EQ(TransferProgress(1000, 1000), 101u);
    EXPECT_EQ(TransferProgress(uint64_t{3} << 40, uint64_t{4} << 40), 76u);
    EXPECT_EQ(TransferProgress(5, 0), 0u);
    for (uint32_t q : {1u, 2u, 4u, 6u}) EXPECT_EQ(TransferControl(q), 0u) << q;
    EXPECT_FALSE(TransferCancelled());
}

TEST(AvfsTransferRules, PieceNamesAndFileSystems) {
    EXPECT_EQ(PieceName("VR_MOVIE.VRO", 1), "VR_MOVIE.VRO01");
    EXPECT_EQ(PieceName("VR_AUDIO.VRO", 12), "VR_AUDIO.VRO12");
    EXPECT_TRUE(IsFatFamilyType(0x4d44));       // msdos, vfat
    EXPECT_TRUE(IsFatFamilyType(0x2011BAB0));   // exfat
    EXPECT_FALSE(IsFatFamilyType(0xEF53));      // ext4
    EXPECT_FALSE(IsFatFamilyType(0x5346544E));  // ntfs
    EXPECT_FALSE(IsFatFamilyType(0x01021994));  // tmpfs
}

}  // namespace
}  // namespace kiso::avfs
