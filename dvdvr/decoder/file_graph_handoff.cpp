// Plain files through a graph of their own: the playback graph hands the
// file calls to it and takes the play back for programs and live view.
#include "dvdvr/decoder/playback_graph.h"

namespace kiso::playback {

using namespace com;

void CDecGraph::SetFileGraph(std::unique_ptr<DecGraph> files) {
    std::lock_guard sl(state_mu_);
    if (file_graph_) file_graph_->SetEventSink(nullptr);
    file_mode_.store(false);
    file_graph_ = std::move(files);
    if (file_graph_) file_graph_->SetEventSink(&file_events_);
}

void CDecGraph::EnterFileMode() {
    if (file_mode_.load()) return;
    // A program that plays ends without a report: the session is already
    // waiting for the file's end.
    if (playing_.load() && worker_.Running()) {
        quiet_end_.store(true);
        if (PostCommand({kCmdStop, 0, 0, 0, 0, 0})) WaitCommandDone();
        quiet_end_.store(false);
    }
    live_flag_.store(false);
    file_mode_.store(true);
}

void CDecGraph::LeaveFileMode() {
    if (!file_mode_.exchange(false)) return;
    // Its end report no longer passes.
    if (file_graph_->IsPlaying()) file_graph_->Stop();
}

HRESULT CDecGraph::PlayFile(const std::string& path) {
    std::lock_guard sl(state_mu_);
    return file_graph_ ? file_graph_->PlayFile(path) : E_NOTIMPL;
}

bool CDecGraph::IsPlaying() {
    if (playing_.load()) return true;
    return file_mode_.load() && file_graph_->IsPlaying();
}

}  // namespace kiso::playback
