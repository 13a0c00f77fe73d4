// The files the viewer leaves beside recordings and for outside tools: the
// programme-information file of each recording (written by the
// KISO_PROGINFO library) and of the timeshift buffer (written here), the
// media-library tool's list of new files and the DVD authoring tool's
// script.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tv/media/ProgInfo/epg_records.h"
#include "tv/media/ProgInfo/title_encoder.h"

namespace kiso::tvapp {

// The library's name as the viewer loads it, once for each call.
inline constexpr std::string_view kProgInfoLibrary = "KISO_PROGINFO.dll";

// Title of the timeshift buffer's information file.
inline constexpr std::string_view kTimeshiftTitle = "タイムシフト結果";

// The path with the file name's final extension (when it is ".mpg" or
// ".epg") replaced by ext; without one of those, ext is appended. Folder
// names are never touched.
std::string WithMediaExtension(std::string_view path, std::string_view ext);

// Hands a finished recording's information to the library, which writes
// "<recording>.epg". 1 written; 0 when the library or its function is
// missing or the library fails.
int CreateRecordingInfoFile(std::string_view recording_path, const proginfo::EpgInfo& info,
                            std::string_view library = kProgInfoLibrary);

// Writes the timeshift buffer's information file in the recording folder:
// "savebuffer.epg", or "1000.epg" on the network station model. An old file,
// read-only or not, is replaced. 1 written, 0 on a file error (what was
// written stays).
int WriteTimeshiftInfoFile(std::string_view rec_folder, bool network_model,
                           const proginfo::CProgramTitleEncoder& encoder);

// Appends a new media file to the media-library tool's list. Recordings
// are listed by their .mpg path, whether the media file or its information
// file is given; as_given lists the path unchanged (still pictures).
// 1 done (or not needed on the network station model), 0 failed.
int AppendToMediaLibraryList(std::string_view path, bool as_given);

// One entry of the DVD authoring tool's script.
struct DvdScriptEntry {
    std::string path;    // up to 259 bytes
    std::string second;  // up to 79 bytes
    std::string third;   // up to 7 bytes; not written when empty
};
// Writes the script (created or truncated). 1 written, 0 when the file
// cannot be created or written.
int WriteDvdScript(const std::string& script_path, const std::vector<DvdScriptEntry>& entries);

}  // namespace kiso::tvapp
