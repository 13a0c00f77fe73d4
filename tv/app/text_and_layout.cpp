/*
 * Cuts text by its CP932 length, ranks weekday texts by their offset in the loaded weekday list,
 * and places a widget against a right edge. The functions are independent and keep no state.
 */
#include "tv/app/text_and_layout.h"

#include "platform/text/cp932.h"
#include "tv/app/string_table.h"

#include <QWidget>

namespace kiso::tvapp {

namespace {
inline constexpr uint32_t IDS_WEEKDAY_LIST = 57634;
}

std::string TruncateMbcs(std::string_view text, size_t n) {
    return std::string(text::CutUtf8ToCp932Bytes(text, n));
}

int CompareWeekdayText(std::string_view a, std::string_view b) {
    const std::string_view list = LoadString(IDS_WEEKDAY_LIST);
    const size_t pa = list.find(a);
    const size_t pb = list.find(b);
    const bool wa = pa != std::string_view::npos;
    const bool wb = pb != std::string_view::npos;
    // The mark － stands at both ends of the list; find returns the first, so it sorts before 日.
    if (wa && wb) return pa < pb ? -1 : (pa > pb ? 1 : 0);
    if (wa) return -1;
    if (wb) return 1;
    // string_view compares as unsigned char.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void AlignToRightEdge(QWidget* widget, int, int top, int right, int bottom, int mode, int offset) {
    if (!widget) return;
    const int x = right - widget->width();
    // With bottom 600, offset 10 and height 50 the top lies at 540.
    const int y = mode == 1 ? top + offset : bottom - offset - widget->height();
    widget->move(x, y);
}

}  // namespace kiso::tvapp
