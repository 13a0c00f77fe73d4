/*
 * Runs the service: one loop thread executes client commands and queued messages while a second
 * thread answers status requests. Start opens the descriptors and starts the status thread, and
 * has to succeed before Run. Turn waits in epoll, then works under turn_ and ends by publishing
 * snapshots that RecStatus and PlayStatus copy out under recStatusLock_. PostMessage feeds the
 * loop through a locked queue and an eventfd. While the record stop counter is non-zero, Run makes
 * no turns and takes recording ends only. Shutdown releases everything, from the end of Run or
 * from the destructor.
 */
#include "dvdvr/service/core/vr_host.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "dvdvr/service/common/channel.h"
#include "dvdvr/service/core/disc_commands.h"
#include "dvdvr/service/core/engine_events.h"
#include "dvdvr/service/core/result_map.h"
#include "dvdvr/service/core/timeshift_commands.h"
#include "platform/home/home.h"
#include "platform/registry/registry.h"
#include "vr/vr_engine.h"

namespace vr::service {
namespace {

// Bounds the waits of both threads. Terminate only clears a flag and wakes nobody, so an idle loop
// may take this long to notice it.
constexpr int kTurnWaitMs = 200;
// The tags start at bit 40, beyond any descriptor number, because client pidfds are watched with
// their own number as the tag.
constexpr uint64_t kCommandTag = 1ull << 40;
constexpr uint64_t kSignalTag = 2ull << 40;
constexpr uint64_t kMessageTag = 3ull << 40;

UniqueFd BindChannel(const std::string& path) {
    sockaddr_un addr{};
    // The path and its terminator must fit, as the copy below takes size() + 1 bytes.
    if (path.size() >= sizeof addr.sun_path) return UniqueFd();
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fd;
    const int on = 1;
    // Makes the kernel attach the sender's credentials to datagrams. Set before the bind, so no
    // datagram can arrive without them.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return UniqueFd();
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());  // a socket left by a daemon that died; we hold the pid file
    // The socket file is created with access for its owner only. The mask belongs to the whole
    // process, so it is put back right after the bind.
    const mode_t old = ::umask(0077);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0) return UniqueFd();
    return fd;
}

bool Watch(int epoll, int fd, uint64_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

}  // namespace

// The initialisers read config_, as the parameter has been moved from; config_ therefore has to be
// declared ahead of thumbnails_.
VrHost::VrHost(VrConfig config)
    : config_(std::move(config)),
      thumbnails_(config_.thumbnailFolder, config_.thumbnailWidth, config_.thumbnailHeight),
      commands_(tasks_, *this, false),
      status_(tasks_, *this, true) {}

// After a completed Run this second call finds the thread joined, the sockets closed and the
// engine ended.
VrHost::~VrHost() { Shutdown(); }

int32_t VrHost::StartEngine() {
    // The list holds pointers into config_'s strings and leaves out the entries without a plug-in.
    std::vector<const char*> names;
    for (const VrPluginEntry& e : config_.plugins)
        if (!e.path.empty()) names.push_back(e.path.c_str());
    (void)VRSetPluginList(int32_t(names.size()), names.data(), 0);
    (void)VRInitialize(0);
    // Set before the registry is consulted, so Shutdown ends the engine even when the start fails
    // just below.
    engineStarted_ = true;
    if (config_.registryKey.empty()) return kConfigMissing;
    kiso::reg::Key key;
    // A key that cannot be opened is no error; the television standard and character set keep
    // their values.
    if (kiso::reg::Key::Open(kiso::reg::Root::LocalMachine, "Software\\" + config_.registryKey, key) == kiso::reg::kOk) {
        kiso::reg::ValueType type{};
        std::vector<uint8_t> data;
        if (key.QueryValue("TV Standard", type, data) == kiso::reg::kOk) {
            // The value may be a number or a text: any non-zero DWORD gives 1, as does the text
            // PAL. Other types change nothing.
            if (type == kiso::reg::ValueType::Dword && data.size() == 4)
                tvStandard_ = Get32(data.data(), 0) != 0 ? 1 : 0;
            else if (type == kiso::reg::ValueType::String)
                tvStandard_ = std::string(data.begin(), data.end()) == "PAL" ? 1 : 0;
        }
        uint32_t chrs = 18;
        if (key.QueryDword("CHRS", chrs) == kiso::reg::kOk) characterSet_ = chrs;
    }
    return kOk;
}

