#pragma once

#include <QDate>
#include <QWidget>

#include <optional>

class QLineEdit;
class QToolButton;
class QCalendarWidget;

namespace kv {

// A date entry field: free text that the user may type or empty, and a button
// that opens a calendar to pick a date (written as M/D/YYYY). A date the
// program or the calendar put in is kept as that date until the operator types
// in the field: a text such as "01/02/50" would otherwise be read back through
// the two-digit year window. Typed text the field can read is shown as M/D/YYYY
// as soon as the field loses the focus. Return in the field is the field's
// own: its line edit says returnPressed, and the key goes no further, so that
// a dialog's default button is not pressed by the same key as well.
class DateField final : public QWidget {
    Q_OBJECT
public:
    explicit DateField(QWidget* parent = nullptr);

    QString text() const;
    // Text to be read as the operator typed it.
    void setText(const QString& text);
    // Shows `text` for `date`, and keeps `date` as the field's date.
    void setDate(const QDate& date, const QString& text);
    // The date put in, while the operator has not typed since; else the date
    // the typed text reads as (parseTypedDate), if any.
    std::optional<QDate> date() const;
    // What a screen reader says of the field: `name` and `description` go to
    // the text entry itself (the focus lands there, not on this container),
    // and the calendar button is named after the field.
    void describe(const QString& name, const QString& description);
    QLineEdit* lineEdit() const { return m_edit; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void openCalendar();
    void showTypedDate();

    QLineEdit* m_edit;
    QToolButton* m_button;
    QCalendarWidget* m_calendar = nullptr;
    QDate m_date; // invalid once the operator types
};

} // namespace kv
