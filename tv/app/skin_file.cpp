/*
 * Keeps one skin file in memory and answers its packed table entries and folder names, reading
 * through a bounds check so that a short file gives zeros or empty names. Load remembers the path
 * and replaces the held bytes; LoadResourceDll then takes a folder name from those bytes, resolves
 * it against that path and makes the folder the current source of bitmaps until FreeResourceDll
 * puts the earlier source back. The skin object and the current-source pointer are shared by the
 * whole process, so a call made before a successful Load finds no values and no folder. Helpers
 * beside it build the interface font and limit the length of file paths.
 */
#include "tv/app/skin_file.h"

#include "platform/dynlib/dynlib.h"
#include "platform/io/full_io.h"
#include "platform/io/unique_fd.h"
#include "platform/qt/message_box.h"
#include "tv/app/dib_file.h"
#include "tv/app/string_table.h"

#include <QFont>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>

namespace kiso::tvapp {

namespace {

// The application's own bitmaps: the viewer carries none.
class ApplicationResources final : public BitmapResources {
public:
    QImage LoadBitmap(int) const override { return {}; }
};

// Returns a reference to the one static pointer, so reading and switching work on the same
// variable. Null stands for the application's own source.
const BitmapResources*& CurrentSource() {
    static const BitmapResources* current = nullptr;
    return current;
}

uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The cast makes the upper half of the range negative: the bytes F0 FF form 0xFFF0 and come out as
// -16.
int16_t LittleEndian16(const uint8_t* p) { return static_cast<int16_t>(uint16_t(p[0]) | uint16_t(p[1]) << 8); }

// Counts the bytes that are not continuation bytes (10xxxxxx), so a three-byte kana counts as one
// character.
size_t Utf8Characters(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

QImage SkinFolderResources::LoadBitmap(int id) const {
    CDibFile file;
    if (!file.Load(dir_ + "/" + std::to_string(id) + ".bmp")) return {};
    return file.Image();
}

const BitmapResources& CurrentBitmapResources() {
    static const ApplicationResources own;
    const BitmapResources* current = CurrentSource();
    return current ? *current : own;
}

const BitmapResources* SetCurrentBitmapResources(const BitmapResources* resources) {
    const BitmapResources* before = CurrentSource();
    CurrentSource() = resources;
    return before;
}

CSkinFile& CSkinFile::Instance() {
    static CSkinFile skin;
    return skin;
}

int CSkinFile::Load(const std::string& path) {
    // The path is stored even when the read then fails. A direct call of ReadFile leaves the
    // stored path as it was, and with it the folder that relative names resolve against.
    Instance().path_ = path;
    return ReadFile(path);
}

int CSkinFile::ReadFile(const std::string& path) {
    CSkinFile& skin = Instance();
    skin.bytes_.clear();
    skin.bytes_.shrink_to_fit();
    skin.loaded_ = false;
    const int64_t size = GetFileSize64(path);
    // The signature size is cast to signed because GetFileSize64 answers -1 on failure; in an
    // unsigned comparison that would pass as a huge size.
    if (size < static_cast<int64_t>(kSkinSignatureSize)) return 0;
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!io::ReadFull(fd.get(), bytes.data(), bytes.size())) return 0;
    if (std::memcmp(bytes.data(), "qss3", kSkinSignatureSize) != 0) return 0;
    // The bytes are handed over only after the signature matched. The old ones were dropped at the
    // start, so a failed read leaves no skin loaded.
    skin.bytes_ = std::move(bytes);
    skin.loaded_ = true;
    return 1;
}

CSkinFile* CSkinFile::Acquire() {
    CSkinFile& skin = Instance();
    if (!skin.loaded_) return nullptr;
    ++skin.uses_;
    return &skin;
}

void CSkinFile::Release() {
    CSkinFile& skin = Instance();
    if (skin.uses_ > 0) --skin.uses_;
}

bool CSkinFile::Has(size_t offset, size_t size) const {
    // Subtracting instead of adding offset and size avoids overflow, and the first test keeps the
    // subtraction from wrapping. With 150 bytes, offset 148 and size 4 fail because only 2 remain.
    return loaded_ && offset <= bytes_.size() && size <= bytes_.size() - offset;
}

int32_t CSkinFile::ReadValue(int index) const {
    if (index < 0) return 0;
    const size_t at = kSkinValueTableOffset + 4 * static_cast<size_t>(index);
    return Has(at, 4) ? static_cast<int32_t>(LittleEndian32(&bytes_[at])) : 0;
}

int32_t CSkinFile::ReadValueLow(int index) const {
    if (index < 0) return 0;
    const size_t at = kSkinValueTableOffset + 4 * static_cast<size_t>(index);
    // Only two bytes are needed here, so a file of 146 bytes still yields the low half of entry 0
    // while ReadValue(0) gives 0.
    return Has(at, 2) ? LittleEndian16(&bytes_[at]) : 0;
}

int32_t CSkinFile::ReadValueHigh(int index) const {
    if (index < 0) return 0;
    const size_t at = kSkinValueTableOffset + 4 * static_cast<size_t>(index) + 2;
    return Has(at, 2) ? LittleEndian16(&bytes_[at]) : 0;
}

namespace {
template <typename Read>
int32_t Query(Read read) {
    CSkinFile* skin = CSkinFile::Acquire();
    if (!skin) return 0;
    const int32_t v = read(*skin);
    CSkinFile::Release();
    return v;
}
}  // namespace

int32_t CSkinFile::QueryValue(int index) {
    return Query([index](const CSkinFile& s) { return s.ReadValue(index); });
}
int32_t CSkinFile::QueryValueLow(int index) {
    return Query([index](const CSkinFile& s) { return s.ReadValueLow(index); });
}
int32_t CSkinFile::QueryValueHigh(int index) {
    return Query([index](const CSkinFile& s) { return s.ReadValueHigh(index); });
}

std::string CSkinFile::ResourceName(int k) const {
    if (k < 0 || k >= static_cast<int>(kSkinNameCount)) return {};
    const size_t at = kSkinNameOffset + kSkinNameSize * static_cast<size_t>(k);
    if (!Has(at, kSkinNameSize)) return {};
    const char* p = reinterpret_cast<const char*>(&bytes_[at]);
    return std::string(p, ::strnlen(p, kSkinNameSize));
}

int CSkinFile::LoadResourceDll(int k) {
    if (!saved_) {
        // Swapping null in and straight back is how the raw pointer is learned;
        // CurrentBitmapResources would hide a null behind the application's own source.
        saved_resources_ = SetCurrentBitmapResources(nullptr);
        SetCurrentBitmapResources(saved_resources_);
        saved_ = true;
    }
    const std::string name = ResourceName(k);
    if (name.empty()) return 0;
    namespace fs = std::filesystem;
    fs::path dir(name);
    if (dir.is_relative()) dir = fs::path(path_).parent_path() / dir;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    auto folder = std::make_unique<SkinFolderResources>(dir.string());
    // The new folder becomes current before library_ takes it, because that assignment destroys
    // the previous folder, which may still be the current source.
    SetCurrentBitmapResources(folder.get());
    library_ = std::move(folder);
    return 1;
}

int CSkinFile::FreeResourceDll() {
    // The earlier source goes back first, so the current pointer no longer refers to the folder
    // when reset destroys it.
    if (saved_) SetCurrentBitmapResources(saved_resources_);
    saved_ = false;
    saved_resources_ = nullptr;
    const bool had = library_ != nullptr;
    library_.reset();
    return had ? 1 : 0;
}

int64_t GetFileSize64(const std::string& path) {
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

std::string DefaultSkinPath() {
    static const int anchor = 0;
    return dynlib::ModuleDir(&anchor) + "/skin/default/kiso.qss";
}

int CreateUIFont(QFont* font, uint32_t flags, int size) {
    // The fixed face wins when bits 0x1 and 0x2 are both set, and also when neither is.
    const bool proportional = (flags & 0x2) != 0 && (flags & 0x1) == 0;
    QFont f(QString::fromUtf8(proportional ? kUIProportionalFace : kUIFixedFace));
    f.setFixedPitch(!proportional);
    f.setStyleHint(proportional ? QFont::SansSerif : QFont::TypeWriter, QFont::PreferAntialias);
    switch ((flags >> 8) & 0xF) {
        case 1: f.setWeight(QFont::Thin); break;
        case 2: f.setWeight(QFont::ExtraLight); break;
        case 3: f.setWeight(QFont::Medium); break;
        case 4: f.setWeight(QFont::Bold); break;
        default: f.setWeight(QFont::Normal); break;
    }
    const int height = (flags & 0x2000) ? 2 * size : size;
    if (height > 0) f.setPixelSize(height);
    // A width asked for is the average character width; the face's own is
    // half its height, which is 100 per cent.
    int width = 0;
    if (flags & 0x1000) {
        width = size;
    } else if (flags & 0x4000) {
        width = size / 2;
    } else if (flags & 0x8000) {
        width = size / 4;
    }
    // For size 16 at single height, the width flags 0x1000, 0x4000 and 0x8000 give widths 16, 8
    // and 4, so stretches of 200, 100 and 50 per cent. With 0x2000 the height is 32, and 0x1000
    // comes to 100.
    if (width > 0 && height > 0) f.setStretch(std::clamp(width * 200 / height, 1, 4000));
    f.setItalic((flags & 0x100000) != 0);
    f.setUnderline((flags & 0x200000) != 0);
    *font = f;
    return 1;
}

int CheckFilePathLength(const std::string& path, bool warn, const std::string& message) {
    const std::string stem = std::filesystem::path(path).stem().string();
    if (Utf8Characters(stem) < 60 && Utf8Characters(path) <= 260) return 1;
    if (warn) qt::MessageBox(nullptr, message, std::string(LoadString(IDS_CAPTION_WARNING)), qt::MB_ICONEXCLAMATION);
    return 0;
}

}  // namespace kiso::tvapp
