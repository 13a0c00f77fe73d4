#include "dvdvr/service/host/vrhost_shell.h"

#include <chrono>
#include <csignal>
#include <cstdio>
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

constexpr int32_t kGenericFailure = int32_t(0x80004005);
constexpr int32_t kServiceRequestTimeout = 1053;
constexpr const char* kIniMessage = "Vrclient.ini\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE3\x81\x8C"
                                    "\xE7\x95\xB0\xE5\xB8\xB8\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82\xE4\xBD\xBF"
                                    "\xE7\x94\xA8\xE3\x81\xA7\xE3\x81\x8D\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93"
                                    "\xE3\x80\x82";

std::string ProgramFolder(const std::string& program) {
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

int32_t IniFailed(int32_t error) {
    std::fprintf(stderr, "VrHost: %s (0x%08X)\n", kIniMessage, unsigned(error));
    return error;
}

// Sends the end-of-service command; nothing happens when no service runs.
int32_t SendTerminate() {
    const int fd = ConnectChannel(RunPath(kCommandSocket));
    if (fd < 0) return 0;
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
            if (kiso::ipc::PidFile::IsHeld(pidFile)) return 0;
            if (!kiso::home::MakeDirs(kiso::home::RunDir())) return kGenericFailure;
            return kiso::ipc::StartDetachedAndWait(program, {}, RunPath(kCommandSocket), 100,
                                                   std::chrono::milliseconds(50))
                       ? 0
                       : kServiceRequestTimeout;
        case Control::ServiceStop: {
            pid_t holder = 0;
            if (!kiso::ipc::PidFile::IsHeld(pidFile, &holder) || holder <= 0) return kGenericFailure;
            return ::kill(holder, SIGTERM) == 0 ? 0 : kGenericFailure;
        }
        case Control::Terminate: return SendTerminate();
        case Control::None: break;
    }
    return 0;
}

}  // namespace

int32_t RunVrHostShell(const std::string& program, const std::vector<std::string>& args) {
    const std::string folder = ProgramFolder(program);
    VrConfig config;
    const int32_t iniResult = LoadVrConfig(FindVrConfig(folder), folder, config);

    const ShellOptions options = ParseShellOptions(args);
    if (options.error) return options.error;
    if (!options.values.empty()) {
        if (iniResult != kOk) return IniFailed(iniResult);
        if (int32_t r = WriteValueOptions(options, config.registryKey)) return r;
    }
    if (options.control != Control::None) return RunControl(options.control, program);

    if (!kiso::home::MakeDirs(kiso::home::RunDir())) return kGenericFailure;
    kiso::ipc::PidFile instance;
    if (!instance.Acquire(RunPath(kPidFile))) return kServiceAlreadyRunning;
    if (iniResult != kOk) return IniFailed(iniResult);

    ::openlog(kServiceName, LOG_PID, LOG_DAEMON);
    VrHost host(std::move(config));
    int32_t result = host.Start(HostOptions{true, true});
    if (result == kOk) host.Run();
    ::syslog(LOG_INFO, "Service stopped");
    ::closelog();
    return result;
}

}  // namespace vr::service
