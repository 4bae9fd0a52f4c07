#include "ui/form1.h"

#include "core/clock.h"
#include "core/count_text.h"
#include "core/date_text.h"
#include "core/program_settings.h"
#include "db/data_environment.h"
#include "errors/dialogs.h"
#include "errors/guard.h"
#include "runs/hold_statements.h"
#include "runs/client_choice.h"
#include "runs/client_connection.h"
#include "runs/journal_recorder.h"
#include "runs/place_holds.h"
#include "runs/release_holds.h"
#include "ui/column_fit.h"
#include "ui/date_field.h"
#include "ui/grid_model.h"
#include "ui/list_grids.h"
#include "ui/named_combo_box.h"
#include "ui/page_tabs.h"
#include "ui/progress_dialog_sink.h"
#include "ui/readable_item_delegate.h"
#include "ui/window_fit.h"
#include "runs/window_texts.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QShowEvent>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include <limits>

namespace kv {

namespace {

// The window's designed inner size, 14160 x 6990 twips, at 96 dpi; it opens
// smaller where the screen has less room (see showEvent).
constexpr QSize kDesignedSize(944, 466);

struct ColumnDesign {
    const char* header;
    double widthInCharacters; // 0: hidden; negative: the grid's standard width
    // What a screen reader calls a column whose header shows no words.
    const char* accessibleName = nullptr;
};

constexpr double kStandardWidth = -1;

const ColumnDesign kCandidateColumns[] = {{"Last name", 11.62},
                                          {"First name", 10.5},
                                          {"Package name", 16},
                                          {" ", 13.75, "Package subgroup"},
                                          {" ", 16.37, "Package item"},
                                          {" ", 13.37, "Package subitem"},
                                          {"Expiration Date", 12.37},
                                          {"", 0, "Client UID"},
                                          {"On Hold", kStandardWidth}};

const ColumnDesign kHeldColumns[] = {{"Last name", 11.63},
                                     {"First name", 10.5},
                                     {"clientuid", 0, "Client UID"},
                                     {"Hold Started ", kStandardWidth, "Hold Started"},
                                     {"Days to be added", kStandardWidth},
                                     {" ", kStandardWidth, "Outcome"}};

template <std::size_t N> QStringList headersOf(const ColumnDesign (&columns)[N]) {
    QStringList headers;
    for (const ColumnDesign& column : columns)
        headers << QString::fromLatin1(column.header);
    return headers;
}

template <std::size_t N> QStringList accessibleHeadersOf(const ColumnDesign (&columns)[N]) {
    QStringList names;
    for (const ColumnDesign& column : columns)
        names << (column.accessibleName ? QString::fromLatin1(column.accessibleName) : QString());
    return names;
}

template <std::size_t N>
QTableView* makeGrid(const char* name, GridModel* model, const ColumnDesign (&columns)[N], QWidget* parent) {
    auto* view = new QTableView(parent);
    view->setObjectName(QString::fromLatin1(name));
    model->setAccessibleHeaders(accessibleHeadersOf(columns));
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows); // a row is one package or one client
    view->setTabKeyNavigation(false);                          // Tab moves on to the buttons
    view->setWordWrap(false);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    view->horizontalHeader()->setHighlightSections(false);
    // Widths are designed in characters of the grid's font; the standard width is nine.
    const int character = view->fontMetrics().averageCharWidth();
    std::vector<int> designed(N, 0), least(N, 0);
    for (std::size_t c = 0; c < N; ++c) {
        const double width = columns[c].widthInCharacters;
        if (width == 0) {
            view->setColumnHidden(static_cast<int>(c), true);
            continue;
        }
        const double characters = width < 0 ? 9.0 : width;
        // A header never ends up cut off, whatever the font.
        const int header = view->horizontalHeader()->fontMetrics().horizontalAdvance(
                               QString::fromLatin1(columns[c].header)) +
                           16;
        // The first column of a grid with ticks makes room for the tick too.
        const int tick = c == 0 && model->ticked() ? view->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8 : 0;
        designed[c] = std::max(header, static_cast<int>(characters * character + 12)) + tick;
        least[c] = header + tick;
    }
    // The columns stay in view in a grid too narrow for them.
    new ColumnFit(view, std::move(designed), std::move(least));
    // A selected row's text reads on its highlight, whatever the theme.
    view->setItemDelegate(new ReadableItemDelegate(view));
    return view;
}

QPushButton* makeButton(const char* name, const QString& text, const QString& description, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleDescription(description);
    button->setAutoDefault(true); // Enter presses the focused button
    button->setMinimumWidth(88);
    return button;
}

QLabel* makeLabel(const char* name, const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QString dayRangeText(int fewest, int most) {
    return fewest == most ? countedText(most, "day", "days")
                          : countText(fewest) + QChar(0x2013) + countText(most) + QStringLiteral(" days");
}

// The clients whose commit went unanswered, apart from the others, with how
// to find out what became of them.
QString runStateText(const RunSummary& summary) {
    return !summary.journalFailure.isEmpty() || !summary.databaseLocked.isEmpty() ? QStringLiteral("Stopped")
           : summary.connectionLost          ? QStringLiteral("Connection lost")
           : summary.cancelled               ? QStringLiteral("Cancelled")
                                  : QStringLiteral("Done");
}
QString unknownCountText(const RunSummary& summary) {
    return summary.unknown > 0 ? QStringLiteral(", %1 unknown").arg(countText(summary.unknown)) : QString();
}

// The packages a release of the selected client moves.
const ColumnDesign kPreviewColumns[] = {
    {"Package name", 40}, {"Expiration date now", 16}, {"Expiration date after", 16}};

} // namespace

Form1::~Form1() {
    // The grid reads its rows from the list, which goes before the grid does.
    m_candidates->setRows(0);
}

Form1::Form1(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Client List"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setSizeGripEnabled(true);
    m_candidates = new GridModel(headersOf(kCandidateColumns), this);
    m_held = new GridModel(headersOf(kHeldColumns), this);
    m_candidates->setTicked(true);
    m_held->setTicked(true);
    m_preview = new GridModel(headersOf(kPreviewColumns), this);
    // The UID behind a name tells clients of the same name apart.
    m_candidates->setToolTipColumns({CandidateColumn::LastName, CandidateColumn::FirstName});
    m_held->setToolTipColumns({HeldColumn::LastName, HeldColumn::FirstName});
    // No grid starts with empty rows: a screen reader would read each of them
    // out and the arrow keys walk through them, and the look is the one both
    // grids have after any change of salon anyway.
    buildLayout();
    resize(kDesignedSize);
}

void Form1::buildLayout() {
    m_label2 = makeLabel("Label2", QStringLiteral("Select clients from the following Salon:"), this);
    m_combo1 = new NamedComboBox(this);
    m_combo1->setObjectName(QStringLiteral("Combo1"));
    m_combo1->setEditable(false);
    m_combo1->setMinimumContentsLength(24);
    m_combo1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_label2->setBuddy(m_combo1);

    m_ssTab1 = new PageTabs(this);
    m_ssTab1->setObjectName(QStringLiteral("SSTab1"));

    // Tab 0: put client packages on hold.
    auto* tab0 = new QWidget(m_ssTab1);
    m_label1 =
        makeLabel("Label1", QStringLiteral("Select packages that are set to expire after this date:"), tab0);
    m_fpDateTime1 = new DateField(tab0);
    m_fpDateTime1->setObjectName(QStringLiteral("fpDateTime1"));
    m_fpDateTime1->setText(QStringLiteral("3/20/2020"));
    m_fpDateTime1->describe(tr("Packages expiring after"),
                            tr("Load Clients lists the salon's active packages that are set to expire after "
                               "this date."));
    m_label1->setBuddy(m_fpDateTime1->lineEdit());
    m_label3 =
        makeLabel("Label3",
                  QStringLiteral(
                      "Below is the list of active packages that are set to expire after the selected date:"),
                  tab0);
    m_sprList = makeGrid("sprList", m_candidates, kCandidateColumns, tab0);
    m_sprList->setAccessibleName(tr("Active packages"));
    m_sprList->setAccessibleDescription(m_label3->text());
    // Each tab's mnemonics differ from each other and from both tabs' (Alt+H, Alt+O).
    m_command1 = makeButton("Command1", QStringLiteral("&Load Clients"),
                            tr("Lists the salon's active packages expiring after the date."), tab0);
    m_command2 = makeButton("Command2", QStringLiteral("&Save"),
                            tr("Puts the ticked clients on hold."), tab0);
    m_tickAllCandidates = makeButton("tickAllCandidates", tr("&Tick all"), tr("Ticks every client of the list."), tab0);
    m_clearAllCandidates =
        makeButton("clearAllCandidates", tr("Clear &all"), tr("Clears the tick of every client of the list."), tab0);

    // Tab 1: take client packages off hold.
    auto* tab1 = new QWidget(m_ssTab1);
    m_label5 = makeLabel(
        "Label5",
        QStringLiteral("Below is a list of clients that have packages that were put on hold on or after:"),
        tab1);
    m_fpDateTime2 = new DateField(tab1);
    m_fpDateTime2->setObjectName(QStringLiteral("fpDateTime2"));
    m_fpDateTime2->setText(shortDateText(kHeldSinceDefault));
    m_fpDateTime2->describe(tr("Put on hold on or after"),
                            tr("Load Clients lists the salon's clients with packages put on hold on or after "
                               "this date."));
    m_label5->setBuddy(m_fpDateTime2->lineEdit());
    m_label4 = makeLabel(
        "Label4",
        QStringLiteral(
            " Saving will set their extent their new expiration date by the number of days of the hold."),
        tab1);
    m_vaSpread1 = makeGrid("vaSpread1", m_held, kHeldColumns, tab1);
    m_vaSpread1->setAccessibleName(tr("Clients on hold"));
    m_vaSpread1->setAccessibleDescription(
        tr("Clients with packages put on hold on or after the date; Save extends their packages by the days "
           "of the hold. The packages of the selected client follow."));
    m_previewLabel = makeLabel(
        "previewLabel", QStringLiteral("Packages of the selected client that Save will extend:"), tab1);
    m_previewGrid = makeGrid("previewGrid", m_preview, kPreviewColumns, tab1);
    m_previewGrid->setAccessibleName(tr("Packages Save will extend"));
    m_previewGrid->setAccessibleDescription(m_previewLabel->text());
    m_previewGrid->setSelectionMode(QAbstractItemView::NoSelection);
    // It takes the focus, so that a long list of packages scrolls by keys too.
    m_previewGrid->setFocusPolicy(Qt::StrongFocus);
    m_command4 = makeButton("Command4", QStringLiteral("&Load Clients"),
                            tr("Lists the salon's clients with packages put on hold on or after the date."), tab1);
    m_command3 = makeButton("Command3", QStringLiteral("&Save"),
                            tr("Takes the ticked clients off hold and extends their packages."), tab1);
    m_tickAllHeld = makeButton("tickAllHeld", tr("&Tick all"), tr("Ticks every client of the list."), tab1);
    m_clearAllHeld = makeButton("clearAllHeld", tr("Clear &all"), tr("Clears the tick of every client of the list."), tab1);
    m_candidatesStatus = makeLabel("candidatesStatus", QString(), tab0);
    m_heldStatus = makeLabel("heldStatus", QString(), tab1);

    // The long explanations above the grids wrap when the window is narrow.
    for (QLabel* label : {m_label3, m_label4})
        label->setWordWrap(true);

    const auto tabLayout = [](QWidget* tab, QLabel* dateLabel, DateField* date, QLabel* gridLabel,
                              QWidget* grid, QLabel* status, QPushButton* load, QPushButton* save,
                              QPushButton* tickAll, QPushButton* clearAll) {
        auto* top = new QHBoxLayout;
        top->addWidget(dateLabel);
        top->addWidget(date);
        date->setMinimumWidth(110);
        date->setMaximumWidth(140);
        top->addStretch(1);
        // The explanation goes above the grid on a line of its own, so that a
        // narrow window wraps it across the width instead of into a column.
        // Its height follows its width (the word wrap's height for width stays).
        QSizePolicy policy = gridLabel->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);
        gridLabel->setSizePolicy(policy);
        auto* buttons = new QHBoxLayout;
        buttons->addSpacing(40);
        buttons->addWidget(load);
        buttons->addSpacing(60);
        buttons->addWidget(save);
        buttons->addStretch(1);
        buttons->addWidget(tickAll);
        buttons->addWidget(clearAll);
        auto* layout = new QVBoxLayout(tab);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->addLayout(top);
        layout->addWidget(gridLabel);
        layout->addWidget(grid, 3);
        layout->addWidget(status);
        layout->addLayout(buttons);
        return layout;
    };
    tabLayout(tab0, m_label1, m_fpDateTime1, m_label3, m_sprList, m_candidatesStatus, m_command1, m_command2,
              m_tickAllCandidates, m_clearAllCandidates);
    // The preview sits under the held grid, the two sharing the height at a
    // line the operator can move; the grid, the list to work through, gets
    // what the preview (a few packages of one client) does not need.
    m_heldSplitter = new QSplitter(Qt::Vertical, tab1);
    m_heldSplitter->setObjectName(QStringLiteral("heldSplitter"));
    m_heldSplitter->addWidget(m_vaSpread1);
    auto* previewPane = new QWidget(m_heldSplitter);
    auto* previewLayout = new QVBoxLayout(previewPane);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    previewLayout->addWidget(m_previewLabel);
    previewLayout->addWidget(m_previewGrid, 1);
    m_heldSplitter->addWidget(previewPane);
    // A screen reader meets the children in their list's order: the grid first, as on the screen.
    m_vaSpread1->lower();
    m_heldSplitter->setChildrenCollapsible(false);
    m_heldSplitter->setStretchFactor(0, 1);
    m_heldSplitter->setStretchFactor(1, 0);
    const int row = m_previewGrid->verticalHeader()->defaultSectionSize();
    const int previewHeader = m_previewGrid->horizontalHeader()->sizeHint().height();
    m_previewGrid->setMinimumHeight(previewHeader + row * 2);
    // The share of each is set when the window is first shown (splitHeldAndPreview).
    tabLayout(tab1, m_label5, m_fpDateTime2, m_label4, m_heldSplitter, m_heldStatus, m_command4, m_command3,
              m_tickAllHeld, m_clearAllHeld);
    // A screen reader reads a page's widgets in the order they were made; the
    // totals line and the splitter came after the buttons: put them where the
    // screen shows them (widgets that never overlap, so nothing else changes).
    m_candidatesStatus->stackUnder(m_command1);
    m_heldStatus->stackUnder(m_command4);
    m_heldSplitter->stackUnder(m_heldStatus);

