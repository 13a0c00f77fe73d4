/*
 * Writes the small files that go with recordings and that feed other tools, and reports each
 * outcome as 1 or 0. A recording's information file is produced by a library loaded for that one
 * call, while the timeshift buffer's is written here tag by tag. The media-library list grows by
 * one line per new file and is then announced through the registry, and the DVD script is built in
 * memory and written in one go. WithMediaExtension ties a recording's media and information files
 * together by name.
 */
#include "tv/app/program_info_files.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dynlib/dynlib.h"
#include "platform/io/full_io.h"
#include "platform/paths/paths.h"
#include "tv/app/settings_store.h"
#include "tv/app/users_access.h"
#include "tv/media/ProgInfo/epg_file.h"
#include "tv/proginfo.h"

namespace kiso::tvapp {
namespace {

constexpr const char* kToolSettings = "Software\\Corvane\\KQ-Kiso\\Settings";
constexpr const char* kLibraryAddData = "Software\\Corvane\\KQ-Castlane\\AddData";
constexpr size_t kDataPathChars = 259;

// A script field: up to its first line break, cut to its room.
std::string FirstLine(std::string_view s, size_t max_bytes) {
    return proginfo::CutText(s.substr(0, s.find_first_of("\r\n")), max_bytes);
}

}  // namespace

std::string WithMediaExtension(std::string_view path, std::string_view ext) {
    const size_t name = path.find_last_of('/') + 1;  // 0 when there is no folder
    const size_t dot = path.rfind('.');
    std::string out(path);
    // A dot before the file name belongs to a folder: in "/rec.mpg/show" the dot is at 4 and the
    // name starts at 9, so ext is appended to the whole path.
    if (dot != std::string_view::npos && dot >= name) {
        const std::string_view old = path.substr(dot);
        // The comparison is case-sensitive, so with ".epg" as ext "a.mpg" becomes "a.epg" but
        // "a.MPG" becomes "a.MPG.epg".
        if (old == ".mpg" || old == ".epg") out.resize(dot);
    }
    return out += ext;
}

int CreateRecordingInfoFile(std::string_view recording_path, const proginfo::EpgInfo& info,
                            std::string_view library) {
    // Has to stay in scope until create has returned, since that function's code lives in the
    // library.
    dynlib::Library lib;
    EPGINFO_CreateEPGInfo_fn create = nullptr;
    if (lib.Open(library) != dynlib::Result::Ok ||
        lib.Function("EPGINFO_CreateEPGInfo", create) != dynlib::Result::Ok)
        return 0;
    std::array<uint8_t, proginfo::kWriteRecordSize> record{};
    proginfo::EncodeWriteRecord(info, record);
    const std::string epg = WithMediaExtension(recording_path, ".epg");
    return create(epg.c_str(), KISO_PROGINFO_CALLER, KISO_PROGINFO_RECORD_VERSION, record.data()) ==
                   KISO_PROGINFO_OK
               ? 1
               : 0;
}

int WriteTimeshiftInfoFile(std::string_view rec_folder, bool network_model,
                           const proginfo::CProgramTitleEncoder& encoder) {
    using namespace proginfo;
    const std::string path = paths::Join(rec_folder, network_model ? "1000.epg" : "savebuffer.epg");
    ::chmod(path.c_str(), 0644);
    ::unlink(path.c_str());
    // The results of chmod and unlink are ignored because there may be no old file; O_TRUNC still
    // empties one that could not be removed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;

    // Written line by line, so that a failure leaves what came before it.
    std::string line;
    auto put = [&](std::string_view tag, std::string_view value) {
        line.clear();
        AppendTagLine(line, tag, value);
        return io::WriteFull(fd, line.data(), line.size());
    };
    uint32_t genre = 0;
    encoder.EncodeGenre(kGenreOther, genre);
    // The && chain stops at the first failed line. The genre is written as a signed number, so a
    // code of 0xFFFFFFFF would appear as -1.
    bool ok = put(tags::kVersion, kVersion2) && put(tags::kTitle, encoder.EncodeText(kTimeshiftTitle)) &&
              put(tags::kGenre, std::to_string(int32_t(genre)));
    if (ok && network_model)
        ok = put(tags::kNetInfo, "CAIRN,1,Tessari") && put(tags::kNetFileId, "1000");
    else if (ok)
        ok = put(tags::kRcx, "savebuffer.rcx");
    // close comes first in the expression so that it also runs after a failed write, and its own
    // failure turns the result into 0.
    ok = ::close(fd) == 0 && ok;
    return ok ? 1 : 0;
}

int AppendToMediaLibraryList(std::string_view path, bool as_given) {
    if (CSettingsStore::IsModelCairn()) return 1;
    const std::string folder = CSettingsStore::GetString(kRootLocalMachine, kToolSettings, "KQC_DataPath", kDataPathChars);
    if (folder.empty()) return 0;
    const std::string list = paths::Join(folder, "stage_list.txt");
    if (!paths::MakeDirs(folder)) return 0;

    // "/rec/a.epg" is listed as "/rec/a.mpg" unless as_given is set.
    std::string line = as_given ? std::string(path) : WithMediaExtension(path, ".mpg");
    line += proginfo::kLineEnd;
    if (!io::WriteFileWhole(list, O_APPEND, 0644, line.data(), line.size())) return 0;

    // Reached only once the line is in the list, so a failed append leaves the registry and the
    // update flag alone. What happens from here on does not change the result.
    CRegistryKey add(kLibraryAddData);
    add.CreateKey(kRootCurrentUser);
    add.WriteString(kRootCurrentUser, "KQ-Kiso", list);
    CSettingsStore::SetUpdateDB();
    GrantUsersAccessToFile(list);
    return 1;
}

int WriteDvdScript(const std::string& script_path, const std::vector<DvdScriptEntry>& entries) {
    const std::string_view eol = proginfo::kLineEnd;
    std::string text;
    text.append("[DVDSCRIPT]").append(eol).append("[BEGIN]").append(eol);
    text.append("NumOfFilePaths=").append(std::to_string(entries.size())).append(eol);
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        char number[24];
        // Numbers start at 1 and have at least three digits: 001 for the first entry, 1000 for the
        // thousandth.
        std::snprintf(number, sizeof number, "%03zu", i + 1);
        text.append("FilePath").append(number).append("=");
        text.append(FirstLine(e.path, 259)).append(",").append(FirstLine(e.second, 79));
        // The third field takes its comma with it when empty, while the second's comma is always
        // written: path "/a.mpg" with both others empty gives "FilePath001=/a.mpg,".
        if (const auto third = FirstLine(e.third, 7); !third.empty()) text.append(",").append(third);
        text.append(eol);
    }
    text.append("[END]").append(eol);
    return io::WriteFileWhole(script_path, O_TRUNC, 0644, text.data(), text.size()) ? 1 : 0;
}

}  // namespace kiso::tvapp
