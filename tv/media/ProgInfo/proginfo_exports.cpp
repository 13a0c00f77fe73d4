// The library's entry points.
#include <random>
#include <span>
#include <sys/stat.h>

#include "tv/media/ProgInfo/epg_file.h"
#include "tv/proginfo.h"

namespace {

using namespace kiso::proginfo;

// The entry points build spans of the internal sizes over bare pointers, so the public sizes must
// agree with them.
static_assert(KISO_PROGINFO_WRITE_RECORD_SIZE == kWriteRecordSize);
static_assert(KISO_PROGINFO_READ_RECORD_SIZE == kReadRecordSize);

// Each thread draws its masks from its own generator.
const CProgramTitleEncoder& Encoder() {
    // The engine is declared before the encoder whose lambda draws from it. Being thread-local it
    // needs no lock, and the mask keeps each number within a non-negative int.
    thread_local std::minstd_rand engine{std::random_device{}()};
    thread_local CProgramTitleEncoder encoder([] { return int(engine() & 0x7FFFFFFF); });
    return encoder;
}

bool Accepted(const char* path, uint32_t caller) {
    // The null test must come before the path is dereferenced.
    return path != nullptr && *path != '\0' && caller == KISO_PROGINFO_CALLER;
}

}  // namespace

KISO_CAPI int EPGINFO_CreateEPGInfo(const char* path, uint32_t caller, int32_t version, const void* record) {
    if (!Accepted(path, caller) || version != KISO_PROGINFO_RECORD_VERSION || record == nullptr)
        return KISO_PROGINFO_BAD_ARGUMENT;
    // The caller must supply all 6719 bytes; the pointer carries no size to check.
    const EpgInfo info =
        DecodeWriteRecord(std::span<const uint8_t, kWriteRecordSize>(static_cast<const uint8_t*>(record), kWriteRecordSize));
    return ReplaceFile(path, FormatEpgFile(info, Encoder())) ? KISO_PROGINFO_OK : KISO_PROGINFO_FILE_ERROR;
}

KISO_CAPI int EPGINFO_GetEPGInfo(const char* path, uint32_t caller, int32_t version, void* record) {
    if (!Accepted(path, caller) || version != KISO_PROGINFO_RECORD_VERSION || record == nullptr)
        return KISO_PROGINFO_BAD_ARGUMENT;
    std::string text;
    // The record is filled only after the whole file was read, so a failed read leaves the
    // caller's buffer untouched.
    if (!ReadEpgFile(path, text)) return KISO_PROGINFO_FILE_ERROR;
    EncodeReadRecord(ParseEpgFile(text),
                     std::span<uint8_t, kReadRecordSize>(static_cast<uint8_t*>(record), kReadRecordSize));
    return KISO_PROGINFO_OK;
}

KISO_CAPI int EPGINFO_EditTitle(const char* path, const char* title, uint32_t caller) {
    if (!Accepted(path, caller) || title == nullptr) return KISO_PROGINFO_BAD_ARGUMENT;
    // A protected file (no write permission for its owner) keeps its title,
    // whoever asks.
    struct stat st {};
    // The mode must be checked here because ReplaceFile renames a new file over the old one, which
    // needs write permission on the folder, not on the file. A missing file fails too, so an edit
    // does not create one.
    if (::stat(path, &st) != 0 || (st.st_mode & S_IWUSR) == 0) return KISO_PROGINFO_FILE_ERROR;
    std::string text;
    if (!ReadEpgFile(path, text)) return KISO_PROGINFO_FILE_ERROR;
    // Cutting first makes the comparison in ReplaceTitle use the form a record can hold. At 1023
    // bytes the scrambled line takes 7 + 2046 = 2053 bytes, well within kMaxLineBytes.
    const std::string new_title = CutText(title, write_record::kTitle.max_bytes);
    return ReplaceFile(path, ReplaceTitle(text, new_title, Encoder())) ? KISO_PROGINFO_OK
                                                                        : KISO_PROGINFO_FILE_ERROR;
}
