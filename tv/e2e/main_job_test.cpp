// The suite as a user meets it: scripts/run on a fresh home, the first-start
// boxes and the channel setup, then watching and recording from the
// simulated board. Everything runs on an X server of the test's own and is
// driven from outside as a user would: keys and clicks by xdotool, windows
// found by class and title, pictures taken with ImageMagick's import.
#include <algorithm>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/lock_scope.h"
#include "platform/process/spawn.h"
#include "platform/testing/command_output.h"
#include "platform/testing/xvfb_server.h"
#include "tv/clipfile.h"
#include "tv/media/ProgInfo/epg_records.h"
#include "tv/proginfo.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kiso::testing::CommandOutput;

// The programs' window class, and the titles a user sees.
constexpr const char* kViewerClass = "kisomain";
constexpr const char* kAppCaption = "Lumora";
constexpr const char* kNoticeCaption = "お知らせ";
constexpr const char* kConfirmCaption = "確認";
constexpr const char* kSheetTitle = "チャンネル設定(オートスキャン→地域選択→OK)";
constexpr const char* kScanTitle = "チャンネル設定";
// The TV frame draws its caption itself; to X it is the program's window
// with the picture inside.
constexpr const char* kFrameTitle = "kisomain";
constexpr const char* kAreaName = "キソ試験地域";

// Where the user clicks, in window coordinates of the default layout.
struct Spot {
    int x, y;
};
constexpr Spot kSheetAutoScan{231, 259};
constexpr Spot kSheetOk{68, 301};
constexpr Spot kScanArea{250, 24};
constexpr Spot kScanOk{643, 529};
// The picture inside the TV frame.
constexpr int kPictureX = 4, kPictureY = 26, kPictureW = 640, kPictureH = 480;

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Polls `ready` every 100 ms until it holds or `seconds` pass; each poll
// looks at what the programs did (a window, a file, a picture).
bool WaitUntil(double seconds, const std::function<bool()>& ready) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (ready()) return true;
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The desktop as the user sees it: windows of the suite by title, keys,
// clicks, pictures.
class SuiteDesktop {
public:
    explicit SuiteDesktop(std::string shots) : shots_(std::move(shots)) {}