    m_ssTab1->addTab(tab0, QStringLiteral("Put Client Packages on &Hold"));
    m_ssTab1->addTab(tab1, QStringLiteral("Take Client Packages &Off Hold"));
    m_ssTab1->addTab(new QWidget(m_ssTab1), QStringLiteral("Tab 2"));

    auto* selector = new QHBoxLayout;
    selector->addStretch(2);
    selector->addWidget(m_label2);
    selector->addWidget(m_combo1);
    selector->addStretch(5);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 6, 4, 4);
    layout->addLayout(selector);
    layout->addWidget(m_ssTab1, 1);

    // Reading order: selector, tabs, then each tab's date, grid and buttons.
    setTabOrder(m_combo1, m_ssTab1);
    setTabOrder(m_ssTab1, m_fpDateTime1);
    setTabOrder(m_fpDateTime1, m_sprList);
    setTabOrder(m_sprList, m_command1);
    setTabOrder(m_command1, m_command2);
    setTabOrder(m_command2, m_tickAllCandidates);
    setTabOrder(m_tickAllCandidates, m_clearAllCandidates);
    setTabOrder(m_clearAllCandidates, m_fpDateTime2);
    setTabOrder(m_fpDateTime2, m_vaSpread1);
    setTabOrder(m_vaSpread1, m_previewGrid);
    setTabOrder(m_previewGrid, m_command4);
    setTabOrder(m_command4, m_command3);
    setTabOrder(m_command3, m_tickAllHeld);
    setTabOrder(m_tickAllHeld, m_clearAllHeld);

    // The selector changes with the wheel only once it has the focus, so that
    // scrolling past it never changes the salon (and empties both grids).
    m_combo1->setFocusPolicy(Qt::StrongFocus);
    m_combo1->installEventFilter(this);
    // Space turns the tick of the current row over wherever its current cell
    // is (the view alone would only on the tick's own cell).
    m_sprList->installEventFilter(this);
    m_vaSpread1->installEventFilter(this);
    connect(m_candidates, &GridModel::tickToggled, this, &Form1::toggleCandidateTick);
    connect(m_held, &GridModel::tickToggled, this, &Form1::toggleHeldTick);
    connect(m_tickAllCandidates, &QPushButton::clicked, this, [this] { tickAllCandidates(true); });
    connect(m_clearAllCandidates, &QPushButton::clicked, this, [this] { tickAllCandidates(false); });
    connect(m_tickAllHeld, &QPushButton::clicked, this, [this] { tickAllHeld(true); });
    connect(m_clearAllHeld, &QPushButton::clicked, this, [this] { tickAllHeld(false); });
    // Enter in a date field loads that tab's list.
    connect(m_fpDateTime1->lineEdit(), &QLineEdit::returnPressed, m_command1, &QPushButton::click);
    connect(m_fpDateTime2->lineEdit(), &QLineEdit::returnPressed, m_command4, &QPushButton::click);
    connect(m_vaSpread1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showPreviewOf(current.isValid() ? current.row() + 1 : 0); });
    connect(m_held, &QAbstractItemModel::modelReset, this, [this] { showPreviewOf(0); });

    // A failure that escapes a handler is reported under the handler's name;
    // it must never unwind through the event loop.
    const auto handler = [this](const char* label, void (Form1::*method)()) {
        return [this, label, method] { ReportingGuard(label).run([&] { (this->*method)(); }); };
    };
    connect(m_combo1, QOverload<int>::of(&QComboBox::activated), this,
            handler("Combo1_Click", &Form1::salonChanged));
    connect(m_command1, &QPushButton::clicked, this,
            handler("Command1_Click", &Form1::loadCandidatesClicked));
    connect(m_command2, &QPushButton::clicked, this, handler("Command2_Click", &Form1::placeHoldsClicked));
    connect(m_command4, &QPushButton::clicked, this, handler("Command4_Click", &Form1::loadHeldClicked));
    connect(m_command3, &QPushButton::clicked, this, handler("Command3_Click", &Form1::releaseHoldsClicked));
}

