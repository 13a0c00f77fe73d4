// A graph double for the encoder plug-in's module: every operation of the
// encoder graph's table (and of the plug-in's own graph) is written to a log
// as "Name" or "Name(value)" and answers the result set for it. The tests
// use it as the plug-in's own graph, and the capture-graph module built for
// them hands it out as its graph.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dvdvr/encoder/enc_plugin_module.h"

namespace kiso::vr::testing {

// Records graph calls as text in one mutex-guarded log and answers them from a table of results,
// so a test can plan failures beforehand and read the order of calls afterwards. Both Note
// overloads append the entry and look up the answer under a single lock, while IsRunning and
// GetState answer from the running flag and leave no entry. EncoderGraphDoubleOps forwards the
// parameter and monitor calls to the same double, so calls arriving through either interface end
// up in one log.
class EncoderGraphDouble : public EncoderGraphBase {
public:
    explicit EncoderGraphDouble(media::IMemAllocator* allocator) : EncoderGraphBase(allocator) {}

    // The result an operation answers (0 unless set).
    void SetResult(const std::string& op, HRESULT hr) {
        std::lock_guard lk(mu_);
        // The key must match what Note looks up: the bare name for operations logged with a value,
        // as in "SelectInput", but the whole text for Control, as in "Control(3,7)". Setting a key
        // again replaces its result, and ClearLog leaves the results in place.
        results_[op] = hr;
    }
    std::vector<std::string> Log() {
        std::lock_guard lk(mu_);
        return log_;
    }
    void ClearLog() {
        std::lock_guard lk(mu_);
        log_.clear();
    }
    bool running = false;
    VREncVideoParam video{0, 2, 8000000, 6000000, 0, 0, 0};
    VREncAudioParam audio{0, 224000, 2, 0};
    EncoderMonitorSettings monitor{};

    HRESULT BuildGraph() override { return Note("BuildGraph"); }
    HRESULT DestroyGraph() override { return Note("DestroyGraph"); }
    bool IsRunning() override { return running; }
    HRESULT Run() override {
        const HRESULT hr = Note("Run");
        // Only a result of exactly 0 counts as started; a success code such as 1 leaves the flag
        // as it was.
        if (hr == 0) running = true;
        return hr;
    }
    HRESULT Stop() override {
        // Cleared before the result is looked up, so a Stop that is set to fail still leaves the
        // graph not running.
        running = false;
        return Note("Stop");
    }
    HRESULT Pause() override { return Note("Pause"); }
    int32_t GetState() override { return running ? 2 : 0; }
    HRESULT SelectInput(uint32_t input) override { return Note("SelectInput", input); }
    HRESULT ApplyVideoBitRate(uint32_t rate) override { return Note("ApplyVideoBitRate", rate); }
    HRESULT SetResolution(uint32_t code) override { return Note("SetResolution", code); }
    HRESULT SetAudioBitRate(uint32_t rate) override { return Note("SetAudioBitRate", rate); }
    HRESULT StartRecording() override { return Note("StartRecording"); }
    HRESULT StopRecording() override { return Note("StopRecording"); }
    HRESULT Lock() override { return Note("Lock"); }
    HRESULT Unlock() override { return Note("Unlock"); }
    HRESULT Control(uint32_t kind, void* argument) override {
        // Kind 8 reads its argument as zero-terminated text, the other kinds as a pointer to a
        // 32-bit value. Kind 8 with "abc" logs "Control(8,abc)", kind 3 pointing at 7 logs
        // "Control(3,7)", and a null argument logs as empty text or 0.
        if (kind == 8) return Note("Control(8," + std::string(argument ? static_cast<const char*>(argument) : "") + ")");
        const uint32_t value = argument ? *static_cast<const uint32_t*>(argument) : 0;
        return Note("Control(" + std::to_string(kind) + "," + std::to_string(value) + ")");
    }

    // The own graph's further operations.
    HRESULT SetEncodeParameters(const VREncVideoParam* v, const VREncAudioParam* a) {
        // A null pointer keeps that half of the parameters. The copies are made before the result
        // is looked up, so a call set to fail has still changed them.
        if (v) video = *v;
        if (a) audio = *a;
        return Note("SetEncodeParameters");
    }
    HRESULT GetEncodeParameters(VREncVideoParam* v, VREncAudioParam* a) {
        if (v) *v = video;
        if (a) *a = audio;
        return Note("GetEncodeParameters");
    }
    HRESULT SetMonitorSettings(const EncoderMonitorSettings* settings) {
        if (settings) monitor = *settings;
        // The null call has its own log entry and its own result key, and the stored settings stay
        // as they were.
        return Note(settings ? "SetMonitorSettings" : "SetMonitorSettings(null)");
    }

private:
    HRESULT Note(const std::string& op) {
        std::lock_guard lk(mu_);
        log_.push_back(op);
        const auto it = results_.find(op);
        return it == results_.end() ? 0 : it->second;
    }
    HRESULT Note(const std::string& op, uint32_t value) {
        std::lock_guard lk(mu_);
        log_.push_back(op + "(" + std::to_string(value) + ")");
        // The value goes into the log but not into the key: SelectInput(3) is logged with its 3
        // and answers the result set for "SelectInput".
        const auto it = results_.find(op);
        return it == results_.end() ? 0 : it->second;
    }

    std::mutex mu_;
    std::vector<std::string> log_;
    std::map<std::string, HRESULT> results_;
};

// The own-graph operations of a double.
class EncoderGraphDoubleOps final : public IOwnGraphOps {
public:
    explicit EncoderGraphDoubleOps(EncoderGraphDouble& graph) : graph_(graph) {}
    HRESULT SetEncodeParameters(const VREncVideoParam* v, const VREncAudioParam* a) override {
        return graph_.SetEncodeParameters(v, a);
    }
    HRESULT GetEncodeParameters(VREncVideoParam* v, VREncAudioParam* a) override {
        return graph_.GetEncodeParameters(v, a);
    }
    HRESULT GetStatus(uint8_t (&status)[16]) override {
        // All bytes are cleared first, so byte 2 is the one that can differ from 0.
        for (uint8_t& b : status) b = 0;
        if (graph_.running) status[2] = 1;
        return 0;
    }
    HRESULT SetMonitorSettings(const EncoderMonitorSettings* settings) override {
        return graph_.SetMonitorSettings(settings);
    }
    HRESULT GetEncoderInterface(IVREncoder** out) override {
        if (out) *out = nullptr;
        return 0x5A;  // a mark the tests recognise
    }

private:
    // Held by reference, so the double has to outlive this object.
    EncoderGraphDouble& graph_;
};

}  // namespace kiso::vr::testing
