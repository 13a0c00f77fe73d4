// Small text and layout helpers of the skinned windows and the lists.
#pragma once

#include <string>
#include <string_view>

class QWidget;

namespace kiso::tvapp {

// The text cut to at most n bytes of its CP932 form without splitting a
// character; a text that fits is returned whole.
std::string TruncateMbcs(std::string_view text, size_t n);

// The sort comparison of a weekday column (-1, 0, 1): texts found in the
// weekday list "－日月火水木金土－" come first, in the order of the list;
// the others follow, compared byte by byte as unsigned values.
int CompareWeekdayText(std::string_view a, std::string_view b);

// Moves the widget, keeping its size, so that its right edge lies at
// `right`: mode 1 puts its top at top + offset, any other mode its bottom
// at bottom - offset.
void AlignToRightEdge(QWidget* widget, int left, int top, int right, int bottom, int mode, int offset);

}  // namespace kiso::tvapp
