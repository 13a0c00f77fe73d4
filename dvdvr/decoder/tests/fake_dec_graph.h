// A playback graph double for the session tests: records every operation
// with its arguments, answers what the test scripts (S_OK by default), and
// keeps the values it is given so that the getters answer them.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dvdvr/decoder/dec_graph.h"

namespace kiso::playback::testing {

// Nearly every operation goes through Op, which logs its text and looks up the scripted answer.
// Calls may come from several threads, so the log, the answers and the sink are kept under mu_.
class FakeDecGraph final : public DecGraph {
public:
    // Not playing and no free buffer unless scripted.
    explicit FakeDecGraph(const DecoderClsids& d) : decoders(d) {
        // S_FALSE is a success code but not S_OK, so the bool operations read it as false. IsBuilt
        // has no entry here and therefore answers true until a test scripts it otherwise.
        answers_["IsPlaying"] = com::S_FALSE;
        answers_["ProbeFreeBuffer"] = com::S_FALSE;
    }

    // Scripted answers by operation name.
    void Answer(const std::string& op, HRESULT hr) {
        // The key is the bare name, such as "Seek", whatever the arguments. An answer holds for
        // every later call until it is replaced.
        std::lock_guard lk(mu_);
        answers_[op] = hr;
    }
    std::vector<std::string> Calls() {
        std::lock_guard lk(mu_);
        return calls_;
    }
    // Compares the whole logged text, arguments included: "SetSpeed(2000)" matches, "SetSpeed"
    // alone does not.
    bool Called(const std::string& call) {
        std::lock_guard lk(mu_);
        for (const auto& c : calls_)
            if (c == call) return true;
        return false;
    }
    // Empties the log only; scripted answers, stored values and the sink stay.
    void Clear() {
        std::lock_guard lk(mu_);
        calls_.clear();
    }
    // Reports an event as the graph's thread would.
    void Report(const DecGraphEvent& e) {
        // The sink is copied under the lock and called after it is released. It may call back into
        // this graph, whose operations take mu_, and a std::mutex cannot be taken twice by one
        // thread. The sink is borrowed and must live until the call returns.
        IDecGraphEventSink* s;
        {
            std::lock_guard lk(mu_);
            s = sink_;
        }
        if (s) s->OnGraphEvent(e);
    }

    HRESULT Build() override { return Op("Build"); }
    HRESULT Teardown() override { return Op("Teardown"); }
    HRESULT StopGraph() override { return Op("StopGraph"); }
    bool IsBuilt() override { return Op("IsBuilt") == com::S_OK; }
    // Only the path is logged, not the root.
    void SetSettingsKey(reg::Root, const std::string& path) override { Op("SetSettingsKey(" + path + ")"); }
    void SetEventSink(IDecGraphEventSink* sink) override {
        std::lock_guard lk(mu_);
        sink_ = sink;
    }
    HRESULT SetStreamIo(const ::vr::PiStreamIoBlock* b, void* s) override {
        // Logs whether each pointer was given, not its address, so that a test can compare the
        // text.
        return Op(std::string("SetStreamIo(") + (b ? "block" : "null") + "," + (s ? "session" : "null") + ")");
    }
    HRESULT SetNavigation(const ::vr::ifo::VrIfoCaches*, const ::vr::ifo::VrTaggedList*) override {
        return Op("SetNavigation");
    }
    HRESULT SetSpeed(int32_t v) override { return Set("SetSpeed", speed_, v); }
    // Leaves no log entry; answers 1000 until a speed has been accepted.
    int32_t GetSpeed() override { return speed_; }
    HRESULT SetStillAudioMode(int32_t v) override { return Set("SetStillAudioMode", s1_, v); }
    HRESULT GetStillAudioMode(int32_t* v) override { return Get("GetStillAudioMode", s1_, v); }
    HRESULT SetAudioStream(int32_t v) override { return Set("SetAudioStream", s2_, v); }
    HRESULT GetAudioStream(int32_t* v) override { return Get("GetAudioStream", s2_, v); }
    HRESULT SetAudioOutputChannel(int32_t v) override { return Set("SetAudioOutputChannel", s3_, v); }
    HRESULT GetAudioOutputChannel(int32_t* v) override { return Get("GetAudioOutputChannel", s3_, v); }
    HRESULT SetSubpictureDisplay(int32_t v) override { return Set("SetSubpictureDisplay", s4_, v); }
    HRESULT GetSubpictureDisplay(int32_t* v) override { return Get("GetSubpictureDisplay", s4_, v); }
    HRESULT SetStillTime(int32_t v) override { return Set("SetStillTime", s5_, v); }
    HRESULT GetStillTime(int32_t* v) override { return Get("GetStillTime", s5_, v); }
    HRESULT Start(int32_t start, int32_t last, int32_t speed, int32_t flags) override {
        return Op("Start(" + Args({start, last, speed, flags}) + ")");
    }
    HRESULT Stop() override { return Op("Stop"); }
    HRESULT Seek(int32_t frame, bool noWait, int32_t flags) override {
        // The flag is logged as 1 or 0, so frame 120 without waiting and with no flags reads
        // "Seek(120,1,0)".
        return Op("Seek(" + Args({frame, noWait ? 1 : 0, flags}) + ")");
    }
    HRESULT ResetRange() override { return Op("ResetRange"); }
    HRESULT GetPosition(DecPosition* p) override {
        // A fixed position, neither logged nor open to scripting.
        p->cell = 1;
        p->frame = 77;
        p->frameInCell = 7;
        return com::S_OK;
    }
    bool IsPlaying() override { return Op("IsPlaying") == com::S_OK; }
    bool ProbeFreeBuffer() override { return Op("ProbeFreeBuffer") == com::S_OK; }
    HRESULT LocateFrame(int32_t, NavPosition*) override { return Op("LocateFrame"); }
    HRESULT SetOverlayOwner(::vr::PiWindow owner, int32_t x, int32_t y, int32_t w, int32_t h) override {
        return Op("SetOverlayOwner(" + Args({int32_t(owner), x, y, w, h}) + ")");
    }
    // Both forms share the script name "ShowOverlay", since the lookup drops the bracket.
    HRESULT ShowOverlay(bool show) override { return Op(show ? "ShowOverlay(1)" : "ShowOverlay(0)"); }
    HRESULT SetOverlayPosition(int32_t x, int32_t y, int32_t w, int32_t h, int32_t f) override {
        return Op("SetOverlayPosition(" + Args({x, y, w, h, f}) + ")");
    }
    HRESULT SetFullScreen(int32_t mode, void*) override { return Op("SetFullScreen(" + Args({mode}) + ")"); }
    HRESULT SetLiveMode(int32_t hold) override { return Op("SetLiveMode(" + Args({hold}) + ")"); }
    HRESULT GetLiveSink(void*) override { return Op("GetLiveSink"); }
    HRESULT ControlOverlay(void*) override { return Op("ControlOverlay"); }
    HRESULT QueryVideoInfo(int32_t* info) override {
        // The caller's array needs room for four values. They are written even when the scripted
        // answer is a failure.
        info[0] = 720;
        info[1] = 480;
        info[2] = 16;
        info[3] = 9;
        return Op("QueryVideoInfo");
    }
    HRESULT PlayFile(const std::string& path) override { return Op("PlayFile(" + path + ")"); }
    HRESULT PlayFileRange(int32_t start, int32_t last, int32_t speed) override {
        return Op("PlayFileRange(" + Args({start, last, speed}) + ")");
    }
    HRESULT SeekFrame(int32_t frame) override { return Op("SeekFrame(" + Args({frame}) + ")"); }
    HRESULT CaptureStill(void*) override { return Op("CaptureStill"); }
    HRESULT AdjustVolume(int32_t*, int32_t*) override { return Op("AdjustVolume"); }
    HRESULT ColorKey(void*, void*) override { return Op("ColorKey"); }
    HRESULT ColorControls(void*, void*) override { return Op("ColorControls"); }

