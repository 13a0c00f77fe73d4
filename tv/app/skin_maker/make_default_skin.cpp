// Draws our default skin: the skin file "kiso.qss" with every value of the
// table in one layout, and the pictures the skinned windows load, as 24-bit
// .bmp files in "pictures/". Run at build time:
//   kiso_make_default_skin <output folder>
#include "tv/app/bmp_file_format.h"
#include "tv/app/dib_section.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using kiso::tvapp::DibSection;

// ---- the layout ----

constexpr int kPanelW = 640, kPanelH = 136, kLongH = 176, kStyleY = 96;
// The button positions in Values are mostly plain numbers worked out for this size, so a wider
// button needs them spaced anew.
constexpr int kButtonW = 40, kButtonH = 32;
// The left edge serves as the top edge too: the status area runs from (8, 8) to (248, 56), which
// is why its picture 15001 is 240 x 48.
constexpr int kStatusLeft = 8, kStatusRight = 248, kStatusBottom = 56;
// The bar covers y 66 to 82 below the status area, and ends above the style strip that starts at
// kStyleY.
constexpr int kSeekX = 8, kSeekY = 66, kSeekW = 240, kSeekH = 16, kThumbW = 12;
constexpr int kMiniW = 344, kMiniH = 56;
constexpr int kTitleH = 22, kTitleLeftW = 120, kTitleMiddleW = 8, kTitleRightW = 100;
constexpr int kTitleButtonW = 20, kTitleButtonH = 18;
constexpr int kChannelButtonW = 32;

// Rgb(24, 28, 40) gives 0x00281C18.
uint32_t Rgb(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }  // 0x00BBGGRR
// Packs two signed 16-bit numbers, x or width in the low half and y or height in the high half, as
// ReadValueLow and ReadValueHigh take them apart. The casts to uint16_t keep the sign bits of a
// negative low value out of the high half. Pair(640, 136) is 0x00880280.
int32_t Pair(int low, int high) {
    return static_cast<int32_t>(uint32_t(uint16_t(high)) << 16 | uint16_t(low));
}

