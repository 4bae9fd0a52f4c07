#include "ui/qt_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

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
} // namespace

BoxAnswer QtDialogs::show(const MessageBoxRequest& request) {
    QMessageBox box(QApplication::activeWindow());
    box.setIcon(qtIcon(request.icon));
    box.setWindowTitle(QString::fromStdString(request.title.empty() ? kApplicationTitle : request.title));
    box.setText(QString::fromStdString(request.text));
    box.setTextFormat(Qt::PlainText);
    if (request.buttons != BoxButtons::Ok) {
        QPushButton* yes = box.addButton(QMessageBox::tr("&Yes"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QMessageBox::tr("&No"), QMessageBox::NoRole);
        QPushButton* cancel = request.buttons == BoxButtons::YesNoCancel
                                  ? box.addButton(QMessageBox::tr("Cancel"), QMessageBox::RejectRole)
                                  : nullptr;
        box.setDefaultButton(request.defaultNo ? no : yes);
        // Escape and the window's close button answer Cancel where there is one.
        box.setEscapeButton(cancel ? cancel : no);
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
    box.exec();
    return BoxAnswer::Ok;
}

} // namespace kv