    // The class identifiers the graph was made with, for a test to check which decoders were
    // chosen.
    const DecoderClsids decoders;

private:
    static std::string Args(std::initializer_list<int32_t> values) {
        std::string s;
        // The comma goes before every value but the first, so {5, 0, 2} becomes "5,0,2".
        for (int32_t v : values) s += (s.empty() ? "" : ",") + std::to_string(v);
        return s;
    }
    HRESULT Op(const std::string& call) {
        std::lock_guard lk(mu_);
        calls_.push_back(call);
        // Cuts the text at the first bracket: "Seek(120,1,0)" is looked up as "Seek". Without a
        // bracket, find gives npos and the whole text is the name.
        const std::string name = call.substr(0, call.find('('));
        auto it = answers_.find(name);
        return it == answers_.end() ? com::S_OK : it->second;
    }
    HRESULT Set(const std::string& name, int32_t& slot, int32_t v) {
        // Op takes and releases mu_ itself, so the lock here must come after it. A refused value
        // is not stored, but S_FALSE counts as accepted.
        const HRESULT hr = Op(name + "(" + std::to_string(v) + ")");
        std::lock_guard lk(mu_);
        if (hr >= 0) slot = v;
        return hr;
    }
    HRESULT Get(const std::string& name, int32_t& slot, int32_t* v) {
        // The stored value is handed out whatever the scripted answer, so a failing getter still
        // writes to v.
        const HRESULT hr = Op(name);
        std::lock_guard lk(mu_);
        *v = slot;
        return hr;
    }

    std::mutex mu_;
    std::vector<std::string> calls_;
    std::map<std::string, HRESULT> answers_;
    IDecGraphEventSink* sink_ = nullptr;
    // The starting values are what the getters answer before any setter has succeeded.
    int32_t speed_ = 1000, s1_ = 0, s2_ = 0, s3_ = 0, s4_ = 0, s5_ = 10;
};

// A factory that keeps the graphs it makes.
struct FakeGraphs {
    std::mutex mu;
    std::vector<std::shared_ptr<FakeDecGraph>> made;

    DecGraphFactory Factory() {
        // The function holds a pointer to this FakeGraphs, which must stay in place for as long as
        // graphs are made.
        return [this](const DecoderClsids& d) {
            auto g = std::make_shared<FakeDecGraph>(d);
            std::lock_guard lk(mu);
            // Keeping a share lets a test read a graph's log after the session has let go of it.
            made.push_back(g);
            return std::shared_ptr<DecGraph>(g);
        };
    }
    std::shared_ptr<FakeDecGraph> Last() {
        std::lock_guard lk(mu);
        // Null when no graph has been made yet.
        return made.empty() ? nullptr : made.back();
    }
};

}  // namespace kiso::playback::testing
