// Value texts: the textual form in which byte fields are set, shown and
// compared.
//   number      "123", "0x1F", "1Fh", "101b"
//   quoted text "\"abc\""
//   byte list   "01:02:AB:", "<0xff * 6>", "01:<2 * 2>:03"
#pragma once

#include <cstddef>
#include <string>

namespace vr::ifo {

enum ValueTextKind : int {
    kValueNumber = 4,
    kValueString = 5,
    kValueByteList = 6,
    kValueError = 255,
};

// The largest byte list a value text may describe (repeat groups included);
// longer lists are refused. No navigation image is larger.
inline constexpr size_t kMaxValueTextBytes = 0x100000;

// Parses `text` and rewrites it in the normal form of its kind: a number in
// decimal, a quoted text without its quotes, a byte list as "%02X:" per
// byte. On error the text is left as it was and kValueError is answered;
// the reason goes to the message hook.
int ParseValueText(std::string& text);

}  // namespace vr::ifo
