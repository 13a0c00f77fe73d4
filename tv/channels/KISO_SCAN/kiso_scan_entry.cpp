// The library's one export: runs the channel-setting dialog modally.
#include <QApplication>

#include <memory>

#include "platform/msg/message_queue.h"
#include "platform/qt/message_loop.h"
#include "tv/channels/KISO_SCAN/channel_setting_dlg.h"
#include "tv/kiso_scan.h"

int32_t KISO_SCANDoModal(const ChannelSetupTable* table, void* /*unused*/) {
    if (!QApplication::instance()) return kScanResultCancelled;
    ChannelSetupTable copy{};
    if (table) copy = *table;
    // A caller without a message loop of its own gets one for the dialog,
    // since the scan reports to the dialog's message window.
    std::unique_ptr<kiso::msg::MessageQueue> queue;
    std::unique_ptr<kiso::qt::QtMessageLoop> loop;
    if (!kiso::msg::MessageQueue::Current()) {
        queue = std::make_unique<kiso::msg::MessageQueue>();
        loop = std::make_unique<kiso::qt::QtMessageLoop>(*queue);
    }
    int result = 0;
    {
        kiso::scan::CChannelSettingDlg dialog(copy);
        result = dialog.Run();
    }
    return result & 0xFFFF;
}