// Maps table index to packed value. An index left out, such as 25, 27 or 28, becomes 0 in the
// file, and the highest one, 176, decides how long the file is.
std::map<int, int32_t> Values() {
    std::map<int, int32_t> v;
    v[0] = static_cast<int32_t>(Rgb(24, 28, 40));
    v[1] = Pair(kPanelW, kPanelH);
    v[2] = Pair(kStatusRight, kStatusBottom);
    // Row of modes and destinations.
    v[3] = Pair(256, 8), v[4] = Pair(296, 8), v[5] = Pair(336, 8);
    // Buttons of one group touch, 40 apart, and 8 pixels separate groups: the one at 336 ends at
    // 376 and the next starts at 384. The last, at 592, ends at 632 and leaves a margin of 8 in
    // the 640 wide panel.
    v[42] = Pair(384, 8), v[45] = Pair(424, 8);
    v[12] = Pair(472, 8), v[24] = Pair(512, 8), v[40] = Pair(552, 8), v[26] = Pair(592, 8);
    // Row of channel, sound and tools.
    v[6] = Pair(256, 50), v[7] = Pair(296, 50), v[8] = Pair(344, 50), v[9] = Pair(384, 50);
    v[10] = Pair(424, 50), v[11] = Pair(472, 50), v[13] = Pair(512, 50), v[23] = Pair(552, 50);
    v[37] = Pair(592, 50);
    // Row of playback and recording, on the style strip.
    const int row = kStyleY + 2;
    // This row runs from y 98 to 130, inside the panel height of 136; the two rows above end at 40
    // and 82, clear of the strip.
    v[14] = Pair(8, row), v[15] = Pair(48, row), v[16] = Pair(88, row), v[17] = Pair(136, row);
    v[18] = Pair(176, row), v[38] = Pair(224, row), v[39] = Pair(264, row), v[19] = Pair(312, row);
    v[20] = Pair(360, row), v[21] = Pair(400, row), v[22] = Pair(440, row), v[43] = Pair(488, row);
    v[44] = Pair(528, row), v[176] = Pair(592, row);
    v[29] = Pair(kSeekX, kSeekY);
    v[30] = Pair(0, 0);
    v[31] = Pair(kStatusLeft, kStatusLeft);
    v[32] = 0;
    for (int i = 33; i <= 36; ++i) v[i] = Pair(0, 0);  // the hidden sibling-tool buttons
    v[41] = Pair(4, 4);
    // TV frame.
    v[50] = static_cast<int32_t>(Rgb(16, 16, 16));
    v[51] = Pair(4, kTitleH + 4);
    v[52] = 8;
    v[53] = 8;
    // This comes to 648 x 510. Starting from the offset (4, 26) in entry 51, an area of 640 x 480
    // leaves 4 pixels at the right and at the bottom.
    v[54] = Pair(640 + 8, 480 + 8 + kTitleH);
    v[55] = 328;
    v[56] = 240 + 8 + kTitleH;
    v[57] = Pair(40, 40);
    // The x values are 24 apart for buttons 20 wide, and run in the order 59, 61, 60, 62. The last
    // ends at 96 and the height spans 2 to 20, which fits the 100 x 22 right part of the title
    // bar.
    v[59] = Pair(4, 2), v[60] = Pair(52, 2), v[61] = Pair(28, 2), v[62] = Pair(76, 2);
    // Status window: level bar and slots.
    v[70] = static_cast<int32_t>(Rgb(80, 220, 120));
    v[71] = static_cast<int32_t>(Rgb(50, 56, 70));
    v[72] = Pair(36, 36);
    v[73] = Pair(3, 8);
    v[74] = 1;
    v[75] = 16;
    const int slot_x[7] = {6, 6, 120, 170, 120, 170, 6};
    const int slot_y[7] = {3, 19, 19, 3, 33, 19, 33};
    const int slot_size[7] = {14, 12, 12, 12, 11, 12, 11};
    // Each slot s has its position at 76 + s, its size at 83 + s and its colour at 90 + s. The
    // three runs of seven lie end to end and entry 97 follows directly, so an eighth slot would
    // overwrite its neighbours.
    for (int s = 0; s < 7; ++s) {
        v[76 + s] = Pair(slot_x[s], slot_y[s]);
        v[83 + s] = slot_size[s];
        v[90 + s] = static_cast<int32_t>(Rgb(230, 236, 245));
    }
    v[97] = static_cast<int32_t>(Rgb(250, 210, 60));
    v[98] = static_cast<int32_t>(Rgb(250, 70, 60));
    v[110] = 0, v[111] = 1, v[112] = 2, v[113] = 3, v[114] = 4, v[115] = 5, v[116] = 5;
    // Mini panel.
    v[120] = static_cast<int32_t>(Rgb(24, 28, 40));
    v[121] = Pair(kMiniW, kMiniH);
    v[122] = Pair(8, 2);
    v[123] = 12;
    v[124] = static_cast<int32_t>(Rgb(230, 236, 245));
    const int mini_x[8] = {4, 44, 84, 124, 164, 208, 252, 300};
    // The index array is needed because the entries are not consecutive: the eighth button uses
    // 138, not 135.
    const int mini_index[8] = {128, 129, 130, 131, 132, 133, 134, 138};
    // Buttons 32 high placed at y 20 end at 52 in a panel of 56, and the last one ends at x 340 of
    // 344.
    for (int i = 0; i < 8; ++i) v[mini_index[i]] = Pair(mini_x[i], 20);
    // Long style: the style strip, media-library modes and channel buttons.
    v[145] = Pair(0, kStyleY);
    v[146] = Pair(kPanelW, kLongH);
    for (int m = 0; m < 4; ++m) {
        // The step of 56 is a 40 wide button plus the 16 wide picture placed right after it. For m
        // = 1 the button is at 64, its picture at 104, and the next button at 120.
        v[155 + m] = Pair(8 + 56 * m, 140);
        v[150 + m] = Pair(8 + 56 * m + kButtonW, 140);
    }
    // The channel buttons begin at 232, where the fourth mode's picture ends. They are 32 wide
    // with one pixel between them, so the twelfth starts at 595 and ends at 627.
    for (int n = 0; n < 12; ++n) v[161 + n] = Pair(232 + 33 * n, 140);
    return v;
}