void Form1::load() {
    // Hidden and disabled: no key and no wheel over the tabs reaches it.
    m_ssTab1->setTabVisible(2, false);
    m_ssTab1->setTabEnabled(2, false);
    const QDate today = Clock::today();
    m_fpDateTime1->setDate(today, twoDigitDateText(today));
    m_candidates->setRows(0);
    m_command2->setEnabled(false);
    m_command3->setEnabled(false);
    m_ssTab1->setCurrentIndex(0);

    // A salon row that cannot be read is reported and left out of both lists,
    // so that the selector and the UID list stay parallel.
    ReportingGuard guard("Form_Load");
    std::vector<std::string>& uids = programSettings().SalonUidList;
    uids.assign(1, std::string());
    guard.run([&] {
        Recordset& salons = dataEnvironment2().recordset(QStringLiteral("rsSalonInfo"));
        if (salons.state() == ado::StateOpen)
            salons.close();
        salons.setSource(QString(hold::kSalonListSql));
        salons.open();
        uids.reserve(static_cast<std::size_t>(salons.recordCount()) + 1);
        const int id = salons.fieldIndex(QStringLiteral("SALONID"));
        const int name = salons.fieldIndex(QStringLiteral("SALONname"));
        const int uid = salons.fieldIndex(QStringLiteral("SALONuID"));
        for (; !salons.eof(); salons.moveNext()) {
            guard.run([&] {
                if (id < 0 || name < 0 || uid < 0)
                    throw Failure(3265,
                                  "Item cannot be found in the collection corresponding to the requested "
                                  "name or ordinal.");
                const FieldValue& salonUid = salons.value(uid);
                if (salonUid.isNull())
                    throw Failure(94, "Invalid use of Null");
                const QString item = salons.value(id).toDisplayText() + QStringLiteral(" - ") +
                                     salons.value(name).toDisplayText();
                const QString uidText = salonUid.toDisplayText();
                m_combo1->addItem(item);
                uids.push_back(uidText.toStdString());
            });
        }
    });
    m_combo1->setCurrentIndex(-1);
    m_combo1->setFocus(); // a salon comes first
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == m_sprList || watched == m_vaSpread1) && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
        const auto* view = static_cast<QTableView*>(watched);
        if (const QModelIndex current = view->currentIndex(); current.isValid()) {
            if (watched == m_sprList)
                toggleCandidateTick(current.row() + 1);
            else
                toggleHeldTick(current.row() + 1);
        }
        return true;
    }
    if (watched == m_combo1 && event->type() == QEvent::Wheel && !m_combo1->hasFocus()) {
        event->ignore();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

namespace {

// Heights on tab 1 for a number of rows, counted in halves: the held grid
// (its header, rows and frame) and the preview pane (its line of words too).
struct HeldTabHeights {
    int row, heldHeader, previewHeader, previewLabel, frame;
    int held(int halfRows) const { return heldHeader + row * halfRows / 2 + 2 * frame; }
    int preview(int halfRows) const { return previewLabel + previewHeader + row * halfRows / 2 + 2 * frame; }
};

HeldTabHeights heldTabHeights(const QTableView& held, const QTableView& preview, const QLabel& previewLabel) {
    const QLayout* pane = previewLabel.parentWidget()->layout();
    return {held.verticalHeader()->defaultSectionSize(), held.horizontalHeader()->sizeHint().height(),
            preview.horizontalHeader()->sizeHint().height(),
            previewLabel.sizeHint().height() + (pane ? pane->spacing() : 0), held.frameWidth()};
}

// The design: eight clients and two packages and a half (the half says there
// are more). Where the window has room, the preview shows four and a half.
constexpr int kHeldHalfRows = 16, kPreviewHalfRows = 5, kPreviewRoomyHalfRows = 9;
// Where the window is too low for the design, the preview shows four packages
// and more while the held grid keeps two clients and a half.
constexpr int kHeldLeastHalfRows = 5;

} // namespace

QSize Form1::growthWanted() const {
    int width = 0;
    // The grids of tab 1 are as wide as their splitter, which lays them out
    // only once it is on view.
    for (const QTableView* grid : {m_sprList, m_vaSpread1, m_previewGrid})
        if (const ColumnFit* fit = ColumnFit::of(*grid))
            width = std::max(width, fit->neededWidth() -
                                        (grid == m_sprList ? grid->width() : m_heldSplitter->width()));
    const HeldTabHeights heights = heldTabHeights(*m_vaSpread1, *m_previewGrid, *m_previewLabel);
    const int room = m_heldSplitter->height() - m_heldSplitter->handleWidth();
    // A font larger than the design's: room for the roomy preview as well.
    const int height = room < heights.held(kHeldHalfRows) + heights.preview(kPreviewHalfRows)
                           ? heights.held(kHeldHalfRows) + heights.preview(kPreviewRoomyHalfRows) - room
                           : 0;
    return {std::max(width, 0), height};
}

void Form1::layOutEveryTab() {
    if (layout())
        layout()->activate();
    // A tab widget lays out only the page in front: the others get its size.
    const QWidget* front = m_ssTab1->currentWidget();
    for (int tab = 0; front && tab < m_ssTab1->count(); ++tab)
        if (QWidget* page = m_ssTab1->widget(tab); page != front) {
            page->setGeometry(front->geometry());
            if (page->layout())
                page->layout()->activate();
        }
}

void Form1::splitHeldAndPreview() {
    const HeldTabHeights heights = heldTabHeights(*m_vaSpread1, *m_previewGrid, *m_previewLabel);
    const int room = m_heldSplitter->height() - m_heldSplitter->handleWidth();
    int preview;
    if (room >= heights.held(kHeldHalfRows) + heights.preview(kPreviewRoomyHalfRows))
        preview = heights.preview(kPreviewRoomyHalfRows);
    else if (room >= heights.held(kHeldHalfRows) + heights.preview(kPreviewHalfRows))
        preview = heights.preview(kPreviewHalfRows);
    else // too low for the design
        preview =
            std::max(heights.preview(kPreviewHalfRows), std::min(heights.preview(kPreviewRoomyHalfRows),
                                                                 room - heights.held(kHeldLeastHalfRows)));
    m_heldSplitter->setSizes({room - preview, preview});
}

void Form1::showEvent(QShowEvent* event) {
    // The first showing, placed on its screen but not yet on view: the
    // designed size, larger where the font needs it, but never larger than
    // the screen has room for, so that no title-bar button lies off the
    // screen; the columns then fit the grids (ColumnFit).
    if (!event->spontaneous() && !m_fittedToScreen) {
        m_fittedToScreen = true;
        layOutEveryTab();
        if (QScreen* shownOn = screen()) {
            const QRect outer = frameGeometry(), inner = geometry();
            QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                           outer.bottom() - inner.bottom());
            if (frame.isNull()) // not known before the window manager frames it: a title bar and borders
                frame = QMargins(4, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) + 4, 4, 4);
            const QRect available = shownOn->availableGeometry();
            // The words beside the salon selector and the date fields wrap
            // only where the window would otherwise be wider than the screen
            // (a large font on a small one): where they fit, they keep their
            // one line.
            if (minimumSizeHint().width() > available.width() - frame.left() - frame.right()) {
                for (QLabel* label : {m_label2, m_label1, m_label5})
                    label->setWordWrap(true);
                layOutEveryTab();
            }
            setGeometry(fitWindow(QRect(inner.topLeft(), inner.size() + growthWanted()), frame, available));
            layOutEveryTab();
        }
        splitHeldAndPreview();
    }
    QDialog::showEvent(event);
}

