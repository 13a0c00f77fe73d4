/*
 * Runs the value text parser over tables of input. Accepted forms must return the right kind and
 * rewrite the string in its normal form, decimal for numbers and two digits with a colon per byte
 * for lists. Refused forms must leave the string alone and send an exact message, which a hook
 * catches in a global string.
 */
#include "dvdvr/engine/VRIfo/value_text.h"

#include <gtest/gtest.h>

#include "dvdvr/engine/VRIfo/nd_diagnostics.h"

namespace vr::ifo {
namespace {

// The hook is a plain function with no context argument, so the message reaches the test through
// this global.
std::string g_last;
void Capture(const char* text, int level) {
    g_last = text;
    EXPECT_EQ(level, kMsgLevelParse);
}

std::string Repeat(const char* item, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += item;
    return s;
}

TEST(ParseValueText, Forms) {
    struct Case {
        const char* in;
        int kind;
        std::string out;
    } cases[] = {
        {"  \"AB C\"  ", kValueString, "AB C"},
        {"1Fh", kValueNumber, "31"},
        {"0x1F", kValueNumber, "31"},
        {"0X1f", kValueNumber, "31"},
        {"101b", kValueNumber, "5"},
        {"100", kValueNumber, "100"},
        {" 4294967295 ", kValueNumber, "4294967295"},
        {"12:AB", kValueByteList, "12:AB:"},
        {"12:0xab:", kValueByteList, "12:AB:"},
        {"<0xff * 6>", kValueByteList, Repeat("FF:", 6)},
        {"01:<2 * 2>:03", kValueByteList, "01:02:02:03:"},
        {"01:<0*3>", kValueByteList, "01:00:00:00:"},
        {"<1 * 0>", kValueByteList, ""},
        {"<0x41*2> <10b*1>", kValueByteList, "41:41:02:"},
    };
    for (const Case& c : cases) {
        // ParseValueText rewrites its argument, so each case works on a copy.
        std::string t = c.in;
        EXPECT_EQ(ParseValueText(t), c.kind) << c.in;
        EXPECT_EQ(t, c.out) << c.in;
    }
}

TEST(ParseValueText, ErrorsLeaveTheTextAndSayWhy) {
    NaviMessageHook old = SetNaviMessageHook(&Capture);
    struct Case {
        const char* in;
        const char* message;
    } cases[] = {
        {"1F", "Invalid Value String. Format Error (1F)\r\n"},
        {"", "Invalid Value String. Format Error ()\r\n"},
        {"4294967296", "Invalid Value String. Format Error (4294967296)\r\n"},
        {"-1", "Invalid Value String. Format Error (-1)\r\n"},
        {"100:01", "Invalid ByteArray String. Overflow (100)\r\n"},
        {"01:1G", "Invalid ByteArray String. Overflow(1G)\r\n"},
        {":01", "Invalid ByteArray String. (:01)\r\n"},
        {"01<0*3>", "Invalid ByteArray String. Overflow(0*3>)\r\n"},
        {"<0xff * 6", "Invalid ByteArray String. \">\" pos(<0xff * 6)\r\n"},
        {"<0xff 6>", "Invalid ByteArray String. \"*\" pos(<0xff 6>)\r\n"},
        {"<0xff * 6x>", "Invalid ByteArray String. (0xff * 6x)\r\n"},
        {"<0x100 * 1>", "Invalid ByteArray String. Overflow (0x100 * 1)\r\n"},
        // A repeat count beyond any field is refused instead of filling memory.
        {"<0 * 4000000000>", "Invalid ByteArray String. Too many bytes (0 * 4000000000)\r\n"},
        {"<0 * 1048576>:01", "Invalid ByteArray String. Too many bytes (01)\r\n"},
    };
    for (const Case& c : cases) {
        std::string t = c.in;
        // Emptied each time so that a message from the case before cannot satisfy the check below.
        g_last.clear();
        EXPECT_EQ(ParseValueText(t), kValueError) << c.in;
        EXPECT_EQ(t, c.in);
        EXPECT_EQ(g_last, c.message) << c.in;
    }
    // The hook is global, so the previous one goes back before later tests run.
    SetNaviMessageHook(old);
}

TEST(ParseValueText, RepeatCountUpToTheCapIsTaken) {
    std::string t = "<0 * 1048576>";
    // Each byte becomes three characters, so the cap of 1048576 bytes gives 3145728. ASSERT stops
    // here on failure, since the size of an unparsed text says nothing.
    ASSERT_EQ(ParseValueText(t), kValueByteList);
    EXPECT_EQ(t.size(), 3u * kMaxValueTextBytes);
}

}  // namespace
}  // namespace vr::ifo