// ---- drawing ----

enum class Look { Normal, Pressed, Hover, Disabled, Lit, LitDisabled };

QImage Blank(int w, int h, QColor c) {
    // A new QImage has undefined pixels, so the fill must come before any drawing.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(c);
    return image;
}

QImage Button(int w, int h, const QString& caption, Look look) {
    QColor top(70, 80, 104), bottom(38, 44, 60), text(236, 240, 248);
    switch (look) {
        case Look::Normal: break;
        case Look::Hover: top = QColor(96, 112, 146), bottom = QColor(56, 66, 92); break;
        case Look::Pressed: top = QColor(30, 34, 48), bottom = QColor(58, 66, 88); break;
        case Look::Disabled: top = QColor(58, 60, 66), bottom = QColor(44, 46, 52), text = QColor(110, 112, 118); break;
        case Look::Lit: top = QColor(236, 150, 40), bottom = QColor(170, 90, 20); break;
        case Look::LitDisabled: top = QColor(120, 96, 70), bottom = QColor(90, 74, 58), text = QColor(160, 150, 140); break;
    }
    QImage image = Blank(w, h, bottom);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(0, 0, w, h, g);
    p.setPen(look == Look::Pressed ? QColor(20, 22, 30) : QColor(130, 140, 166));
    // A one-pixel outline covers one pixel more than the rectangle's size, so w - 1 and h - 1 keep
    // the right and bottom edges inside the picture.
    p.drawRect(0, 0, w - 1, h - 1);
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    // Three or more characters need the smaller size to fit the width: on a 32 high button two
    // characters are drawn at 16 pixels and three at 10.
    font.setPixelSize(caption.size() > 2 ? h / 3 : h / 2);
    p.setFont(font);
    p.setPen(text);
    const int shift = look == Look::Pressed ? 1 : 0;
    // A pressed button moves its caption, not its frame, one pixel right and down.
    p.drawText(QRect(shift, shift, w, h), Qt::AlignCenter, caption);
    return image;
}

QImage Panel(int w, int h, const QString& label) {
    QImage image = Blank(w, h, QColor(40, 46, 64));
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(54, 62, 84));
    g.setColorAt(1, QColor(28, 32, 46));
    p.fillRect(0, 0, w, h, g);
    p.setPen(QColor(90, 100, 130));
    p.drawRect(0, 0, w - 1, h - 1);
    if (!label.isEmpty()) {
        QFont font(QStringLiteral("Noto Sans CJK JP"));
        font.setPixelSize(10);
        p.setFont(font);
        p.setPen(QColor(120, 130, 160));
        p.drawText(QRect(0, 0, w - 6, h - 2), Qt::AlignRight | Qt::AlignBottom, label);
    }
    return image;
}

