// The engine mode classes on the fake engine: the timeshift start and stop
// with their clean-up, live recording, tuning, audio and picture settings,
// the tiled preview and the recordings list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tv/app/tests/engine_test_support.h"

namespace kiso::tvapp {
namespace {

namespace fs = std::filesystem;
using test::EngineRig;
using test::Lines;

// Runs the controller through its modes on a scripted fake engine and compares the engine calls it
// makes with expected sequences. Each test builds its own rig, and most open the engine, which
// also empties the log. A test can make a call fail by naming it in the script before the mode
// change, then check the return value, the mode left behind and the clean-up calls. The list here
// is the full successful timeshift start, from which the failing cases cut their expected logs.
const Lines kTimeShiftStart = {"InitTimeShiftRecord", "SetInputMode(0)",   "SetChannel(5,5)",
                               "StartTimeShiftRecord", "InitTimeShiftPlay", "StartTimeShiftPlay"};

// Copies the calls up to and including the first match. For "StartTimeShiftRecord" in the start
// list this gives the first four entries; a name that does not occur gives the whole list.
Lines Upto(const Lines& calls, const std::string& last) {
    Lines out;
    for (const auto& c : calls) {
        out.push_back(c);
        if (c == last) break;
    }
    return out;
}

// The first list is taken by value, so appending to it leaves the caller's list as it was.
Lines Plus(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EngineModes, TimeShiftStartCleansUpAfterEachFailingCall) {
    struct Case {
        const char* failing;
        Lines cleanup;
    };
    // The clean-up depends on how far the start got. A failing InitTimeShiftRecord needs none,
    // while a failing InitTimeShiftPlay closes both halves, its own included. StopTimeShiftRecord
    // is expected only when StartTimeShiftPlay, the last call, fails, and it comes before the
    // closes.
    const Case cases[] = {
        {"", {}},
        {"InitTimeShiftRecord", {}},
        {"StartTimeShiftRecord", {"CloseTimeShiftRecord"}},
        {"InitTimeShiftPlay", {"CloseTimeShiftPlay", "CloseTimeShiftRecord"}},
        {"StartTimeShiftPlay", {"StopTimeShiftRecord", "CloseTimeShiftPlay", "CloseTimeShiftRecord"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        EngineRig rig;
        rig.Open();
        // The pair 5, 5 set here comes back as SetChannel(5,5) in the expected log.
        rig.tv->SetTimeShiftQuality(1, 5, 5, kQualityNormal);
        // An empty name marks the successful case, for which no result is scripted.
        if (*c.failing) rig.script.SetResult(c.failing, 48);
        const bool ok = !*c.failing;
        EXPECT_EQ(rig.tv->ChangeMode(17), ok ? 17 : -1);
        // For "StartTimeShiftRecord" this is the first four start calls followed by
        // CloseTimeShiftRecord: the failing call itself is logged, and the later start calls must
        // be missing.
        Lines want = ok ? kTimeShiftStart : Plus(Upto(kTimeShiftStart, c.failing), c.cleanup);
        Lines log = rig.Log();
        // A log with fewer than six entries would be filled up with empty strings here and still
        // fail the comparison.
        if (ok) log.resize(kTimeShiftStart.size());  // the picture settings follow
        EXPECT_EQ(log, want);
        EXPECT_EQ(rig.tv->GetMode(), ok ? 17 : 0);
    }
}

TEST(EngineModes, TimeShiftStopCleansUpAfterEachFailingCall) {
    // The same four calls are expected in each case below, because one failing call must not keep
    // the later ones from being made.
    const Lines stop = {"StopTimeShiftPlay", "StopTimeShiftRecord", "CloseTimeShiftPlay", "CloseTimeShiftRecord"};
    struct Case {
        const char* failing;
        uint32_t settle_ms;  // wt_clstmsft, only once both halves stopped
    };
    const Case cases[] = {
        {"", 1000},
        {"StopTimeShiftPlay", 0},
        {"StopTimeShiftRecord", 0},
        {"CloseTimeShiftPlay", 1000},
        {"CloseTimeShiftRecord", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        EngineRig rig;
        rig.Open();
        rig.tv->SetTimeShiftQuality(1, 5, 5, kQualityNormal);
        ASSERT_EQ(rig.tv->ChangeMode(17), 17);
        // The failure is scripted only after the start has succeeded, and the log is emptied so
        // that it holds just the calls of the stop.
        rig.script.ClearLog();
        if (*c.failing) rig.script.SetResult(c.failing, 48);
        const uint32_t t0 = rig.Tick();
        // The controller inherits from several mode classes, so the qualified name picks the
        // timeshift's own Stop.
        EXPECT_EQ(rig.tv->CTimeShift::Stop(), *c.failing ? 0 : 1);
        EXPECT_EQ(rig.Log(), stop);  // every path ends with both halves closed
        // The clock is a fake one, so the settle time can be compared exactly instead of within a
        // tolerance.
        EXPECT_EQ(rig.Tick() - t0, c.settle_ms);
    }
}

TEST(EngineModes, RecordingWithAnUnknownQualityKeepsThePreview) {
    EngineRig rig;
    rig.Open();
    ASSERT_EQ(rig.tv->ChangeMode(1), 0);
    rig.script.ClearLog();
    const std::string file = rig.home.path() + "/r.mpg";
    EXPECT_EQ(rig.tv->StartRecord(file.c_str(), 2), 0);
    // The quality is refused before the engine is touched: an empty log means the preview was not
    // stopped for a recording that cannot start.
    EXPECT_TRUE(rig.Log().empty());
    EXPECT_FALSE(rig.tv->IsRecording());

    // Quality 4 takes the live normal row and restarts capture into the file.
    CRegistryKey cfg(keys::kStreamCfg);
    cfg.CreateKey(kRootLocalMachine);
    for (const char* name : {"L_High", "L_Normal", "L_Economy", "T_High", "T_Normal", "T_Economy"})
        cfg.WriteString(kRootLocalMachine, name, "720,480,6000,224,6500");
    // Values read earlier are cached, so they must be forgotten before the stream rows just
    // written can take effect.
    CSettingsStore::ForgetCachedValues();
    EXPECT_EQ(rig.tv->StartRecord(file.c_str(), kQualityNormal), 1);
    EXPECT_EQ(rig.Log(), (Lines{"StopPreview", "CloseTVCapture", "InitTVCapture", "SetInputMode(0)",
                                "SetChannel(1,1)", "StartCaptureToHDD(" + file + ")"}));
    EXPECT_TRUE(rig.tv->IsRecording());
    EXPECT_EQ(rig.tv->RecordingSizeCode(), 2);
}

TEST(EngineModes, StillPictureIsA640x480Bitmap) {
    EngineRig rig;
    rig.Open();
    const std::string file = rig.home.path() + "/still.bmp";
    EXPECT_EQ(rig.tv->CaptureStill(file.c_str()), 0);  // no picture while idle
    // A refused capture must not leave an empty file behind either.
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(rig.tv->ChangeMode(1), 0);
    // The engine's picture is 720 x 480 at 16 bits.
    ASSERT_EQ(rig.tv->CaptureStill(file.c_str()), 1);
    std::ifstream f(file, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    // A bitmap's file header of 14 bytes and its info header of 40 make 54. Stopping here on a
    // shorter file keeps the reads below within the buffer.
    ASSERT_GE(b.size(), 54u);
    // Joins four bytes, lowest first. The width 640 is stored as 80 02 00 00 in hex, which gives
    // 128 + 2 * 256 = 640.
    auto le32 = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24; };
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(le32(18), 640);
    EXPECT_EQ(le32(22), 480);
    // Offset 28 holds the bits per pixel, so the 16-bit picture has been converted to 24 bits as
    // well as scaled.
    EXPECT_EQ(b[28], 24);
}

TEST(EngineModes, TuningInputsAndAudioModes) {
    EngineRig rig;
    rig.Open();
    ASSERT_EQ(rig.tv->ChangeMode(1), 0);
    rig.script.ClearLog();
    rig.around.notices.clear();
    // Cable channel 12 is tuning channel 112.
    EXPECT_EQ(rig.tv->SetChannel(112, 12), 1);
    EXPECT_EQ(rig.Log(), (Lines{"GetInputMode", "SetInputMode(3)", "SetChannel(12,12)"}));
    // The notice carries the channel number shown to the user, 12, and not the tuning number 112.
    EXPECT_EQ(rig.around.notices, Lines{"input 1,12"});

    rig.script.ClearLog();
    // Modes 1 to 4 map to the bits 1, 2, 4 and 8, but mode 8 maps to 16, so the bit cannot be
    // found by one shift for all of them. Mode 5 has no bit and is refused without an engine call.
    for (auto [mode, bits] : {std::pair{1, 1}, {2, 2}, {3, 4}, {4, 8}, {8, 16}})
        EXPECT_EQ(rig.tv->SetVoiceMode(mode), 1);
    EXPECT_EQ(rig.tv->SetVoiceMode(5), 0);
    EXPECT_EQ(rig.Log(), (Lines{"SetVoiceMode(1)", "SetVoiceMode(2)", "SetVoiceMode(4)", "SetVoiceMode(8)",
                                "SetVoiceMode(16)"}));

    // Pairs the bits the engine reports with the mode to choose. In 2 | 8 the bits of modes 2 and
    // 4 are both set and mode 4 wins; in 16 | 1 mode 8 wins. Bit 1 alone gives mode 3, not mode 1,
    // and no bits give 0.
    struct Best {
        int32_t bits;
        int want;
    } best[] = {{2 | 8, 4}, {16 | 1, 8}, {4, 3}, {1, 3}, {2, 2}, {0, 0}};
    for (const Best& b : best) {
        rig.script.SetVoiceBits(b.bits);
        EXPECT_EQ(rig.tv->GetBestVoiceMode(), b.want) << b.bits;
    }
}

TEST(EngineModes, PictureValuesAreScaledOntoTheEngineRange) {
    EngineRig rig;
    rig.Open();
    ASSERT_EQ(rig.tv->ChangeMode(1), 0);  // ranges 0..255 loaded
    ASSERT_EQ(rig.tv->SetPictureProperties(50, 0, 100, 10), 1);
    auto* engine = rig.Engine();
    // A percentage is scaled by 255 / 100 and the fraction dropped: 50 gives 127.5 and so 127, and
    // 10 gives 25.5 and so 25.
    EXPECT_EQ(engine->videoProperty[0], 127);
    EXPECT_EQ(engine->videoProperty[1], 0);
    EXPECT_EQ(engine->videoProperty[2], 255);
    EXPECT_EQ(engine->videoProperty[3], 25);
}

TEST(EngineModes, TileViewNeedsAListAndLeavesNoSurfaceOpenOnFailure) {
    EngineRig rig;
    rig.Open();
    // No channel list has been set yet, so the start is refused before it opens a surface.
    EXPECT_EQ(rig.tv->CTileView::Start(), 0);
    EXPECT_TRUE(rig.Log().empty());

    const TileChannel pairs[] = {{1, 1}, {4, 104}};
    EXPECT_EQ(rig.tv->SetTileChannelList(pairs, 2), 1);
    // The tile wall fake records into the same script as the engine, so its calls can be made to
    // fail by name too. By then the surface is running and must be stopped and then closed.
    rig.script.SetResult("MCStart", static_cast<int32_t>(kTileFail));
    EXPECT_EQ(rig.tv->ChangeMode(2), -1);
    EXPECT_EQ(rig.Log(), (Lines{"InitTVSurf", "StartTVSurf", "SetInputMode(0)", "MCStart", "StopTVSurf",
                                "CloseTVSurf"}));
    // Without this MCStart would go on failing. The channel list is not set again: the failed
    // start has kept it, as the count of 2 below shows.
    rig.script.ClearResults();
    ASSERT_EQ(rig.tv->ChangeMode(2), 0);
    EXPECT_EQ(rig.tile_wall.block.channel_count, 2);
    EXPECT_EQ(rig.tile_wall.block.channels[1].tuning, 104);
    EXPECT_EQ(rig.tile_wall.block.notify_message, WM_KISO_TILE_NOTIFY);
    EXPECT_EQ(rig.tile_wall.block.format.biWidth, 720);
    rig.script.ClearLog();
    // While the tiles are running a new list goes straight to the wall in one call, without
    // restarting the surface.
    EXPECT_EQ(rig.tv->SetTileChannelList(pairs, 1), 1);
    EXPECT_EQ(rig.Log(), Lines{"MCSetChannelList(1)"});
}

// The viewer's block as TileWall.so takes it; without the library every
// call fails.
TEST(EngineModes, TileWallLibraryBlockAndAMissingLibrary) {
    const TileChannel pairs[] = {{1, 1}, {4, 104}};
    TileStartBlock block;
    block.handle = reinterpret_cast<TVAPI_CONTEXT>(0x10);
    block.format.biWidth = 720;
    block.view_window = 0x77;
    block.windowed = 0;
    block.display_type = 0x10003;
    block.live_update = 1;
    block.interval_ms = 500;
    block.notify_window = 0x78;
    block.notify_message = WM_KISO_TILE_NOTIFY;
    block.channel_count = 2;
    block.channels = pairs;
    // The caller provides the vector for the converted pairs and keeps it in scope for as long as
    // the block is read.
    std::vector<MC_CHANNEL_PAIR> held;
    const MCSTART_BLOCK b = ToTileWallBlock(block, held);
    EXPECT_EQ(b.handle, block.handle);
    EXPECT_EQ(b.stillFormat.biWidth, 720);
    EXPECT_EQ(b.viewWindow, 0x77u);
    EXPECT_EQ(b.windowed, 0);
    EXPECT_EQ(b.displayType, 0x10003u);
    EXPECT_EQ(b.liveUpdate, 1);
    EXPECT_EQ(b.intervalMs, 500);
    EXPECT_EQ(b.notifyWindow, 0x78u);
    EXPECT_EQ(b.notifyMessage, static_cast<uint32_t>(WM_KISO_TILE_NOTIFY));
    ASSERT_EQ(b.channelCount, 2);
    EXPECT_EQ(b.channels[1].displayChannel, 4);
    EXPECT_EQ(b.channels[1].tuningChannel, 104);
    EXPECT_EQ(b.subclass, 0);

    // A library that cannot be found does not make the constructor fail; the failure shows in the
    // result of each call.
    TileWallLibrary missing("no-such-TileWall.so");
    EXPECT_EQ(missing.MCStart(block), kTileFail);
    EXPECT_EQ(missing.MCStop(), kTileFail);
    EXPECT_EQ(missing.MCSetChannelList(2, pairs), kTileFail);
    EXPECT_EQ(missing.MCRelayMessage(0x77, 513, 1, 0), kTileFail);
}

TEST(EngineModes, RecordingsListCountsThumbnails) {
    EngineRig rig;
    const std::string dir = rig.home.path() + "/rec";
    fs::create_directories(dir);
    // Only a.mpg makes it into the list. Its pictures 0 and 1 count and the gap at 2 ends the
    // count before 3, which gives two. b.mpg lacks picture 0, and c has a picture but no .mpg
    // file.
    for (const char* f : {"a.mpg", "a_0.bmp", "a_1.bmp", "a_3.bmp", "b.mpg", "b_1.bmp", "c.txt", "c_0.bmp"})
        std::ofstream(dir + "/" + f) << "x";
    ASSERT_EQ(rig.tv->ScanRecordings(dir.c_str()), 1);
    ASSERT_EQ(rig.tv->GetItemCount(), 1);
    EXPECT_STREQ(rig.tv->Item(0).thumbnail_name, (dir + "/a_.bmp").c_str());
    EXPECT_EQ(rig.tv->Item(0).thumbnails, 2);
    EXPECT_EQ(rig.tv->Item(0).interval, 1500);
    EXPECT_STREQ(rig.tv->GetThumbItemPath(0), (dir + "/a.mpg").c_str());
    // The list has one item, so index 1 is just past its end and gives null.
    EXPECT_EQ(rig.tv->GetThumbItemPath(1), nullptr);

    // The feed runs round the list; a null buffer rewinds it.
    ThumbItem item;
    EXPECT_EQ(CFilePlay::FeedThumbView(&item, static_cast<CFilePlay*>(rig.tv.get())), 1);
    EXPECT_EQ(item.thumbnails, 2);

    const std::string many = rig.home.path() + "/many";
    fs::create_directories(many);
    // Each of the 1001 recordings has a first picture and so qualifies. The list stops at 1000
    // items, the last with index 999, and the scan still succeeds.
    for (int i = 0; i < 1001; ++i) {
        std::ofstream(many + "/" + std::to_string(i) + ".mpg");
        std::ofstream(many + "/" + std::to_string(i) + "_0.bmp");
    }
    ASSERT_EQ(rig.tv->ScanRecordings(many.c_str()), 1);
    EXPECT_EQ(rig.tv->GetItemCount(), 1000);
    EXPECT_EQ(rig.tv->Item(999).index, 999);

    EXPECT_EQ(rig.tv->ScanRecordings((rig.home.path() + "/none").c_str()), 0);
    // A failed scan empties the list instead of keeping the 1000 items of the scan before.
    EXPECT_EQ(rig.tv->GetItemCount(), 0);
}

}  // namespace
}  // namespace kiso::tvapp