void Form1::keyPressEvent(QKeyEvent* event) {
    // Escape would close the dialog and with it the program; only closing the
    // window on purpose ends it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Form1::closeEvent(QCloseEvent* event) {
    // The run (or load) is on the stack below this event: the window can
    // only close once it has returned. Cancel stops it between two clients.
    const QString refusal = ProgressDialogSink::closeRefusal();
    if (!refusal.isEmpty()) {
        event->ignore();
        showMessage(refusal.toStdString(), BoxIcon::Information);
        return;
    }
    QDialog::closeEvent(event);
}

void Form1::salonChanged() {
    m_candidateList = {};
    m_candidateRows.clear();
    m_heldList = {};
    m_releasePlan = {};
    m_candidates->setRows(0);
    m_held->setRows(0);
    showPreviewOf(0);
    m_candidatesStatus->clear();
    m_heldStatus->clear();
}

bool Form1::salonChosen() {
    if (!m_combo1->currentText().isEmpty() && m_combo1->currentIndex() >= 0)
        return true;
    showMessage("You must select a salon.");
    m_combo1->setFocus();
    return false;
}

QString Form1::chosenSalonName() const {
    return m_combo1->currentText();
}

QString Form1::chosenSalonUid() const {
    const auto& uids = programSettings().SalonUidList;
    const std::size_t at = static_cast<std::size_t>(m_combo1->currentIndex() + 1);
    return at < uids.size() ? QString::fromStdString(uids[at]) : QString();
}