bool VrHost::OpenChannels() {
    // The folder must exist before bind can create the socket files in it.
    if (!kiso::home::MakeDirs(kiso::home::RunDir())) return false;
    commandSocket_ = BindChannel(RunPath(kCommandSocket));
    statusSocket_ = BindChannel(RunPath(kStatusSocket));
    return commandSocket_ && statusSocket_;
}

// A failure returns at once and leaves what was already opened to Shutdown.
int32_t VrHost::Start(const HostOptions& options) {
    if (options.startEngine) {
        const int32_t r = StartEngine();
        if (r != kOk) return r;
    }
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    messageEvent_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    statusStop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll_ || !messageEvent_ || !statusStop_ || !OpenChannels()) return kChannelFailure;
    if (options.handleSignals) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGHUP);
        // Blocked before the status thread starts, so it inherits the mask.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        signals_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!signals_ || !Watch(epoll_.get(), signals_.get(), kSignalTag)) return kChannelFailure;
    }
    if (!Watch(epoll_.get(), commandSocket_.get(), kCommandTag) ||
        !Watch(epoll_.get(), messageEvent_.get(), kMessageTag))
        return kChannelFailure;
    // Set here and not in Run, so a Terminate that comes between the two still ends the loop.
    running_ = true;
    statusThread_ = std::thread([this] { StatusThread(); });
    // The decoder is ready before the first client comes.
    if (engineStarted_ && !resources_.playback) (void)AllocatePlaybackResources(*this);
    // Follows the decoder's allocation and comes before the first turn, so no client command can
    // run in between.
    if (engineStarted_) StartAutomaticTimeShift(*this);
    PublishRecStatus();
    return kOk;
}

// Having its own thread lets status requests be answered while the loop is busy with a long
// command.
void VrHost::StatusThread() {
    while (true) {
        pollfd p[2] = {{statusSocket_.get(), POLLIN, 0}, {statusStop_.get(), POLLIN, 0}};
        const int r = ::poll(p, 2, kTurnWaitMs);
        // After EINTR the revents still hold the zeros of their initialiser, so the tests below
        // see nothing and the poll is repeated.
        if (r < 0 && errno != EINTR) break;
        if (p[1].revents & POLLIN) break;
        if (r <= 0 || !(p[0].revents & POLLIN)) continue;
        Datagram d;
        while (ReceiveDatagram(statusSocket_.get(), d)) status_.Handle(statusSocket_.get(), d);
    }
}

void VrHost::PostMessage(uint32_t message, int32_t value1, int32_t value2) {
    {
        std::lock_guard g(messagesLock_);
        messages_.push_back({message, value1, value2});
    }
    // Raised after the push: the other way round, the loop could take the event, find the queue
    // empty and leave the message waiting for a later wake-up.
    RaiseEvent(messageEvent_.get());
}

// Takes the oldest message that qualifies and leaves those it passes over in their order. With
// recordingEndOnly and a queue of decoder notify, playback end, recording end, the third is taken,
// or the second when playbackEndToo is set. Without recordingEndOnly the last flag has no effect.
bool VrHost::TakeMessage(Message& m, bool recordingEndOnly, bool playbackEndToo) {
    std::lock_guard g(messagesLock_);
    for (auto it = messages_.begin(); it != messages_.end(); ++it) {
        if (recordingEndOnly && it->message != kMsgRecEnd && !(playbackEndToo && it->message == kMsgPlayEnd))
            continue;
        m = *it;
        messages_.erase(it);
        return true;
    }
    return false;
}

bool VrHost::HandleOneEndMessage() {
    Message m;
    if (!TakeMessage(m, true, true)) return false;
    // The queue's lock is already released here, so the handler may post messages itself.
    HandleMessage(m);
    return true;
}

int32_t VrHost::Map(int32_t engineResult) const { return MapEngineResult(engineResult, disc_.readOnly); }

