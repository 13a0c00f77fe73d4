// An editing session from start to end over the fake plug-ins: a blank
// disc is mounted, two programs are recorded through the fake encoder and
// edited through the host's exports, a playlist is saved, and the disc is
// unmounted and mounted again. The reloaded navigation data must be the
// data that was unmounted. Then the same session runs once for each
// file-system call it makes, with that call failing: whatever failed, every
// program still plays the objects on the disc that hold its data, and the
// disc's navigation data still loads.
//
// A step whose export answers kErrNotOffered is counted as not offered and
// the session goes on without it.
#include <array>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/tests/recording_fixture.h"
#include "vr/vr_cell_table.h"
#include "vr/vr_folder.h"

namespace vr::testing {
namespace {

// The encoder delivers VOBUs of 100 sectors and 15 frames; the programs
// differ in length, so that an object's size tells which recording and
// which part of it the object holds.
constexpr int32_t kVobuSectors = 100;
constexpr int32_t kFirstVobus = 8;   // program 1: 120 frames
constexpr int32_t kSecondVobus = 10; // program 2: 150 frames
constexpr int32_t kFault = -7;       // what a failing call answers

// What the host sees of a program or playlist.
struct TitleView {
    std::vector<std::array<int64_t, 6>> cells;  // type, VOB, start, end, duration, erased
    std::vector<std::array<int32_t, 3>> eps;    // type, cell, frame
    std::vector<uint8_t> text;                  // primary text, 128 bytes
    std::vector<uint8_t> itemText;              // empty: none
    bool operator==(const TitleView&) const = default;
};

// What the host sees of the disc, and the image the tree saves as.
struct DiscView {
    std::vector<TitleView> programs, playlists;
    VrPgPlPosition resume{};
    int32_t resumeCode = 0;
    std::vector<uint8_t> image;
    bool operator==(const DiscView&) const = default;
};

// The outcome of one run of the session.
struct Session {
    std::vector<int32_t> codes;      // per step
    std::vector<int32_t> firstCall;  // per step: number of its first file-system call
    DiscView unmounted, reloaded;
    std::vector<uint8_t> reloadedSaved;  // the reloaded tree saved again
    std::vector<uint8_t> stored;         // VR_MANGR.IFO on the disc after the remount
};

const std::array<uint8_t, 7> kItemText = {0x30, 5, 'H', 'e', 'l', 'l', 'o'};

std::vector<uint8_t> TitleText(const char* ascii) {
    std::vector<uint8_t> text(128, 0);
    std::memcpy(text.data(), ascii, std::strlen(ascii));
    std::memcpy(text.data() + 64, ascii, std::strlen(ascii));
    return text;
}

class EditScenarioTest : public RecordingTest {
protected:
    using StepFn = int32_t (EditScenarioTest::*)(Session&);
    struct Step {
        const char* name;
        StepFn run;
    };

    // --- the steps -----------------------------------------------------------
    // Each answers 0 or more when done, kErrNotOffered, or the failure.

    int32_t MountStep(Session&) {
        int32_t error = 0;
        disc = Mount(kDrive, &error);
        return disc ? kOk : error ? error : kErrGeneral;
    }

    // A whole movie of `vobus` VOBUs; the host's stop cause (1 a normal
    // stop) becomes 0.
    int32_t Record(int32_t vobus) {
        if (!disc) return kErrParam;
        setNewObjectSectors(vobus * kVobuSectors);
        FakeEncDelivery d = Delivery();
        d.entries = vobus;
        d.intervalMs = 0;
        setDelivery(&d);
        const size_t before = HostDouble::Get().Wait(0).size();
        int32_t error = 0;
        VrRecResource* rec = Alloc(2, &error);
        if (!rec) return error ? error : kErrGeneral;
        int32_t rc = VRRecStart(rec, kRecMovie, 600, nullptr, 0, 0, 0);
        if (rc == kOk) {
            WaitDelivered(rec, d.entries);
            rc = VRRecStop(rec, 0);
            const auto stops = HostDouble::Get().Wait(before + 1);
            if (rc == kOk) rc = stops.size() > before ? stops[before].cause : kErrGeneral;
            if (rc == 1) rc = kOk;
        }
        const int32_t freed = VRRecFreeResources(rec, 0);
        return rc != kOk ? rc : freed;
    }
    int32_t RecordFirst(Session&) { return Record(kFirstVobus); }
    int32_t RecordSecond(Session&) { return Record(kSecondVobus); }

    int32_t SplitCell(Session&) { return VRPgSplitCellAt(disc, 1, 50, 0); }

    int32_t DeletePart(Session&) {
        VrDeleteResult result{};
        return VRPgDeletePartofPGAt(disc, 2, 30, 45, 1, &result, 0);
    }