void Form1::scrollCandidatesTo(int firstVisibleRow) {
    // The scroll bars as the rows now need them, so that the row lands on top
    // even right after the list was shown.
    m_sprList->doItemsLayout();
    m_sprList->scrollTo(m_candidates->index(firstVisibleRow - 1, 0), QAbstractItemView::PositionAtTop);
}

void Form1::loadCandidatesClicked() {
    m_command2->setEnabled(false);
    if (!salonChosen())
        return;
    if (!clientsConnectionReady())
        return;
    const bool loaded = runLoad(m_fpDateTime1, m_command2, tr("Loading clients..."),
                                [this](const QDate& from, ProgressSink& progress, ErrorInfo& failure) {
                                    // The grid reads its rows from the list, which is read anew now.
                                    m_candidates->setRows(0);
                                    m_candidateRows.clear();
                                    return BuildTempDBforClientPackages(m_candidateList, chosenSalonUid(), from,
                                                                        Clock::today(), progress, &failure);
                                });
    if (loaded)
        m_candidateRows = showCandidates(*m_candidates, m_candidateList);
    showCandidateTotals();
}

bool Form1::runLoad(DateField* dateField, QPushButton* save, const QString& label,
                    const std::function<LoadResult(const QDate&, ProgressSink&, ErrorInfo&)>& load) {
    const auto date = dateField->date();
    if (!date) {
        showNoDate(dateField);
        return false;
    }
    ProgressDialogSink progress(this, label, "row", "rows");
    ErrorInfo failure;
    const LoadResult result = load(*date, progress, failure);
    progress.finish();
    if (result == LoadResult::NoRecords) {
        showMessage("No Records", BoxIcon::Information, "Client Packages");
        return true;
    }
    // A list that could not be read must never pass for an empty one, whatever
    // the error level, and gives nothing to save.
    if (result == LoadResult::QueryFailed) {
        showMessage("The list could not be loaded; nothing is shown and nothing can be saved.\n\n" +
                        (failure.Description.empty() ? std::string("The database gave no reason.")
                                                     : failure.Description) +
                        (failure.Number != 0 ? " (error " + std::to_string(failure.Number) + ")" : std::string()),
                    BoxIcon::Critical);
        return true;
    }
    if (result == LoadResult::Rows)
        save->setEnabled(true);
    return true;
}