struct Skin {
    std::map<int, QImage> pictures;
    void Add(int id, QImage image) { pictures[id] = std::move(image); }
    // normal, pressed, hover, disabled at id .. id + 3.
    void Four(int id, const QString& caption, int w = kButtonW, int h = kButtonH) {
        // This order matches the arguments of LoadBitmaps; ids in use are ten apart, so a set of
        // four never runs into the next.
        Add(id, Button(w, h, caption, Look::Normal));
        Add(id + 1, Button(w, h, caption, Look::Pressed));
        Add(id + 2, Button(w, h, caption, Look::Hover));
        Add(id + 3, Button(w, h, caption, Look::Disabled));
    }
    // A state row's pictures: normal, hover, pressed, disabled.
    void States(int id, const QString& caption) {
        // Hover comes before pressed, the reverse of Four, so the two helpers cannot stand in for
        // each other even though both fill four ids.
        Add(id, Button(kButtonW, kButtonH, caption, Look::Normal));
        Add(id + 1, Button(kButtonW, kButtonH, caption, Look::Hover));
        Add(id + 2, Button(kButtonW, kButtonH, caption, Look::Pressed));
        Add(id + 3, Button(kButtonW, kButtonH, caption, Look::Disabled));
    }
    // A two-state button's pictures: normal, lit, pressed, disabled, lit
    // and disabled at id .. id + 4.
    void Toggle(int id, const QString& caption) {
        Add(id, Button(kButtonW, kButtonH, caption, Look::Normal));
        Add(id + 1, Button(kButtonW, kButtonH, caption, Look::Lit));
        Add(id + 2, Button(kButtonW, kButtonH, caption, Look::Pressed));
        Add(id + 3, Button(kButtonW, kButtonH, caption, Look::Disabled));
        Add(id + 4, Button(kButtonW, kButtonH, caption, Look::LitDisabled));
    }
};

