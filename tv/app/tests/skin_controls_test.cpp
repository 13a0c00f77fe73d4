// The skinned controls on Qt's offscreen platform: their looks from the
// current pictures, the commands they send or post to their report window,
// and the auto-repeat button's timers driven on a fake clock.
#include "tv/app/skin_controls.h"

#include "platform/clock/clock.h"
#include "platform/msg/message_queue.h"
#include "tv/app/skin_file.h"
#include "tv/app/tests/skin_test_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace kiso::tvapp {
namespace {

using namespace std::chrono_literals;

struct Received {
    uint32_t message;
    msg::WParam wparam;
    msg::LParam lparam;
};

// A report window on a queue of its own fake clock, and pictures by id:
// 100 red, 101 green (pressed), 103 grey (disabled); 200..203 a state's,
// 210..213 another's.
struct SkinControls : ::testing::Test {
    clock::FakeClock clock;
    msg::MessageQueue queue{clock};
    std::vector<Received> received;
    msg::WindowId parent = queue.CreateWindow("Panel", "", [this](uint32_t m, msg::WParam w, msg::LParam l) {
        received.push_back({m, w, l});
        return msg::LResult{0};
    });
    test::MemoryPictures pictures;

    SkinControls() {
        pictures.Add(100, Qt::red);
        pictures.Add(101, Qt::green);
        pictures.Add(103, Qt::gray);
        for (int id : {200, 201, 202, 203}) pictures.Add(id, QColor(0, 0, id - 100));
        for (int id : {210, 211, 212, 213}) pictures.Add(id, QColor(id - 200, 0, 0));
        SetCurrentBitmapResources(&pictures);
    }
    ~SkinControls() override { SetCurrentBitmapResources(nullptr); }

    // Moves the fake clock on in 100 ms steps, running what falls due.
    void Advance(std::chrono::milliseconds total) {
        for (auto t = 0ms; t < total; t += 100ms) {
            clock.Advance(100ms);
            queue.DispatchPending();
        }
        queue.DispatchPending();
    }
    size_t Commands() const {
        size_t n = 0;
        for (const auto& r : received) n += r.message == msg::WM_COMMAND;
        return n;
    }
    static void Mouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons held) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    static void Enter(QWidget* w) {
        QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(w->mapToGlobal(QPoint(1, 1))));
        QApplication::sendEvent(w, &e);
    }
    static QRgb Look(QWidget* w) { return w->grab().toImage().pixel(2, 2); }
};

template <typename Button>
void Place(Button& b, msg::WindowId parent, uint32_t id) {
    ASSERT_EQ(b.CreateButton(nullptr, parent, 10, 10, id), 1);
    ASSERT_EQ(b.LoadBitmaps(100, 101, 102, 103), 1);
    b.SizeToContent();
    b.show();
}

TEST_F(SkinControls, RepeatButtonHeldPostsThenSendsAtRelease) {
    CAutoRepeatButton b;
    Place(b, parent, 4022);
    b.SetRepeatInterval(500);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(2, 2));
    Advance(1700ms);
    // Three repeats, posted (they came only when the queue ran).
    ASSERT_EQ(Commands(), 3u);
    for (const auto& r : received) {
        EXPECT_EQ(r.wparam, 4022u);
        EXPECT_EQ(r.lparam, static_cast<msg::LParam>(b.own_window()));
    }
    // The release sends at once, and the repeats stop.
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(Commands(), 4u);
    Advance(1500ms);
    EXPECT_EQ(Commands(), 4u);
}

TEST_F(SkinControls, RepeatButtonDraggedOffReleasesOnce) {
    CAutoRepeatButton b;
    Place(b, parent, 4031);
    b.SetRepeatInterval(500);
    b.SetPressMessage(6528);
    b.SetReleaseMessage(6529);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, 6528u);
    Mouse(&b, QEvent::MouseMove, QPoint(3, 3), Qt::LeftButton);  // still inside
    EXPECT_EQ(Commands(), 0u);
    Mouse(&b, QEvent::MouseMove, QPoint(60, 3), Qt::LeftButton);
    ASSERT_EQ(Commands(), 1u);
    EXPECT_EQ(received.back().message, 6529u);
    EXPECT_FALSE(b.pressed());
    Advance(2000ms);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(60, 3));
    EXPECT_EQ(Commands(), 1u);
}

TEST_F(SkinControls, RepeatButtonLocks) {
    CAutoRepeatButton b;
    Place(b, parent, 4028);
    b.DisableFor(10000);
    EXPECT_FALSE(b.isEnabled());
    EXPECT_EQ(b.Enable(true), 1);  // only noted while locked
    EXPECT_FALSE(b.isEnabled());
    Advance(9900ms);
    EXPECT_FALSE(b.isEnabled());
    Advance(100ms);
    EXPECT_TRUE(b.isEnabled());
    EXPECT_FALSE(b.locked());

    // A lock interval after each release; the wanted state then comes back.
    b.SetLockInterval(300);
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(Commands(), 1u);
    EXPECT_TRUE(b.locked());
    EXPECT_EQ(Look(&b), QColor(Qt::gray).rgb());
    b.Enable(false);
    Advance(300ms);
    EXPECT_FALSE(b.isEnabled());
    b.Enable(true);
    EXPECT_TRUE(b.isEnabled());
}