void Form1::showNoDate(DateField* dateField) {
    // An empty field asks for a date; text that is none says how to type one.
    const QString text = dateField->text().trimmed();
    if (text.isEmpty())
        showMessage("A date must be selected");
    else
        showMessage(text.toStdString() + " is not a date. Type month/day/year, for example 3/15/2020.");
    dateField->setFocus();
}

bool Form1::sameDayAsLoaded(const QDate& loadedOn, QPushButton* save, QLabel* status) {
    // A list never loaded (or emptied by a salon change) has no day: a Save
    // over it writes nothing anyway.
    if (!loadedOn.isValid() || Clock::today() == loadedOn)
        return true;
    showMessage("The date has changed since the list was loaded. Load the list again to see the days it will "
                "add.",
                BoxIcon::Warning);
    // Its figures are another day's: nothing more is saved from it.
    save->setEnabled(false);
    status->setText(tr("Loaded on %1; the date has changed since: load the list again.").arg(shortDateText(loadedOn)));
    return false;
}

bool Form1::clientsConnectionReady() {
    try {
        if (reopenLostConnection())
            showMessage("The connection to the database had been lost. It has been opened again.",
                        BoxIcon::Information);
        return true;
    } catch (...) {
        const ErrorInfo failure = errorInfoFromCurrentException();
        ReportError(failure, "OpenConnection", "", "");
        showMessage("The connection to the database was lost and cannot be opened again; nothing was "
                    "loaded or saved.\n\n" +
                        failure.Description,
                    BoxIcon::Critical);
        return false;
    }
}

void Form1::placeHoldsClicked() {
    const std::vector<std::size_t> places = chosenClients(m_candidateList);
    if (!m_candidateList.clients.empty() && places.empty()) {
        showMessage("No client is ticked.");
        return;
    }
    // Asked before the question: whatever the answer, a list of another day is not saved.
    if (!m_candidateList.clients.empty() && !sameDayAsLoaded(m_candidateList.loadedOn, m_command2, m_candidatesStatus))
        return;
    const QString dateText = m_fpDateTime1->text();
    const QDate today = Clock::today();
    // The question as it always stood, then how many clients it puts on hold
    // and, for a start more than a year back, the second look the release
    // question asks for too.
    std::string question = ("Do you want the holds to start on " + dateText +
                            "? (otherwise it will start today: " + shortDateText(today) + ")")
                               .toStdString();
    if (!places.empty())
        question += "\n\n" + holdQuestionCountText(holdTotals(m_candidateList));
    const auto typedStart = m_fpDateTime1->date();
    const bool longAgo = typedStart && holdLastedMoreThanAYear(*typedStart, today);
    if (longAgo)
        question += "\n\n" + shortDateText(*typedStart).toStdString() + " is more than a year ago (" +
                    countedText(typedStart->daysTo(today), "day", "days").toStdString() +
                    "). Check the date on this tab before you go on.";
    // A start a year back is worth a second look, and No writes too (from
    // today): Enter then means Cancel.
    const BoxAnswer answer = askYesNoCancel(question, longAgo ? BoxIcon::Warning : BoxIcon::None, {}, longAgo);
    // Escape or closing the box is no answer: nothing is written.
    if (answer == BoxAnswer::Cancel)
        return;
    QDate holdStart = today;
    if (answer == BoxAnswer::Yes) {
        const auto chosen = m_fpDateTime1->date();
        if (!chosen) {
            showNoDate(m_fpDateTime1);
            return;
        }
        holdStart = *chosen;
    }
    if (m_candidateList.clients.empty()) {
        // Nothing listed: nothing to write, and no run to record.
        showMessage("Done");
        m_command2->setEnabled(false);
        return;
    }
    if (!clientsConnectionReady())
        return;
    const std::unique_ptr<RunJournal> journal = startJournal(RunAction::PlaceHolds);
    if (!journal)
        return;
    JournalRecorder recorder(*journal);
    int lastRow = 0;
    ProgressDialogSink progress(this, tr("Putting clients on hold..."), "client", "clients");
    RunSummary summary = placeHolds(
        chosenPart(m_candidateList, places), holdStart, progress,
        [&](std::size_t chosen, PlaceOutcome outcome, const QString& since) {
            const std::size_t client = places[chosen];
            showPlaced(*m_candidates, m_candidateRows, client, outcome, since);
            if (outcome == PlaceOutcome::Failed || client + 1 >= m_candidateRows.size())
                return;
            lastRow = m_candidateRows[client + 1] - 1;
            if (progress.visible() && lastRow > 10)
                scrollCandidatesTo(lastRow - 10);
        },
        &recorder);
    progress.finish();
    summary.listed = static_cast<int>(m_candidateList.clients.size());
    // Unticked clients were left alone: their rows say so, unpainted.
    for (std::size_t client = 0; client < m_candidateList.clients.size() && client + 1 < m_candidateRows.size();
         ++client)
        if (!m_candidateList.clients[client].chosen && !m_candidateList.clients[client].heldSince)
            for (int row = m_candidateRows[client]; row < m_candidateRows[client + 1]; ++row)
                m_candidates->setCellText(row, CandidateColumn::OnHold, QString::fromLatin1(kStatusNotTicked));
    if (lastRow > 10)
        scrollCandidatesTo(lastRow - 10);
    finishRun(*journal, RunAction::PlaceHolds, summary, endText(summary, RunAction::PlaceHolds, "Done"),
              outcomeText(summary, RunAction::PlaceHolds));
    m_candidatesStatus->setText(tr("%1: %2 put on hold, %3 already on hold, %4 failed")
                                    .arg(runStateText(summary), countText(summary.handled),
                                         countText(summary.skipped), countText(summary.failed)) +
                                unknownCountText(summary));
    m_command2->setEnabled(false);
}

