// The registration dialog "チャンネル登録": edits one receive-channel row
// of the channel-setting dialog (viewable, station name, display channel,
// position) and fine-tunes its frequency. It is made hidden with the main
// dialog, shown over it for each registration, and reports to the main
// dialog's message window: 1074 cancelled, 1075 register (wParam display
// channel choice, lParam position choice, each a 0-based combo index or -1).
#pragma once

#include <QDialog>
#include <QSpinBox>

#include <functional>
#include <string>

#include "platform/msg/message.h"
#include "tv/kiso_scan.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace kiso::scan {

inline constexpr uint32_t kRegistCancelled = 1074;
inline constexpr uint32_t kRegistRegister = 1075;
inline constexpr int kRegistRowNone = -1;
inline constexpr int kRegistRowRebuilding = -2;

// The fine-tuning arrows: each step is handed to the dialog, which decides
// the new position (so a step that cannot tune leaves it where it was).
class CFineTuneUpDown : public QSpinBox {
public:
    explicit CFineTuneUpDown(QWidget* parent, std::function<void(int)> onStep);
    void stepBy(int steps) override { onStep_(steps); }

private:
    std::function<void(int)> onStep_;
};

class CChannelRegistDlg : public QDialog {
public:
    CChannelRegistDlg(QWidget* parent, const ChannelSetupTable& table, msg::WindowId report);

    // The row being edited: -1 none, -2 while the main list is rebuilt.
    int m_nRow = kRegistRowNone;

    QCheckBox* viewable() const { return check_; }
    QComboBox* nameCombo() const { return name_; }
    QComboBox* dispChCombo() const { return dispCh_; }
    QComboBox* positionCombo() const { return position_; }
    QLineEdit* inputEdit() const { return input_; }
    QLineEdit* channelEdit() const { return channel_; }
    QLineEdit* frequencyEdit() const { return frequency_; }
    CFineTuneUpDown* upDown() const { return upDown_; }
    QPushButton* registerButton() const { return register_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* resetButton() const { return reset_; }

    // Shows the name text (added to the sorted combo when absent).
    void ShowName(const std::string& name);
    // Empties the three combos' choices and the check box.
    void ClearChoices();
    void SetCombosEnabled(bool on);

    // Shows and centres it over the main dialog for the row already set.
    void Open();
    // Hides it, disables the combos, unchecks and clears the choices.
    void Close();

    void OnFineTune(int steps);
    void OnResetFrequency();
    void OnRegister();
    void OnCancel();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void UpdateRegisterButton();
    void OnViewableToggled(bool checked);
    bool AllTexts() const;
    int Kind() const;
    int Channel() const;

    ChannelSetupTable table_;
    msg::WindowId report_;
    QCheckBox* check_;
    QLineEdit* input_;
    QLineEdit* channel_;
    QComboBox* name_;
    QComboBox* dispCh_;
    QComboBox* position_;
    QLineEdit* frequency_;
    CFineTuneUpDown* upDown_;
    QPushButton* reset_;
    QPushButton* register_;
    QPushButton* cancel_;

    // Remembered at opening.
    int openFrequency_ = 0;
    int standardFrequency_ = 0;
    QString openName_;
    int openDispCh_ = -1;
    int openPosition_ = -1;
    bool viewableIncomplete_ = false;
};

// Sets the object name "ctl<id>" by which tests and the layout find a control.
void TagControl(QWidget* w, int id);

}  // namespace kiso::scan
