/*
 * Tests storing, sharing, reading and releasing the item texts of programs and playlists. The main
 * test is a table: Put builds a text table in the tree, one act is run on the manager, and Get
 * reads the tree back to compare texts, references and the dirty flag. References are text numbers
 * from 1, with 0 for none, and several programs may name the same text. The last test makes
 * similar changes to a sample disc image and carries them through a save and a second load.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "dvdvr/engine/VRIfo/big_endian.h"
#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tests/sample_disc.h"

namespace vr::ifo {
namespace {

using Bytes = std::vector<uint8_t>;

// An item text of one entry of type 0x30.
Bytes Txt(const char* s) {
    // An entry is a type byte, a length byte and the characters, so "a" takes 3 bytes and the
    // string may not pass 255 characters.
    Bytes b{0x30, uint8_t(std::strlen(s))};
    b.insert(b.end(), s, s + std::strlen(s));
    return b;
}

// An item text of exactly `size` bytes whose entries all pass the check.
Bytes Big(int32_t size, uint8_t fill = 'x') {
    Bytes b;
    while (int32_t(b.size()) < size) {
        const int32_t left = size - int32_t(b.size());
        // A full entry is 2 + 255 = 257 bytes and the last one takes what is left: 20000 bytes are
        // 77 full entries and one of 211 bytes, which holds 209 characters. If a single byte is
        // left, as with a size of 258, it becomes a type byte alone.
        const int32_t data = std::min(255, std::max(0, left - 2));
        b.push_back(0x31);
        if (left == 1) break;
        b.push_back(uint8_t(data));
        b.insert(b.end(), size_t(data), fill);
    }
    return b;
}

// The item texts of a disc and the references of program 1, program 2 and
// playlist 1.
struct TextState {
    // False goes with an empty list of texts, because deleting the last text also removes the
    // manager.
    bool manager;
    std::vector<Bytes> texts;
    std::array<int, 3> refs;
};

class ItemTexts : public testing::SampleDisc {
protected:
    CNDUShort& RefField(int k) {
        return k < 2 ? m.root->ORG_PGCI.PGI_Array[k].IT_TXT_SRPN
                     : m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[0].IT_TXT_SRPN;
    }

    void Put(const TextState& s) {
        auto& t = m.root->TXTDT_MG;
        // Get only asks whether the address is zero, so 1 stands for an existing manager without
        // being a place in an image.
        m.root->RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.SetValue(s.manager ? 1 : 0);
        t.TXTDTI.CHRS.SetValue(0x11);
        ASSERT_EQ(t.IT_TXT_Array.SetNumofElements(int32_t(s.texts.size())), int32_t(s.texts.size()));
        for (size_t i = 0; i < s.texts.size(); ++i) {
            auto& text = t.IT_TXT_Array[int32_t(i)];
            ASSERT_EQ(text.SetSize(int32_t(s.texts[i].size())), int32_t(s.texts[i].size()));
            std::memcpy(text.GetData(), s.texts[i].data(), s.texts[i].size());
            text.SetValid();
        }
        ASSERT_EQ(t.IT_TXT_SRP_Array.SetNumofElements(int32_t(s.texts.size())), int32_t(s.texts.size()));
        // Texts are packed behind 8 bytes of header and 4 per search pointer: for two texts of 3
        // and 4 bytes the addresses are 16 and 19.
        uint32_t address = 8 + 4 * uint32_t(s.texts.size());
        for (size_t i = 0; i < s.texts.size(); ++i) {
            t.IT_TXT_SRP_Array[int32_t(i)].IT_TXT_SA.SetValue(uint16_t(address));
            t.IT_TXT_SRP_Array[int32_t(i)].IT_TXT_SZ.SetValue(uint16_t(s.texts[i].size()));
            address += uint32_t(s.texts[i].size());
        }
        t.TXTDTI.IT_TXT_SRP_Ns.SetValue(uint16_t(s.texts.size()));
        for (int k = 0; k < 3; ++k) RefField(k).SetValue(uint16_t(s.refs[size_t(k)]));
        // Cleared last, so that a flag found set afterwards comes from the act itself.
        m.dirty = 0;
    }

    // The state of the tree, with the search pointers checked against the
    // packed layout.
    TextState Get() {
        TextState s{m.root->RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.GetValue() != 0, {}, {}};
        const auto& t = m.root->TXTDT_MG;
        const int32_t n = t.TXTDTI.IT_TXT_SRP_Ns.GetValue();
        // These are EXPECT checks because ASSERT cannot be used in a function that returns a
        // value. The test goes on after a mismatch, so the loop below has its own bounds against
        // reading past the shorter array.
        EXPECT_EQ(t.IT_TXT_Array.GetCount(), n);
        EXPECT_EQ(t.IT_TXT_SRP_Array.GetCount(), n);
        uint32_t address = 8 + 4 * uint32_t(n);
        for (int32_t i = 0; i < n && i < t.IT_TXT_Array.GetCount(); ++i) {
            const auto& text = t.IT_TXT_Array[i];
            s.texts.emplace_back(text.GetData(), text.GetData() + text.GetLength());
            if (i < t.IT_TXT_SRP_Array.GetCount()) {
                EXPECT_EQ(t.IT_TXT_SRP_Array[i].IT_TXT_SA.GetValue(), address) << i;
                EXPECT_EQ(t.IT_TXT_SRP_Array[i].IT_TXT_SZ.GetValue(), text.GetLength()) << i;
            }
            address += uint32_t(text.GetLength());
        }
        for (int k = 0; k < 3; ++k) s.refs[size_t(k)] = RefField(k).GetValue();
        return s;
    }
};

TEST_F(ItemTexts, ChangesKeepTheTablePackedAndRefusalsChangeNothing) {
    using Act = std::function<Result(CIfoManager&)>;
    auto set = [](int32_t selector, int32_t id, Bytes b) {
        // The lambda keeps its own copy of the bytes, since the act runs long after the vector
        // passed in is gone.
        return Act([=](CIfoManager& m) { return m.SetItemText(selector, id, int32_t(b.size()), b.data()); });
    };
    auto release = [](int32_t selector, int32_t id) {
        return Act([=](CIfoManager& m) { return m.ReleaseItemText(selector, id); });
    };
    auto protectedDisc = [](Act act) {
        return Act([=](CIfoManager& m) {
            // The state is set when the act runs, not when the row is built, and the loop makes
            // the disc writable again before the next row.
            m.state = kStateWriteProtected;
            return act(m);
        });
    };
    const Bytes a = Txt("a"), b = Txt("bb"), c = Txt("ccc");
    // The sizes aim at the limit: header, search pointers and texts together may reach 32768
    // bytes. For one text that is 8 + 4 + 32756, for two it is 8 + 2 * 4 + 20000 + 12752. One byte
    // more is refused in both cases.
    const Bytes big = Big(20000), big2 = Big(20000, 'y');
    const TextState none{false, {}, {0, 0, 0}};
    const TextState one{true, {a}, {1, 0, 0}};
    const TextState bigShared{true, {big}, {1, 1, 0}};
    struct Row {
        const char* what;
        TextState before;
        Act act;
        Result want;
        TextState after;  // unused when the act is refused: nothing changes
    };
    // Texts are renumbered when one goes. With texts a and b and references 1, 2, 0, giving
    // program 1 the text c drops a, moves b to number 1 and adds c as number 2, so the references
    // become 2, 1, 0. In the release row, a is named by nothing even before the call and goes
    // together with c, and the playlist's reference falls from 2 to 1. A text that another program
    // still names stays, so its bytes go on counting against the limit.
    const std::vector<Row> rows{
        {"the first text creates the manager", none, set(0, 2, b), kOk, {true, {b}, {0, 1, 0}}},
        {"a text of length 0 deletes the last text and the manager", one, set(0, 1, {}), kOk, none},
        {"a shared text stays for the other program", {true, {a}, {1, 1, 0}}, set(0, 1, {}), kOk,
         {true, {a}, {0, 1, 0}}},
        {"a replaced text goes to the end and the others move down", {true, {a, b}, {1, 2, 0}}, set(0, 1, c),
         kOk, {true, {b, c}, {2, 1, 0}}},
        {"a playlist's text", {true, {a, b}, {1, 0, 2}}, set(1, 1, c), kOk, {true, {a, c}, {1, 0, 2}}},
        {"a release deletes every text nothing names", {true, {a, b, c}, {3, 0, 2}}, release(0, 1), kOk,
         {true, {b}, {0, 0, 1}}},
        {"a release of a program without text", {true, {a}, {1, 0, 0}}, release(0, 2), kOk, one},
        {"the largest text on its own", none, set(0, 1, Big(32756)), kOk, {true, {Big(32756)}, {1, 0, 0}}},
        {"a text that fits once the old one is freed", {true, {big}, {1, 0, 0}}, set(0, 1, big2), kOk,
         {true, {big2}, {1, 0, 0}}},
        {"a text that fits beside a shared one", bigShared, set(0, 1, Big(12752)), kOk,
         {true, {big, Big(12752)}, {2, 1, 0}}},
        {"a 32764-byte text keeps the old one", one, set(0, 1, Big(32764)), kErrTextTooLong, {}},
        {"one byte too many creates no manager", none, set(0, 1, Big(32757)), kErrTextTooLong, {}},
        {"a shared text is not counted as freed", bigShared, set(0, 1, Big(12753)), kErrTextTooLong, {}},
        {"an unknown type code", one, set(0, 1, {0x30, 1, 'a', 0x40, 0}), kErrParam, {}},
        {"an unknown type code before any manager exists", none, set(0, 1, {0x20, 0}), kErrParam, {}},
        {"id 0", one, set(0, 0, b), kErrParam, {}},
        {"an id above the programs", one, set(0, 3, b), kErrParam, {}},
        {"a playlist slot without chain", one, set(1, 2, b), kErrParam, {}},
        {"selector 2", one, set(2, 1, b), kErrParam, {}},
        {"a negative length", one, Act([](CIfoManager& m) { return m.SetItemText(0, 1, -1, nullptr); }),
         kErrParam, {}},
        {"a set on a write-protected disc", one, protectedDisc(set(0, 1, {})), kErrWriteProtected, {}},
        {"a release on a write-protected disc", one, protectedDisc(release(0, 1)), kErrWriteProtected, {}},
        {"a release without manager", none, release(0, 1), kErrNoTextManager, {}},
        {"a release of id 0", one, release(0, 0), kErrParam, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Put(r.before);
        m.state = kStateWritable;
        ASSERT_EQ(r.act(m), r.want);
        const TextState& want = r.want == kOk ? r.after : r.before;
        const TextState got = Get();
        EXPECT_EQ(got.manager, want.manager);
        EXPECT_EQ(got.texts, want.texts);
        EXPECT_EQ(got.refs, want.refs);
        // Success sets the flag even when there was nothing to release, as in the row of the
        // program without text.
        EXPECT_EQ(m.dirty, r.want == kOk ? 1 : 0);
    }
}

TEST_F(ItemTexts, ANewManagerTakesTheDiscCharacterSet) {
    for (auto [disc, want] : std::vector<std::pair<uint8_t, int32_t>>{{0x11, 0x11}, {0x12, 0x12}, {0, 1}}) {
        // Put leaves 0x11 in the text manager's own field, so the rows with 0x12 and 0 show that
        // creating a manager overwrites it.
        Put({false, {}, {0, 0, 0}});
        EXPECT_EQ(m.GetItemTextCharCode(), kErrNoTextManager);
        // Has to be set before the first text is stored, because that call creates the manager and
        // takes the code over; a disc code of 0 becomes 1.
        m.root->RTR_VMGI.VMGI_MAT.CHRS.SetValue(disc);
        const Bytes a = Txt("a");
        ASSERT_EQ(m.SetItemText(0, 1, int32_t(a.size()), a.data()), kOk);
        EXPECT_EQ(m.GetItemTextCharCode(), want) << int(disc);
    }
}

TEST_F(ItemTexts, GetAnswersTheSizeAndCopiesOnlyWhatFits) {
    const Bytes a = Txt("a"), c = Txt("ccc");
    Put({true, {a, c}, {2, 0, 0}});
    struct Row {
        int32_t selector, id, buffer;
        int32_t want;
        bool copied;
    };
    for (const Row& r : std::vector<Row>{{0, 1, 5, 5, true},
                                         {0, 1, 64, 5, true},
                                         {0, 1, 4, 5, false},
                                         {0, 1, 0, 5, false},
                                         {0, 2, 64, kErrNoItemText, false},
                                         {1, 1, 64, kErrNoItemText, false},
                                         {0, 0, 64, kErrParam, false},
                                         {0, 3, 64, kErrParam, false},
                                         {2, 1, 64, kErrParam, false}}) {
        // The real buffer has 64 bytes in each row and only the size passed to the call changes.
        // The 0xEE filling shows whether the first 5 bytes, the length of program 1's text, were
        // written.
        Bytes buffer(64, 0xEE);
        EXPECT_EQ(m.GetItemText(r.selector, r.id, r.buffer, buffer.data()), r.want) << r.selector << "/" << r.id;
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5), r.copied ? c : Bytes(5, 0xEE)) << r.buffer;
    }
    EXPECT_EQ(m.GetItemText(0, 1, 64, nullptr), 5);  // a size query
    // The texts are still in the tree, but a zero address alone makes the manager count as
    // missing.
    m.root->RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.SetValue(0);
    EXPECT_EQ(m.GetItemText(0, 1, 64, nullptr), kErrNoTextManager);
}

TEST(PublicSampleItemTexts, ReadBackWholeAndSurviveAReplaceThroughSaveAndLoad) {
    const Bytes image = testing::PublicSample();
    ASSERT_EQ(image.size(), 2226u);
    VrDiscHandle disc{};
    CIfoManager m;
    ASSERT_EQ(m.LoadIfo(&disc, image.data(), int32_t(image.size()), kOk, 0), kOk);
    EXPECT_EQ(m.GetItemTextCharCode(), 0x12);

    // The stored texts, found through the file's own search pointers.
    const uint32_t manager = LoadBE(image.data() + 352, 4);
    std::vector<Bytes> stored;
    for (uint32_t i = 0; i < 3; ++i) {
        // A search pointer has 2 bytes of address and 2 of size, high byte first. The address
        // counts from the start of the text manager, not from the start of the image.
        const uint8_t* srp = image.data() + manager + 8 + 4 * i;
        const uint8_t* at = image.data() + manager + LoadBE(srp, 2);
        stored.emplace_back(at, at + LoadBE(srp + 2, 2));
    }
    for (int32_t id = 1; id <= 3; ++id) {
        Bytes buffer(121, 0);
        EXPECT_EQ(m.GetItemText(0, id, 121, buffer.data()), 122) << id;
        EXPECT_EQ(buffer, Bytes(121, 0)) << id;
        buffer.assign(122, 0);
        ASSERT_EQ(m.GetItemText(0, id, 122, buffer.data()), 122) << id;
        EXPECT_EQ(buffer, stored[size_t(id - 1)]) << id;
    }

    // Program 1 gets a new text, program 3 loses its own.
    const Bytes fresh = Txt("fresh");
    ASSERT_EQ(m.SetItemText(0, 1, int32_t(fresh.size()), fresh.data()), kOk);
    ASSERT_EQ(m.SetItemText(0, 3, 0, nullptr), kOk);
    Bytes saved(kIfoImageMax);
    int32_t size = 0;
    ASSERT_EQ(m.SaveIfo(&disc, saved.data(), &size), kOk);
    ASSERT_GT(size, 0);

    // A second manager, so that what is read below comes from the saved bytes and not from the
    // first tree.
    CIfoManager reloaded;
    ASSERT_EQ(reloaded.LoadIfo(&disc, saved.data(), size, kOk, 0), kOk);
    // Of three texts two were dropped and one was added.
    EXPECT_EQ(reloaded.root->TXTDT_MG.TXTDTI.IT_TXT_SRP_Ns.GetValue(), 2);
    EXPECT_EQ(reloaded.GetItemTextCharCode(), 0x12);
    Bytes buffer(122, 0);
    ASSERT_EQ(reloaded.GetItemText(0, 2, 122, buffer.data()), 122);
    EXPECT_EQ(buffer, stored[1]);
    buffer.assign(fresh.size(), 0);
    ASSERT_EQ(reloaded.GetItemText(0, 1, int32_t(buffer.size()), buffer.data()), int32_t(fresh.size()));
    EXPECT_EQ(buffer, fresh);
    EXPECT_EQ(reloaded.GetItemText(0, 3, 122, buffer.data()), kErrNoItemText);
}

}  // namespace
}  // namespace vr::ifo
