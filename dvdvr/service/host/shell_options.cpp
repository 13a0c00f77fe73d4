/*
 * Turns the command line into a control request and a list of settings, then checks those settings
 * and stores them in the registry. Parsing splits the arguments into tokens, matches options
 * against two tables and stops at the first error, without judging the values. WriteValueOptions
 * checks the whole list before it opens the key, so a bad value leaves nothing stored.
 */
#include "dvdvr/service/host/shell_options.h"

#include <cerrno>
#include <cstdlib>
#include <strings.h>
#include <sys/stat.h>

#include "platform/registry/registry.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

constexpr const char* kValueOptions[] = {"TimeShiftFolder", "TimeShiftMode", "TimeShiftFileSize",
                                         "TimeShiftMaxFiles", "EncoderModule"};

struct ControlName {
    const char* name;
    Control control;
};
constexpr ControlName kControls[] = {{"UnregServer", Control::UnregServer}, {"RegServer", Control::RegServer},
                                     {"Service", Control::Service},         {"ServiceStart", Control::ServiceStart},
                                     {"ServiceStop", Control::ServiceStop}, {"Terminate", Control::Terminate}};

// A number in C notation; false when the text is not one.
bool Number(const std::string& text, long long& out) {
    if (text.empty()) return false;
    // strtoll reports overflow through errno and does not clear it on success, so it is set to 0
    // first. Base 0 reads 0x10 as 16 and 010 as 8; left-over text, as in 12k, is refused.
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && *end == 0;
}

bool Exists(const std::string& path, bool folder) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

}  // namespace

ShellOptions ParseShellOptions(const std::vector<std::string>& args) {
    // Blanks and "=" both separate tokens.
    std::vector<std::string> tokens;
    for (const std::string& a : args) {
        size_t start = 0;
        // After a trailing separator start equals a.size(), and the empty token is dropped.
        // -TimeShiftMode=1 gives -TimeShiftMode and 1.
        while (start <= a.size()) {
            const size_t cut = a.find_first_of("= \t", start);
            const std::string t = a.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
            if (!t.empty()) tokens.push_back(t);
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
    }
    ShellOptions out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        // A bare token that no option took as its value is passed over without an error.
        if (t[0] != '/' && t[0] != '-') continue;
        const std::string name = t.substr(1);
        bool known = false;
        for (const char* v : kValueOptions) {
            if (::strcasecmp(name.c_str(), v) != 0) continue;
            known = true;
            if (i + 1 >= tokens.size()) {
                out.error = kInvalidParameter;
                return out;
            }
            // Moving i past the value keeps a folder such as /tmp from being read as an option.
            // The table's spelling is stored because the later name checks are case-sensitive.
            out.values.emplace_back(v, tokens[++i]);
        }
        for (const ControlName& c : kControls) {
            if (::strcasecmp(name.c_str(), c.name) != 0) continue;
            known = true;
            // Later control options are accepted but have no effect.
            if (out.control == Control::None) out.control = c.control;
        }
        if (!known) {
            out.error = kInvalidParameter;
            return out;
        }
    }
    return out;
}

int32_t CheckValueOption(const std::string& name, const std::string& value) {
    long long n = 0;
    if (name == "TimeShiftFolder") return Exists(value, true) ? 0 : 2;
    if (name == "EncoderModule") return Exists(value, false) ? 0 : 2;
    if (!Number(value, n)) return kInvalidParameter;
    if (name == "TimeShiftMode") return n < 0 || n > 2 ? kInvalidParameter : 0;
    // The upper bound keeps the number within the DWORD it is stored as.
    return n <= 0 || n > 0x7FFFFFFF ? kInvalidParameter : 0;
}

int32_t WriteValueOptions(const ShellOptions& options, const std::string& registryKey) {
    if (options.values.empty()) return 0;
    for (const auto& [name, value] : options.values)
        if (int32_t r = CheckValueOption(name, value)) return r;
    kiso::reg::Key key;
    if (const long r = kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, "Software\\" + registryKey, key);
        r != kiso::reg::kOk)
        return int32_t(r);
    for (const auto& [name, value] : options.values) {
        long r;
        if (name == "TimeShiftFolder" || name == "EncoderModule") {
            r = key.SetString(name, value);
        } else {
            long long n = 0;
            // The result needs no test, as the first loop has already accepted this text as a
            // number.
            Number(value, n);
            r = key.SetDword(name, uint32_t(n));
        }
        // Values written before the failing one stay in the key.
        if (r != kiso::reg::kOk) return int32_t(r);
    }
    return 0;
}

}  // namespace vr::service
