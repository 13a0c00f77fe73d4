// The channel-setting dialog "チャンネル設定": the reception area, the 113
// receive channels with the station assigned to each, the automatic scan
// (run by the caller, reported to this dialog's message window), the
// registration of one row, and the station table stored on OK.
#pragma once

#include <QDialog>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

#include "platform/msg/message.h"
#include "tv/area_info_list.h"
#include "tv/channels/KISO_SCAN/station_table.h"
#include "tv/kiso_scan.h"

class QComboBox;
class QEventLoop;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace kiso::scan {

class CChannelRegistDlg;

// The child window in which the caller shows its live picture; it is
// filled with the colour key and handed to the caller on every paint.
class CChannelVideoWnd : public QWidget {
public:
    CChannelVideoWnd(QWidget* parent, const ChannelSetupTable& table);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ChannelSetupTable& table_;
};

// Columns of the list.
enum ChannelColumn { kColView, kColInput, kColChannel, kColName, kColDispCh, kColPosition, kColumnCount };

class CChannelSettingDlg : public QDialog {
public:
    // Video window placement in the dialog's client area.
    static constexpr int kVideoLeft = 495, kVideoTop = 42;
    static constexpr int kVideoRight = kVideoLeft + kScanVideoWidth, kVideoBottom = kVideoTop + kScanVideoHeight;
    static_assert(kVideoRight == 777 && kVideoBottom == 240);

    explicit CChannelSettingDlg(const ChannelSetupTable& table, QWidget* parent = nullptr);
    ~CChannelSettingDlg() override;

    // Sets the dialog up (starting the scan when the table can), runs it
    // modally and answers its result: 1 saved, 5 store failed, 0 otherwise.
    int Run();
    // The set-up alone, for callers that run the dialog themselves.
    void Initialize();

    // Message window handler (scan progress and end, registration reports).
    msg::LResult OnMessage(uint32_t message, msg::WParam wparam, msg::LParam lparam);

    void OnAreaChanged();
    void OnRowSelected(int row);
    void OnRegister();
    void OnOk();
    void OnCancel();
    // Swaps the assignments of two rows as a drag from `source` to `target`.
    void SwapRows(int source, int target);

    // For the owner and for tests.
    msg::WindowId messageWindow() const { return window_; }
    QComboBox* areaCombo() const { return area_; }
    QTableWidget* list() const { return list_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* settingButton() const { return setting_; }
    QLabel* statusText() const { return status_; }
    QProgressBar* progress() const { return progress_; }
    CChannelRegistDlg* registDlg() const { return regist_; }
    CChannelVideoWnd* videoWnd() const { return video_; }
    CAreaInfoList& areas() { return areas_; }
    int viewable(int row) const { return row >= 0 && row < kReceiveRows ? viewable_[size_t(row)] : 0; }
    const AutoScanRequest& scanRequest() const { return request_; }
    int32_t* scanBuffer() const { return buffer_.get(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool FillList(bool keepFlags);
    void ShowAllRows();
    void ShowRow(int row);
    void ClearTerrestrialRows();
    void EmptyAssignmentCells(int row);
    void SetMainControlsEnabled(bool on);
    void RebuildDispChMap();
    void RebuildPositionMap();
    int NextNumber(std::array<int, 125>& map, int limit, int n, int row);
    void NumberViewableRows();
    void OnScanEnd(msg::LParam lparam);
    void AfterScan();
    bool StartScanPass(uint8_t band);
    void OnRegistRegister(int64_t dispChoice, int64_t positionChoice);
    bool IsComplete(int row);
    void StoreAndEnd(int area);
    void SetCell(int row, int column, const QString& text);
    int SelectedRow() const;
    void CloseUntitledDialog();

    ChannelSetupTable table_;
    msg::WindowId window_ = msg::kNoWindow;
    CAreaInfoList areas_;
    std::array<int, kReceiveRows> viewable_{};
    std::array<int, 125> dispChMap_{};    // 1..99 → row + 1
    std::array<int, 125> positionMap_{};  // 1..124 → row + 1
    alignas(8) AutoScanRequest request_{};
    std::unique_ptr<int32_t[]> buffer_;
    StoredTable stored_;
    int terrestrialFound_ = 0;
    int firstTerrestrial_ = 1;
    bool initialized_ = false;
    bool ignoreSelection_ = false;
    QEventLoop* registLoop_ = nullptr;
    bool registDone_ = false;
    int dragSource_ = -1;
    bool dragging_ = false;
    QPoint dragStart_;

    QComboBox* area_;
    QTableWidget* list_;
    QLabel* status_;
    QProgressBar* progress_;
    QPushButton* setting_;
    QPushButton* ok_;
    QPushButton* cancel_;
    CChannelVideoWnd* video_;
    CChannelRegistDlg* regist_ = nullptr;
};

}  // namespace kiso::scan
