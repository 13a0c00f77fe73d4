// A whole disc copied to a folder with AVFS_ExportDisc and back onto a
// fresh disc with AVFS_ImportDisc, against `cp` (then `sync`) of the same
// bytes on the same file system: the VRO and IFO files read out of the
// source image with libudfread for the export, the exported folder for
// the import. The source is an emulated DVD-RAM formatted by mkudffs whose
// programs were recorded through the plug-in's VOB writes. Each side runs
// from a cold page cache (its input files read once, then dropped with
// posix_fadvise(POSIX_FADV_DONTNEED)) and then a warm one, the two sides
// taking turns going first; both sides end with `sync` of what they wrote.
// Prints cp time / our time per direction (of the totals and of the
// medians), the progress the transfer reported, and checks that the
// exported folder and the re-imported disc hold the source's bytes.
// Options: --mib=N (about 1024), --rounds=N (4: the side that goes first
// changes from pass to pass, so an even number balances them).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <udfread/udfread.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/disc_transfer.h"
#include "dvdvr/avfs/nav_ifo.h"
#include "dvdvr/avfs/transfer_state.h"
#include "dvdvr/avfs/vob_objects.h"
#include "dvdvr/navpatch/nav_rebuild.h"
#include "dvdvr/navpatch/nav_writer.h"
#include "platform/dynlib/dynlib.h"
#include "platform/io/full_io.h"
#include "platform/sync/event.h"
#include "platform/testing/temp_home.h"

