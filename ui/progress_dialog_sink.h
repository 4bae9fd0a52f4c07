#pragma once

#include "ui/hold_workflow.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

class QWidget;

namespace kv {

// Shows a modal progress dialog with Cancel once a run has lasted about half a
// second. Until then no events are processed, so the window takes no input
// while a run goes on; once the dialog shows, it is the only window that does.
class ProgressDialogSink final : public ProgressSink {
public:
    // `unit` names what is counted ("clients", "rows").
    ProgressDialogSink(QWidget* parent, QString label, QString unit);
    ~ProgressDialogSink() override;

    bool keepGoing(int done, int total) override;
    bool visible() const { return m_dialog != nullptr; }
    void finish();

    // Runs shorter than this never show the dialog.
    static constexpr int kShowAfterMs = 500;

private:
    QWidget* m_parent;
    QString m_label;
    QString m_unit;
    QElapsedTimer m_started;
    QElapsedTimer m_lastUpdate;
    QPointer<QProgressDialog> m_dialog;
};

} // namespace kv
