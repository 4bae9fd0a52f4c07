#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;
class QCalendarWidget;

namespace kv {

// A date entry field: free text that the user may type or empty, and a button
// that opens a calendar to pick a date (written as M/D/YYYY).
class DateField final : public QWidget {
    Q_OBJECT
public:
    explicit DateField(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* calendarButton() const { return m_button; }

private:
    void openCalendar();

    QLineEdit* m_edit;
    QToolButton* m_button;
    QCalendarWidget* m_calendar = nullptr;
};

} // namespace kv
