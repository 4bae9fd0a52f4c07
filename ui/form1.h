#pragma once

#include "db/run_journal.h"
#include "runs/hold_lists.h"
#include "runs/release_plan.h"
#include "runs/run_summary.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTableView;

namespace kv {

class DateField;
class GridModel;

// The main window, captioned "Client List": the salon selector above two
// working tabs, "Put Client Packages on Hold" and "Take Client Packages Off
// Hold". It is a thin layer: each button hands its work to the hold workflow
// and shows the outcome.
class Form1 final : public QDialog {
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // The opening sequence: today's date, empty candidate grid, Save buttons
    // off, the salon list. Run once, before the window is shown.
    void load();

    GridModel& candidatesModel() const { return *m_candidates; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // While a save or a load goes on, the window stays and says how to stop it.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    // What the window should grow by, beyond its designed size, for every
    // column and the tab-1 rows to be in view at the font it is shown in.
    QSize growthWanted() const;
    void layOutEveryTab();
    // Shares the height of tab 1 between the held grid and the preview.
    void splitHeldAndPreview();
    void salonChanged();
    void loadCandidatesClicked(); // Command1
    void placeHoldsClicked();     // Command2
    void releaseHoldsClicked();   // Command3
    void loadHeldClicked();       // Command4
    // The ticks: a client's tick turned over (by a click on it or Space on
    // any cell of its row), or every tick of a tab set at once.
    void toggleCandidateTick(int row);
    void toggleHeldTick(int row);
    void tickAllCandidates(bool ticked);
    void tickAllHeld(bool ticked);
    void showCandidateTicks();
    void showHeldTicks();

    // Reads the tab's date, runs its loader and sets its Save button by the
    // outcome; false when no load ran (no date), the list then left as it was.
    bool runLoad(DateField* dateField, QPushButton* save, const QString& label,
                 const std::function<LoadResult(const QDate&, ProgressSink&, ErrorInfo&)>& load);
    bool salonChosen();
    // Opens the clients database again when its connection was found lost,
    // telling the operator; false when it cannot be opened.
    bool clientsConnectionReady();
    QString chosenSalonUid() const;
    QString chosenSalonName() const;
    void scrollCandidatesTo(int firstVisibleRow);
    // The lines under the grids: what a list holds, then what a run did.
    void showCandidateTotals();
    void showHeldTotals();
    void showPreviewOf(int row);
    // Whether the day is still the one the list was loaded on; when not, the
    // operator is told to load it again.
    // False (said, with Save turned off and the tab's status marking the
    // list as of another day) when today is not the day the list was loaded on.
    bool sameDayAsLoaded(const QDate& loadedOn, QPushButton* save, QLabel* status);
    // Says that the field holds no date: none typed, or text that is none.
    void showNoDate(DateField* dateField);
    // Asks before a release; false leaves everything as it is.
    bool releaseConfirmed();
    // Starts the record of a run; when it cannot be kept the operator is told
    // and the run must not start (nullptr).
    std::unique_ptr<RunJournal> startJournal(RunAction action);
    // Closes the record, then shows how the run ended (`end`) and, with what
    // else the operator should know, where the record went.
    void finishRun(RunJournal& journal, RunAction action, const RunSummary& summary, const std::string& end,
                   std::string notice);

    QLabel* m_label2;
    QComboBox* m_combo1;
    QTabWidget* m_ssTab1;
    QLabel* m_label1;
    DateField* m_fpDateTime1;
    QLabel* m_label3;
    QTableView* m_sprList;
    QPushButton* m_command1;
    QPushButton* m_command2;
    QLabel* m_label5;
    DateField* m_fpDateTime2;
    QLabel* m_label4;
    QTableView* m_vaSpread1;
    QSplitter* m_heldSplitter;
    QLabel* m_previewLabel;
    QTableView* m_previewGrid;
    QPushButton* m_command4;
    QPushButton* m_command3;
    QPushButton* m_tickAllCandidates;
    QPushButton* m_clearAllCandidates;
    QPushButton* m_tickAllHeld;
    QPushButton* m_clearAllHeld;
    QLabel* m_candidatesStatus;
    QLabel* m_heldStatus;
    GridModel* m_candidates;
    GridModel* m_held;
    GridModel* m_preview;
    // The lists the grids show, and what a release of the held one does.
    CandidateList m_candidateList;
    std::vector<int> m_candidateRows; // the row each client of m_candidateList starts at
    HeldList m_heldList;
    ReleasePlan m_releasePlan;
    bool m_fittedToScreen = false;
};

} // namespace kv
