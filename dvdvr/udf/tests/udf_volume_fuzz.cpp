// Fuzz target for what a damaged disc reaches: the input replaces the
// metadata sectors (anchor, volume descriptors, integrity sequence,
// recognition sequence, space bitmap header, file set, root and the first
// tree blocks) of an empty DVD-RAM volume made once by mkudffs. Each run
// writes that image into a temporary folder, mounts it in the emulated
// drive through the exports, asks the disc information, walks the whole
// tree (bounded), opens, measures and reads every file (bounded), makes
// and removes a file and a folder when the mount is writable, unmounts and
// removes the image.
#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/directory.h"
#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/file_operations.h"
#include "dvdvr/udf/library_frame.h"
#include "dvdvr/udf/qelavudf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"

namespace {

using namespace kiso::udf;

constexpr uint32_t kSectorBytes = 2048;
constexpr uint32_t kBlocks = 2295104;  // a 4.7 GB DVD-RAM

// The sectors the input overlays, in input order (mkudffs --media-type=dvdram
// --udfrev=2.00 on kBlocks sectors): first anchor; main volume descriptor
// sequence; integrity sequence; recognition sequence; space bitmap
// descriptor (partition block 0); file set descriptor, root and the blocks
// after it. An input shorter than all of them leaves the rest as made.
struct Range {
    uint32_t first, count;
};
constexpr Range kOverlay[] = {{256, 1}, {96, 6}, {128, 2}, {16, 3}, {257, 1}, {398, 24}};

// Bounds of one run.
constexpr size_t kMaxDirectories = 48, kMaxEntries = 512, kMaxFiles = 32, kMaxDepth = 8;
constexpr uint32_t kMaxReadPerFile = 64 * 1024;

// A mutated descriptor would mostly fail its tag check and go no further:
// a sector that starts with a descriptor tag (other than one whose CRC
// length field has its top bit set, so that damaged tags stay reachable)
// gets its CRC and checksum made right again.
void FixTag(uint8_t* b) {
    const uint16_t id = LE16(b);
    if (!((id >= 1 && id <= 9) || (id >= 256 && id <= 266))) return;
    const uint16_t crc_length = LE16(b + 10);
    if (crc_length & 0x8000) return;
    RefreshDescriptorCrc(kSectorBytes, b);
}

// The process's temporary home, its attached library and the base image's
// non-zero sectors.
class Harness {
public:
    Harness() {
        image_ = home_.path() + "/disc.img";
        if (!MakeBase()) return;
        ::setenv(kEmulatedDrivesEnv, image_.c_str(), 1);
        if (!Frame::Attach()) return;
        attached_ = true;
        if (!WriteImage(nullptr, 0) || FS_Initialize() <= 0) return;
        DriveList::Get().ForEach([&](DriveDevice& d) {
            if (d.path == image_) index_ = d.drive_index;
        });
        ::unlink(image_.c_str());
        if (index_ < 0) return;
        letter_ = std::string(1, char('A' + index_)) + ":";
        ready_ = true;
    }
    ~Harness() {
        if (attached_) Frame::Detach();
        DriveList::Get().Clear();
        ::unsetenv(kEmulatedDrivesEnv);
    }

    bool ready() const { return ready_; }
    const std::string& letter() const { return letter_; }
    uint8_t index() const { return static_cast<uint8_t>(index_); }
    const std::string& image() const { return image_; }

