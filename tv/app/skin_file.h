// The installed skin: a small data file of fixed layout holding every
// position, size and colour of the skinned windows, and a folder of
// pictures named inside it. The file is only read, never run: a skin gives
// values and pictures and nothing else.
//
// Layout (little-endian): "qss3" at 0; four 32-byte NUL-padded names at
// 4 + 32 k (a name may fill all 32 bytes); bytes 132..143 unused; the value
// table from 144 on, entry i a signed 32-bit number at 144 + 4 i, as many as
// the file's length allows. Name k is a folder beside the skin file holding
// the pictures "<id>.bmp".
#pragma once

#include "tv/app/bitmap_dc.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QFont;

namespace kiso::tvapp {

inline constexpr size_t kSkinSignatureSize = 4;
inline constexpr size_t kSkinNameOffset = 4;
inline constexpr size_t kSkinNameSize = 32;
inline constexpr size_t kSkinNameCount = 4;
inline constexpr size_t kSkinValueTableOffset = 144;
static_assert(kSkinNameOffset + kSkinNameSize * kSkinNameCount + 12 == kSkinValueTableOffset);

// The pictures "<dir>/<id>.bmp" of a skin folder, read as .bmp data.
class SkinFolderResources final : public BitmapResources {
public:
    explicit SkinFolderResources(std::string dir) : dir_(std::move(dir)) {}
    QImage LoadBitmap(int id) const override;
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// The process's current source of bitmaps by id: the application's own
// (which holds none) unless a skin folder is switched in.
const BitmapResources& CurrentBitmapResources();
// Makes `resources` (null: the application's own) current; answers the
// one that was current. The caller keeps `resources` alive while current.
const BitmapResources* SetCurrentBitmapResources(const BitmapResources* resources);

class CSkinFile {
public:
    // Remembers the path and reads the file; 1 when a skin is now loaded.
    static int Load(const std::string& path);
    // Drops what is held, then reads the whole file and keeps it only when
    // it starts with the signature; 1 or 0.
    static int ReadFile(const std::string& path);

    // The skin object while a file is loaded, else null; Release ends a use.
    static CSkinFile* Acquire();
    static void Release();

    // Entry `index` whole, as its low half or as its high half (signed
    // 16-bit); 0 when no file is loaded or the bytes lie past the end.
    int32_t ReadValue(int index) const;
    int32_t ReadValueLow(int index) const;
    int32_t ReadValueHigh(int index) const;
    static int32_t QueryValue(int index);
    static int32_t QueryValueLow(int index);
    static int32_t QueryValueHigh(int index);

    // Name entry k (up to 32 bytes, ending at the first NUL); empty when it
    // lies outside the file.
    std::string ResourceName(int k) const;
    // Makes the picture folder of name entry k the current source of
    // bitmaps, keeping the source that was current before the first call
    // (1 or 0).
    int LoadResourceDll(int k);
    // Restores the source kept by LoadResourceDll and drops the folder;
    // 1 when a folder was switched in.
    int FreeResourceDll();

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<uint8_t> bytes_;
    bool loaded_ = false;
    bool saved_ = false;
    const BitmapResources* saved_resources_ = nullptr;
    std::unique_ptr<SkinFolderResources> library_;
    int uses_ = 0;

    static CSkinFile& Instance();
    bool Has(size_t offset, size_t size) const;
};

// Size of the file opened for reading, or -1.
int64_t GetFileSize64(const std::string& path);

// The skin our installation brings, beside the running program:
// "<program folder>/skin/default/kiso.qss".
std::string DefaultSkinPath();

// The user-interface font from the flags (face, weight, height, width,
// italic, underline) and size; 1.
int CreateUIFont(QFont* font, uint32_t flags, int size);
inline constexpr char kUIFixedFace[] = "Noto Sans Mono CJK JP";
inline constexpr char kUIProportionalFace[] = "Noto Sans CJK JP";

// A file name (without folder and extension) under 60 characters and a
// whole path of at most 260: 1; otherwise 0, after a warning with the
// given text when asked.
int CheckFilePathLength(const std::string& path, bool warn, const std::string& message);

}  // namespace kiso::tvapp