namespace {

namespace avfs = kiso::avfs;
namespace np = vr::navpatch;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kSectorSize = 2048;
constexpr uint32_t kRecordStep = 512;      // sectors per VOB write: 1 MiB
constexpr uint16_t kVobuSectors = 512;     // one VOBU per write
constexpr uint32_t kPrograms = 4;
constexpr uint64_t kImageSectors = 2295104;  // a 4.7 GB DVD-RAM, sparse
const char* const kSetNames[] = {"VR_MANGR.IFO", "VR_MANGR.BUP", "VR_MOVIE.VRO"};

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The set's files under a DVD_RTAV folder, quoted for a command line.
std::string SetFiles(const std::string& rtav) {
    std::string out;
    for (const char* name : kSetNames) out += " " + Quoted(rtav + "/" + name);
    return out;
}

// Recorded data: every sector names its number, the rest a pattern.
void FillSectors(uint8_t* out, uint64_t first, uint32_t sectors) {
    for (uint32_t i = 0; i < sectors; ++i) {
        uint8_t* s = out + size_t(i) * kSectorSize;
        const uint64_t n = first + i;
        std::memcpy(s, &n, sizeof n);
        for (size_t b = sizeof n; b < kSectorSize; ++b) s[b] = static_cast<uint8_t>(b * 7 + n * 13);
    }
}

bool FormatImage(const std::string& image) {
    std::error_code ec;
    fs::remove(image, ec);
    { std::FILE* f = std::fopen(image.c_str(), "w"); if (f) std::fclose(f); }
    if (::truncate(image.c_str(), off_t(kImageSectors * kSectorSize)) != 0) return false;
    return Shell("mkudffs --media-type=dvdram --udfrev=2.00 " + Quoted(image) + " >/dev/null 2>&1");
}

// Writes dirty pages back, then drops the file's pages from the cache.
bool DropCached(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

// Reads the file's data (not the holes of a sparse image) so that its
// pages are cached.
bool Warm(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<uint8_t> buf(size_t{4} << 20);
    bool ok = true;
    off_t at = 0;
    while (ok && (at = ::lseek(fd, at, SEEK_DATA)) >= 0) {
        const off_t end = ::lseek(fd, at, SEEK_HOLE);
        for (; ok && at < end; at += off_t(buf.size()))
            ok = ::pread(fd, buf.data(), size_t(std::min<off_t>(off_t(buf.size()), end - at)), at) > 0;
        at = end;
    }
    ::close(fd);
    return ok;
}

// The state a side starts from, the same for both: the input is read once
// (so that whatever the host still owes for freshly written data is paid
// outside the timing), then either left in the page cache (warm) or
// dropped from it (cold).
bool Settle(const std::string& path, bool warm) { return Warm(path) && (warm || DropCached(path)); }

bool SameFiles(const std::string& a, const std::string& b) {
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = fa >= 0 && fb >= 0;
    std::vector<uint8_t> x(size_t{4} << 20), y(x.size());
    while (same) {
        const ssize_t n = ::read(fa, x.data(), x.size());
        if (n <= 0) {
            same = n == 0 && ::read(fb, y.data(), 1) == 0;  // both end here
            break;
        }
        same = kiso::io::ReadFull(fb, y.data(), size_t(n)) && std::memcmp(x.data(), y.data(), size_t(n)) == 0;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

bool SameSets(const std::string& a, const std::string& b) {
    for (const char* name : kSetNames)
        if (!SameFiles(a + "/" + name, b + "/" + name)) {
            std::fprintf(stderr, "%s differs between %s and %s\n", name, a.c_str(), b.c_str());
            return false;
        }
    return true;
}

// Reads the DVD-VR set of an image with libudfread, handing each file's
// bytes to `sink(name, data, size)` in order; false when a file cannot be
// read or the sink refuses.
template <typename Sink>
bool ReadSet(const std::string& image, Sink sink) {
    udfread* udf = udfread_init();
    if (!udf) return false;
    bool ok = udfread_open(udf, image.c_str()) == 0;
    std::vector<uint8_t> buf(size_t{4} << 20);
    for (const char* name : kSetNames) {
        if (!ok) break;
        UDFFILE* f = udfread_file_open(udf, ("/DVD_RTAV/" + std::string(name)).c_str());
        ok = f != nullptr && sink(name, nullptr, 0);  // a file begins
        ssize_t n = 0;
        while (ok && (n = udfread_file_read(f, buf.data(), buf.size())) > 0) ok = sink(name, buf.data(), size_t(n));
        ok = ok && n == 0;
        if (f) udfread_file_close(f);
    }
    udfread_close(udf);
    return ok;
}

// The set of an image extracted into `rtav`, on disk before it returns.
bool ExtractSet(const std::string& image, const std::string& rtav) {
    fs::create_directories(rtav);
    int out = -1;
    const bool ok = ReadSet(image, [&](const char* name, const uint8_t* data, size_t n) {
        if (!data) {
            if (out >= 0 && (::fsync(out) != 0 || ::close(out) != 0)) return false;
            out = ::open((rtav + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            return out >= 0;
        }
        return kiso::io::WriteFull(out, data, n);
    });
    const bool closed = out >= 0 && ::fsync(out) == 0 && ::close(out) == 0;
    return ok && closed;
}

// The set of an image holds the bytes of the files in `rtav`, compared
// without writing anything.
bool ImageHoldsSet(const std::string& image, const std::string& rtav) {
    int in = -1;
    std::vector<uint8_t> expected;
    std::string current;
    bool ok = ReadSet(image, [&](const char* name, const uint8_t* data, size_t n) {
        if (!data) {
            if (in >= 0 && ::read(in, expected.data(), 1) != 0) return false;  // the image's file is short
            if (in >= 0) ::close(in);
            current = name;
            in = ::open((rtav + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            return in >= 0;
        }
        expected.resize(n);
        return kiso::io::ReadFull(in, expected.data(), n) && std::memcmp(expected.data(), data, n) == 0;
    });
    expected.resize(1);
    if (ok && in >= 0 && ::read(in, expected.data(), 1) != 0) ok = false;
    if (in >= 0) ::close(in);
    if (!ok) std::fprintf(stderr, "%s on the re-imported disc differs from the source\n", current.c_str());
    return ok;
}

// Navigation data for movie VOBs of `vobus` VOBUs each, one program each.
std::vector<uint8_t> NavigationImage(uint32_t vobs, uint32_t vobus) {
    np::NavImage img;
    const char id[] = "DVD_RTR_VMG0";
    std::memcpy(img.vmgi.vmg_id.data(), id, img.vmgi.vmg_id.size());
    img.vmgi.vern = 0x11;
    if (vobs > 0) {
        np::MVobSti sti{};
        const uint8_t head[] = {0x41, 0xC8, 0x01, 0x00, 0x01, 0xC1, 0x00, 0x11, 0x22, 0x33};
        std::memcpy(sti.data(), head, sizeof head);
        img.m_avfit.stis = {sti};
        img.m_avfit.m_avfi_ns = 1;
    }
    for (uint32_t n = 1; n <= vobs; ++n) {
        np::MVobi v;
        v.rec_tm = {0x1f, 0x8e, 0xbd, 0x68, static_cast<uint8_t>(n)};
        v.m_vob_stin = 1;
        v.v_s_ptm = np::Ptm{1000, 0};
        v.v_e_ptm = np::Ptm{900000, 0};
        v.vobu_entries.assign(vobus, np::VobuEntry{0x80, static_cast<uint8_t>(0xFC | (kVobuSectors >> 8)),
                                                   static_cast<uint8_t>(kVobuSectors & 0xFF)});
        img.m_avfit.vobis.push_back(v);
        np::Cell c;
        c.vob_srpn = static_cast<uint16_t>(n);
        c.c_v_s_ptm = np::Ptm{1000, 0};
        c.c_v_e_ptm = np::Ptm{900000, 3};
        img.org_pgci.cells.push_back(c);
        np::Pgi p;
        p.byte1 = 0x01;
        p.c_ns = 1;
        p.thm_cell = 0xFFFF;
        img.org_pgci.pgis.push_back(p);
    }
    if (np::RebuildImage(img) != 0) return {};
    std::vector<uint8_t> out(0x100000);
    uint32_t size = static_cast<uint32_t>(out.size());
    if (np::WriteImage(img, out.data(), size) != 0) return {};
    out.resize(size);
    return out;
}

bool WriteNavigation(uint32_t disc, const std::vector<uint8_t>& image) {
    avfs::Status st = avfs::kOk;
    std::unique_ptr<avfs::RtrIfo> ifo = image.empty() ? nullptr : avfs::AVFS_OpenIFO(disc, avfs::kIfoWrite, &st);
    bool ok = ifo && avfs::AVFS_WriteIFO(ifo.get(), image.data(), static_cast<uint32_t>(image.size())) == image.size();
    if (ifo) ok = avfs::AVFS_CloseIFO(ifo) == avfs::kOk && ok;
    return ok;
}

// Records `vobs` programs of `sectors_each` sectors through the plug-in's
// VOB writes on a disc that gets empty navigation data first, then writes
// their navigation data.
bool Record(const std::string& device, uint32_t vobs, uint32_t sectors_each) {
    uint32_t disc = 0;
    if (avfs::AVFS_Initalize(device.c_str(), avfs::kMountReadWrite, &disc, nullptr) != avfs::kOk) return false;
    bool ok = avfs::AVFS_CreateDirectory(disc, avfs::kRtavDir) == avfs::kOk && WriteNavigation(disc, NavigationImage(0, 0));
    std::vector<uint8_t> chunk(size_t{kRecordStep} * kSectorSize);
    uint64_t sector = 0;
    for (uint32_t v = 0; ok && v < vobs; ++v) {
        avfs::Status st = avfs::kOk;
        auto obj = avfs::AVFS_CreateVOB(disc, avfs::kTypeMovie, nullptr, &st);
        ok = obj != nullptr;
        for (uint32_t done = 0; ok && done < sectors_each; done += kRecordStep, sector += kRecordStep) {
            FillSectors(chunk.data(), sector, kRecordStep);
            ok = avfs::AVFS_WriteVOB(*obj, chunk.data(), kRecordStep, 0) == kRecordStep;
        }
        if (obj) ok = avfs::AVFS_CloseVOB(*obj) == avfs::kOk && ok;
    }
    ok = ok && WriteNavigation(disc, NavigationImage(vobs, sectors_each / kVobuSectors));
    return avfs::AVFS_Terminate(disc) == avfs::kOk && ok;
}

// The emulated drives' devices ("X:") in the order of the images.
std::vector<std::string> Drives(const std::vector<std::string>& images) {
    std::string list;
    for (const std::string& image : images) list += (list.empty() ? "" : ":") + image;
    ::setenv("KISO_EMULATED_DRIVES", list.c_str(), 1);
    avfs::AVFS_ForgetDrives();
    FS_Initialize();
    const int count = FS_GetDriveInfo(nullptr, 0);
    if (count < static_cast<int>(images.size())) return {};
    std::vector<FsDriveInfo> info(static_cast<size_t>(count));
    FS_GetDriveInfo(info.data(), static_cast<uint32_t>(count));
    std::vector<std::string> out;
    // Emulated drives take the letters after the real ones.
    for (int i = count - static_cast<int>(images.size()); i < count; ++i)
        out.push_back(std::string(1, char('A' + info[static_cast<size_t>(i)].drive_index)) + ":");
    return out;
}

// What a transfer showed of its progress while it ran.
struct Progress {
    uint32_t first = 0, last = 0;
    bool went_back = false;
};

struct Transfer {
    double seconds = 0;    // up to the end event
    double synced = 0;     // and the sync of its output
    avfs::Status result = 0;
    Progress progress;
};

// Runs one export or import, watching its progress until the end event;
// the worker holds once it has moved its last sector so that the final
// percentage is seen.
Transfer RunTransfer(bool do_export, const std::string& device, const std::string& folder, uint64_t last_sector,
                     const std::string& output) {
    kiso::sync::Event done{true};
    avfs::TransferTestHooks& hooks = avfs::TransferHooks();
    hooks.paused.Reset();
    hooks.resume.Reset();
    hooks.pause_at = last_sector;
    Transfer t;
    const auto start = Clock::now();
    const avfs::Status r = do_export ? avfs::AVFS_ExportDisc(device.c_str(), folder.c_str(), &done, avfs::kExportOverwrite)
                                     : avfs::AVFS_ImportDisc(device.c_str(), folder.c_str(), &done, avfs::kImportReplace);
    Clock::duration held{};
    while (!done.IsSet()) {
        const uint32_t p = avfs::TransferControl(6);
        if (p == 0 && t.progress.last != 0) break;  // ended between two looks
        if (p != 0) {
            if (t.progress.first == 0) t.progress.first = p;
            if (p < t.progress.last) t.progress.went_back = true;
            t.progress.last = p;
        }
        if (hooks.paused.IsSet()) {
            const auto at = Clock::now();
            const uint32_t final_p = avfs::TransferControl(6);
            if (final_p < t.progress.last) t.progress.went_back = true;
            t.progress.last = final_p;
            hooks.paused.Reset();
            hooks.resume.Set();
            held += Clock::now() - at;
            continue;
        }
        // A look every 10 ms: often enough to see the progress move, and
        // seldom enough to take next to nothing from the transfer's own
        // threads on the two cores the benchmark runs on; the hold at the
        // end is seen at once.
        kiso::sync::Event* wake[] = {&done, &hooks.paused};
        kiso::sync::WaitAny(wake, 10);
    }
    done.Wait();
    hooks.pause_at = UINT64_MAX;
    t.seconds = std::chrono::duration<double>(Clock::now() - start - held).count();
    Shell("sync " + output);
    t.synced = std::chrono::duration<double>(Clock::now() - start - held).count();
    t.result = r != avfs::kOk ? r : avfs::TransferControl(3);
    return t;
}

// CPU time (user and system) used so far by this process's threads and by
// its children that ended: on a loaded machine a steadier measure of the
// work a side does than its wall time.
double CpuSeconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        for (const timeval& tv : {u.ru_utime, u.ru_stime}) total += double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
    }
    return total;
}

double TimedShell(const std::string& command) {
    const auto start = Clock::now();
    if (!Shell(command)) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return -1;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Totals {
    std::vector<double> ours[2], cp[2];  // the passes' times, [cold, warm]
    uint32_t lowest_final = 101;
    bool went_back = false;
};

double Sum(const std::vector<double>& v) {
    double s = 0;
    for (const double x : v) s += x;
    return s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The ratio of the sides' total times, and of their median times: on a
// shared machine a side is now and then slowed several times over by
// what runs beside it, which the medians of three or more rounds leave out.
void PrintRatio(const char* direction, const Totals& t) {
    const double cp = Sum(t.cp[0]) + Sum(t.cp[1]), ours = Sum(t.ours[0]) + Sum(t.ours[1]);
    const double cp_median[2] = {Median(t.cp[0]), Median(t.cp[1])};
    const double ours_median[2] = {Median(t.ours[0]), Median(t.ours[1])};
    std::printf("%s: cp/ours = %.2f (cold %.2f, warm %.2f); of the medians %.2f (cold %.2f, warm %.2f);"
                " progress reached %u%s\n",
                direction, cp / ours, Sum(t.cp[0]) / Sum(t.ours[0]), Sum(t.cp[1]) / Sum(t.ours[1]),
                (cp_median[0] + cp_median[1]) / (ours_median[0] + ours_median[1]), cp_median[0] / ours_median[0],
                cp_median[1] / ours_median[1], t.lowest_final, t.went_back ? ", WENT BACK" : ", never went back");
}

int Usage() {
    std::fprintf(stderr, "usage: avfs_transfer_bench [--mib=N] [--rounds=N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t mib = 1024;
    int rounds = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--mib=", 0) == 0) {
            mib = std::strtoull(a.c_str() + 6, nullptr, 10);
        } else if (a.rfind("--rounds=", 0) == 0) {
            rounds = std::atoi(a.c_str() + 9);
        } else if (a.rfind("--benchmark_filter=", 0) == 0) {
            // Run with the other benchmarks: a filter that leaves this one out.
            if (!std::regex_search("AvfsTransfer", std::regex(a.substr(19)))) return 0;
        } else if (a.rfind("--benchmark_", 0) != 0) {
            return Usage();
        }
    }
    if (mib < 8 || rounds < 1) return Usage();
    const uint32_t per_vob = static_cast<uint32_t>(mib * (1 << 20) / kSectorSize / kPrograms / kRecordStep * kRecordStep);
    const uint64_t vro_sectors = uint64_t{per_vob} * kPrograms;
    if (std::system("command -v mkudffs >/dev/null 2>&1") != 0) {
        std::printf("avfs_transfer_bench: skipped, mkudffs missing (udftools)\n");
        return 0;
    }

    kiso::testing::TempHome home;
    const std::string dir = home.path();
    const std::string source = dir + "/source.img", target = dir + "/target.img";
    const std::string extracted = dir + "/extracted/DVD_RTAV", exported = dir + "/exported",
                      rtav = exported + "/DVD_RTAV", cp_export = dir + "/cp-export", cp_import = dir + "/cp-import";
    if (!FormatImage(source) || !FormatImage(target)) {
        std::fprintf(stderr, "mkudffs failed\n");
        return 1;
    }
    const std::vector<std::string> devices = Drives({source, target});
    if (devices.size() != 2) {
        std::fprintf(stderr, "the emulated drives were not found\n");
        return 1;
    }
    const bool navpatch = avfs::BindNavPatch(kiso::dynlib::ModuleDir(reinterpret_cast<const void*>(&Usage)));
    std::printf("avfs_transfer_bench: %" PRIu64 " MiB in %u programs recorded through AVFS_WriteVOB; %s on %s\n",
                vro_sectors * kSectorSize >> 20, kPrograms, navpatch ? "VRNavPatch bound" : "VRNavPatch not found",
                dir.c_str());
    if (!Record(devices[0], kPrograms, per_vob) || !ExtractSet(source, extracted) || !DropCached(source)) {
        std::fprintf(stderr, "recording the source disc failed\n");
        return 1;
    }
    fs::create_directories(exported);
    std::printf("page cache: inputs read once before every timed side, then dropped per file (fdatasync,"
                " posix_fadvise DONTNEED) for the cold runs; both sides end with sync of their output files\n");

    bool ok = true;
    Totals totals[2];  // export, import
    for (int round = 0; round < rounds && ok; ++round) {
        for (int warm = 0; warm < 2 && ok; ++warm) {
            // The side that goes first changes from one pass to the next.
            const bool ours_first = (round + warm) % 2 == 0;
            for (int dirn = 0; dirn < 2 && ok; ++dirn) {
                const bool do_export = dirn == 0;
                const std::vector<std::string> inputs =
                    do_export ? std::vector<std::string>{source}
                              : std::vector<std::string>{rtav + "/VR_MANGR.IFO", rtav + "/VR_MANGR.BUP",
                                                         rtav + "/VR_MOVIE.VRO"};
                const std::string cp_from = do_export ? extracted : rtav;
                const std::string cp_to = do_export ? cp_export : cp_import;
                std::vector<std::string> cp_inputs;
                for (const char* name : kSetNames) cp_inputs.push_back(cp_from + "/" + name);
                Totals& tot = totals[dirn];
                for (int side = 0; side < 2 && ok; ++side) {
                    const bool ours = (side == 0) == ours_first;
                    // Outside the timing: the output goes, the input is
                    // cached or dropped as the pass asks.
                    if (ours && do_export) fs::remove_all(rtav);
                    if (ours && !do_export && !FormatImage(target)) ok = false;
                    if (!ours) fs::remove_all(cp_to);
                    if (!ours) fs::create_directories(cp_to);
                    Shell("sync " + Quoted(ours && !do_export ? target : dir));
                    for (const std::string& in : ours ? inputs : cp_inputs) ok = Settle(in, warm != 0) && ok;
                    if (!ok) break;
                    const char* label = do_export ? "export" : "import";
                    const char* cache = warm ? "warm" : "cold";
                    const double cpu_before = CpuSeconds();
                    if (ours) {
                        const Transfer t =
                            RunTransfer(do_export, devices[do_export ? 0 : 1], do_export ? exported : rtav, vro_sectors,
                                        do_export ? SetFiles(rtav) : Quoted(target));
                        if (t.result != avfs::kOk) {
                            std::fprintf(stderr, "%s failed: 0x%08X\n", label, t.result);
                            ok = false;
                            break;
                        }
                        tot.ours[warm].push_back(t.synced);
                        tot.went_back = tot.went_back || t.progress.went_back;
                        tot.lowest_final = std::min(tot.lowest_final, t.progress.last);
                        std::printf("%s %s ours  %6.2f s (%.2f s to the end event; cpu %.2f s), progress %u..%u\n",
                                    label, cache, t.synced, t.seconds, CpuSeconds() - cpu_before, t.progress.first,
                                    t.progress.last);
                        // The copies must hold the source's bytes.
                        if (do_export) {
                            ok = SameSets(extracted, rtav);
                        } else {
                            ok = ImageHoldsSet(target, extracted);
                        }
                    } else {
                        const double copied = TimedShell("cp -r " + Quoted(cp_from) + " " + Quoted(cp_to) + "/");
                        const double synced = TimedShell("sync" + SetFiles(cp_to + "/DVD_RTAV"));
                        if (copied < 0 || synced < 0) {
                            ok = false;
                            break;
                        }
                        tot.cp[warm].push_back(copied + synced);
                        std::printf("%s %s cp    %6.2f s (%.2f s to its end; cpu %.2f s)\n", label, cache,
                                    copied + synced, copied, CpuSeconds() - cpu_before);
                    }
                    std::fflush(stdout);
                }
            }
        }
    }
    avfs::AVFS_TerminateAll();
    ::unsetenv("KISO_EMULATED_DRIVES");
    if (!ok) return 1;
    PrintRatio("export", totals[0]);
    PrintRatio("import", totals[1]);
    std::printf("checked: the exported folder and the re-imported disc hold the source's VRO, IFO and BUP bytes\n");
    return 0;
}
