/*
 * Checks the registry wrapper through its integer results: 0 for failure, 1 for success, and 2
 * when CreateKey finds the key already there. The tests go through the wrapper and also through
 * reg::Key directly, either to prepare keys and values or to confirm that a refused call left
 * nothing behind. Keys must exist before values are written, so most tests start with CreateKey.
 * They cover root codes, path length, buffer sizes and string limits.
 */
#include "tv/app/registry_key.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_home.h"

namespace {

using kiso::tvapp::CRegistryKey;
namespace reg = kiso::reg;

class RegistryKey : public ::testing::Test {
protected:
    // A new fixture, and so a new home, is built for each test. The tests count on starting
    // without keys, as where CreateKey must return 1.
    kiso::testing::TempHome home;
};

// Which operations take which root codes; anything outside fails at once.
TEST_F(RegistryKey, RootCodesPerOperation) {
    // The keys are made beforehand through reg::Key because CreateKey refuses root 3 and writes do
    // not create keys.
    for (int root : {1, 2, 3}) {
        reg::Key k;
        ASSERT_EQ(reg::Key::Create(*CRegistryKey::RootOf(root, 3), "Soft\\K", k), reg::kOk);
    }
    CRegistryKey key("Soft\\K");
    uint8_t buf[16];
    uint32_t d = 0;
    struct Case {
        int root;
        bool create, read_dword, others;
    } cases[] = {
        {0, false, false, false}, {1, true, true, true},    {2, true, true, true},
        {3, false, false, true},  {4, false, false, false}, {-1, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        // Roots 1 and 2 already have the key, so the result is compared with zero and not with 1.
        EXPECT_EQ(key.CreateKey(c.root) != 0, c.create);
        EXPECT_EQ(key.WriteDword(c.root, "v", 5), int(c.others));
        EXPECT_EQ(key.WriteString(c.root, "s", "x"), int(c.others));
        // Root 3 is refused here although the value was just written, while ReadValue below
        // accepts the same root.
        EXPECT_EQ(key.ReadDword(c.root, "v", d), int(c.read_dword && c.others));
        EXPECT_EQ(key.ReadValue(c.root, "v", buf), int(c.others));
        // Deletion comes last because both reads need the value.
        EXPECT_EQ(key.DeleteValue(c.root, "v"), int(c.others));
    }
}

TEST_F(RegistryKey, CreateTellsNewFromExistingAndWritesNeverCreate) {
    CRegistryKey key("Software\\Corvane\\KQ-Kiso\\Common");
    EXPECT_EQ(key.WriteDword(1, "v", 1), 0);
    EXPECT_EQ(key.WriteString(1, "s", "x"), 0);
    reg::Key k;
    // Not even the first part of the path may appear after the failed writes.
    EXPECT_EQ(reg::Key::Open(reg::Root::CurrentUser, "Software", k), reg::kFileNotFound);

    EXPECT_EQ(key.CreateKey(1), 1);
    EXPECT_EQ(key.CreateKey(1), 2);
    EXPECT_EQ(key.CreateKey(2), 1);  // the roots are apart
    EXPECT_EQ(key.WriteDword(1, "v", 0x01020304), 1);
    uint32_t d = 0;
    EXPECT_EQ(key.ReadDword(1, "v", d), 1);
    EXPECT_EQ(d, 0x01020304u);
    // The key exists under root 2 since the CreateKey above, so it is the value that is absent.
    EXPECT_EQ(key.ReadDword(2, "v", d), 0);
}

TEST_F(RegistryKey, LongPathFailsEveryOperation) {
    // 259 characters is the longest accepted path; 260 is refused.
    std::string ok_path(259, 'k');
    std::string long_path(260, 'k');
    CRegistryKey key;
    EXPECT_EQ(key.SetKeyPath(ok_path), 1);
    EXPECT_EQ(key.CreateKey(1), 1);
    EXPECT_EQ(key.WriteDword(1, "v", 3), 1);

    EXPECT_EQ(key.SetKeyPath(long_path), 0);
    uint32_t d = 0;
    // A refused path must not leave the earlier one in use: with it, CreateKey would return 2 and
    // the read would find 3.
    EXPECT_EQ(key.CreateKey(1), 0);
    EXPECT_EQ(key.ReadDword(1, "v", d), 0);
    EXPECT_EQ(key.WriteDword(1, "v", 3), 0);
    // The constructor has no result to return, so a path that is too long shows up in the later
    // calls.
    CRegistryKey built(long_path);
    EXPECT_EQ(built.CreateKey(1), 0);
    reg::Key k;
    EXPECT_EQ(reg::Key::Open(reg::Root::CurrentUser, long_path, k), reg::kFileNotFound);
}

TEST_F(RegistryKey, ValuesOfAnyTypeIntoTheCallersBuffer) {
    CRegistryKey key("K");
    ASSERT_EQ(key.CreateKey(2), 1);
    ASSERT_EQ(key.WriteString(2, "s", "abc"), 1);
    ASSERT_EQ(key.WriteDword(2, "d", 7), 1);
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, "K", k), reg::kOk);
    const uint8_t four[] = {1, 0, 0, 0};
    ASSERT_EQ(k.SetBinary("b4", four), reg::kOk);
    ASSERT_EQ(k.SetBinary("b3", std::span(four, 3)), reg::kOk);

    // Filling with nines proves that ReadValue writes the terminator itself; the string built from
    // buf below depends on it.
    uint8_t buf[4] = {9, 9, 9, 9};
    uint32_t n = 0;
    EXPECT_EQ(key.ReadValue(2, "s", buf, &n), 1);
    // Three characters plus the terminator.
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "abc");
    EXPECT_EQ(key.ReadValue(2, "s", std::span(buf, 3)), 0);  // no room for the terminator

    // ReadDword takes any 4-byte value, and nothing of another size.
    uint32_t d = 0;
    EXPECT_EQ(key.ReadDword(2, "b4", d), 1);
    // The bytes 1, 0, 0, 0 are read with the lowest byte first.
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(key.ReadDword(2, "b3", d), 0);
    EXPECT_EQ(key.ReadDword(2, "s", d), 0);  // strings are kept without their terminator
}

// String limits count characters, not bytes.
TEST_F(RegistryKey, StringLimitCountsCharacters) {
    CRegistryKey key("K");
    ASSERT_EQ(key.CreateKey(1), 1);
    std::string kana;
    // Each character takes three bytes in UTF-8, so the string has 5 characters but 15 bytes. A
    // limit counted in bytes would already fail at 5.
    for (int i = 0; i < 5; ++i) kana += "録";
    ASSERT_EQ(key.WriteString(1, "s", kana), 1);
    std::string out;
    EXPECT_EQ(key.ReadString(1, "s", 5, out), 1);
    EXPECT_EQ(out, kana);
    EXPECT_EQ(key.ReadString(1, "s", 4, out), 0);
}

}  // namespace