Skin Pictures() {
    Skin s;
    // Main control panel.
    s.Add(10001, Panel(kPanelW, kPanelH, QStringLiteral("kiso")));
    // The strip is what remains of the panel below kStyleY: 40 high in the normal style and 80 in
    // the long one, whose lower part holds the modes and channel buttons.
    s.Add(10002, Panel(kPanelW, kPanelH - kStyleY, {}));
    s.Add(10003, Panel(kPanelW, kLongH - kStyleY, QStringLiteral("チャンネル")));
    s.Add(10500, Blank(kSeekW, kSeekH, QColor(20, 24, 34)));
    {
        // Paints straight into the picture held in the map. The inner scope ends the painter, so
        // that nothing is still drawing on the image when it is used later. The groove spans x 4
        // to 236 and y 6 to 10.
        QPainter p(&s.pictures[10500]);
        p.fillRect(4, kSeekH / 2 - 2, kSeekW - 8, 4, QColor(110, 120, 150));
    }
    s.Add(10501, Button(kThumbW, kSeekH, {}, Look::Normal));
    s.Add(10502, Button(kThumbW, kSeekH, {}, Look::Hover));
    s.Add(15001, Blank(kStatusRight - kStatusLeft, kStatusBottom - kStatusLeft, QColor(12, 16, 26)));
    s.Four(12001, QStringLiteral("前"));
    s.Four(12011, QStringLiteral("次"));
    s.Four(12021, QStringLiteral("音－"));
    s.Four(12031, QStringLiteral("音＋"));
    s.Four(12041, QStringLiteral("音声"));
    s.Four(12061, QStringLiteral("入力"));
    s.Four(12071, QStringLiteral("停止"));
    s.Four(12081, QStringLiteral("一時"));
    s.Four(12091, QStringLiteral("◀◀"));
    s.Four(12101, QStringLiteral("▶▶"));
    s.Four(12111, QStringLiteral("録画"));
    s.Four(12121, QStringLiteral("戻る"));
    s.Four(12131, QStringLiteral("設定"));
    s.Four(12141, QStringLiteral("番組表"));
    s.Four(12151, QStringLiteral("静止画"));
    s.Four(12181, QStringLiteral("終了"));
    s.Four(12191, QStringLiteral("再生"));
    s.Four(12211, QStringLiteral("予約"));
    s.Four(12251, QStringLiteral("縮小"));
    s.Four(12261, QStringLiteral("拡大"));
    s.Four(12271, QStringLiteral("表示"));
    s.Four(12281, QStringLiteral("早送"));
    s.Four(12291, QStringLiteral("巻戻"));
    s.Four(13041, QStringLiteral("状態"));
    s.Four(13061, QStringLiteral("取出"));
    for (int id : {12201, 12202, 12203}) s.Add(id, Button(kButtonW, kButtonH, QStringLiteral("ツール"), Look::Normal));
    // Channel 1 takes ids 12511 to 12514 and channel 12 takes 12621 to 12624, which ends before
    // the toggles from 12701.
    for (int n = 1; n <= 12; ++n) s.Four(12501 + 10 * n, QString::number(n), kChannelButtonW, kButtonH);
    // Mute: muted 13001-13004, not muted 13005-13008.
    s.Add(13001, Button(kButtonW, kButtonH, QStringLiteral("消音"), Look::Lit));
    s.Add(13002, Button(kButtonW, kButtonH, QStringLiteral("消音"), Look::Hover));
    s.Add(13003, Button(kButtonW, kButtonH, QStringLiteral("消音"), Look::Pressed));
    s.Add(13004, Button(kButtonW, kButtonH, QStringLiteral("消音"), Look::LitDisabled));
    s.States(13005, QStringLiteral("消音"));
    // Two-state buttons.
    s.Toggle(11001, QStringLiteral("TV"));
    s.Toggle(11011, QStringLiteral("タイム"));
    s.Toggle(11021, QStringLiteral("再生"));
    s.Toggle(13051, QStringLiteral("DVD"));
    s.Toggle(13081, QStringLiteral("HDD"));
    s.Toggle(13021, QStringLiteral("多画面"));
    s.Toggle(12701, QStringLiteral("ライブ"));
    s.Toggle(12711, QStringLiteral("録画"));
    s.Toggle(12721, QStringLiteral("写真"));
    s.Toggle(12731, QStringLiteral("音楽"));
    // Stop timer: off 13071-13074, on 13075 and 13076.
    s.States(13071, QStringLiteral("タイマ"));
    // The lit pictures follow the four of States, so Toggle, which puts the lit one second, would
    // not fit these ids.
    s.Add(13075, Button(kButtonW, kButtonH, QStringLiteral("タイマ"), Look::Lit));
    s.Add(13076, Button(kButtonW, kButtonH, QStringLiteral("タイマ"), Look::LitDisabled));
    // The media-library modes' pictures: available and not.
    for (int m = 0; m < 4; ++m) {
        // The width of 16 is the room that Values leaves between one mode button and the next; a
        // change there must be made here too.
        s.Add(12801 + 10 * m, Blank(16, kButtonH, QColor(236, 150, 40)));
        s.Add(12804 + 10 * m, Blank(16, kButtonH, QColor(58, 60, 66)));
    }
    // Mini control panel.
    s.Add(10100, Panel(kMiniW, kMiniH, {}));
    // TV frame title bar and its buttons.
    s.Add(20001, Panel(kTitleLeftW, kTitleH, {}));
    {
        QPainter p(&s.pictures[20001]);
        QFont font(QStringLiteral("Noto Sans CJK JP"));
        font.setPixelSize(13);
        p.setFont(font);
        p.setPen(QColor(230, 236, 245));
        p.drawText(QRect(8, 0, kTitleLeftW - 8, kTitleH), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("kiso テレビ"));
    }
    s.Add(20002, Panel(kTitleMiddleW, kTitleH, {}));
    s.Add(20003, Panel(kTitleRightW, kTitleH, {}));
    const struct {
        int id;
        const char* caption;
    } title[] = {{21011, "?"}, {21021, "□"}, {21025, "◇"}, {21031, "_"}, {21041, "×"}};
    for (const auto& t : title) {
        const QString c = QString::fromUtf8(t.caption);
        // Ids 21021 and 21025 are only four apart, so at most four pictures fit from the first.
        // Just the button at 21041 gets a fourth, the disabled look, added after the loop.
        s.Add(t.id, Button(kTitleButtonW, kTitleButtonH, c, Look::Normal));
        s.Add(t.id + 1, Button(kTitleButtonW, kTitleButtonH, c, Look::Pressed));
        s.Add(t.id + 2, Button(kTitleButtonW, kTitleButtonH, c, Look::Hover));
    }
    s.Add(21044, Button(kTitleButtonW, kTitleButtonH, QStringLiteral("×"), Look::Disabled));
    return s;
}

