#include "ui/progress_dialog_sink.h"

#include "core/count_text.h"

#include <QProgressDialog>

namespace kv {

ProgressDialogSink::ProgressDialogSink(QWidget* parent, QString label, const char* one, const char* many)
    : m_parent(parent), m_label(std::move(label)), m_one(one), m_many(many) {
    m_started.start();
}

QString ProgressDialogSink::labelText(const QString& label, int done, int total, const char* one,
                                      const char* many) {
    return label + QLatin1Char('\n') + countText(done) + QStringLiteral(" of ") +
           countedText(total, one, many);
}

ProgressDialogSink::~ProgressDialogSink() {
    finish();
}

bool ProgressDialogSink::keepGoing(int done, int total) {
    if (!m_dialog) {
        if (m_started.elapsed() < kShowAfterMs)
            return true;
        m_dialog = new QProgressDialog(m_label, QProgressDialog::tr("Cancel"), 0, total, m_parent);
        m_dialog->setObjectName(QStringLiteral("progressDialog"));
        m_dialog->setWindowModality(Qt::ApplicationModal);
        m_dialog->setMinimumDuration(0);
        m_dialog->setAutoClose(false);
        m_dialog->setAutoReset(false);
        m_dialog->show();
        m_lastUpdate.invalidate();
    }
    // Redrawing for every row would cost more than the work itself.
    if (!m_lastUpdate.isValid() || m_lastUpdate.elapsed() >= 50 || done == total) {
        m_dialog->setMaximum(total);
        m_dialog->setValue(done); // modal: also lets the dialog's Cancel be pressed
        m_dialog->setLabelText(labelText(m_label, done, total, m_one, m_many));
        m_lastUpdate.start();
    }
    return !m_dialog->wasCanceled();
}

void ProgressDialogSink::finish() {
    if (m_dialog) {
        m_dialog->close();
        delete m_dialog;
    }
}

} // namespace kv