    int32_t SetPrimaryTexts(Session&) {
        int32_t rc = VRFldSetPrimaryText(disc, 0, 1, TitleText("First").data(), 0);
        if (rc >= 0) rc = VRFldSetPrimaryText(disc, 0, 2, TitleText("Second").data(), 0);
        return rc;
    }

    int32_t SetItemText(Session&) {
        return VRFldSetItemText(disc, 0, 1, int32_t(kItemText.size()), kItemText.data(), 0);
    }

    int32_t SetEntryPoints(Session&) {
        int32_t rc = VRPgSetEP(disc, 1, 20, 0);
        if (rc >= 0) rc = VRPgSetEP(disc, 2, 10, 0);
        return rc;
    }

    int32_t SetResumeMarker(Session&) { return VRIfoSetResumeMarker(disc, 0, 2, 40, 0); }

    // A new playlist playing program 1.
    int32_t SavePlaylist(Session&) {
        int32_t err = 0;
        VrCellTable* table = VRCtLoad(disc, 0, 1, &err, 0);
        if (!table) return err ? err : kErrGeneral;
        const int32_t rc = VRCtSave(disc, -1, table, 0);
        VRCtFree(disc, table, 0);
        return rc;
    }

    int32_t Unmount(Session& run) {
        if (!disc) return kErrParam;
        run.unmounted = View();
        const int32_t rc = VRDiscUnMount(disc, 0, 0);
        disc = nullptr;  // gone whatever the answer
        return rc;
    }

    int32_t Remount(Session& run) {
        const int32_t rc = MountStep(run);
        if (!disc) return rc;
        run.reloaded = View();
        run.reloadedSaved = Saved();
        run.stored = Stored(kDrive);
        return rc;
    }

    static constexpr Step kSteps[] = {
        {"mount", &EditScenarioTest::MountStep},
        {"record program 1", &EditScenarioTest::RecordFirst},
        {"record program 2", &EditScenarioTest::RecordSecond},
        {"split a cell at a frame", &EditScenarioTest::SplitCell},
        {"delete part of a program", &EditScenarioTest::DeletePart},
        {"set primary texts", &EditScenarioTest::SetPrimaryTexts},
        {"set an item text", &EditScenarioTest::SetItemText},
        {"set entry points", &EditScenarioTest::SetEntryPoints},
        {"set the resume marker", &EditScenarioTest::SetResumeMarker},
        {"save a playlist", &EditScenarioTest::SavePlaylist},
        {"unmount", &EditScenarioTest::Unmount},
        {"remount", &EditScenarioTest::Remount},
    };
    static constexpr size_t kStepCount = std::size(kSteps);

    // --- running the session -------------------------------------------------

    // A blank disc, nothing mounted, file-system call `failAt` (0: none)
    // failing; then every step.
    Session RunScenario(int32_t failAt) {
        if (disc) {
            EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
        }
        disc = nullptr;
        resetDiscs();
        StoreImage(kDrive, -1);
        HostDouble::Get().Clear();
        failCall(failAt, kFault);
        Session run;
        for (const Step& step : kSteps) {
            run.firstCall.push_back(callCount() + 1);
            run.codes.push_back((this->*step.run)(run));
        }
        return run;
    }

    static size_t StepIndex(const char* name) {
        for (size_t s = 0; s < kStepCount; ++s)
            if (std::strcmp(kSteps[s].name, name) == 0) return s;
        return 0;
    }

    // The step a call of a run belongs to.
    static std::string StepOf(const Session& run, int32_t call) {
        size_t s = 0;
        while (s + 1 < run.firstCall.size() && run.firstCall[s + 1] <= call) ++s;
        return kSteps[s].name;
    }

    // The tree saved as an image.
    static std::vector<uint8_t> Saved() {
        std::vector<uint8_t> image(static_cast<size_t>(ifo::kIfoImageMax));
        int32_t size = 0;
        if (M().SaveImageBlocks(image.data(), int32_t(image.size()), &size) != kOk) return {};
        image.resize(size_t(size));
        return image;
    }

    TitleView Title(int32_t selector, int32_t id) {
        TitleView view;
        int32_t err = 0;
        if (VrCellTable* table = VRCtLoad(disc, selector, id, &err, 0)) {
            for (int32_t c = 0; c < table->numCells; ++c) {
                const VrCellInfo& cell = table->pCellInfo[c];
                view.cells.push_back({cell.cellType, cell.vobId, cell.startPos, cell.endPos, cell.duration, cell.te});
            }
            for (int32_t e = 0; e < table->numEPs; ++e) {
                const VrEpInfo& ep = table->pEpInfo[e];
                view.eps.push_back({ep.epType, ep.cellId, ep.frame});
            }
            VRCtFree(disc, table, 0);
        }
        view.text.resize(128);
        if (M().GetPrimaryText(selector, id, view.text.data()) != kOk) view.text.clear();
        const int32_t size = M().GetItemText(selector, id, 0, nullptr);
        if (size > 0) {
            view.itemText.resize(size_t(size));
            M().GetItemText(selector, id, size, view.itemText.data());
        }
        return view;
    }

