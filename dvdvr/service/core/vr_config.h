// The service's configuration file VrClient.ini: the first section whose
// name begins with the interface's name, its keys and their grammar.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vr/port_info.h"

namespace vr::service {

inline constexpr const char* kIniName = "VrClient.ini";
inline constexpr const char* kSectionPrefix = "DVDVR Corvane Application Interface 1.0 L00";

struct VrPluginEntry {
    std::string path;  // service folder + plug-in folder + file name; empty: no plug-in
    uint32_t category = 0;
    PortInfo port{};
};

struct VrConfig {
    std::string serviceFolder;
    std::string manufacturerId;
    std::string registryKey;
    std::string pluginFolder;
    std::string thumbnailFolder;  // empty: no cache
    int32_t thumbnailWidth = 80;
    int32_t thumbnailHeight = 60;
    std::array<VrPluginEntry, 8> plugins{};  // file system, decoder, encoder, five unused
    std::array<std::array<uint32_t, 4>, 4> bitrates{};  // LP, SP, XP, XP2
};

// Reads the file's text; 0x87780021 when a section or a required key is
// missing or a value is malformed.
int32_t ParseVrConfig(const std::string& text, const std::string& serviceFolder, VrConfig& out);

// VrClient.ini of the runtime home, else the one in the service's folder.
std::string FindVrConfig(const std::string& serviceFolder);
int32_t LoadVrConfig(const std::string& path, const std::string& serviceFolder, VrConfig& out);

// One plug-in value: "file, module type, module id[, port type]".
bool ParsePluginValue(const std::string& value, std::string& file, PortInfo& port);
// "w x h": two numbers with one character between them.
bool ParseThumbnailSize(const std::string& value, int32_t& width, int32_t& height);
// Four decimal numbers separated by blanks or commas.
bool ParseBitrate(const std::string& value, std::array<uint32_t, 4>& out);

}  // namespace vr::service
