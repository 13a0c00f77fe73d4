// The settings sheet offscreen on the fake engine: pages by mask and the
// last page, the first-start channel setting running KISO_SCAN.so (from
// the program's folder) to a saved table, the missing library, the display
// page's radios and stored values, and the picture page's live sliders
// undone by Cancel; the automatic scan through the engine's thread.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/msg/message_queue.h"
#include "platform/qt/message_box.h"
#include "platform/qt/message_loop.h"
#include "platform/registry/registry.h"
#include "platform/text/cp932.h"
#include "tv/app/channel_list.h"
#include "tv/app/main_members.h"
#include "tv/app/prop_page_channel.h"
#include "tv/app/prop_page_quality.h"
#include "tv/app/prop_page_show.h"
#include "tv/app/settings_sheet.h"
#include "tv/app/settings_values.h"
#include "tv/app/string_table.h"
#include "tv/app/tests/engine_test_support.h"
#include "tv/app/tests/viewer_test_support.h"

namespace kiso::tvapp {
namespace {

const char* const kSheetAreaTable =
    "地域コード\t地域名\t番号\t\n"
    "45\t東京\t1\t\n"
    "\t\t\tＮＨＫ総合\t1\t27\t1\t\n";

class SettingsSheet : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.Open();
        ASSERT_EQ(rig_.tv->ChangeMode(kEngineLive), 0);
        rig_.script.ClearLog();
        qt::SetMessageBoxHook([this](const qt::BoxRequest& r) {
            for (uint32_t id = 57344; id < 58000; ++id)
                if (LoadString(id) == r.text) boxes_.push_back(id);
            return qt::IDOK;
        });
        // The current user's common key is there, as the viewer makes it.
        CSettingsStore::Get(values::prevproppage);
    }
    void TearDown() override {
        qt::SetMessageBoxHook({});
        reg::CloseAll();
    }
    std::unique_ptr<CKISO_PropertyMainWnd> Sheet(uint32_t mask) {
        auto sheet = std::make_unique<CKISO_PropertyMainWnd>("設定", nullptr);
        SheetParams p;
        p.openSheet = &open_;
        p.mask = mask;
        p.channels = &channels_;
        p.tiles = &tiles_;
        p.tv = rig_.tv.get();
        sheet->Setup(p);
        return sheet;
    }
    test::EngineRig rig_;
    msg::MessageQueue queue_{rig_.clock};
    qt::QtMessageLoop loop_{queue_};
    CChannelList channels_{nullptr};
    CTileSettings tiles_{nullptr};
    CKISO_PropertyMainWnd* open_ = nullptr;
    std::vector<uint32_t> boxes_;
};

TEST_F(SettingsSheet, PagesByMaskAndTheLastPage) {
    struct MaskCase {
        uint32_t mask;
        std::vector<std::string> tabs;
        int showIndex;
    };
    const MaskCase cases[] = {
        {0x17, {"チャンネル", "表示", "映像/音声", "録画"}, 1},
        {0x63, {"チャンネル", "表示", "録画", "ワイヤレスTVステーションの設定"}, 1},
        {0x1000001, {"チャンネル"}, -1},
    };
    for (const MaskCase& c : cases) {
        auto sheet = Sheet(c.mask);
        std::vector<std::string> tabs;
        for (int i = 0; i < sheet->tabs()->count(); ++i) tabs.push_back(sheet->tabs()->tabText(i).toStdString());
        EXPECT_EQ(tabs, c.tabs) << c.mask;
        EXPECT_EQ(sheet->pageCount(), int(c.tabs.size()));
        EXPECT_EQ(sheet->showPageIndex(), c.showIndex);
    }
    // The last page, kept at the end; one equal to the page count opens the first.
    for (const auto& [stored, opened] : std::vector<std::pair<uint32_t, int>>{{4, 0}, {2, 2}, {3, 3}}) {
        CSettingsStore::Set(values::prevproppage, stored);
        auto sheet = Sheet(0x17);
        open_ = nullptr;
        sheet->OnInitDialog();
        EXPECT_EQ(sheet->activePage(), opened) << stored;
        EXPECT_EQ(open_, sheet.get());
        sheet->tabs()->setCurrentIndex(1);
        sheet->EndSheet(qt::IDCANCEL);
        EXPECT_EQ(CSettingsStore::Get(values::prevproppage), 1u);
    }
    // The close button does nothing; Cancel ends it.
    auto sheet = Sheet(0x17);
    sheet->OnInitDialog();
    sheet->show();
    EXPECT_FALSE(sheet->close());
    EXPECT_TRUE(sheet->isVisible());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(sheet->result(), qt::IDCANCEL);
    EXPECT_FALSE(sheet->IsApplied());
}