void VrHost::RaiseOnEveryTask(uint32_t bit, int32_t value1, int32_t value2) {
    // Pairs of a task data field and the value for it. The decoder signal carries none, and an
    // unknown bit returns before anything is raised.
    std::vector<std::pair<size_t, int32_t>> data;
    int index = -1;
    switch (bit) {
        case VREVT_PLAY_END: index = 0; data = {{field::kPlayEndStatus, value1}, {field::kPlayEndValue, value2}}; break;
        case VREVT_REC_END: index = 1; data = {{field::kRecEndStatus, value1}, {field::kRecEndFrames, value2}}; break;
        case VREVT_DECODER_NOTIFY: index = 2; data = {{field::kDecoderValue1, value1}, {field::kDecoderValue2, value2}}; break;
        case VREVT_DECODER_SIGNAL: index = 3; break;
        case VREVT_ENCODER_NOTIFY: index = 4; data = {{field::kEncoderStatus, value1}}; break;
        default: return;
    }
    // The recording end is for clients that can still take it.
    RaiseOnTasks(tasks_.All(), index, data, bit == VREVT_REC_END);
}

// A non-zero counter keeps Run from starting turns. The first raise from another thread tries to
// get turn_, so that it does not fall into a running turn. A raise from the loop thread must not
// wait for its own turn, and a further raise finds the loop already held off.
void VrHost::RaiseRecordStopBetweenTurns() {
    if (recordStopCounter_.load() == 0 && std::this_thread::get_id() != loopThread_.load()) {
        // Between two turns: the turn taken (looked for every millisecond,
        // as a turn is short), or the bound passed.
        const auto until = std::chrono::steady_clock::now() + kRecordStopTurnBound;
        std::unique_lock turn(turn_, std::try_to_lock);
        while (!turn.owns_lock() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            (void)turn.try_lock();
        }
        // When turn_ was obtained it is still held here, so the loop sees the new count before its
        // next turn. Once the bound has passed, the count is raised regardless.
        ++recordStopCounter_;
        return;
    }
    ++recordStopCounter_;
}

// Stops at zero, so a lowering that comes after a recording end has cleared the counter does
// nothing. A failed exchange reloads n, and the test is made again with the current count.
void VrHost::LowerRecordStop() {
    int n = recordStopCounter_.load();
    while (n > 0 && !recordStopCounter_.compare_exchange_weak(n, n - 1)) {
    }
}

void VrHost::ResetOnEveryTask(uint32_t bit) {
    for (int i = 0; i < 5; ++i)
        if (kEventBits[i] == bit)
            for (const TaskPtr& t : tasks_.All()) t->ResetEvent(i);
}

// Returns a copy, so the caller keeps nothing that the next publication could change.
RecStatusView VrHost::RecStatus() const {
    std::lock_guard g(recStatusLock_);
    return recStatus_;
}

PlayStatusView VrHost::PlayStatus() const {
    std::lock_guard g(recStatusLock_);
    return playStatus_;
}

void VrHost::PublishRecStatus() {
    // Both views are built before the lock is taken; readers wait only for the assignments and get
    // views of the same moment.
    RecStatusView view = MakeRecStatusView(*this);
    const PlayStatusView play = MakePlayStatusView(*this);
    std::lock_guard g(recStatusLock_);
    recStatus_ = std::move(view);
    playStatus_ = play;
}

bool VrHost::encoderActive() { return EncodingActive(*this); }

void VrHost::HandleMessage(const Message& m) {
    switch (m.message) {
        // Only asks for the end: Run goes on while a recording is active.
        case kMsgQuit: Terminate(); break;
        case kMsgPlayEnd: HandlePlaybackEnd(*this, m.value1, m.value2); break;
        case kMsgRecEnd:
            HandleRecordingEnd(*this, m.value1, m.value2);
            // Clears the counter whatever its height, so three raises and one recording end give 0
            // and normal turns resume.
            recordStopCounter_.exchange(0);
            break;
        case kMsgDecoderNotify: RaiseOnEveryTask(VREVT_DECODER_NOTIFY, m.value1, m.value2); break;
        case kMsgDecoderSignal: RaiseOnEveryTask(VREVT_DECODER_SIGNAL, 0, 0); break;
        default: break;
    }
}

