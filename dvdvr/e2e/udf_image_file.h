// A UDF image as outside tools see it: a file through libudfread, the
// volume's state through udfinfo; and the simulated board's stations the
// recording tests tune.
#pragma once

#include <udfread/udfread.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/testing/command_output.h"

namespace kiso::e2e {

// The file's bytes; empty when the image or the file cannot be read.
inline std::vector<uint8_t> ReadWithUdfread(const std::string& image, const std::string& path) {
    std::vector<uint8_t> data;
    udfread* reader = udfread_init();
    if (!reader) return data;
    if (udfread_open(reader, image.c_str()) == 0) {
        if (UDFFILE* file = udfread_file_open(reader, path.c_str())) {
            const int64_t size = udfread_file_size(file);
            data.resize(size > 0 ? size_t(size) : 0);
            if (udfread_file_read(file, data.data(), data.size()) != ssize_t(data.size())) data.clear();
            udfread_file_close(file);
        }
    }
    udfread_close(reader);
    return data;
}

// One value ("integrity", ...) of udfinfo's report on the image; empty when
// it has none.
inline std::string UdfinfoValue(const std::string& image, const std::string& key) {
    const std::string out = kiso::testing::CommandOutput("udfinfo '" + image + "' 2>/dev/null");
    const size_t at = out.find("\n" + key + "=");
    if (at == std::string::npos) return {};
    const size_t from = at + key.size() + 2;
    return out.substr(from, out.find('\n', from) - from);
}

// The simulated board's stations under `home`/board, by carrier (kHz); the
// first plays a two-second DVD stream with MP2 sound in a loop, made with
// ffmpeg. Answers ffmpeg's complaint, empty when all went well.
inline std::string WriteBoardStations(const std::string& home, std::initializer_list<uint32_t> carriers_khz) {
    const std::string folder = home + "/board";
    std::filesystem::create_directories(folder);
    std::ofstream stations(folder + "/stations");
    for (uint32_t khz : carriers_khz) stations << khz << "\n";
    if (carriers_khz.size() == 0) return {};
    const std::string file = folder + "/" + std::to_string(*carriers_khz.begin()) + ".mpg";
    const std::string out = kiso::testing::CommandOutput(
        "ffmpeg -nostdin -v error -f lavfi -i 'testsrc2=size=720x480:rate=30000/1001:duration=2' "
        "-f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=2' -map 0:v -map 1:a "
        "-target ntsc-dvd -aspect 4:3 -b:v 2000k -c:a mp2 -b:a 192k -ac 2 -flags:v +cgop "
        "-g 15 -sc_threshold 1000000000 -y '" + file + "' 2>&1; echo rc=$?");
    return out.find("rc=0") != std::string::npos ? std::string() : out;
}

}  // namespace kiso::e2e
