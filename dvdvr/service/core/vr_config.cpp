/*
 * Turns the text of the INI file into a VrConfig. LoadVrConfig reads the file and ParseVrConfig
 * selects the section with FindSection, looks keys up with Find and gives their values to the
 * plug-in, size and bitrate parsers. A missing required key or a malformed plug-in or bitrate
 * value ends the parse with kConfigMissing, and the output may then be partly filled. The
 * thumbnail keys are optional and fall back to defaults. Relative plug-in folders lie below the
 * service folder, relative thumbnail folders below the runtime home.
 */
#include "dvdvr/service/core/vr_config.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#include "platform/home/home.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

// Blank text leaves b equal to e and gives an empty string.
std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

using Section = std::vector<std::pair<std::string, std::string>>;

// The keys of the first section whose name begins with the prefix.
bool FindSection(const std::string& text, Section& out) {
    std::istringstream in(text);
    std::string line;
    bool inside = false, found = false;
    while (std::getline(in, line)) {
        // Trimming also removes the carriage return of files with CR LF line ends.
        line = Trim(line);
        if (line.empty() || line[0] == ';') continue;
        if (line.front() == '[') {
            // The next header ends the search, so a second matching section is not merged into the
            // first.
            if (found) break;
            const size_t close = line.find(']');
            // A header without the closing bracket is taken to the end of its line.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            inside = name.compare(0, std::strlen(kSectionPrefix), kSectionPrefix) == 0;
            found = inside;
            continue;
        }
        if (!inside) continue;
        // Only the first '=' divides the line, so a value may contain more of them.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        out.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return found;
}

// Key case does not matter and the first of duplicate keys wins. The pointer refers into the
// section and lasts only as long as its elements stay in place.
const std::string* Find(const Section& s, const char* key) {
    for (const auto& [k, v] : s)
        if (::strcasecmp(k.c_str(), key) == 0) return &v;
    return nullptr;
}

// Gives "Plugins\" as "Plugins"; a lone "/" survives because of the size test.
std::string Folder(std::string value) {
    for (char& c : value)
        if (c == '\\') c = '/';
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
}

std::string Below(const std::string& base, const std::string& relative) {
    if (!relative.empty() && relative[0] == '/') return relative;
    return base + "/" + relative;
}

}  // namespace

// The file name ends at the first blank, tab or comma. Numbers that are absent keep their PortInfo
// defaults and still count as success: "dec.so, 2, 0x10" gives module type 2 and module id 16 and
// leaves the port type alone. Text after a third number is ignored.
bool ParsePluginValue(const std::string& value, std::string& file, PortInfo& port) {
    const size_t end = value.find_first_of(" \t,");
    file = value.substr(0, end);
    port = PortInfo{};
    if (file.empty()) return false;
    uint32_t* words[3] = {&port.moduleType, &port.moduleId, &port.portType};
    const char* p = end == std::string::npos ? "" : value.c_str() + end;
    for (uint32_t* w : words) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ':') ++p;
        if (!*p) break;
        char* next = nullptr;
        // Base 0 accepts decimal, 0x hexadecimal and octal with a leading 0.
        const unsigned long v = std::strtoul(p, &next, 0);
        if (next == p) return false;
        *w = uint32_t(v);
        p = next;
    }
    return true;
}

// "80x60" gives 80 and 60. "80 x 60" is refused, because the one separator skipped is the blank
// and "x" then starts the second number.
bool ParseThumbnailSize(const std::string& value, int32_t& width, int32_t& height) {
    const char* p = value.c_str();
    char* next = nullptr;
    const long w = std::strtol(p, &next, 10);
    if (next == p || !*next) return false;
    p = next + 1;
    const long h = std::strtol(p, &next, 10);
    // Both sides must lie in 1 to 4096. The outputs are written only after this test, so a refused
    // value leaves the caller's defaults.
    if (next == p || w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
    width = int32_t(w);
    height = int32_t(h);
    return true;
}

bool ParseBitrate(const std::string& value, std::array<uint32_t, 4>& out) {
    const char* p = value.c_str();
    for (uint32_t& v : out) {
        while (*p == ' ' || *p == '\t' || *p == ',') ++p;
        char* next = nullptr;
        // strtoul would accept a sign, so a digit is demanded first; this also catches a list with
        // fewer than four numbers.
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        v = uint32_t(std::strtoul(p, &next, 10));
        p = next;
    }
    return true;
}

int32_t ParseVrConfig(const std::string& text, const std::string& serviceFolder, VrConfig& out) {
    out = VrConfig{};
    out.serviceFolder = serviceFolder;
    Section s;
    if (!FindSection(text, s)) return kConfigMissing;
    const std::string* mnf = Find(s, "VrLastMnfId");
    const std::string* reg = Find(s, "Registry Key");
    const std::string* plugins = Find(s, "Plugin Folder");
    const std::string* fsio = Find(s, "Fsio Plugin");
    const std::string* dec = Find(s, "Decoder Plugin");
    // The registry key may not be empty, since the service's registry path is built from it.
    if (!mnf || !reg || !plugins || !fsio || !dec || reg->empty()) return kConfigMissing;
    out.manufacturerId = *mnf;
    out.registryKey = *reg;
    out.pluginFolder = Below(serviceFolder, Folder(*plugins));
    if (const std::string* thumbs = Find(s, "Thumbnail Folder"); thumbs && !thumbs->empty()) {
        // The cache is the user's: a relative folder lies below the runtime home.
        out.thumbnailFolder = Below(kiso::home::HomeDir(), Folder(*thumbs)) + "/";
        if (const std::string* size = Find(s, "Thumbnail Size"))
            ParseThumbnailSize(*size, out.thumbnailWidth, out.thumbnailHeight);
    }
    auto plugin = [&](const std::string& value, VrPluginEntry& e) {
        std::string file;
        if (!ParsePluginValue(value, file, e.port)) return false;
        e.path = out.pluginFolder + "/" + file;
        return true;
    };
    if (!plugin(*fsio, out.plugins[0]) || !plugin(*dec, out.plugins[1])) return kConfigMissing;
    // The encoder is optional, but once it is named all four bitrate keys become required.
    if (const std::string* enc = Find(s, "Realtime Encoder Plugin")) {
        if (!plugin(*enc, out.plugins[2])) return kConfigMissing;
        const char* keys[4] = {"Bitrate LP", "Bitrate SP", "Bitrate XP", "Bitrate XP2"};
        for (int i = 0; i < 4; ++i) {
            const std::string* v = Find(s, keys[i]);
            if (!v || !ParseBitrate(*v, out.bitrates[size_t(i)])) return kConfigMissing;
        }
    }
    return 0;
}

// Existence alone lets the home copy win. The fallback path is not tested here; LoadVrConfig
// reports a file it cannot open.
std::string FindVrConfig(const std::string& serviceFolder) {
    const std::string home = kiso::home::HomeDir() + "/" + kIniName;
    struct stat st {};
    if (::stat(home.c_str(), &st) == 0) return home;
    return serviceFolder + "/" + kIniName;
}

int32_t LoadVrConfig(const std::string& path, const std::string& serviceFolder, VrConfig& out) {
    std::ifstream in(path);
    if (!in) return kConfigMissing;
    std::ostringstream text;
    text << in.rdbuf();
    return ParseVrConfig(text.str(), serviceFolder, out);
}

}  // namespace vr::service
