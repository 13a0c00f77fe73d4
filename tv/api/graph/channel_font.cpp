// The channel font on FreeType: the Japanese Gothic (sans-serif) face that
// fontconfig chooses for Japanese, sized so that its ascent plus descent
// is the cell height, rendered as 1-bit glyphs.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "tv/api/graph/still_picture.h"

namespace kiso::tvapi {
namespace {

// The file and face index fontconfig gives for a Japanese sans-serif face.
bool FindGothicFace(std::string* file, int* index) {
    // The configuration is loaded for this call alone, so it is destroyed before returning. The
    // path found below is owned by the match pattern and must be copied into file before that
    // pattern goes.
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return false;
    bool found = false;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=ja"));
    if (pattern) {
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* path = nullptr;
            FcLangSet* langs = nullptr;
            // FcFontMatch returns the nearest font even when none covers Japanese, so the language
            // set is checked. Only an exact "ja" passes; otherwise found stays false.
            const bool japanese = FcPatternGetLangSet(match, FC_LANG, 0, &langs) == FcResultMatch &&
                                  FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("ja")) == FcLangEqual;
            if (japanese && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
                *file = reinterpret_cast<const char*>(path);
                if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
                found = true;
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return found;
}

}  // namespace

// The members are set only after every step has succeeded. Each early return frees what was made
// before it, in reverse order.
ChannelFont::ChannelFont() {
    std::string file;
    int index = 0;
    if (!FindGothicFace(&file, &index)) return;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return;
    FT_Face face = nullptr;
    if (FT_New_Face(lib, file.c_str(), index, &face) != 0) {
        FT_Done_FreeType(lib);
        return;
    }
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;  // ascent + descent = the cell height
    // FreeType sizes are in 1/64 pixel when no resolution is given, so a cell of 20 pixels would
    // be requested as 1280.
    request.height = kChannelFontHeight * 64;
    if (FT_Request_Size(face, &request) != 0) {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return;
    }
    library_ = lib;
    face_ = face;
}

ChannelFont::~ChannelFont() {
    // FT_Done_FreeType also destroys the faces of its library, so the face has to go first.
    if (face_) FT_Done_Face(static_cast<FT_Face>(face_));
    if (library_) FT_Done_FreeType(static_cast<FT_Library>(library_));
}

bool ChannelFont::RenderGlyph(char32_t character, Glyph* glyph) {
    *glyph = Glyph{};
    auto face = static_cast<FT_Face>(face_);
    if (!face) return false;
    const FT_UInt index = FT_Get_Char_Index(face, character);
    // Index 0 is the font's "missing glyph" box. Returning false lets the caller tell an absent
    // character from a drawn one.
    if (index == 0) return false;
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) return false;
    const FT_Bitmap& b = face->glyph->bitmap;
    // A blank such as a space loads without error but has no pixels. It also gives false, with the
    // glyph left empty.
    if (b.pixel_mode != FT_PIXEL_MODE_MONO || b.width == 0 || b.rows == 0) return false;
    const int pitch = std::abs(b.pitch);
    glyph->width = static_cast<int>(b.width);
    glyph->height = static_cast<int>(b.rows);
    glyph->pitch = pitch;
    glyph->bits.resize(static_cast<size_t>(pitch) * b.rows);
    // Rows are stored top first, pitch bytes each, padding included. With three rows and a
    // negative pitch, row 0 is copied from memory row 2.
    for (unsigned r = 0; r < b.rows; ++r) {
        // A negative pitch means the rows run bottom-up in memory.
        const unsigned from = b.pitch < 0 ? b.rows - 1 - r : r;
        std::memcpy(glyph->bits.data() + static_cast<size_t>(r) * static_cast<size_t>(pitch),
                    b.buffer + static_cast<size_t>(from) * static_cast<size_t>(pitch), static_cast<size_t>(pitch));
    }
    return true;
}

}  // namespace kiso::tvapi