    DiscView View() {
        DiscView view;
        for (int32_t id = 1; id <= M().GetNumofPGPL(0); ++id) view.programs.push_back(Title(0, id));
        for (int32_t id = 1; id <= M().GetNumofPGPL(1); ++id) view.playlists.push_back(Title(1, id));
        view.resumeCode = M().GetResumeMarker(&view.resume);
        view.image = Saved();
        return view;
    }

    // --- what must hold whatever failed ---------------------------------------

    // Every movie VOB of the tree is the object at its place on the disc,
    // of the size the VOB describes, behind the one before it in the movie
    // file; every cell of every chain plays a part of a VOB the tree holds;
    // the markers name places that exist. Objects behind the last VOB are
    // recordings whose navigation data was never written: they play in no
    // program. Failures go to `faults`.
    void CheckProgramsPlayTheirObjects(std::ostringstream& faults) {
        if (!M().root || !M().Caches()) {
            faults << " no tree;";
            return;
        }
        const int32_t vobs = int32_t(ifo::ListCount(Caches().mVobi));
        if (vobs > objects(kDrive, 2)) faults << " " << vobs << " VOBs on " << objects(kDrive, 2) << " objects;";
        uint32_t address = 0;
        for (int32_t n = 1; const ifo::VrMVobi* v = Vob(n); ++n) {
            int32_t sectors = 0;
            for (int32_t i = 1; const auto* e = ifo::ListEntry<ifo::VrVobuEntry>(v->vobu, i); ++i)
                sectors += int32_t(e->VOBU_SZ);
            if (v->ADR_OFS != address) faults << " VOB " << n << " at " << v->ADR_OFS << ", not " << address << ";";
            address += uint32_t(sectors);
            if (const int32_t held = objectSectors(kDrive, 2, n); held != sectors)
                faults << " VOB " << n << " of " << sectors << " sectors is object " << n << " of " << held << ";";
        }
        auto check = [&](const ifo::CNdRtrPGCI& chain, const char* what) {
            for (int32_t c = 1; const ifo::CNdRtrCI* ci = ifo::CellOf(chain, c); ++c) {
                if (ifo::CellTypeOf(*ci) == ifo::kStillCell) continue;  // the session records movies only
                const auto& gi = ci->M_CI.M_C_GI;
                const ifo::VrMVobi* v = Vob(int32_t(gi.M_VOBI_SRPN.GetValue()));
                if (!v) faults << " " << what << " cell " << c << " names VOB " << gi.M_VOBI_SRPN.GetValue() << ";";
                else if (gi.C_V_S_PTM.PTM_base.GetValue() < v->vStartPtmBase ||
                         gi.C_V_E_PTM.PTM_base.GetValue() > v->vEndPtmBase)
                    faults << " " << what << " cell " << c << " plays past its VOB;";
            }
        };
        check(M().root->ORG_PGCI, "program");
        const auto& chains = M().root->UD_PGCIT.UD_PGCI_Array;
        for (int32_t g = 0; g < chains.GetCount() && g < M().GetNumofPGPL(1); ++g) check(chains[g], "playlist");
        if (M().VerifyResumeMarker() != kOk) faults << " resume marker;";
        if (M().VerifyDiscRepPict() != kOk) faults << " disc picture;";
    }

    // After a run: the tree the engine holds, then the navigation data the
    // disc holds, mounted afresh with nothing failing. "" when all holds.
    std::string CheckAfterFailure() {
        failCall(0, 0);
        std::ostringstream faults;
        if (disc && M().IsCurrentDisc(disc)) {
            std::ostringstream held;
            CheckProgramsPlayTheirObjects(held);
            if (!held.str().empty()) faults << " held tree:" << held.str();
        }
        if (disc && VRDiscUnMount(disc, 0, 0) != kOk) faults << " unmount failed;";
        disc = nullptr;
        int32_t error = 0;
        disc = Mount(kDrive, &error);
        if (!disc) {
            faults << " the disc no longer mounts (" << error << ");";
            return faults.str();
        }
        if (error != kOk && error != kErrRepaired) faults << " mounted with " << error << ";";
        std::ostringstream stored;
        CheckProgramsPlayTheirObjects(stored);
        if (!stored.str().empty()) faults << " stored data:" << stored.str();
        return faults.str();
    }