// The area file and a stored table with cable channel 13 on position 5.
void WriteSheetAreaAndTable(const std::string& home) {
    const std::string data = home + "/data";
    std::filesystem::create_directories(data);
    std::string cp932;
    ASSERT_TRUE(text::Utf8ToCp932(kSheetAreaTable, &cp932));
    {
        std::ofstream out(data + "/GemTVCH.dat", std::ios::binary);
        out << cp932;
    }
    reg::Key app;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", app), reg::kOk);
    ASSERT_EQ(app.SetString("APP_PATH", data), reg::kOk);
    ASSERT_EQ(app.SetString("APP_DATA_PATH", data), reg::kOk);  // where the frequencies are saved
    reg::Key table;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\1.0\\postable", table), reg::kOk);
    ASSERT_EQ(table.SetDword("zipcode", 45), reg::kOk);
    test::WriteTestStation(5, 13, 113, "ケーブル 13");
}

TEST_F(SettingsSheet, FirstChannelSettingRunsTheLibraryToASavedTable) {
    ASSERT_NO_FATAL_FAILURE(WriteSheetAreaAndTable(rig_.home.path()));

    auto sheet = Sheet(kFirstChannelSheetMask);
    sheet->OnInitDialog();
    sheet->show();
    CKISO_PropPageChannel& page = sheet->channelPage();
    EXPECT_FALSE(sheet->okButton()->isEnabled());
    EXPECT_FALSE(page.changeButton()->isEnabled());
    EXPECT_TRUE(page.scanButton()->isEnabled());
    EXPECT_EQ(page.list()->item(4, 1)->text().toStdString(), "なし");

    // The library's dialog is left with its OK: the stored table is saved again.
    bool clicked = false;
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == QStringLiteral("チャンネル設定"))
                if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("ctl1020"))) {
                    QTest::mouseClick(ok, Qt::LeftButton);
                    clicked = true;
                }
    });
    page.RunChannelDialog(false);
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(page.list()->item(4, 1)->text().toStdString(), "ケーブル 13");
    EXPECT_EQ(page.list()->item(4, 2)->text().toStdString(), "13");
    EXPECT_EQ(page.list()->item(4, 3)->text().toStdString(), "C13");
    EXPECT_TRUE(sheet->okButton()->isEnabled());
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    EXPECT_TRUE(page.changeButton()->isEnabled());
    for (int i = 0; i < 200 && !sheet->IsApplied(); ++i) QTest::qWait(10);  // the posted apply
    EXPECT_TRUE(sheet->IsApplied());
    const auto log = rig_.Log();
    auto has = [&](const std::string& op) {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(op, 0) == 0; });
    };
    EXPECT_TRUE(has("SaveFrequencyTable(")) << ::testing::PrintToString(log);
    // Retuned to position 5: cable 13.
    EXPECT_TRUE(has("SetInputMode(3)")) << ::testing::PrintToString(log);
    EXPECT_TRUE(has("SetChannel(13,13)")) << ::testing::PrintToString(log);
    EXPECT_FALSE(has("LoadFrequencyTable("));
}

