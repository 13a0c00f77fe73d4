/*
 * Builds the text of the systemd user unit and writes it to, or removes it from, the user's
 * configuration folder. The text goes to a temporary file beside the unit and is then renamed over
 * it, so a failed write leaves an existing unit as it was. Writing and removing both work out the
 * path from the environment, so they meet the same file only under the same settings.
 */
#include "dvdvr/service/host/user_unit.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "platform/home/home.h"

namespace vr::service {
namespace {

// One argument of an ExecStart= or Environment= line, quoted.
std::string Quoted(const std::string& s) {
    // Inside the quotes a"b becomes a\"b, and 50% becomes 50%%.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';  // a specifier otherwise
        out += c;
    }
    return out + "\"";
}

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the base directory standard asks.
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

}  // namespace

std::string UserUnitPath() { return ConfigHome() + "/systemd/user/VRHost.service"; }

std::string UserUnitText(const std::string& program, const std::string& home) {
    return "[Unit]\n"
           "Description=DVD-VR\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF\xE3\x81\xAE\xE8\xA8\x98\xE9\x8C\xB2"
           "\xE5\x86\x8D\xE7\x94\x9F\xE3\x82\x92\xE8\xA1\x8C\xE3\x81\x84\xE3\x81\xBE\xE3\x81\x99\xE3\x80\x82\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "Environment=" + Quoted("KISO_HOME=" + home) + "\n"
           "ExecStart=" + Quoted(program) + "\n"
           "\n"
           "[Install]\n"
           "WantedBy=default.target\n";
}

bool WriteUserUnit(const std::string& program, const std::string& home) {
    const std::string path = UserUnitPath();
    if (!kiso::home::MakeDirs(path.substr(0, path.rfind('/')))) return false;
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << UserUnitText(program, home);
        if (!out.flush()) return false;
    }
    return ::rename(temp.c_str(), path.c_str()) == 0;
}

// A unit that was not there counts as removed; errno is read only after unlink has failed.
bool RemoveUserUnit() { return ::unlink(UserUnitPath().c_str()) == 0 || errno == ENOENT; }

}  // namespace vr::service