    // Visible windows of the class with exactly this title, newest last.
    std::vector<std::string> Windows(const std::string& title) const {
        const std::string out = CommandOutput("for w in $(xdotool search --onlyvisible --classname '^" +
                                              std::string(kViewerClass) +
                                              "$' 2>/dev/null); do printf '%s\\t' $w; xdotool getwindowname $w; done");
        std::vector<std::string> ids;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const size_t tab = line.find('\t');
            if (tab != std::string::npos && line.substr(tab + 1) == title) ids.push_back(line.substr(0, tab));
        }
        return ids;
    }

    // The largest (then newest) window of that title at least this large.
    std::string WaitWindow(const std::string& title, double seconds = 30, int min_width = 0,
                           int min_height = 0) const {
        std::string id;
        WaitUntil(seconds, [&] {
            long best = -1;
            for (const std::string& w : Windows(title)) {
                const std::string size = CommandOutput("xdotool getwindowgeometry " + w + " 2>/dev/null");
                const size_t at = size.find("Geometry: ");
                int width = 0, height = 0;
                if (at != std::string::npos) std::sscanf(size.c_str() + at + 10, "%dx%d", &width, &height);
                if (width >= min_width && height >= min_height && long(width) * height >= best) {
                    best = long(width) * height;
                    id = w;
                }
            }
            return !id.empty();
        });
        return id;
    }

    bool WaitGone(const std::string& id, double seconds = 30) const {
        return WaitUntil(seconds, [&] {
            return CommandOutput("xwininfo -id " + id + " 2>/dev/null | grep -c IsViewable").find('1') ==
                   std::string::npos;
        });
    }

    void Key(const std::string& id, const std::string& keys) const {
        CommandOutput("xdotool windowfocus --sync " + id + " key --clearmodifiers " + keys + " 2>&1");
    }

    void Click(const std::string& id, Spot at) const {
        CommandOutput("xdotool mousemove --window " + id + " " + std::to_string(at.x) + " " + std::to_string(at.y) +
                      " click 1 2>&1");
    }

    // Clicks a button that closes its window, again while the window stays
    // (the button may still be disabled while the window finishes a step).
    bool ClickClosing(const std::string& id, Spot at, double seconds = 30) const {
        const auto end = Clock::now() + std::chrono::seconds(int(seconds));
        do {
            Click(id, at);
            if (WaitGone(id, 2)) return true;
        } while (Clock::now() < end);
        return false;
    }

    // Answers the box of this caption with Return (its default button).
    bool Answer(const std::string& caption) const {
        const std::string id = WaitWindow(caption, 120);
        if (id.empty()) return false;
        // Again while it stays: a box just mapped may not take keys yet.
        const auto end = Clock::now() + std::chrono::seconds(30);
        do {
            Key(id, "Return");
            if (WaitGone(id, 2)) return true;
        } while (Clock::now() < end);
        return false;
    }

    // The window's picture, cropped to the rectangle, as a PNG; "" when
    // import failed.
    std::string Shot(const std::string& id, const std::string& name, int x, int y, int w, int h) const {
        const std::string file = shots_ + "/" + name + ".png";
        const std::string geometry = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                                     std::to_string(y);
        CommandOutput("import -window " + id + " -crop " + geometry + " +repage " + Quote(file) + " 2>/dev/null");
        return fs::exists(file) ? file : std::string();
    }

    std::string Picture(const std::string& frame, const std::string& name) const {
        return Shot(frame, name, kPictureX, kPictureY, kPictureW, kPictureH);
    }

    // Mean brightness (0..1) of a picture.
    static double Mean(const std::string& file) {
        return std::atof(CommandOutput("convert " + Quote(file) + " -colorspace Gray -format '%[fx:mean]' info:").c_str());
    }
    // Root-mean-square difference (0..1) of two pictures of one size.
    static double Difference(const std::string& a, const std::string& b) {
        const std::string out = CommandOutput("compare -metric RMSE " + Quote(a) + " " + Quote(b) + " null: 2>&1");
        const size_t open = out.find('(');
        return open == std::string::npos ? 1.0 : std::atof(out.c_str() + open + 1);
    }
    // The part of a picture with the test picture's channel caption ("CH n"),
    // bottom left below the colour bars.
    std::string CaptionOf(const std::string& file, const std::string& name) const {
        const std::string out = shots_ + "/" + name + ".png";
        CommandOutput("convert " + Quote(file) + " -gravity SouthWest -crop 30%x25%+0+0 +repage " + Quote(out));
        return out;
    }

private:
    std::string shots_;
};

// Processes whose environment names this runtime home.
std::vector<pid_t> SuiteProcesses(const std::string& kiso_home) {
    std::vector<pid_t> pids;
    const std::string wanted = "KISO_HOME=" + kiso_home;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(e.path() / "environ", std::ios::binary);
        std::string var;
        while (std::getline(in, var, '\0'))
            if (var == wanted) {
                pids.push_back(pid_t(std::stol(name)));
                break;
            }
    }
    return pids;
}

std::string CommandName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Lock files of a folder, by the name they are taken by.
std::vector<std::string> LockNames(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string file = e.path().filename();
        if (file.size() > prefix.size() + 5 && file.starts_with(prefix) && file.ends_with(".lock"))
            names.push_back(file.substr(prefix.size(), file.size() - prefix.size() - 5));
    }
    return names;
}

std::vector<fs::path> FilesEndingIn(const fs::path& folder, const std::string& suffix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string p = it->path().string();
        if (it->is_regular_file(ec) && p.size() > suffix.size() && p.ends_with(suffix)) found.push_back(it->path());
    }
    return found;
}