// ---- files ----

bool SaveBmp24(const QImage& image, const std::string& path) {
    // Gives the pixels one known format, so the loop below can read the colours of whatever image
    // it is handed.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    kiso::tvapp::DibPtr dib = DibSection::Make(rgb.width(), rgb.height(), 24);
    if (!dib) return false;
    for (int y = 0; y < rgb.height(); ++y) {
        uint8_t* row = dib->Row(rgb.height() - 1 - y);  // rows are stored bottom-up
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = rgb.pixel(x, y);
            // A 24-bit bitmap stores its pixels as blue, green, red.
            row[3 * x] = static_cast<uint8_t>(qBlue(c));
            row[3 * x + 1] = static_cast<uint8_t>(qGreen(c));
            row[3 * x + 2] = static_cast<uint8_t>(qRed(c));
        }
    }
    return kiso::tvapp::WriteWholeFile(path, kiso::tvapp::EncodeBmp(*dib));
}

std::vector<uint8_t> SkinFileBytes(const std::map<int, int32_t>& values) {
    // Takes the highest key, so the map must not be empty. With 176 as the last index there are
    // 177 entries and the file is 144 + 708 = 852 bytes long.
    const size_t entries = static_cast<size_t>(values.rbegin()->first) + 1;
    std::vector<uint8_t> bytes(144 + 4 * entries, 0);
    const char signature[] = "qss3";
    const char folder[] = "pictures";
    std::copy(signature, signature + 4, bytes.begin());
    // The eight letters go in without their NUL. The zeros already in the buffer pad the 32-byte
    // name and leave the other three names empty.
    std::copy(folder, folder + sizeof folder - 1, bytes.begin() + 4);
    for (const auto& [index, value] : values) {
        const uint32_t u = static_cast<uint32_t>(value);
        // Shifting the bytes out makes the file little-endian on any host: entry 1, 0x00880280, is
        // stored from byte 148 as 80 02 88 00.
        for (int i = 0; i < 4; ++i) bytes[144 + 4 * static_cast<size_t>(index) + static_cast<size_t>(i)] = uint8_t(u >> (8 * i));
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kiso_make_default_skin <output folder>\n");
        return 2;
    }
    // Qt needs the application object before fonts can be used, so it must exist before Pictures
    // draws its captions.
    QGuiApplication app(argc, argv);
    const std::string out = argv[1];
    std::error_code ec;
    // Makes the output folder as well where it is missing. The return value is false for a folder
    // that already exists, so only the error code tells a failure.
    std::filesystem::create_directories(out + "/pictures", ec);
    if (ec) {
        std::fprintf(stderr, "cannot make %s/pictures: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    // The loop binds to a member of the temporary Skin, which keeps the whole object alive until
    // the loop ends. A call returning a reference to the map in its place would not give that
    // guarantee.
    for (const auto& [id, image] : Pictures().pictures) {
        const std::string path = out + "/pictures/" + std::to_string(id) + ".bmp";
        if (!SaveBmp24(image, path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    // The skin file is written last, so a picture that cannot be saved ends the run with 1 before
    // kiso.qss is touched.
    if (!kiso::tvapp::WriteWholeFile(out + "/kiso.qss", SkinFileBytes(Values()))) {
        std::fprintf(stderr, "cannot write %s/kiso.qss\n", out.c_str());
        return 1;
    }
    return 0;
}
