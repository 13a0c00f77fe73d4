/*
 * Builds the whole dialog in its constructor from a VersionList that the caller has already
 * collected; no registry access happens here. The application's version goes into a large label
 * beside an icon, and the rows become items of a two-column list. Only these two widgets are kept
 * as members, for the header's accessors; the other widgets belong to the dialog through Qt's
 * parent ownership.
 */
#include "tv/channels/LmraChk/version_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kiso::lmrachk {
namespace {

QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

CVersionDialog::CVersionDialog(const VersionList& versions, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("Lumora のﾊﾞｰｼﾞｮﾝ情報"));
    const QIcon icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    setWindowIcon(icon);

    auto* picture = new QLabel(this);
    picture->setPixmap(icon.pixmap(32, 32));

    app_version_ = new QLabel(Utf8(versions.app_version), this);
    app_version_->setObjectName("AppVersion");
    QFont big(QString::fromUtf8("ＭＳ ゴシック"));
    big.setPixelSize(18);
    big.setBold(true);
    big.setStyleStrategy(QFont::PreferAntialias);
    app_version_->setFont(big);

    auto* fixed = new QLabel(QString::fromUtf8("Lumora 設定チェック"), this);
    auto* caption = new QLabel(QString::fromUtf8("バージョン情報"), this);

    list_ = new QTreeWidget(this);
    list_->setObjectName("VersionList");
    list_->setRootIsDecorated(false);
    list_->setColumnCount(2);
    list_->setHeaderLabels({QString::fromUtf8("ｱﾌﾟﾘ名"), QStringLiteral("Version")});
    // The columns take 260 + 150 = 410 pixels, which fits the 440-pixel width set at the end.
    list_->header()->resizeSection(0, 260);
    list_->header()->resizeSection(1, 150);
    for (const VersionRow& row : versions.rows) {
        // Passing list_ as parent appends the item and gives the tree ownership, so rows appear in
        // vector order.
        new QTreeWidgetItem(list_, {Utf8(row.name), Utf8(row.version)});
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* head = new QHBoxLayout;
    head->addWidget(picture);
    auto* texts = new QVBoxLayout;
    texts->addWidget(app_version_);
    texts->addWidget(fixed);
    // Stretch 1 gives the texts the spare width, which keeps the button at the right edge.
    head->addLayout(texts, 1);
    head->addWidget(buttons, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(head);
    layout->addWidget(caption);
    layout->addWidget(list_);
    resize(440, 300);
}

}  // namespace kiso::lmrachk