int32_t LoadLE32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }

class MainJob : public ::testing::Test {
protected:
    void SetUp() override {
        // A short folder of each test's own: the runtime home's socket
        // paths must stay within a socket address.
        std::string folder = "/tmp/kiso-mj-XXXXXX";
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        root_ = folder;
        fs::create_directories(root_ + "/home");
        fs::create_directories(root_ + "/locks");
        fs::create_directories(root_ + "/shots");
        xvfb_ = std::make_unique<kiso::testing::XvfbServer>(root_, "1024x768x24");
        // A fresh user: home, runtime home, machine-wide locks of its own.
        home_ = root_ + "/home";
        kiso_home_ = home_ + "/.config/kiso";
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("KISO_HOME", kiso_home_.c_str(), 1);
        ::setenv("KISO_MACHINE_LOCKS", (root_ + "/locks").c_str(), 1);
        ::setenv("KISO_RUN_TREE", KISO_TREE_DIR, 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("KISO_BOARD");
        ::unsetenv("QT_QPA_PLATFORM");
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        desktop_ = std::make_unique<SuiteDesktop>(root_ + "/shots");
    }

    void TearDown() override {
        if (HasFailure()) CommandOutput("import -window root " + Quote(root_ + "/shots/at-failure.png") + " 2>/dev/null");
        // Whatever a failed step left running ends with the test.
        for (pid_t pid : SuiteProcesses(kiso_home_)) ::kill(pid, SIGKILL);
        if (run_.valid()) run_.Wait(5000);
        xvfb_.reset();
        std::error_code ec;
        if (!std::getenv("KISO_MAINJOB_KEEP")) fs::remove_all(root_, ec);
    }

    // scripts/run alone, as a newcomer starts it.
    void StartSuite() {
        ASSERT_EQ(kiso::process::Spawn({"bash", std::string(KISO_SOURCE_DIR) + "/scripts/run"}, {}, &run_),
                  kiso::process::SpawnResult::Ok);
    }

    // The boxes of a first start and the channel setup, answered as the
    // user would: the timer goes into the session's start-up, the channels
    // are scanned, cable skipped, the area chosen, and both sheets closed
    // with OK. Ends with the TV frame on the screen.
    void FirstStart() {
        ASSERT_TRUE(desktop_->Answer(kAppCaption)) << "the timer's start-up entry question";
        ASSERT_TRUE(desktop_->Answer(kAppCaption)) << "the timer's start-up entry notice";
        ASSERT_TRUE(desktop_->Answer(kNoticeCaption)) << "the channel setup notice";
        const std::string sheet = desktop_->WaitWindow(kSheetTitle);
        ASSERT_FALSE(sheet.empty()) << "the settings sheet";
        desktop_->Click(sheet, kSheetAutoScan);
        const std::string scan = desktop_->WaitWindow(kScanTitle);
        ASSERT_FALSE(scan.empty()) << "the channel scan";
        ASSERT_TRUE(desktop_->Answer(kConfirmCaption)) << "the cable question after the antenna pass";
        ASSERT_TRUE(desktop_->Answer(kConfirmCaption)) << "the area notice";
        desktop_->Click(scan, kScanArea);  // the list opens with the one area
        const std::string area_list = desktop_->WaitWindow(kViewerClass, 10);
        desktop_->Key(area_list.empty() ? scan : area_list, "Return");
        ASSERT_TRUE(desktop_->ClickClosing(scan, kScanOk)) << "the scan closes with OK";
        ASSERT_TRUE(desktop_->ClickClosing(sheet, kSheetOk)) << "the sheet closes with OK";
        frame_ = desktop_->WaitWindow(kFrameTitle, 60, kPictureW, kPictureH);
        ASSERT_FALSE(frame_.empty()) << "the TV frame";
    }

    // The user's quit and the end of the session: the viewer ends with 0;
    // then the timer (SIGTERM, as at logout) and the service (its terminate
    // command) end, and nothing of the suite runs or holds a lock.
    void QuitAndCheckNothingLeft() {
        for (pid_t pid : SuiteProcesses(kiso_home_))
            if (CommandName(pid) == "kisomain") ::kill(pid, SIGTERM);
        int status = -1;
        ASSERT_EQ(run_.Wait(60000, &status), kiso::process::WaitResult::Exited);
        EXPECT_EQ(status, 0) << "scripts/run answers kisomain's exit status";
        for (pid_t pid : SuiteProcesses(kiso_home_))
            if (CommandName(pid) == "kisoTimer") ::kill(pid, SIGTERM);
        if (fs::exists(std::string(KISO_TREE_DIR) + "/bin/VRHost"))
            CommandOutput(Quote(std::string(KISO_TREE_DIR) + "/bin/VRHost") + " -ServiceStop >/dev/null 2>&1");
        // The suite's programs (the session's bus, which X started for
        // them, is not one of them).
        std::string left;
        EXPECT_TRUE(WaitUntil(30, [&] {
            left.clear();
            for (pid_t pid : SuiteProcesses(kiso_home_)) {
                const std::string name = CommandName(pid);
                if (name == "kisomain" || name == "kisoTimer" || name == "VRHost" || name == "LmraChk" ||
                    name == "run")
                    left += name + " ";
            }
            return left.empty();
        })) << "still running: " << left;
        for (const std::string& name : LockNames(kiso_home_ + "/run", ""))
            EXPECT_EQ(kiso::ipc::ProbeNamedLock(name, kiso::ipc::Scope::User), kiso::ipc::ProbeResult::Free) << name;
        for (const std::string& name : LockNames(root_ + "/locks", "kiso-"))
            EXPECT_EQ(kiso::ipc::ProbeNamedLock(name, kiso::ipc::Scope::Machine), kiso::ipc::ProbeResult::Free)
                << name;
        EXPECT_TRUE(FilesEndingIn(kiso_home_ + "/run", ".sock").empty());
    }

    // Live TV: two pictures of the TV frame a second apart, neither black,
    // differ in the moving test picture.
    void WatchLive() {
        std::string a, b;
        ASSERT_TRUE(WaitUntil(30, [&] {
            a = desktop_->Picture(frame_, "live-a");
            return !a.empty() && SuiteDesktop::Mean(a) > 0.1;
        })) << "the picture stays black";
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the interval compared, not a wait
        b = desktop_->Picture(frame_, "live-b");
        ASSERT_FALSE(b.empty());
        EXPECT_GT(SuiteDesktop::Mean(b), 0.1);
        EXPECT_GT(SuiteDesktop::Difference(a, b), 0.02) << "the test picture does not move";
    }

    // A key for the TV frame, pressed again while what it starts has not
    // begun within a few seconds: the viewer drops keys that come while it
    // still settles a channel change or a mode switch, as a user sees.
    bool PressUntil(const char* key, const std::function<bool()>& begun) {
        for (int press = 0; press < 5; ++press) {
            desktop_->Key(frame_, key);
            if (WaitUntil(4, begun)) return true;
        }
        return false;
    }

    // Channel up, then down: the test picture's caption ("CH n") follows,
    // and is back to the first channel's after the way down. A step key
    // pressed while the viewer still settles the previous change is dropped
    // (as for a user, who presses again): the key is pressed again when the
    // picture has not followed within a few seconds.
    void StepChannels() {
        const std::string first = desktop_->CaptionOf(desktop_->Picture(frame_, "ch-first"), "cap-first");
        auto caption_is = [&](const std::string& name, double below, double above) {
            return [&, name, below, above] {
                const double d = SuiteDesktop::Difference(
                    first, desktop_->CaptionOf(desktop_->Picture(frame_, name), "cap-" + name));
                return d < below && d > above;
            };
        };
        ASSERT_TRUE(PressUntil("KP_Add", caption_is("ch-up", 2.0, 0.05)))
            << "channel up: the picture keeps the first channel";
        EXPECT_TRUE(PressUntil("KP_Subtract", caption_is("ch-down", 0.02, -1.0)))
            << "channel down: the first channel's caption does not come back";
    }

    // About ten seconds to the hard disk (R, then S to stop): the program
    // stream reads as MPEG-2 video and MPEG audio of that length, and the
    // side file and the programme information read back through their
    // libraries with the channel and the length.
    void RecordToHardDisk() {
        fs::path media;
        ASSERT_TRUE(PressUntil("r", [&] {
            auto files = FilesEndingIn(home_, ".mpg");
            if (!files.empty()) media = files.front();
            return !files.empty() && fs::file_size(media) > 0;
        })) << "no recording file under the home";
        const auto started = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));  // the recording's length
        desktop_->Key(frame_, "s");
        fs::path side;
        ASSERT_TRUE(WaitUntil(30, [&] {
            auto files = FilesEndingIn(home_, ".rcx");
            if (!files.empty()) side = files.front();
            return !files.empty();
        })) << "no side file after the stop";
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        auto files = FilesEndingIn(home_, ".mpg");
        ASSERT_EQ(files.size(), 1u);
        media = files.front();
        const std::string probe = CommandOutput("ffprobe -v error -show_entries stream=codec_name -show_entries "
                                                "format=duration -of default=nw=1 " + Quote(media.string()));
        EXPECT_NE(probe.find("codec_name=mpeg2video"), std::string::npos) << probe;
        EXPECT_NE(probe.find("codec_name=mp2"), std::string::npos) << probe;
        const size_t at = probe.find("duration=");
        ASSERT_NE(at, std::string::npos) << probe;
        const double duration = std::atof(probe.c_str() + at + 9);
        EXPECT_NEAR(duration, 10.0, 0.5 + (seconds - 10.0)) << "within a GOP of the time recorded";
        CheckSideFile(side, media);
        CheckProgrammeInformation(media);
    }

    void CheckSideFile(const fs::path& side, const fs::path& media) {
        void* lib = ::dlopen((std::string(KISO_TREE_DIR) + "/bin/ClipFile.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
        auto load = reinterpret_cast<int32_t (*)(const char*, void*, int32_t*, uint32_t)>(::dlsym(lib, "RCX_LoadFile"));
        ASSERT_NE(load, nullptr);
        std::vector<uint8_t> record(RCX_RECORD_SIZE);
        int32_t size = RCX_RECORD_SIZE;
        EXPECT_EQ(load(side.c_str(), record.data(), &size, 0), RCX_OK);
        const std::string name(reinterpret_cast<const char*>(record.data() + RCX_OFS_MEDIA_NAME),
                               ::strnlen(reinterpret_cast<const char*>(record.data() + RCX_OFS_MEDIA_NAME),
                                         RCX_MEDIA_NAME_BYTES));
        EXPECT_NE(name.find(media.filename().string()), std::string::npos) << name;
        ::dlclose(lib);
    }

    void CheckProgrammeInformation(const fs::path& media) {
        fs::path epg = media;
        epg.replace_extension(".epg");
        ASSERT_TRUE(fs::exists(epg)) << epg;
        void* lib = ::dlopen((std::string(KISO_TREE_DIR) + "/bin/KISO_PROGINFO.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
        auto get = reinterpret_cast<EPGINFO_GetEPGInfo_fn>(::dlsym(lib, "EPGINFO_GetEPGInfo"));
        ASSERT_NE(get, nullptr);
        std::vector<uint8_t> record(KISO_PROGINFO_READ_RECORD_SIZE);
        EXPECT_EQ(get(epg.c_str(), KISO_PROGINFO_CALLER, KISO_PROGINFO_RECORD_VERSION, record.data()),
                  KISO_PROGINFO_OK);
        namespace rr = kiso::proginfo::read_record;
        EXPECT_EQ(LoadLE32(record.data() + rr::kChannel), 1) << "the display channel recorded";
        EXPECT_NEAR(LoadLE32(record.data() + rr::kDuration), 10, 2) << "seconds recorded";
        ::dlclose(lib);
    }

    // Timeshift (F3): the buffer appears beside the recordings and grows;
    // with `pictures`, the picture moves behind live, and again once back to
    // live (F1).
    void TimeshiftAndBack(bool pictures) {
        const std::vector<fs::path> before = FilesEndingIn(home_, ".mpg");
        fs::path buffer;
        uintmax_t first_size = 0;
        ASSERT_TRUE(PressUntil("F3", [&] {
            for (const fs::path& f : FilesEndingIn(home_, ".mpg"))
                if (std::find(before.begin(), before.end(), f) == before.end()) buffer = f;
            if (buffer.empty()) return false;
            first_size = fs::file_size(buffer);
            return first_size > 0;
        })) << "no timeshift buffer";
        EXPECT_TRUE(WaitUntil(10, [&] { return fs::file_size(buffer) > first_size; })) << "the buffer does not grow";
        if (pictures) WatchLive();
        desktop_->Key(frame_, "F1");
        if (pictures) WatchLive();
    }

    std::string root_, home_, kiso_home_, frame_;
    std::unique_ptr<kiso::testing::XvfbServer> xvfb_;
    std::unique_ptr<SuiteDesktop> desktop_;
    kiso::process::Process run_;
};

// A newcomer: scripts/run on a home with nothing prepared builds what is
// stale, writes the installation's values, makes the emulated DVD-RAM, and
// starts the timer and the viewer; the first-start boxes and the channel
// setup lead to the viewer's windows; quitting leaves nothing behind.
TEST_F(MainJob, NewcomerSetsUpChannelsAndQuits) {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb is needed (package xvfb)";
    ASSERT_FALSE(CommandOutput("command -v xdotool").empty()) << "xdotool is needed (package xdotool)";
    StartSuite();
    ASSERT_NO_FATAL_FAILURE(FirstStart());
    EXPECT_TRUE(fs::exists(kiso_home_ + "/dvdram.img"));
    EXPECT_NE(CommandOutput("udfinfo " + Quote(kiso_home_ + "/dvdram.img") + " 2>&1").find("udfrev=2.00"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(kiso_home_ + "/VrClient.ini"));
    EXPECT_FALSE(FilesEndingIn(home_ + "/.config/autostart", ".desktop").empty()) << "the timer's start-up entry";
    QuitAndCheckNothingLeft();
}

// The main job: the newcomer's start, then live TV, channels, a recording
// to the hard disk and the timeshift's buffer, and the quit.
TEST_F(MainJob, WatchesRecordsAndShiftsTime) {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb is needed (package xvfb)";
    StartSuite();
    ASSERT_NO_FATAL_FAILURE(FirstStart());
    ASSERT_NO_FATAL_FAILURE(WatchLive());
    ASSERT_NO_FATAL_FAILURE(StepChannels());
    ASSERT_NO_FATAL_FAILURE(RecordToHardDisk());
    ASSERT_NO_FATAL_FAILURE(TimeshiftAndBack(false));
    QuitAndCheckNothingLeft();
}

// The timeshift's pictures: today the picture stands still on the frame
// shown when the timeshift began, and stays so after the way back to live
// (the buffer grows meanwhile). Enabled once the viewer plays the buffer
// behind live and restarts the live picture.
TEST_F(MainJob, DISABLED_TimeshiftPictureMovesAndLiveComesBack) {
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb is needed (package xvfb)";
    StartSuite();
    ASSERT_NO_FATAL_FAILURE(FirstStart());
    ASSERT_NO_FATAL_FAILURE(WatchLive());
    ASSERT_NO_FATAL_FAILURE(TimeshiftAndBack(true));
    QuitAndCheckNothingLeft();
}

}  // namespace