// The automatic scan as the user runs it: the page's button opens
// KISO_SCAN.so from the program's folder, whose dialog starts the engine's
// scan; the engine's own thread posts the progress and the end to the
// dialog's window. The library's question (cable too?) is answered No (the
// stored area stays chosen, so no other box comes), its OK saves; the page
// then shows the found station and the frequencies are saved.
class SettingsSheetScan : public SettingsSheet {};

TEST_F(SettingsSheetScan, TheEnginesScanThreadReachesTheLibrarysDialog) {
    ASSERT_NO_FATAL_FAILURE(WriteSheetAreaAndTable(rig_.home.path()));
    rig_.script.SetScanFound(0, {1, 27});
    auto sheet = Sheet(kSheetChannel);
    sheet->OnInitDialog();
    sheet->show();
    CKISO_PropPageChannel& page = sheet->channelPage();
    ASSERT_TRUE(page.scanButton()->isEnabled());

    // The library's own message boxes and dialog are clicked like a user's.
    int libraryBoxes = 0;
    bool okClicked = false;
    int ticks = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (++ticks == 1500) {  // 30 s without the scan's end: close the dialog as a reservation would
            ADD_FAILURE() << "the scan's end did not reach the dialog";
            msg::PostMessage(msg::FindWindow("KISO_SCAN ChannelSetting", std::nullopt), 5123, 0, 114);
        }
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* w : windows)
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                ++libraryBoxes;
                QAbstractButton* button = box->button(QMessageBox::No);
                if (!button) button = box->button(QMessageBox::Ok);
                if (button) button->click();
                return;
            }
        for (QWidget* w : windows)
            if (w->isVisible() && w->windowTitle() == QStringLiteral("チャンネル設定"))
                if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("ctl1020")); ok && ok->isEnabled() && !okClicked) {
                    okClicked = true;
                    ok->click();
                }
    });
    user.start(20);
    page.scanButton()->click();
    user.stop();

    EXPECT_TRUE(okClicked);
    EXPECT_EQ(libraryBoxes, 1);  // cable too?
    EXPECT_TRUE(boxes_.empty());
    bool listed = false;
    for (int row = 0; row < page.list()->rowCount(); ++row)
        if (page.list()->item(row, 3) && page.list()->item(row, 3)->text() == QStringLiteral("27"))
            listed = page.list()->item(row, 1)->text() == QStringLiteral("ＮＨＫ総合");
    EXPECT_TRUE(listed);
    const auto log = rig_.Log();
    auto count = [&](const std::string& op) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(op, 0) == 0; });
    };
    EXPECT_EQ(count("AutoTuningEx"), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(count("SaveFrequencyTable("), 1) << ::testing::PrintToString(log);
    EXPECT_EQ(count("LoadFrequencyTable("), 0);
}

TEST_F(SettingsSheet, MissingLibraryIsReported) {
    auto sheet = Sheet(0x17);
    sheet->OnInitDialog();
    rig_.script.ClearLog();
    sheet->channelPage().SetScanLibraryName("KISO_SCAN_not_there.dll");
    sheet->channelPage().RunChannelDialog(true);
    EXPECT_EQ(boxes_, (std::vector<uint32_t>{57391}));
    EXPECT_TRUE(rig_.Log().empty());
}

