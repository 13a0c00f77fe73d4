// The application state: its mode bookkeeping and the control mask.
#include <gtest/gtest.h>

#include <functional>

#include "tv/app/app_state.h"

namespace kiso::tvapp {
namespace {

// One state object runs through the whole test, so each step starts from the flags the earlier
// ones left and the order of the blocks matters.
TEST(AppState, ModeBookkeeping) {
    CAppState s;
    s.recording = s.playing = s.paused = s.play_file_open = 1;
    s.SetMode(17);
    // Mode 17 keeps playing but ends recording and pause.
    EXPECT_EQ(s.playing, 1);
    EXPECT_EQ(s.recording, 0);
    EXPECT_EQ(s.paused, 0);
    // playing is still 1 from above, so with these two lines all three flags are set before mode
    // 32 has to clear them.
    s.paused = 1;
    s.play_file_open = 1;
    s.SetMode(32);
    // The sum is 0 only if all three flags are, as they hold 0 or 1.
    EXPECT_EQ(s.playing + s.paused + s.play_file_open, 0);
    s.input_kind = 2;
    s.SetMode(2);
    EXPECT_EQ(s.input_kind, 1);
    s.paused = 1;
    s.SetMode(99);  // only kept
    EXPECT_EQ(s.engine_mode, 99);
    EXPECT_EQ(s.paused, 1);
    // Still in mode 99, where the reset reports 0 and leaves the pause flag set.
    EXPECT_EQ(s.ResetPlayState(), 0);
    EXPECT_EQ(s.paused, 1);

    s.SetFastForward(1);
    // 3 marks the step: a repeated SetFastForward(1) must leave it, while switching off sets it to
    // -1.
    s.seek_step = 3;
    s.SetFastForward(1);  // no change keeps the step
    EXPECT_EQ(s.seek_step, 3);
    s.SetFastForward(0);
    EXPECT_EQ(s.seek_step, -1);

    s.media_library_busy = 1;
    s.SetApplicationMode(3);
    EXPECT_TRUE(s.IsMediaLibraryMode());
    // Going from mode 3 back to 1 also clears the busy flag.
    s.SetApplicationMode(1);
    EXPECT_EQ(s.media_library_busy, 0);

    s.display_state = kDisplayMinimised;
    // Minimised refuses kind 2 but allows 3; full screen allows 2 again, and video in an outside
    // window refuses 5.
    EXPECT_EQ(s.AllowsResize(2), 0);
    EXPECT_EQ(s.AllowsResize(3), 1);
    s.display_state = kDisplayFullScreen;
    EXPECT_EQ(s.AllowsResize(2), 1);
    s.video_outside = 1;
    EXPECT_EQ(s.AllowsResize(5), 0);
}

// Each row applies its setter to a fresh state and compares both 32-bit halves of the mask. Wanted
// values written as a | b or a & ~b show which bits a condition adds to, or takes from, a base
// value; keep that form when changing a row.
TEST(ControlMask, Rows) {
    struct Case {
        const char* name;
        std::function<void(CAppState&)> set;
        ControlMask want;
        // These two are arguments of GetControlMask, not fields of the state, so `set` cannot
        // provide them.
        bool forced_mute = false;
        bool partly_space = false;
    };
    // Every case starts on the hard disk with a DVD drive present, in TV mode.
    const Case cases[] = {
        {"file play, no file", [](CAppState& s) { s.engine_mode = 32; }, {0x062C407C, 0x704F4}},
        {"file play, no file, no DVD drive",
         [](CAppState& s) {
             s.engine_mode = 32;
             // No drive costs bit 0x400 of the high half: 0x704F4 becomes 0x700F4.
             s.dvd_drive_mask = 0;
         },
         {0x062C407C, 0x700F4}},
        {"file play, DVD-RAM destination",
         [](CAppState& s) {
             s.engine_mode = 32;
             // The other destination takes 0x28000 from the low half. The high half first gains
             // 0x180404 and then loses 0x600E0, which leaves 0x190414.
             s.rec_destination = 2;
         },
         {0x062C407C & ~0x28000u, (0x180404 | 0x704F0) & ~0x600E0u}},
        {"file play, playing",
         [](CAppState& s) {
             s.engine_mode = 32;
             s.play_file_open = s.playing = 1;
         },
         {0x0420001C | 0x23090F20, 0x700F7}},
        {"file play, fast forward",
         [](CAppState& s) {
             s.engine_mode = 32;
             // Compared with plain playing, the low half gets a different second part and the high
             // half loses 0x70000: 0x700F7 becomes 0xF7.
             s.play_file_open = s.playing = s.fast_forward = 1;
         },
         {0x0420001C | 0x23180120, 0xF7}},
        {"idle", [](CAppState& s) { s.engine_mode = 0; }, {0, 0}},
        {"live, tuner", [](CAppState& s) {
             s.engine_mode = 1;
             s.input_kind = 1;
         }, {0x172FD0FF, 0x1F04F4}},
        {"live, video input", [](CAppState& s) {
             s.engine_mode = 1;
             // Compared with the tuner row just 0x23 goes from the low half, 0xFF becoming 0xDC in
             // its last byte.
             s.input_kind = 2;
         }, {0x172FD0DC, 0x1F04F4}},
        {"live, recording by hand",
         [](CAppState& s) {
             s.engine_mode = 1;
             s.recording = 1;
         },
         {0x0520013C, 0x804}},
        {"live, recording for the timer",
         [](CAppState& s) {
             s.engine_mode = 1;
             // A recording made for the timer lacks the 0x800 that a recording by hand has in the
             // high half.
             s.recording = s.timer_recording = 1;
         },
         {0x0520013C, 0x4}},
        {"tiles", [](CAppState& s) { s.engine_mode = 2; }, {0x142A405C & ~0x1Cu, 0x70404}},
        {"timeshift live", [](CAppState& s) { s.engine_mode = 17; }, {0xFFFFFFFF, 0x4}},
        {"timeshift playing, tuner, network recorder busy",
         [](CAppState& s) {
             s.engine_mode = 17;
             s.playing = s.input_kind = s.network_recorder_busy = 1;
         },
         {0x0428001C | 0x31093EA3, 0x70404}},
        {"timeshift paused, recording",
         [](CAppState& s) {
             s.engine_mode = 17;
             s.paused = s.recording = 1;
         },
         {0x0420001C | 0x21102D20, 0x804}},
        {"unknown engine mode", [](CAppState& s) { s.engine_mode = 5; }, {0xFFFFFFFF, 0}},
        {"busy, not reserved", [](CAppState& s) {
             s.engine_mode = 1;
             // Busy alone clears both halves, whatever the engine mode would allow.
             s.busy = 1;
         }, {0, 0}},
        {"busy, reserved by the timer",
         [](CAppState& s) {
             s.engine_mode = 1;
             s.busy = s.reserved = 1;
         },
         {0x20001C, 0}},
        {"busy, reserved, full screen",
         [](CAppState& s) {
             s.engine_mode = 1;
             s.busy = s.reserved = 1;
             // Full screen takes 0x200000 from the busy row above, the same bit it takes from the
             // live row at the end of the table.
             s.display_state = kDisplayFullScreen;
         },
         {0x1C, 0}},
        {"media-library tool busy in mode 3, live",
         [](CAppState& s) {
             s.engine_mode = 1;
             s.application_mode = 3;
             s.media_library_busy = 1;
         },
         {0, 0}},
        {"media-library mode 4", [](CAppState& s) {
             s.engine_mode = 1;
             s.application_mode = 4;
         }, {0x80000, 0x30}},
        {"media-library mode 2, reserved",
         [](CAppState& s) {
             // engine_mode keeps its default here; the row depends on the application mode and the
             // reservation.
             s.application_mode = 2;
             s.reserved = 1;
         },
         {0, 0x10}},
        {"thumbnail view", [](CAppState& s) {
             s.engine_mode = 32;
             // Of the bits in the plain file play row, just 0x40C4000 is left while the thumbnail
             // view is on.
             s.thumb_view_on = 1;
         }, {0x40C4000, 0}},
        {"video in an outside window",
         [](CAppState& s) {
             s.engine_mode = 1;
             s.input_kind = 1;
             s.video_outside = 1;
         },
         {0x172FD0FF & ~0x1080000u, 0x1F04F4}},
        {"partly-space deferred", [](CAppState& s) {
             s.engine_mode = 1;
             s.partly_space_deferred = 1;
         }, {0x8001C, 0}},
        {"forced mute, live tuner", [](CAppState& s) {
             s.engine_mode = 1;
             // The bits forced mute takes away, 0x8001C, are exactly those that the deferred row
             // above leaves.
             s.input_kind = 1;
         }, {0x172FD0FF & ~0x8001Cu, 0x1F04F4}, true},
        {"partly-space display, live tuner", [](CAppState& s) {
             s.engine_mode = 1;
             // The low half comes to 0x110F10FF and the high half to 0x1F0400.
             s.input_kind = 1;
         }, {0x172FD0FF & ~0x620C000u, 0x1F04F4 & ~0xF4u}, false, true},
        {"full screen, live tuner",
         [](CAppState& s) {
             s.engine_mode = 1;
             s.input_kind = 1;
             s.display_state = kDisplayFullScreen;
         },
         {0x172FD0FF & ~0x200000u, 0x1F04F4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAppState s;
        // Set before the row's own setter, so that a row can clear it again. Here any one bit
        // stands for a drive being present.
        s.dvd_drive_mask = 1u << 3;
        c.set(s);
        const ControlMask m = s.GetControlMask(c.forced_mute, c.partly_space);
        // Printed in hex so that a failure can be compared with the table.
        EXPECT_EQ(m.low, c.want.low) << std::hex << m.low;
        EXPECT_EQ(m.high, c.want.high) << std::hex << m.high;
    }
}

// Disabled bits add up over calls (0x10, then 0x1, gives 0x11) and survive a change of mode. A
// later call with 0 for the high half does not remove the earlier 0x10000.
TEST(ControlMask, AddedDisableBitsStay) {
    CAppState s;
    s.dvd_drive_mask = 1;
    s.engine_mode = 1;
    s.input_kind = 1;
    s.AddDisabledBits(0x10, 0x10000);
    s.AddDisabledBits(0x1, 0);
    // Mode 1 makes the check meaningful: its tuner row above has 0x11 set in the low half and
    // 0x10000 in the high half.
    for (int mode : {1, 17, 32}) {
        s.SetMode(mode);
        const ControlMask m = s.GetControlMask(false, false);
        EXPECT_EQ(m.low & 0x11, 0u) << mode;
        EXPECT_EQ(m.high & 0x10000, 0u) << mode;
    }
    EXPECT_EQ(s.extra_low_disable, 0x11u);
    EXPECT_EQ(s.extra_high_disable, 0x10000u);
    // The high half goes into the upper 32 bits: 2 and 1 make 0x2_00000001.
    EXPECT_EQ((ControlMask{1, 2}.Whole()), 0x200000001ull);
}

}  // namespace
}  // namespace kiso::tvapp
