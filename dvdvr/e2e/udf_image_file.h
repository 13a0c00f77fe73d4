// A file of a UDF image as libudfread, an outside reader, sees it.
#pragma once

#include <udfread/udfread.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace kiso::e2e