TEST_F(SettingsSheet, ShowPageRadiosAndStoredValues) {
    for (int i = 0; i < CKISO_PropPageShow::kDisplayChoices; ++i)
        EXPECT_EQ(CKISO_PropPageShow::IndexOfType(uint32_t(CKISO_PropPageShow::TypeOfIndex(i))), i);
    struct TypeCase { uint32_t type; int index; };
    for (const TypeCase& c : {TypeCase{0x10003, 4}, TypeCase{0x2000C, 10}, TypeCase{2, 2}, TypeCase{0x30000, 0}})
        EXPECT_EQ(CKISO_PropPageShow::IndexOfType(c.type), c.index) << c.type;

    // Without the media-library tool the list style is text at once, even when cancelled.
    CSettingsStore::Set(values::pllsty, 1);
    CSettingsStore::Set(values::multimode, 0x20006);
    CSettingsStore::Set(values::multiinttime, 1500);
    {
        auto sheet = Sheet(0x17);
        sheet->OnInitDialog();
        CKISO_PropPageShow& show = sheet->showPage();
        EXPECT_TRUE(show.displayRadio(7)->isChecked());
        EXPECT_EQ(show.speed()->value(), 150);
        EXPECT_FALSE(show.thumbStyle()->isEnabled());
        EXPECT_TRUE(show.textStyle()->isChecked());
        EXPECT_TRUE(show.largeText()->isEnabled());
        EXPECT_EQ(CSettingsStore::Get(values::pllsty), 0u);
        sheet->EndSheet(qt::IDCANCEL);
    }
    EXPECT_EQ(CSettingsStore::Get(values::pllsty), 0u);

    // The Quenby model has no 3D display: a stored 3D choice becomes 9 blocks.
    reg::Key common;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\Common", common), reg::kOk);
    ASSERT_EQ(common.SetString("Model", "Quenby"), reg::kOk);
    CSettingsStore::ForgetCachedValues();
    CSettingsStore::Set(values::multimode, 1);
    auto sheet = Sheet(0x17);
    sheet->OnInitDialog();
    CKISO_PropPageShow& show = sheet->showPage();
    EXPECT_FALSE(show.displayRadio(0)->isEnabled());
    EXPECT_TRUE(show.displayRadio(4)->isChecked());
    show.displayRadio(9)->setChecked(true);
    show.speed()->setValue(80);
    sheet->ApplyAll();
    EXPECT_TRUE(sheet->IsApplied());
    EXPECT_EQ(CSettingsStore::Get(values::multimode), 0x2000Au);
    EXPECT_EQ(CSettingsStore::Get(values::multiinttime), 800u);
    EXPECT_EQ(tiles_.GetTileMode(), 0x2000A);
    EXPECT_EQ(tiles_.GetInterval(), 800);
    // The network model's form hides the list style.
    auto cairn = Sheet(0x63);
    cairn->OnInitDialog();
    EXPECT_TRUE(cairn->showPage().styleGroup()->isHidden());
    EXPECT_FALSE(cairn->showPage().displayRadio(1)->isEnabled());
}

TEST_F(SettingsSheet, QualitySlidersAreUndoneByCancel) {
    CSettingsStore::SetPictureValue("vpbright", 40);
    int32_t stored = 0;
    {
        auto sheet = Sheet(0x17);
        sheet->OnInitDialog();
        tvapi::CTVEngine* engine = rig_.Engine();
        ASSERT_NE(engine, nullptr);
        stored = engine->videoProperty[0];
        CKISO_PropPageQuality& q = sheet->qualityPage();
        EXPECT_EQ(q.slider(0)->value(), 40);
        EXPECT_EQ(q.visiblePictureGroup(), 1164);
        EXPECT_TRUE(q.usbGroup()->isHidden());
        q.slider(0)->setValue(90);
        EXPECT_EQ(q.number(0)->text().toStdString(), "90");
        EXPECT_GT(engine->videoProperty[0], stored);
        EXPECT_TRUE(sheet->applyButton()->isEnabled());
        sheet->EndSheet(qt::IDCANCEL);
    }
    EXPECT_EQ(CSettingsStore::GetPictureValue("vpbright"), 40u);
    EXPECT_EQ(rig_.Engine()->videoProperty[0], stored);

    // Applied, the value is kept.
    auto sheet = Sheet(0x17);
    sheet->OnInitDialog();
    sheet->qualityPage().slider(0)->setValue(70);
    sheet->qualityPage().sharp()->setChecked(true);
    sheet->ApplyAll();
    EXPECT_EQ(CSettingsStore::GetPictureValue("vpbright"), 70u);
    EXPECT_EQ(CSettingsStore::Get(values::ipcm), 0u);
}

}  // namespace
}  // namespace kiso::tvapp
