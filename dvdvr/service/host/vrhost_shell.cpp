/*
 * Carries out one run of the program: it prints help, stores settings, performs a control action
 * or becomes the service itself. RunVrHostShell tries these in that order, and settings may be
 * combined with a control action or with running the service. The pid file links the processes:
 * the service holds it while it runs, and the start and stop actions test it to learn whether
 * there is a service and which process it is. The terminate action goes through the command socket
 * instead.
 */
#include "dvdvr/service/host/vrhost_shell.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "dvdvr/service/common/channel.h"
#include "dvdvr/service/core/vr_config.h"
#include "dvdvr/service/core/vr_host.h"
#include "dvdvr/service/host/shell_options.h"
#include "dvdvr/service/host/user_unit.h"
#include "platform/home/home.h"
#include "platform/ipc/detached_start.h"
#include "platform/ipc/pid_file.h"

namespace vr::service {
namespace {

// Negative as an int32_t, so callers test results against 0 and not by sign. The exit status keeps
// the low eight bits: this one gives 5, and 1053 (0x41D) gives 29.
constexpr int32_t kGenericFailure = int32_t(0x80004005);
constexpr int32_t kServiceRequestTimeout = 1053;
constexpr const char* kIniMessage = "VrClient.ini\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\x8C"
                                    "\xE7\x95\xB0\xE5\xB8\xB8\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE4\xBD\xBF"
                                    "\xE7\x94\xA8\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93"
                                    "\xE3\x80\x82";

std::string ProgramFolder(const std::string& program) {
    // /opt/vr/VRHost gives /opt/vr; a bare program name gives the current folder.
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

constexpr const char* kUsage =
    "usage: VRHost [option]\n"
    "  (none)                 run the service in this process\n"
    "  -ServiceStart          start the service in the background and wait until it answers\n"
    "  -ServiceStop           end the running service (SIGTERM)\n"
    "  -Terminate             ask the running service to end\n"
    "  -Service               install the service as a systemd user unit\n"
    "  -UnregServer           remove that unit\n"
    "  -RegServer             accepted; nothing to do\n"
    "  -TimeShiftFolder F, -TimeShiftMode N, -TimeShiftFileSize N, -TimeShiftMaxFiles N, -EncoderModule F\n"
    "                         store the setting for the service\n"
    "The configuration is VrClient.ini in the runtime home ($KISO_HOME, else ~/.config/kiso), else beside VRHost.\n";

int32_t IniFailed(int32_t error, const std::string& path) {
    struct stat st {};
    // Only the wording depends on this test. The error is handed back unchanged, so a caller can
    // report and return in one statement.
    const bool missing = ::stat(path.c_str(), &st) != 0;
    std::fprintf(stderr, "VRHost: %s (0x%08X): %s %s; copy the VrClient.ini installed beside VRHost there\n",
                 kIniMessage, unsigned(error), path.c_str(), missing ? "is missing" : "lacks a required key");
    return error;
}

// Looks at whole arguments and must run before the parser, which would refuse these words as
// unknown options.
bool WantsHelp(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a == "--help" || a == "-help" || a == "-h" || a == "-?" || a == "/?") return true;
    return false;
}

// Sends the end-of-service command; nothing happens when no service runs.
int32_t SendTerminate() {
    const int fd = ConnectChannel(RunPath(kCommandSocket));
    if (fd < 0) return 0;
    // The fields not set below go out as zeros.
    uint8_t record[kTaskRecordSize] = {};
    Put32(record, field::kClientPid, uint32_t(::getpid()));
    Put32(record, field::kCommand, VRCMD_SERVICE_TERMINATE);
    SendRecord(fd, record, sizeof record, {});
    ::close(fd);
    return 0;
}

int32_t RunControl(Control control, const std::string& program) {
    const std::string pidFile = RunPath(kPidFile);
    switch (control) {
        case Control::RegServer: return 0;
        case Control::Service:
            if (!WriteUserUnit(program, kiso::home::HomeDir())) {
                std::fprintf(stderr, "VRHost: the service could not be created (%s)\n", UserUnitPath().c_str());
                return kGenericFailure;
            }
            return 0;
        case Control::UnregServer:
            if (!RemoveUserUnit()) {
                std::fprintf(stderr, "VRHost: the service could not be removed (%s)\n", UserUnitPath().c_str());
                return kGenericFailure;
            }
            return 0;
        case Control::ServiceStart:
            // A service that already runs counts as a successful start.
            if (kiso::ipc::PidFile::IsHeld(pidFile)) return 0;
            if (!kiso::home::MakeDirs(kiso::home::RunDir())) return kGenericFailure;
            // The new process gets no arguments, so it passes every option branch of
            // RunVrHostShell and becomes the service. The command socket is what the wait watches
            // for.
            return kiso::ipc::StartDetachedAndWait(program, {}, RunPath(kCommandSocket), 100,
                                                   std::chrono::milliseconds(50))
                       ? 0
                       : kServiceRequestTimeout;
        case Control::ServiceStop: {
            pid_t holder = 0;
            // A held file whose pid reads as 0 or less is treated like no service, so only a
            // positive pid goes on to be signalled.
            if (!kiso::ipc::PidFile::IsHeld(pidFile, &holder) || holder <= 0) {
                std::fprintf(stderr, "VRHost: no service is running (nothing holds %s)\n", pidFile.c_str());
                return kGenericFailure;
            }
            // SIGTERM ends the session through the main loop, because the service is started with
            // handleSignals set. This returns once the signal is sent and does not wait for the
            // process to end.
            if (!kiso::ipc::SignalOwnProgram(holder, SIGTERM)) {
                std::fprintf(stderr, "VRHost: %s names pid %d, which is no VRHost of this user; nothing was signalled\n",
                             pidFile.c_str(), int(holder));
                return kGenericFailure;
            }
            return 0;
        }
        case Control::Terminate: return SendTerminate();
        case Control::None: break;
    }
    return 0;
}

}  // namespace

int32_t RunVrHostShell(const std::string& program, const std::vector<std::string>& args) {
    if (WantsHelp(args)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const ShellOptions options = ParseShellOptions(args);
    if (options.error) {
        std::fprintf(stderr, "VRHost: unknown option or missing value; VRHost --help lists the options\n");
        return options.error;
    }
    // Nothing is read from or made in a runtime home that others could
    // have planted things in.
    std::string why;
    if (!kiso::home::MakeDirs(kiso::home::RunDir(), &why)) {
        std::fprintf(stderr, "VRHost: the runtime home cannot be used: %s\n", why.c_str());
        return kGenericFailure;
    }
    // The configuration is loaded here but its result is not acted on yet: control actions without
    // settings work even when the file is missing or incomplete.
    const std::string folder = ProgramFolder(program);
    VrConfig config;
    const std::string iniPath = FindVrConfig(folder);
    const int32_t iniResult = LoadVrConfig(iniPath, folder, config);

    if (!options.values.empty()) {
        // The registry key's name comes from the configuration, so settings cannot be stored
        // without a good one.
        if (iniResult != kOk) return IniFailed(iniResult, iniPath);
        if (int32_t r = WriteValueOptions(options, config.registryKey)) return r;
    }
    // With settings alone the run goes on from here and starts the service in this process.
    if (options.control != Control::None) return RunControl(options.control, program);

    // Declared before host, so it is destroyed after it: the pid file object outlives the engine
    // and the channels.
    kiso::ipc::PidFile instance;
    if (!instance.Acquire(RunPath(kPidFile))) {
        pid_t holder = 0;
        kiso::ipc::PidFile::IsHeld(RunPath(kPidFile), &holder);
        std::fprintf(stderr, "VRHost: the service is already running (pid %d); VRHost -ServiceStop ends it\n",
                     int(holder));
        return kServiceAlreadyRunning;
    }
    // Tested only once the pid file is held, so a second start reports the running service first,
    // whatever state the configuration is in.
    if (iniResult != kOk) return IniFailed(iniResult, iniPath);

    ::openlog(kServiceName, LOG_PID, LOG_DAEMON);
    // config is moved from here, so nothing below may read it.
    VrHost host(std::move(config));
    int32_t result = host.Start(HostOptions{true, true});
    // The main loop is entered only after a full start; otherwise the error from Start becomes the
    // result.
    if (result == kOk) host.Run();
    ::syslog(LOG_INFO, "Service stopped");
    ::closelog();
    return result;
}

}  // namespace vr::service
