// Closes this process's dialogs that carry one of the given captions, every
// 100 ms for as long as it lives, so that no box holds up an exit. Other
// programs' windows are never touched, nor dialogs with other captions.
#pragma once

#include <QTimer>

#include <string>
#include <vector>

namespace kiso::qt {

class DialogCloser {
public:
    explicit DialogCloser(std::vector<std::string> captions, int interval_ms = 100);
    // Closes the matching dialogs now; answers how many.
    int CloseNow();

private:
    std::vector<QString> captions_;
    QTimer timer_;
};

}  // namespace kiso::qt