void Form1::loadHeldClicked() {
    if (!salonChosen())
        return;
    m_command3->setEnabled(false);
    if (!clientsConnectionReady())
        return;
    // The days are counted to the day the list is read, once: what the list
    // shows, the question asks and the run writes are the same.
    const QDate today = Clock::today();
    const bool loaded = runLoad(m_fpDateTime2, m_command3, tr("Loading clients..."),
                                [this](const QDate& since, ProgressSink& progress, ErrorInfo& failure) {
                                    return ClientPackagesRemoveHold(m_heldList, chosenSalonUid(), since, progress,
                                                                    &failure);
                                });
    if (loaded) {
        m_releasePlan = planReleases(m_heldList, today);
        ReportingGuard guard("ClientPackagesRemoveHold");
        for (const ClientPlan& plan : m_releasePlan.clients)
            if (plan.failure)
                ReportError(*plan.failure, guard.label(), "", "");
        showHeld(*m_held, m_heldList, m_releasePlan);
    }
    showPreviewOf(0);
    showHeldTotals();
}

void Form1::releaseHoldsClicked() {
    const std::vector<std::size_t> places = chosenClients(m_heldList);
    if (!m_heldList.clients.empty() && places.empty()) {
        showMessage("No client is ticked.");
        return;
    }
    if (!m_heldList.clients.empty() && !sameDayAsLoaded(m_releasePlan.today, m_command3, m_heldStatus))
        return;
    if (!releaseConfirmed())
        return;
    if (m_heldList.clients.empty()) {
        // Nothing listed: nothing to write, and no run to record.
        showMessage("done");
        m_command3->setEnabled(false);
        return;
    }
    if (!clientsConnectionReady())
        return;
    const std::unique_ptr<RunJournal> journal = startJournal(RunAction::ReleaseHolds);
    if (!journal)
        return;
    JournalRecorder recorder(*journal);
    ProgressDialogSink progress(this, tr("Taking clients off hold..."), "client", "clients");
    RunSummary summary = releaseHolds(
        chosenPart(m_heldList, places), chosenPart(m_releasePlan, places), progress,
        [&](std::size_t chosen, ReleaseOutcome outcome, int inUseBy) {
            showReleased(*m_held, places[chosen], outcome, inUseBy);
        },
        &recorder);
    progress.finish();
    summary.listed = static_cast<int>(m_heldList.clients.size());
    for (std::size_t client = 0; client < m_heldList.clients.size(); ++client)
        if (!m_heldList.clients[client].chosen)
            m_held->setCellText(static_cast<int>(client) + 1, HeldColumn::Status,
                                QString::fromLatin1(kStatusNotTicked));
    finishRun(*journal, RunAction::ReleaseHolds, summary, endText(summary, RunAction::ReleaseHolds, "done"),
              outcomeText(summary, RunAction::ReleaseHolds));
    m_heldStatus->setText(tr("%1: %2 taken off hold, %3 not on hold, %4 failed")
                              .arg(runStateText(summary), countText(summary.handled), countText(summary.skipped),
                                   countText(summary.failed)) +
                          unknownCountText(summary));
    // The rows now show what was done; a new load is needed to release again.
    m_command3->setEnabled(false);
    m_heldList = {};
    m_releasePlan = {};
    showPreviewOf(0);
}

std::unique_ptr<RunJournal> Form1::startJournal(RunAction action) {
    try {
        return startRecordedRun(action, chosenSalonUid(), chosenSalonName());
    } catch (const Failure& failure) {
        showMessage("Nothing was changed: the record of this run cannot be written to " +
                        runJournalPath().string() + ".\n\n" + failure.info().Description,
                    BoxIcon::Critical);
        return nullptr;
    }
}

void Form1::finishRun(RunJournal& journal, RunAction action, const RunSummary& summary, const std::string& end,
                      std::string notice) {
    // The run is closed in the journal before the first box: while the
    // operator reads it, the history already shows the run as finished.
    ReportingGuard("RunJournal").run([&] {
        journal.finish({summary.handled, summary.failed, summary.skipped + summary.leftAlone + summary.inUse,
                        summary.cancelled, summary.clients, summary.listed});
    });
    showMessage(end);
    notice = changedText(summary, action) + (notice.empty() ? "" : "\n") + notice;
    const bool recorded = journal.inPlace();
    showMessage(recorded ? recordedRunText(std::move(notice), summary, journal.run())
                         : lostRecordText(std::move(notice), summary),
                !recorded || summary.failed > 0 || summary.unknown > 0 || summary.inUse > 0 || summary.connectionLost ||
                        !summary.databaseLocked.isEmpty()
                    ? BoxIcon::Warning
                                                                                             : BoxIcon::Information);
}