void VrHost::Turn(int timeoutMs) {
    epoll_event events[16];
    // The wait happens outside turn_, which lets another thread take the lock while the loop is
    // idle. An interrupted wait gives -1, which skips the event loop but not the clean-up and
    // publication after it.
    const int n = ::epoll_wait(epoll_.get(), events, 16, timeoutMs);
    std::lock_guard turn(turn_);
    for (int i = 0; i < n; ++i) {
        const uint64_t tag = events[i].data.u64;
        // The watch is level-triggered, so datagrams left in the socket make the next wait return
        // at once.
        if (tag == kCommandTag) {
            Datagram d;
            // One command per turn keeps every turn short; the rest wait for
            // the next turns.
            if (ReceiveDatagram(commandSocket_.get(), d)) commands_.Handle(commandSocket_.get(), d);
        } else if (tag == kSignalTag) {
            signalfd_siginfo info;
            while (::read(signals_.get(), &info, sizeof info) == ssize_t(sizeof info)) HandleMessage({kMsgQuit, 0, 0});
        } else if (tag == kMessageTag) {
            // Cleared before the queue is drained; a message posted during the draining raises the
            // event again and is not missed.
            TakeEvent(messageEvent_.get());
            Message m;
            while (TakeMessage(m, false)) HandleMessage(m);
        } else {
            // A client process ended: its tasks go.
            if (TaskPtr t = tasks_.FindByPidfd(int(tag))) commands_.CloseGone(t);
        }
    }
    // Tasks whose client could not take an answer or event go.
    for (const TaskPtr& t : tasks_.All())
        if (t->lost()) commands_.CloseGone(t);
    PublishRecStatus();
}

void VrHost::Run() {
    // Lets RaiseRecordStopBetweenTurns recognise a call from this thread.
    loopThread_ = std::this_thread::get_id();
    // After a quit the loop continues until an active recording has ended, as its end message
    // still has to be handled here.
    while (running_ || recordingActive_) {
        // In this state commands, signals and other messages wait. The queue is looked at every 10
        // ms because epoll is not consulted; events raised meanwhile stay pending for the next
        // turn.
        if (recordStopCounter_.load() != 0) {
            Message m;
            if (TakeMessage(m, true)) {
                std::lock_guard turn(turn_);
                HandleMessage(m);
                PublishRecStatus();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        Turn(kTurnWaitMs);
    }
    Shutdown();
}

// A pidfd becomes readable when its process exits. Its number serves as the tag, from which Turn
// finds the task again.
void VrHost::TaskOpened(const TaskPtr& task) { Watch(epoll_.get(), task->pidfd(), uint64_t(task->pidfd())); }

void VrHost::TaskClosed(const TaskPtr& task) {
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, task->pidfd(), nullptr);
    // While the process that attached the video window keeps a task, the
    // disc and the window stay. Otherwise the disc goes with the task,
    // unless a recording still writes to it, and an attached window is
    // detached.
    const pid_t owner = state_.playback.windowOwnerPid;
    if (owner != 0)
        for (const TaskPtr& t : tasks_.All())
            if (t->pid() == owner) return;
    if (!recordingActive_) (void)ReleaseDisc(*this);
    if (owner != 0) DetachVideoWindow(*this);
}

void VrHost::Terminate() { running_ = false; }

// Gives a command table entry the host it acts on; apart from its name it has nothing to do with
// the loop.
int32_t VrHost::Run(const CommandEntry& entry, CommandContext& ctx) { return entry.handler(*this, ctx); }

void VrHost::Shutdown() {
    // The thread uses the status socket, so it is stopped and joined before that socket is closed.
    if (statusThread_.joinable()) {
        RaiseEvent(statusStop_.get());
        statusThread_.join();
    }
    // Tasks are closed while the engine still runs, because TaskClosed may release the disc and
    // detach the video window.
    for (const TaskPtr& t : tasks_.All()) commands_.CloseGone(t);
    // Only a socket this host bound is unlinked; after a failed bind the path is left alone.
    if (commandSocket_) ::unlink(RunPath(kCommandSocket).c_str());
    if (statusSocket_) ::unlink(RunPath(kStatusSocket).c_str());
    commandSocket_.reset();
    statusSocket_.reset();
    {
        std::lock_guard g(recStatusLock_);
        recStatus_ = RecStatusView{};
    }
    if (engineStarted_) {
        // The engine ends: the disc goes even when a recording would keep it.
        if (ReleaseDisc(*this) == kBusy) (void)DropDisc(*this);
        // The order is disc, resources, engine: the resources are engine objects and have to go
        // before VRTerminate.
        FreeAllResources(*this);
        VRTerminate(0);
        engineStarted_ = false;
    }
}

}  // namespace vr::service
