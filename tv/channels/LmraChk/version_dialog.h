// The version dialog: the TV application's version in large type above the
// list of the maker's applications and the programme guide with their
// versions.
#pragma once

#include <QDialog>

#include "tv/channels/LmraChk/version_list.h"

class QLabel;
class QTreeWidget;

namespace kiso::lmrachk {

class CVersionDialog : public QDialog {
public:
    explicit CVersionDialog(const VersionList& versions, QWidget* parent = nullptr);

    QLabel* app_version() const { return app_version_; }
    QTreeWidget* list() const { return list_; }

private:
    QLabel* app_version_;
    QTreeWidget* list_;
};

}  // namespace kiso::lmrachk