    decltype(FakeFsFailCall)* failCall = fs.Export<decltype(FakeFsFailCall)>("FakeFsFailCall");
    decltype(FakeFsCallCount)* callCount = fs.Export<decltype(FakeFsCallCount)>("FakeFsCallCount");
    decltype(FakeFsCallName)* callName = fs.Export<decltype(FakeFsCallName)>("FakeFsCallName");
    decltype(FakeFsObjectSectors)* objectSectors = fs.Export<decltype(FakeFsObjectSectors)>("FakeFsObjectSectors");
    decltype(FakeFsSetNewObjectSectors)* setNewObjectSectors =
        fs.Export<decltype(FakeFsSetNewObjectSectors)>("FakeFsSetNewObjectSectors");
};

TEST_F(EditScenarioTest, TheReloadedDiscIsTheOneUnmounted) {
    const Session run = RunScenario(0);
    std::string waiting;
    for (size_t s = 0; s < kStepCount; ++s) {
        SCOPED_TRACE(kSteps[s].name);
        if (run.codes[s] == kErrNotOffered) waiting += std::string(waiting.empty() ? "" : ", ") + kSteps[s].name;
        else EXPECT_GE(run.codes[s], 0);
    }
    if (!waiting.empty()) {
        std::cout << "[ NOT OFFERED ] " << waiting << "\n";
        RecordProperty("not_offered", waiting);
    }
    for (const char* always : {"mount", "record program 1", "record program 2", "save a playlist", "unmount", "remount"})
        ASSERT_EQ(run.codes[StepIndex(always)], kOk) << always;

    // The reloaded tree is the one unmounted, and saves as the bytes stored.
    ASSERT_FALSE(run.reloaded.image.empty());
    EXPECT_TRUE(run.reloaded == run.unmounted);
    EXPECT_EQ(run.reloaded.image, run.unmounted.image);
    EXPECT_EQ(run.reloadedSaved, run.stored);

    // What each step that was offered left on the disc.
    const DiscView& v = run.reloaded;
    auto done = [&](const char* step) { return run.codes[StepIndex(step)] >= 0; };
    ASSERT_EQ(v.programs.size(), 2u);
    ASSERT_EQ(v.playlists.size(), 1u);
    EXPECT_EQ(v.playlists[0].cells, v.programs[0].cells);
    EXPECT_EQ(v.programs[0].cells.size(), done("split a cell at a frame") ? 2u : 1u);
    if (done("delete part of a program")) {
        int64_t frames = 0;
        for (const auto& cell : v.programs[1].cells) frames += cell[4];
        EXPECT_LT(frames, kSecondVobus * 15);
    }
    if (done("set primary texts")) {
        EXPECT_EQ(v.programs[0].text, TitleText("First"));
        EXPECT_EQ(v.programs[1].text, TitleText("Second"));
    }
    if (done("set an item text")) {
        EXPECT_EQ(v.programs[0].itemText, std::vector<uint8_t>(kItemText.begin(), kItemText.end()));
    }
    if (done("set entry points")) {
        EXPECT_FALSE(v.programs[0].eps.empty());
        EXPECT_FALSE(v.programs[1].eps.empty());
    }
    if (done("set the resume marker")) {
        ASSERT_EQ(v.resumeCode, kOk);
        EXPECT_EQ(v.resume.id, 2);
    }
    std::ostringstream faults;
    CheckProgramsPlayTheirObjects(faults);
    EXPECT_EQ(faults.str(), "");
}

TEST_F(EditScenarioTest, EveryFileSystemCallOfTheSessionFailingInTurn) {
    const Session clean = RunScenario(0);
    const int32_t calls = callCount();
    ASSERT_GT(calls, 0);
    std::vector<std::string> names;
    for (int32_t n = 1; n <= calls; ++n) names.emplace_back(callName(n) ? callName(n) : "?");

    for (int32_t n = 1; n <= calls; ++n) {
        const std::string where = "call " + std::to_string(n) + " (" + names[size_t(n - 1)] + ", " +
                                  StepOf(clean, n) + ")";
        SCOPED_TRACE(where);
        TearDown();
        SetUp();
        const Session run = RunScenario(n);
        // The failure reached the engine on the call it was meant for.
        EXPECT_GE(callCount(), n);
        std::string answers;
        for (size_t s = 0; s < kStepCount; ++s)
            answers += std::string(" ") + kSteps[s].name + ": " + std::to_string(run.codes[s]) + ";";
        EXPECT_EQ(CheckAfterFailure(), "") << "the steps answered" << answers;
    }
}

}  // namespace
}  // namespace vr::testing
