// LmraChk: the setup check. It has no main window: its steps run at start
// and it ends when the version dialog closes.
#include <QApplication>

#include "tv/channels/LmraChk/setup_check.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    kiso::lmrachk::CLmraChkApp check;
    check.InitInstance();
    return 0;
}