TEST_F(SkinControls, BitmapButtonLooksAndKeys) {
    CSkinBitmapButton b;
    Place(b, parent, 4020);
    EXPECT_EQ(b.size(), QSize(8, 6));
    EXPECT_EQ(Look(&b), QColor(Qt::red).rgb());
    // No hover picture (102): the hover look is the normal one.
    Enter(&b);
    EXPECT_TRUE(b.hovered());
    EXPECT_EQ(Look(&b), QColor(Qt::red).rgb());
    pictures.Add(102, Qt::blue);
    b.LoadBitmaps(100, 101, 102, 103);
    EXPECT_EQ(Look(&b), QColor(Qt::blue).rgb());
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(Look(&b), QColor(Qt::green).rgb());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(Commands(), 1u);
    EXPECT_EQ(received[0].wparam, 4020u);

    // Keys are swallowed: nothing is sent, the hover ends.
    b.setFocus();
    QTest::keyClick(&b, Qt::Key_Space);
    QTest::keyClick(&b, Qt::Key_Return);
    EXPECT_EQ(Commands(), 1u);
    EXPECT_FALSE(b.hovered());
    EXPECT_TRUE(b.isEnabled());

    b.EnableButton(false);
    EXPECT_EQ(Look(&b), QColor(Qt::gray).rgb());
    // Without a normal picture nothing is drawn.
    CSkinBitmapButton none;
    EXPECT_EQ(none.LoadBitmaps(999, 101, 102, 103), 0);
}

TEST_F(SkinControls, StateButtonStates) {
    CSkinStateButton b;
    ASSERT_EQ(b.CreateButton(nullptr, parent, 0, 0, 0), 1);
    const SkinStateRow rows[] = {{200, 201, 202, 203, 3841}, {210, 211, 212, 213, 3840}};
    EXPECT_EQ(b.LoadStates(nullptr, 2), 0);
    EXPECT_EQ(b.LoadStates(rows, 0), 0);
    ASSERT_EQ(b.LoadStates(rows, 2), 1);
    b.SizeToImage();
    b.show();
    EXPECT_EQ(b.control_id(), 3841u);
    EXPECT_EQ(Look(&b), qRgb(0, 0, 100));

    // Auto-step on: a click sends the state's command and steps on.
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(Commands(), 1u);
    EXPECT_EQ(received.back().wparam, 3841u);
    EXPECT_EQ(b.control_id(), 3840u);
    // Auto-step off: the state stays.
    b.SetAutoStep(false);
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(received.back().wparam, 3840u);
    EXPECT_EQ(b.current_state(), 1u);
    EXPECT_EQ(Look(&b), qRgb(10, 0, 0));

    EXPECT_EQ(b.SelectState(9999), 0);
    EXPECT_EQ(b.current_state(), 1u);
    EXPECT_EQ(Look(&b), qRgb(10, 0, 0));
    EXPECT_EQ(b.SelectState(3841), 1);
    EXPECT_EQ(b.control_id(), 3841u);
    Enter(&b);
    EXPECT_EQ(Look(&b), qRgb(0, 0, 101));
    b.EnableButton(false);
    EXPECT_EQ(Look(&b), qRgb(0, 0, 103));
}

TEST_F(SkinControls, PictureAndSlider) {
    QWidget panel;
    panel.resize(200, 50);
    CSkinPicture pic;
    pic.Create(&panel, 5, 6);
    EXPECT_EQ(pic.LoadPictures(100, 103, false), 1);
    EXPECT_EQ(pic.geometry(), QRect(5, 6, 8, 6));
    EXPECT_EQ(Look(&pic), QColor(Qt::gray).rgb());
    pic.setEnabled(true);
    EXPECT_EQ(Look(&pic), QColor(Qt::red).rgb());

    pictures.Add(10500, Qt::darkBlue, 100, 10);
    pictures.Add(10501, Qt::yellow, 10, 10);
    pictures.Add(10502, Qt::cyan, 10, 10);
    CSkinSlider slider(Qt::Horizontal, &panel);
    EXPECT_EQ(slider.LoadBitmaps(10501, 10502, 10503, 10500), 0);  // no dragged thumb
    ASSERT_EQ(slider.LoadBitmaps(10501, 10502, 10501, 10500), 1);
    slider.SetUpFromBitmaps();
    EXPECT_EQ(slider.size(), QSize(100, 10));
    slider.setRange(0, 90);
    slider.setValue(0);
    slider.SetMargins(20, 5);
    slider.show();
    QImage look = slider.grab().toImage();
    EXPECT_EQ(look.pixel(2, 2), QColor(Qt::yellow).rgb());     // the thumb at 0
    EXPECT_EQ(look.pixel(50, 5), QColor(Qt::darkBlue).rgb());  // the track
    // Dragging the thumb moves the value; hovered, it shows its other look.
    Mouse(&slider, QEvent::MouseButtonPress, QPoint(5, 5), Qt::LeftButton);
    EXPECT_TRUE(slider.dragging());
    Mouse(&slider, QEvent::MouseMove, QPoint(50, 5), Qt::LeftButton);
    EXPECT_EQ(slider.sliderPosition(), 45);
    Mouse(&slider, QEvent::MouseButtonRelease, QPoint(50, 5), Qt::NoButton);
    EXPECT_FALSE(slider.dragging());
    EXPECT_TRUE(slider.hovered());
    look = slider.grab().toImage();
    EXPECT_EQ(look.pixel(slider.ThumbRect().center()), QColor(Qt::cyan).rgb());
}

}  // namespace
}  // namespace kiso::tvapp