    // A fresh sparse image: the base sectors with the input laid over the
    // overlay sectors in order.
    bool WriteImage(const uint8_t* data, size_t size) {
        int fd = ::open(image_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        bool ok = ::ftruncate(fd, off_t(kBlocks) * kSectorBytes) == 0;
        std::vector<uint8_t> sector(kSectorBytes);
        auto put = [&](uint32_t s, const uint8_t* b) {
            ok = ok && ::pwrite(fd, b, kSectorBytes, off_t(s) * kSectorBytes) == ssize_t(kSectorBytes);
        };
        for (const auto& [s, bytes] : base_) put(s, bytes.data());
        size_t at = 0;
        for (const Range& r : kOverlay) {
            for (uint32_t i = 0; i < r.count && at < size; ++i, at += kSectorBytes) {
                const uint32_t s = r.first + i;
                std::fill(sector.begin(), sector.end(), 0);
                auto it = std::find_if(base_.begin(), base_.end(), [s](const auto& e) { return e.first == s; });
                if (it != base_.end()) sector = it->second;
                std::memcpy(sector.data(), data + at, std::min<size_t>(kSectorBytes, size - at));
                FixTag(sector.data());
                put(s, sector.data());
            }
        }
        ::close(fd);
        return ok;
    }

private:
    bool MakeBase() {
        if (kiso::testing::CommandOutput("command -v mkudffs").empty()) return false;
        int fd = ::open(image_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        bool ok = ::ftruncate(fd, off_t(kBlocks) * kSectorBytes) == 0;
        ::close(fd);
        if (!ok) return false;
        std::string out = kiso::testing::CommandOutput("mkudffs --media-type=dvdram --udfrev=2.00 --label=KISOFUZZ '" + image_ +
                                "' >/dev/null 2>&1; echo rc=$?");
        if (out.find("rc=0") == std::string::npos) return false;
        fd = ::open(image_.c_str(), O_RDONLY);
        if (fd < 0) return false;
        std::vector<uint8_t> b(kSectorBytes);
        off_t off = 0;
        for (;;) {
            off_t data = ::lseek(fd, off, SEEK_DATA);
            if (data < 0) break;
            off_t hole = ::lseek(fd, data, SEEK_HOLE);
            for (uint32_t s = uint32_t(data / kSectorBytes); off_t(s) * kSectorBytes < hole; ++s) {
                if (::pread(fd, b.data(), kSectorBytes, off_t(s) * kSectorBytes) != ssize_t(kSectorBytes)) break;
                if (std::any_of(b.begin(), b.end(), [](uint8_t c) { return c != 0; })) base_.emplace_back(s, b);
            }
            off = hole;
        }
        ::close(fd);
        ::unlink(image_.c_str());
        return !base_.empty();
    }

    kiso::testing::TempHome home_;
    std::string image_;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> base_;
    bool attached_ = false, ready_ = false;
    int index_ = -1;
    std::string letter_;
};

Harness& Get() {
    static Harness h;
    return h;
}

// The paths of the files below the root, walked breadth-first within the
// bounds, as the exports take them.
std::vector<std::string> WalkTree(Harness& h) {
    std::vector<std::string> files;
    Frame* f = Frame::Get();
    f->UnderRequestLock([&] {
        DriveMount* m = f->FindMount(h.index());
        if (!m) return 0;
        RequestContext ctx;
        ctx.mount = m;
        FidInfo root;
        if (!LookupPath(ctx, {}, root)) return 0;
        struct Dir {
            uint32_t block;
            std::string path;
            size_t depth;
        };
        std::vector<Dir> queue{{root.icb_block, h.letter(), 0}};
        size_t entries = 0;
        for (size_t i = 0; i < queue.size() && i < kMaxDirectories; ++i) {
            std::vector<FidInfo> list;
            ctx.error = 0;
            if (!ListDirectory(ctx, queue[i].block, list)) continue;
            for (const FidInfo& e : list) {
                if (++entries > kMaxEntries) return 0;
                std::string name = DStringToText(e.name.data(), e.name.length(), 255);
                if (name.empty() || name.find_first_of("\\:") != std::string::npos) continue;
                std::string path = queue[i].path + "\\" + name;
                if (e.characteristics & kFidDirectory) {
                    if (queue[i].depth + 1 < kMaxDepth) queue.push_back({e.icb_block, path, queue[i].depth + 1});
                } else if (files.size() < kMaxFiles) {
                    files.push_back(path);
                }
            }
        }
        return 0;
    });
    return files;
}

void ReadFile(const std::string& path) {
    FsFile* file = FS_Open(path.c_str(), kOpenRead);
    if (!file) return;
    uint8_t stat[48];
    FS_FileStat(file, stat);
    uint64_t position = 0;
    FS_FileTell(file, &position);
    std::vector<uint8_t> buf(16 * 1024);
    for (uint32_t done = 0; done < kMaxReadPerFile;) {
        int n = FS_FileRead(file, buf.data(), static_cast<uint32_t>(buf.size()));
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    FS_FileSeek(file, 0, 0, 0);
    FS_FileRead(file, buf.data(), 100);
    FS_Close(file);
}

void WriteSome(const std::string& letter) {
    const std::string file = letter + "\\FUZZ.TMP", dir = letter + "\\FUZZDIR";
    if (FsFile* f = FS_Open(file.c_str(), kOpenWrite)) {
        static const uint8_t kBytes[3000] = {1, 2, 3};
        FS_FileWrite(f, kBytes, sizeof(kBytes));
        FS_Close(f);
        FS_FileRemove(file.c_str());
    }
    if (FS_CreateDirectory(dir.c_str())) FS_FileRemove(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness& h = Get();
    if (!h.ready()) return 0;
    if (!h.WriteImage(data, size)) return 0;
    const char* letter = h.letter().c_str();
    if (FS_Mount(letter, 0) == 1) {
        FsDiscInfo info{};
        char name[256] = {};
        info.name = name;
        FS_GetDiscInfo(letter, &info);
        for (const std::string& path : WalkTree(h)) ReadFile(path);
        DriveMount* m = Frame::Get()->FindMount(h.index());
        if (m && !(info.flags & 1) && !(m->volume_flags & 0x0F)) WriteSome(h.letter());
        FS_Umount(letter);
    }
    FS_GetLastError(letter);
    ::unlink(h.image().c_str());
    return 0;
}
