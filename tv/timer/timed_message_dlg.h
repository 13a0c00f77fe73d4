// A message box that closes itself: a caption, a multi-line read-only text,
// an optional standard icon and one or two buttons placed where the caller
// says. When its time limit runs out (on the thread's message queue clock)
// it ends with a preset result. The texts of the two-button form ("yes" and
// "no") come from the program that shows it.
#pragma once

#include <QDialog>

#include <cstdint>
#include <string>

#include "platform/msg/message.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kiso::timer {

class CTimedMessageDlg : public QDialog {
public:
    // Style bits 4-7: the icon.
    enum class Icon { None, Stop, Question, Exclamation, Information };

    CTimedMessageDlg(QWidget* parent, std::string yes_text, std::string no_text);
    ~CTimedMessageDlg() override;

    // 0: no time limit.
    void SetTimeout(uint32_t ms) { timeout_ms_ = ms; }
    // Style as a message box's: bits 0-3 the buttons (0 OK, 1 OK and
    // Cancel, other: yes and no), bits 4-7 the icon.
    void SetContent(const std::string& caption, const std::string& text, uint32_t style, int timeout_result);
    // Client positions of the single button and of the first and second of
    // two.
    void SetButtonPositions(int single_x, int single_y, int first_x, int first_y, int second_x, int second_y);

    // 1 for the first button (OK, yes), 2 for the second (Cancel, no), the
    // preset result when the time ran out.
    int DoModal();

    Icon icon() const { return icon_; }
    QPushButton* first_button() const { return first_; }
    QPushButton* second_button() const { return second_; }
    QPlainTextEdit* text_edit() const { return text_; }

    static Icon IconOfStyle(uint32_t style);

private:
    void Prepare();
    void StartTimeLimit();
    void StopTimeLimit();

    std::string yes_text_, no_text_;
    uint32_t timeout_ms_ = 0;
    uint32_t style_ = 0;
    int timeout_result_ = 1;
    int single_x_ = 175, single_y_ = 0, first_x_ = 110, first_y_ = 0, second_x_ = 210, second_y_ = 0;
    Icon icon_ = Icon::None;
    QLabel* icon_label_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* first_ = nullptr;
    QPushButton* second_ = nullptr;
    msg::WindowId timer_window_ = msg::kNoWindow;
};

}  // namespace kiso::timer
