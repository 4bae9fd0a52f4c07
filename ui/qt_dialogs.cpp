#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace kv {

namespace {
QMessageBox::Icon qtIcon(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::Information:
        return QMessageBox::Information;
    case BoxIcon::Warning:
        return QMessageBox::Warning;
    case BoxIcon::Critical:
        return QMessageBox::Critical;
    case BoxIcon::Question:
        return QMessageBox::Question;
    case BoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}
// A box is as wide as its text needs; a short text ("No Records") under a
// longer title left the window manager room for "P..." only. The title bar's
// font is the window manager's: taken as the box's own in bold, with room for
// the bar's icon and its three buttons.
void fitTitle(QMessageBox& box) {
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int titleBar = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 4 * 32 + 24;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(titleBar, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
                      1, grid->columnCount());
}

} // namespace

BoxAnswer QtDialogs::show(const MessageBoxRequest& request) {
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(qtIcon(request.icon));
    box.setWindowTitle(QString::fromStdString(request.title.empty() ? kApplicationTitle : request.title));
    box.setText(QString::fromStdString(request.text));
    box.setTextFormat(Qt::PlainText);
    // The informative text takes rich text when it looks like it: escaped,
    // with its line breaks and indents kept, so a path is shown as it is.
    if (!request.informativeText.empty())
        box.setInformativeText(QStringLiteral("<p style=\"white-space: pre-wrap\">") +
                               QString::fromStdString(request.informativeText).toHtmlEscaped() +
                               QStringLiteral("</p>"));
    if (request.buttons != BoxButtons::Ok) {
        QPushButton* yes = box.addButton(QMessageBox::tr("&Yes"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QMessageBox::tr("&No"), QMessageBox::NoRole);
        QPushButton* cancel = request.buttons == BoxButtons::YesNoCancel
                                  ? box.addButton(QMessageBox::tr("Cancel"), QMessageBox::RejectRole)
                                  : nullptr;
        box.setDefaultButton(request.defaultCancel && cancel ? cancel : request.defaultNo ? no : yes);
        // Escape and the window's close button answer Cancel where there is one.
        box.setEscapeButton(cancel ? cancel : no);
        fitTitle(box);
        box.exec();
        if (box.clickedButton() == yes)
            return BoxAnswer::Yes;
        if (box.clickedButton() == no)
            return BoxAnswer::No;
        return cancel ? BoxAnswer::Cancel : BoxAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    fitTitle(box);
    box.exec();
    return BoxAnswer::Ok;
}

} // namespace kv