void Form1::showCandidateTotals() {
    if (m_candidateList.clients.empty()) {
        m_candidatesStatus->clear();
        return;
    }
    const int onHold = static_cast<int>(std::count_if(m_candidateList.clients.begin(), m_candidateList.clients.end(),
                                                      [](const CandidateClient& client) { return client.heldSince.has_value(); }));
    QString text = countedText(static_cast<qint64>(m_candidateList.packageCount()), "package", "packages") +
                   tr(" of ") + countedText(static_cast<qint64>(m_candidateList.clients.size()), "client", "clients");
    if (onHold > 0)
        text += tr(", %1 already on hold").arg(countText(onHold));
    const std::size_t ticked = chosenClients(m_candidateList).size();
    if (ticked != m_candidateList.clients.size())
        text += tr(", %1 ticked").arg(countText(static_cast<qint64>(ticked)));
    m_candidatesStatus->setText(text);
}

void Form1::showHeldTotals() {
    const int clients = static_cast<int>(m_heldList.clients.size());
    if (clients == 0) {
        m_heldStatus->clear();
        return;
    }
    // What a Save would do: the ticked clients' days and packages.
    const std::vector<std::size_t> places = chosenClients(m_heldList);
    const ReleaseTotals totals =
        releaseTotals(chosenPart(m_heldList, places), chosenPart(m_releasePlan, places));
    QString text = countedText(clients, "client", "clients") + tr(" on hold");
    if (places.size() != m_heldList.clients.size())
        text += tr(", %1 ticked").arg(countText(static_cast<qint64>(places.size())));
    if (totals.hasDays)
        text += QStringLiteral(", ") + dayRangeText(totals.fewestDays, totals.mostDays);
    text += QStringLiteral(", ") + countedText(totals.packages, "package", "packages") + tr(" to extend");
    if (totals.leftOutPackages > 0)
        text += QStringLiteral(", ") + countedText(totals.leftOutPackages, "package", "packages") +
                (totals.leftOutPackages == 1 ? tr(" left as it is (not a date)") : tr(" left as they are (not dates)"));
    m_heldStatus->setText(text);
}

void Form1::showPreviewOf(int row) {
    std::vector<QStringList> rows;
    if (row >= 1 && static_cast<std::size_t>(row) <= m_releasePlan.clients.size())
        if (const ClientPlan& plan = m_releasePlan.clients[static_cast<std::size_t>(row - 1)];
            !plan.failure && static_cast<std::size_t>(row) <= m_heldList.clients.size()) {
            // An unticked client's packages are shown as they stay: not ticked, not moved.
            const bool ticked = m_heldList.clients[static_cast<std::size_t>(row - 1)].chosen;
            for (const PackagePreview& package : plan.preview)
                rows.push_back(package.leftOut()
                                   ? QStringList{package.name, package.leftOutText, tr("left as it is")}
                                   : QStringList{package.name, shortDateText(package.expiration),
                                                 ticked ? shortDateText(package.extended)
                                                        : QString::fromLatin1(kStatusNotTicked)});
        }
    m_preview->setAllRows(std::move(rows));
}

bool Form1::releaseConfirmed() {
    if (m_heldList.clients.empty())
        return true; // nothing listed: nothing to ask about
    const std::vector<std::size_t> places = chosenClients(m_heldList);
    const ReleaseTotals totals =
        releaseTotals(chosenPart(m_heldList, places), chosenPart(m_releasePlan, places));
    const std::string question = releaseQuestionText(
        {totals.clients, totals.packages, totals.fewestDays, totals.mostDays, totals.moreThanAYear,
         totals.leftOutPackages, totals.leftAloneClients});
    return askYesNoDefaultNo(question, totals.moreThanAYear ? BoxIcon::Warning : BoxIcon::None);
}

void Form1::toggleCandidateTick(int row) {
    // The rows of one client follow each other: find the client whose rows hold `row`.
    const auto next = std::upper_bound(m_candidateRows.begin(), m_candidateRows.end(), row);
    if (next == m_candidateRows.begin() || next == m_candidateRows.end())
        return;
    const auto client = static_cast<std::size_t>(next - m_candidateRows.begin() - 1);
    if (client >= m_candidateList.clients.size())
        return;
    m_candidateList.clients[client].chosen = !m_candidateList.clients[client].chosen;
    showCandidateTicks();
}

void Form1::toggleHeldTick(int row) {
    const auto client = static_cast<std::size_t>(row - 1);
    if (row < 1 || client >= m_heldList.clients.size())
        return;
    m_heldList.clients[client].chosen = !m_heldList.clients[client].chosen;
    showHeldTicks();
}

void Form1::tickAllCandidates(bool ticked) {
    for (CandidateClient& client : m_candidateList.clients)
        client.chosen = ticked;
    showCandidateTicks();
}

void Form1::tickAllHeld(bool ticked) {
    for (HeldClient& client : m_heldList.clients)
        client.chosen = ticked;
    showHeldTicks();
}

void Form1::showCandidateTicks() {
    for (std::size_t client = 0; client < m_candidateList.clients.size() && client + 1 < m_candidateRows.size();
         ++client)
        for (int row = m_candidateRows[client]; row < m_candidateRows[client + 1]; ++row)
            m_candidates->setRowTicked(row, m_candidateList.clients[client].chosen);
    showCandidateTotals();
}

void Form1::showHeldTicks() {
    for (std::size_t client = 0; client < m_heldList.clients.size(); ++client)
        m_held->setRowTicked(static_cast<int>(client) + 1, m_heldList.clients[client].chosen);
    showHeldTotals();
    const QModelIndex current = m_vaSpread1->currentIndex();
    showPreviewOf(current.isValid() ? current.row() + 1 : 0);
}

} // namespace kv
