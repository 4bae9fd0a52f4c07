// The main window driven through its real widgets, offscreen: the opening
// state, the salon and date checks, both loads and both saves with what they
// leave in the clients database, the enabled state of the Save buttons, and
// the faults of the old hold workflow that must stay mended.
#include "admin/admin_commands.h"
#include "core/count_text.h"
#include "tests/hold_test_database.h"
#include "tests/support/named_widget.h"
#include "ui/date_field.h"
#include "ui/form1.h"
#include "ui/grid_model.h"
#include "ui/list_grids.h"
#include "ui/progress_dialog_sink.h"
#include "runs/release_plan.h"
#include "runs/window_texts.h"

#include <gmock/gmock.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace kv {
namespace {

using test::ClientRow;
using test::HoldState;
using test::kNotOnHold;
using test::kToday;
using test::onHoldSince;
using test::PackageRow;

const QColor kGreen(0x00, 0xFF, 0x00);

class FormTest : public test::HoldDatabaseTest {
protected:
    void TearDown() override {
        m_second.reset();
        m_form.reset();
        HoldDatabaseTest::TearDown();
    }

    Form1& openForm() {
        m_form = std::make_unique<Form1>();
        m_form->load();
        m_form->show();
        QApplication::processEvents(); // lays the window out, as its first showing does
        return *m_form;
    }

    template <class T> T& widget(const char* name) const { return ::test::namedChild<T>(*m_form, name); }
    QComboBox& combo() const { return widget<QComboBox>("Combo1"); }
    QTabWidget& tabs() const { return widget<QTabWidget>("SSTab1"); }
    QPushButton& button(const char* name) const { return widget<QPushButton>(name); }
    QTableView& grid(const char* name) const { return widget<QTableView>(name); }
    QLineEdit& dateEdit(const char* name) const { return *widget<DateField>(name).lineEdit(); }
    bool saveEnabled(const char* name) const { return button(name).isEnabled(); }

    // Brings the tab that holds `child` to the front, as a user would.
    void showTabOf(QWidget& child) {
        for (int tab = 0; tab < tabs().count(); ++tab)
            if (tabs().widget(tab)->isAncestorOf(&child))
                tabs().setCurrentIndex(tab);
    }

    // Picks the salon at a list position with the keyboard, as a user does.
    void chooseSalon(int position) {
        QComboBox& box = combo();
        QTest::keyClick(&box, Qt::Key_Home);
        for (int i = 0; i < position; ++i)
            QTest::keyClick(&box, Qt::Key_Down);
        ASSERT_EQ(box.currentIndex(), position);
    }
    void click(const char* name) {
        QPushButton& target = button(name);
        showTabOf(target);
        QTest::mouseClick(&target, Qt::LeftButton);
        QApplication::processEvents(); // the grids lay out their new rows, as between a user's clicks
    }
    void typeDate(const char* field, const QString& text) {
        QLineEdit& edit = dateEdit(field);
        showTabOf(edit);
        edit.clear();
        QTest::keyClicks(&edit, text);
        ASSERT_EQ(edit.text(), text);
    }

    std::vector<QStringList> rowsOf(const char* name) const {
        const QAbstractItemModel& model = *grid(name).model();
        std::vector<QStringList> rows;
        for (int r = 0; r < model.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model.columnCount(); ++c)
                cells << model.index(r, c).data().toString();
            rows.push_back(cells);
        }
        return rows;
    }
    QString cell(const char* name, int row, int column) const {
        return grid(name).model()->index(row - 1, column - 1).data().toString();
    }
    // The background of a row, the same in every column; invalid when none.
    QColor rowColor(const char* name, int row) const {
        const QAbstractItemModel& model = *grid(name).model();
        const QVariant first = model.index(row - 1, 0).data(Qt::BackgroundRole);
        for (int c = 1; c < model.columnCount(); ++c)
            EXPECT_EQ(model.index(row - 1, c).data(Qt::BackgroundRole), first)
                << "row " << row << " column " << c + 1;
        return first.value<QColor>();
    }

    // Downtown's tab-0 candidates: Anderson, Brian with one active package and
    // Baker, Amy with four, among packages and clients that must not be listed.
    void addCandidates() {
        addClient({"C-BAKER", kDowntown, "Baker", "Amy"});
        addClient({"C-ANDERSON", kDowntown, "Anderson", "Brian"});
        addClient({"C-ZOE", kDowntown, "Anderson", "Zoe", 1});       // deleted client
        addClient({"C-CARTER", kRiverside, "Carter", "Amy"});        // another salon
        addClient({"C-ABLE", kDowntown, "Able", "Zed"});             // nothing active
        addPackage({"P1", "C-BAKER", "12/1/2021"});                  // units left
        addPackage({"P2", "C-BAKER", "9/1/2019"});                   // expired before the date
        addPackage({"P3", "C-BAKER", "2020-04-20", 0, "unlimited"}); // unlimited in any letter case
        addPackage({"P4", "C-BAKER", "12/1/2021", 0, "SESSIONS", "3/16/2020"}); // resets after 3/15/20 only
        addPackage({"P5", "C-BAKER", "12/1/2021", 0, "SESSIONS", "3/15/2020"}); // resets on 3/15/20
        addPackage({"P6", "C-BAKER", "12/1/2021", 5, "SESSIONS", {}, 1});       // deleted package
        addPackage({"P7", "C-BAKER", "3/20/2020", 1});                          // expires on the date
        addPackage({"P8", "C-BAKER", "12/1/2021", 0});                          // used up, no reset
        addPackage({"Q1", "C-ANDERSON", "6/30/2020", 2});
        addPackage({"Z1", "C-ZOE", "12/1/2021"});
        addPackage({"R1", "C-CARTER", "12/1/2021"});
        addPackage({"X1", "C-ABLE", "1/1/2020"});
    }
    static QStringList candidate(const char* last, const char* first, const char* position,
                                 const char* expires, const char* uid) {
        return {last, first, "Tanning", "Bed", position, "10 Sessions", expires, uid, ""};
    }
    void loadCandidates(const QString& date = "3/20/2020") {
        typeDate("fpDateTime1", date);
        click("Command1");
    }

    // Downtown's tab-1 clients: Adams held 12 days with packages that are
    // extended and packages that are not, Brown held since the chosen date,
    // Chen whose hold starts in the future, and held clients that are not listed.
    void addHeld() {
        addHeldClient("H-ADAMS", "Adams", QDate(2020, 4, 8));
        addPackage({"A1", "H-ADAMS", "4/30/2020", 3});
        addPackage({"A2", "H-ADAMS", "12/1/2021", 0, "UNLIMITED"});
        addPackage({"A3", "H-ADAMS", "2020-06-01", 0, "unlimited"});
        addPackage({"A4", "H-ADAMS", "3/15/2020", 1});            // expires on the fixed 3/15/20
        addPackage({"A5", "H-ADAMS", "4/30/2020 3:00:00 PM", 1}); // with a time of day
        addPackage({"N1", "H-ADAMS", "3/14/2020", 5});            // expired before 3/15/20
        addPackage({"N2", "H-ADAMS", "12/1/2021", 5, "SESSIONS", {}, 1});
        addPackage({"N3", "H-ADAMS", "12/1/2021", 0, "SESSIONS", "6/1/2020"}); // reset plays no part here
        addClient({"H-BROWN", kDowntown, "Brown", "Ann", 0, 1, "2020-03-15", 1});
        addPackage({"B1", "H-BROWN", "5/1/2020", 1});
        addHeldClient("H-CHEN", "Chen", QDate(2020, 5, 1));
        addPackage({"F1", "H-CHEN", "5/31/2020", 1});
        addHeldClient("H-EARLY", "Early", QDate(2020, 3, 14));
        addPackage({"E1", "H-EARLY", "5/31/2020", 1});
        addClient({"H-GONE", kDowntown, "Gone", "Ann", 1, 1, "4/1/2020", 1});
        addHeldClient("H-OTHER", "Other", QDate(2020, 4, 1), kRiverside);
        addClient({"H-OFF", kDowntown, "Off", "Ann", 0, 0, "4/1/2020", 0});
    }
    static inline const std::vector<QStringList> kHeldRows = {
        {"Adams", "Ann", "H-ADAMS", "4/8/2020", "12", ""},
        {"Brown", "Ann", "H-BROWN", "3/15/2020", "36", ""},
        {"Chen", "Ann", "H-CHEN", "5/1/2020", "0", ""},
    };
    void loadHeld() { click("Command4"); }
    // Save on tab 1, answering Yes to its question, which the record then leaves out.
    void release() {
        const std::size_t before = m_dialogs.shown().size();
        m_dialogs.answerNext(BoxAnswer::Yes);
        click("Command3");
        if (m_dialogs.shown().size() > before && m_dialogs.shown()[before].buttons == BoxButtons::YesNo)
            m_dialogs.forget(before);
    }

    std::unique_ptr<Form1> m_form;
    std::unique_ptr<Form1> m_second;
};

// ------------------------------------------------------------------ opening

TEST_F(FormTest, OpensWithItsDesignedStateAndTheSalonsInQueryOrder) {
    Clock::set(QDateTime(QDate(2021, 3, 5), QTime(8, 0)));
    addSalon({12, "Alpha", "S-ALPHA"});
    addSalon({12, "Downtown", "S-DOWNTOWN-2"}); // the same item text as another salon
    Form1& form = openForm();

    EXPECT_EQ(form.windowTitle(), "Client List");
    EXPECT_EQ(tabs().count(), 3);
    EXPECT_EQ(tabs().tabText(0), "Put Client Packages on &Hold");
    EXPECT_EQ(tabs().tabText(1), "Take Client Packages &Off Hold");
    EXPECT_TRUE(tabs().isTabVisible(0));
    EXPECT_TRUE(tabs().isTabVisible(1));
    EXPECT_FALSE(tabs().isTabVisible(2));
    EXPECT_EQ(tabs().currentIndex(), 0);

    const std::pair<const char*, const char*> texts[] = {
        {"Label2", "Select clients from the following Salon:"},
        {"Label1", "Select packages that are set to expire after this date:"},
        {"Label3", "Below is the list of active packages that are set to expire after the selected date:"},
        {"Label5", "Below is a list of clients that have packages that were put on hold on or after:"},
        {"Label4",
         " Saving will set their extent their new expiration date by the number of days of the hold."},
    };
    for (const auto& [name, text] : texts)
        EXPECT_EQ(widget<QLabel>(name).text(), text) << name;
    for (const auto& [name, text] : {std::pair{"Command1", "&Load Clients"}, std::pair{"Command2", "&Save"},
                                     std::pair{"Command4", "&Load Clients"}, std::pair{"Command3", "&Save"}})
        EXPECT_EQ(button(name).text(), text) << name;

    EXPECT_EQ(dateEdit("fpDateTime1").text(), "03/05/21");
    EXPECT_EQ(dateEdit("fpDateTime2").text(), "3/15/2020");

    const QStringList candidateHeaders = {"Last name",       "First name", "Package name", " ", " ", " ",
                                          "Expiration Date", "",           "On Hold"};
    const QStringList heldHeaders = {"Last name",     "First name",       "clientuid",
                                     "Hold Started ", "Days to be added", " "};
    for (const auto& [name, headers] :
         {std::pair{"sprList", candidateHeaders}, std::pair{"vaSpread1", heldHeaders}}) {
        const QAbstractItemModel& model = *grid(name).model();
        ASSERT_EQ(model.columnCount(), headers.size()) << name;
        for (int c = 0; c < model.columnCount(); ++c)
            EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString(), headers[c])
                << name << " column " << c + 1;
    }
    // The UID columns are hidden and still hold their text.
    for (int c = 1; c <= 9; ++c)
        EXPECT_EQ(grid("sprList").isColumnHidden(c - 1), c == 8) << "sprList column " << c;
    for (int c = 1; c <= 6; ++c)
        EXPECT_EQ(grid("vaSpread1").isColumnHidden(c - 1), c == 3) << "vaSpread1 column " << c;

    // No empty rows before a load: a screen reader would read them all out.
    EXPECT_EQ(rowsOf("sprList").size(), 0u);
    EXPECT_EQ(rowsOf("vaSpread1").size(), 0u);
    EXPECT_FALSE(saveEnabled("Command2"));
    EXPECT_FALSE(saveEnabled("Command3"));
    EXPECT_TRUE(button("Command1").isEnabled());
    EXPECT_TRUE(button("Command4").isEnabled());

    // Ordered by ID, then name; nothing chosen; the UID list runs parallel
    // to the items from index 1, index 0 empty.
    const QStringList items = {"12 - Alpha", "12 - Downtown", "12 - Downtown", "14 - Riverside"};
    ASSERT_EQ(combo().count(), items.size());
    for (int i = 0; i < combo().count(); ++i)
        EXPECT_EQ(combo().itemText(i), items[i]);
    EXPECT_EQ(combo().currentIndex(), -1);
    EXPECT_TRUE(combo().currentText().isEmpty());
    const auto& uids = programSettings().SalonUidList;
    ASSERT_EQ(uids.size(), 5u);
    EXPECT_EQ(uids[0], "");
    EXPECT_EQ(uids[1], "S-ALPHA");
    EXPECT_EQ((std::set<std::string>{uids[2], uids[3]}),
              (std::set<std::string>{kDowntown.toStdString(), "S-DOWNTOWN-2"}));
    EXPECT_EQ(uids[4], kRiverside.toStdString());
    EXPECT_TRUE(m_dialogs.shown().empty());
    EXPECT_TRUE(reportedLabels().empty());
}

TEST_F(FormTest, SalonsWithTheSameTextAreToldApartByTheirPlaceInTheList) {
    addSalon({12, "Downtown", "S-DOWNTOWN-2"});
    addHeldClient("H-FIRST", "First", QDate(2020, 4, 1));
    addHeldClient("H-SECOND", "Second", QDate(2020, 4, 1), "S-DOWNTOWN-2");
    openForm();
    ASSERT_EQ(combo().itemText(0), combo().itemText(1));

    for (int position : {0, 1}) {
        SCOPED_TRACE(position);
        chooseSalon(position);
        loadHeld();
        const auto rows = rowsOf("vaSpread1");
        ASSERT_EQ(rows.size(), 1u);
        const std::string uid = programSettings().SalonUidList[static_cast<std::size_t>(position) + 1];
        EXPECT_EQ(rows[0][2], uid == kDowntown.toStdString() ? "H-FIRST" : "H-SECOND");
    }
}

// ------------------------------------------------------------- salon check

struct SalonCheckCase {
    const char* load;
    const char* save;
    bool saveEnabledAfter; // Command1 turns its Save off before the check, Command4 only after it
    friend void PrintTo(const SalonCheckCase& c, std::ostream* out) { *out << c.load; }
};

class SalonCheckTest : public FormTest, public ::testing::WithParamInterface<SalonCheckCase> {};

TEST_P(SalonCheckTest, LoadWithoutASalonAsksForOneAndLoadsNothing) {
    const SalonCheckCase& c = GetParam();
    addCandidates();
    addHeld();
    openForm();
    chooseSalon(0);
    loadCandidates();
    loadHeld();
    ASSERT_TRUE(saveEnabled(c.save));
    const auto candidates = rowsOf("sprList");
    const auto held = rowsOf("vaSpread1");
    combo().setCurrentIndex(-1); // no salon chosen, with rows loaded and Save on
    m_dialogs.clear();

    click(c.load);

    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].text, "You must select a salon.");
    EXPECT_EQ(m_dialogs.shown()[0].icon, BoxIcon::None);
    EXPECT_EQ(m_dialogs.shown()[0].buttons, BoxButtons::Ok);
    EXPECT_EQ(m_dialogs.shown()[0].title, "");
    EXPECT_EQ(m_form->focusWidget(), &combo());
    EXPECT_EQ(saveEnabled(c.save), c.saveEnabledAfter);
    EXPECT_EQ(rowsOf("sprList"), candidates);
    EXPECT_EQ(rowsOf("vaSpread1"), held);
}

INSTANTIATE_TEST_SUITE_P(BothTabs, SalonCheckTest,
                         ::testing::Values(SalonCheckCase{"Command1", "Command2", false},
                                           SalonCheckCase{"Command4", "Command3", true}));

TEST_F(FormTest, AnEmptySalonTableGivesAnEmptySelectorThatBothLoadsRefuse) {
    run(salonInfo(), "DELETE FROM Salon");
    openForm();
    EXPECT_EQ(combo().count(), 0);
    EXPECT_EQ(programSettings().SalonUidList, std::vector<std::string>{""});
    click("Command1");
    click("Command4");
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"You must select a salon.", "You must select a salon."}));
}

// -------------------------------------------------------------- date check

struct DateCheckCase {
    const char* field;
    const char* load;
    const char* save;
    QString text;
    friend void PrintTo(const DateCheckCase& c, std::ostream* out) {
        *out << c.field << " \"" << c.text.toStdString() << '"';
    }
};

class DateCheckTest : public FormTest, public ::testing::WithParamInterface<DateCheckCase> {};

// Loading with a date field that holds no date used to run a failing query on
// tab 0 and enable Save over an emptied grid.
TEST_P(DateCheckTest, LoadWithoutADateAsksForOneAndLeavesTheGridAlone) {
    const DateCheckCase& c = GetParam();
    addCandidates();
    addHeld();
    openForm();
    chooseSalon(0);
    loadCandidates();
    loadHeld();
    const auto candidates = rowsOf("sprList");
    const auto held = rowsOf("vaSpread1");
    ASSERT_FALSE(candidates.empty());
    ASSERT_FALSE(held.empty());
    typeDate(c.field, c.text);
    m_dialogs.clear();

    click(c.load);

    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    // An empty field asks for a date; text that is none says how to type one.
    EXPECT_EQ(m_dialogs.shown()[0].text,
              c.text.trimmed().isEmpty()
                  ? std::string("A date must be selected")
                  : c.text.trimmed().toStdString() + " is not a date. Type month/day/year, for example 3/15/2020.");
    EXPECT_EQ(m_dialogs.shown()[0].icon, BoxIcon::None);
    EXPECT_EQ(m_dialogs.shown()[0].title, "");
    EXPECT_EQ(m_form->focusWidget(), &dateEdit(c.field));
    EXPECT_EQ(rowsOf("sprList"), candidates);
    EXPECT_EQ(rowsOf("vaSpread1"), held);
    EXPECT_FALSE(saveEnabled(c.save));
    EXPECT_TRUE(reportedLabels().empty()) << errorLog(); // no query ran
}

INSTANTIATE_TEST_SUITE_P(BothTabs, DateCheckTest,
                         ::testing::Values(DateCheckCase{"fpDateTime1", "Command1", "Command2", ""},
                                           DateCheckCase{"fpDateTime1", "Command1", "Command2", "soon"},
                                           DateCheckCase{"fpDateTime1", "Command1", "Command2", "2/30/2020"},
                                           DateCheckCase{"fpDateTime2", "Command4", "Command3", ""},
                                           DateCheckCase{"fpDateTime2", "Command4", "Command3", "soon"},
                                           DateCheckCase{"fpDateTime2", "Command4", "Command3", "13/1/20"}));

// ------------------------------------------------------ tab 0: candidates

TEST_F(FormTest, LoadingCandidatesListsTheActivePackagesSortedByClient) {
    addCandidates();
    openForm();
    chooseSalon(0);

    loadCandidates("3/20/2020");

    // P4 resets on 3/16/2020, before the chosen date: no longer active then.
    auto rows = rowsOf("sprList");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], candidate("Anderson", "Brian", "Q1", "6/30/2020", "C-ANDERSON"));
    // One client's packages come in no particular order.
    std::sort(rows.begin() + 1, rows.end(),
              [](const QStringList& a, const QStringList& b) { return a[4] < b[4]; });
    EXPECT_EQ(rows[1], candidate("Baker", "Amy", "P1", "12/1/2021", "C-BAKER"));
    EXPECT_EQ(rows[2], candidate("Baker", "Amy", "P3", "4/20/2020", "C-BAKER"));
    EXPECT_EQ(rows[3], candidate("Baker", "Amy", "P7", "3/20/2020", "C-BAKER"));
    EXPECT_TRUE(saveEnabled("Command2"));
    EXPECT_FALSE(saveEnabled("Command3"));
    EXPECT_TRUE(m_dialogs.shown().empty());
    EXPECT_TRUE(reportedLabels().empty()) << errorLog();

    // Loading again replaces the rows.
    loadCandidates("1/1/2021");
    EXPECT_EQ(rowsOf("sprList").size(), 1u); // P1
}

TEST_F(FormTest, NoActivePackageSaysNoRecordsAndKeepsSaveOff) {
    addCandidates();
    openForm();
    chooseSalon(0);
    loadCandidates("3/20/2020");
    ASSERT_TRUE(saveEnabled("Command2"));

    loadCandidates("1/1/2030");

    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].text, "No Records");
    EXPECT_EQ(m_dialogs.shown()[0].icon, BoxIcon::Information);
    EXPECT_EQ(m_dialogs.shown()[0].title, "Client Packages");
    EXPECT_TRUE(rowsOf("sprList").empty());
    EXPECT_FALSE(saveEnabled("Command2"));
}

struct PlaceHoldsCase {
    const char* name;
    BoxAnswer answer;
    QString fieldText; // the date field at Save time
    QDate expectedStart;
    friend void PrintTo(const PlaceHoldsCase& c, std::ostream* out) { *out << c.name; }
};

class PlaceHoldsTest : public FormTest, public ::testing::WithParamInterface<PlaceHoldsCase> {};

TEST_P(PlaceHoldsTest, SavePutsEachListedClientOnHoldOnceAndMarksEveryRow) {
    const PlaceHoldsCase& c = GetParam();
    addCandidates();
    countUpdates();
    openForm();
    chooseSalon(0);
    loadCandidates("3/20/2020");
    typeDate("fpDateTime1", c.fieldText);
    m_dialogs.clear();

    m_dialogs.answerNext(c.answer);
    click("Command2");

    ASSERT_EQ(m_dialogs.shown().size(), 3u);
    const MessageBoxRequest& question = m_dialogs.shown()[0];
    EXPECT_EQ(question.text, "Do you want the holds to start on " + c.fieldText.toStdString() +
                                 "? (otherwise it will start today: 4/20/2020)\n\n2 clients will be put on hold.");
    EXPECT_EQ(question.buttons, BoxButtons::YesNoCancel);
    EXPECT_EQ(question.icon, BoxIcon::None);
    EXPECT_EQ(question.title, "");
    EXPECT_EQ(m_dialogs.shown()[1].text, "Done");

    EXPECT_EQ(holdOf("C-ANDERSON"), onHoldSince(c.expectedStart));
    EXPECT_EQ(holdOf("C-BAKER"), onHoldSince(c.expectedStart));
    for (const char* untouched : {"C-ZOE", "C-CARTER", "C-ABLE"})
        EXPECT_EQ(holdOf(untouched), kNotOnHold) << untouched;
    // One statement per client, though Baker has three rows.
    EXPECT_EQ(updatesOf("client_general", "C-ANDERSON"), 1);
    EXPECT_EQ(updatesOf("client_general", "C-BAKER"), 1);
    EXPECT_EQ(allUpdates(), 2);

    for (int row = 1; row <= 4; ++row) {
        EXPECT_EQ(rowColor("sprList", row), kGreen) << row;
        EXPECT_EQ(cell("sprList", row, 9), "hold") << row;
    }
    EXPECT_FALSE(saveEnabled("Command2"));
    EXPECT_TRUE(reportedLabels().empty()) << errorLog();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PlaceHoldsTest,
    ::testing::Values(PlaceHoldsCase{"YesTakesTheField", BoxAnswer::Yes, "3/20/2020", QDate(2020, 3, 20)},
                      PlaceHoldsCase{"YesTakesAFutureDate", BoxAnswer::Yes, "05/01/20", QDate(2020, 5, 1)},
                      PlaceHoldsCase{"NoStartsToday", BoxAnswer::No, "3/20/2020", kToday},
                      PlaceHoldsCase{"NoIgnoresAFieldWithoutDate", BoxAnswer::No, "soon", kToday}),
    [](const auto& info) { return std::string(info.param.name); });

// A failing client used to stop the run with its transaction left open, so
// that no later client was written.
TEST_F(FormTest, PlacingHoldsRollsBackAFailingClientAndGoesOn) {
    addCandidates();
    failUpdatesWhere("client_general", "clientuid", "C-ANDERSON"); // the first client in the grid
    openForm();
    chooseSalon(0);
    loadCandidates("3/20/2020");

    m_dialogs.answerNext(BoxAnswer::Yes);
    click("Command2");

    EXPECT_EQ(holdOf("C-ANDERSON"), kNotOnHold);
    EXPECT_EQ(holdOf("C-BAKER"), onHoldSince(QDate(2020, 3, 20)));
    EXPECT_EQ(reportedLabels(), std::vector<std::string>{"Command2_Click"});
    EXPECT_NE(errorLog().find("injected"), std::string::npos) << errorLog();
    EXPECT_FALSE(rowColor("sprList", 1).isValid());
    EXPECT_EQ(cell("sprList", 1, 9), "");
    for (int row = 2; row <= 4; ++row) {
        EXPECT_EQ(rowColor("sprList", row), kGreen) << row;
        EXPECT_EQ(cell("sprList", row, 9), "hold") << row;
    }
    // "Done" as always, then a word that one client was not.
    const auto boxes = boxTexts();
    ASSERT_EQ(boxes.size(), 3u); // the question, then:
    EXPECT_EQ(boxes[1], "Done");
    EXPECT_EQ(boxes[2], "1 client put on hold.\n1 client could not be put on hold; its rows are not marked.\n"
        "This save is recorded as run 1: "
        "package-hold-admin history 1 shows it, undo 1 reverses it.");
    EXPECT_FALSE(saveEnabled("Command2"));

    // The connection is free: a next run writes, and commits.
    loadCandidates("3/20/2020");
    m_dialogs.answerNext(BoxAnswer::No);
    run(clients(), "DROP TRIGGER injected_client_general_clientuid");
    click("Command2");
    EXPECT_EQ(holdOf("C-ANDERSON"), onHoldSince(kToday));
}

TEST_F(FormTest, YesWithoutADateInTheFieldWritesNothing) {
    addCandidates();
    countUpdates();
    openForm();
    chooseSalon(0);
    loadCandidates("3/20/2020");

    for (const QString text : {"", "soon", "2/30/2020"}) {
        SCOPED_TRACE(text.toStdString());
        typeDate("fpDateTime1", text);
        m_dialogs.clear();
        m_dialogs.answerNext(BoxAnswer::Yes);
        click("Command2");

        EXPECT_EQ(boxTexts(),
                  (std::vector<std::string>{"Do you want the holds to start on " + text.toStdString() +
                                                "? (otherwise it will start today: 4/20/2020)\n\n2 clients "
                                                "will be put on hold.",
                                            text.isEmpty() ? std::string("A date must be selected")
                                                           : text.toStdString() +
                                                                 " is not a date. Type month/day/year, for example "
                                                                 "3/15/2020."}));
        EXPECT_EQ(m_form->focusWidget(), &dateEdit("fpDateTime1"));
        EXPECT_EQ(allUpdates(), 0);
        EXPECT_EQ(holdOf("C-BAKER"), kNotOnHold);
        EXPECT_FALSE(rowColor("sprList", 1).isValid());
        EXPECT_EQ(cell("sprList", 1, 9), "");
        EXPECT_TRUE(saveEnabled("Command2")) << "the operator can mend the date and save";
    }
}

TEST_F(FormTest, PlacingHoldsKeepsTheLastRowsInView) {
    addClient({"C-MANY", kDowntown, "Many", "Ann"});
    for (int p = 1; p <= 25; ++p)
        addPackage({QStringLiteral("M%1").arg(p, 2, 10, QLatin1Char('0')), "C-MANY", "12/1/2021"});
    openForm();
    chooseSalon(0);
    loadCandidates("3/20/2020");
    QTableView& view = grid("sprList");
    ASSERT_EQ(view.model()->rowCount(), 25);
    ASSERT_GT(view.verticalScrollBar()->maximum(), 0) << "the grid shows fewer than 25 rows";
    ASSERT_EQ(view.verticalScrollBar()->value(), 0);

    m_dialogs.answerNext(BoxAnswer::Yes);
    click("Command2");

    // Row 15 on top, as far as the grid can scroll.
    EXPECT_EQ(view.verticalScrollBar()->value(), std::min(14, view.verticalScrollBar()->maximum()));
    EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(view.model()->index(24, 0))));
}

// --------------------------------------------------------- tab 1: releases

TEST_F(FormTest, LoadingHeldClientsListsThemWithTheDaysOfTheirHold) {
    addHeld();
    openForm();
    chooseSalon(0);
    EXPECT_TRUE(rowsOf("vaSpread1").empty()) << "choosing a salon empties the designed rows";

    loadHeld(); // since the designed 3/15/2020

    // Chen's hold has not begun: it has lasted no day yet.
    EXPECT_EQ(rowsOf("vaSpread1"), kHeldRows);
    EXPECT_TRUE(saveEnabled("Command3"));
    EXPECT_FALSE(saveEnabled("Command2"));
    EXPECT_TRUE(m_dialogs.shown().empty());
    EXPECT_TRUE(reportedLabels().empty()) << errorLog();
}

TEST_F(FormTest, NoHeldClientSaysNoRecordsAndKeepsSaveOff) {
    addHeld();
    openForm();
    chooseSalon(0);
    typeDate("fpDateTime2", "5/2/2020");

    loadHeld();

    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].text, "No Records");
    EXPECT_EQ(m_dialogs.shown()[0].icon, BoxIcon::Information);
    EXPECT_EQ(m_dialogs.shown()[0].title, "Client Packages");
    EXPECT_TRUE(rowsOf("vaSpread1").empty());
    EXPECT_FALSE(saveEnabled("Command3"));
}

TEST_F(FormTest, ReleasingExtendsEachActivePackageByTheDaysOfTheHoldAndClearsIt) {
    addHeld();
    countUpdates();
    openForm();
    chooseSalon(0);
    loadHeld();

    release();

    // "done" as always, then the summary box counts what changed.
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"done", "3 clients taken off hold.\nThis save is recorded as run 1: "
        "package-hold-admin history 1 shows it, undo 1 reverses it."}));
    const std::pair<const char*, QDate> expirations[] = {
        {"A1", QDate(2020, 5, 12)}, {"A2", QDate(2021, 12, 13)}, {"A3", QDate(2020, 6, 13)},
        {"A4", QDate(2020, 3, 15)}, {"A5", QDate(2020, 5, 12)},  {"N1", QDate(2020, 3, 14)},
        {"N2", QDate(2021, 12, 1)}, {"N3", QDate(2021, 12, 1)},  {"B1", QDate(2020, 6, 6)},
        {"F1", QDate(2020, 5, 31)}, {"E1", QDate(2020, 5, 31)},
    };
    for (const auto& [position, expected] : expirations)
        EXPECT_EQ(expirationOf(position), expected) << position;
    EXPECT_FALSE(storedExpiration("A5").contains(':')) << "written back without its time of day";
    // A4 had expired on 3/15/2020, before Adams' hold began on 4/8/2020: the
    // hold froze nothing of it, so it is not revived.
    for (const char* position : {"A4", "N1", "N2", "N3", "E1"})
        EXPECT_EQ(updatesOf("Client_TanServices", position), 0) << position;
    for (const char* released : {"H-ADAMS", "H-BROWN", "H-CHEN"})
        EXPECT_EQ(holdOf(released), kNotOnHold) << released;
    EXPECT_EQ(holdOf("H-EARLY"), onHoldSince(QDate(2020, 3, 14)));
    EXPECT_EQ(holdOf("H-GONE"), onHoldSince(QDate(2020, 4, 1)));
    EXPECT_EQ(holdOf("H-OTHER"), onHoldSince(QDate(2020, 4, 1)));

    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(cell("vaSpread1", row, 6), "Done") << row;
        EXPECT_EQ(rowColor("vaSpread1", row), kGreen) << row;
    }
    EXPECT_FALSE(saveEnabled("Command3"));
    EXPECT_TRUE(reportedLabels().empty()) << errorLog();

    // Save stays off until the next load, which finds nobody left on hold.
    click("Command3");
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"done", "3 clients taken off hold.\nThis save is recorded as run 1: "
        "package-hold-admin history 1 shows it, undo 1 reverses it."}));
    EXPECT_EQ(expirationOf("A1"), QDate(2020, 5, 12));
    loadHeld();
    EXPECT_EQ(boxTexts().back(), "No Records");
}

struct FailedReleaseCase {
    const char* name;
    const char* table;
    const char* column;
    const char* value;
    friend void PrintTo(const FailedReleaseCase& c, std::ostream* out) { *out << c.name; }
};

class FailedReleaseTest : public FormTest, public ::testing::WithParamInterface<FailedReleaseCase> {};

// As written, a failing package update lost that package's days while the
// hold was cleared, and a failing release left the client on hold with its
// packages extended, to be extended again by the next release.
TEST_P(FailedReleaseTest, AFailingClientKeepsItsHoldAndEveryPackageDate) {
    const FailedReleaseCase& c = GetParam();
    addHeld();
    failUpdatesWhere(c.table, c.column, c.value);
    openForm();
    chooseSalon(0);
    loadHeld();

    release();

    for (const auto& [position, unchanged] :
         {std::pair{"A1", QDate(2020, 4, 30)}, std::pair{"A2", QDate(2021, 12, 1)},
          std::pair{"A3", QDate(2020, 6, 1)}, std::pair{"A4", QDate(2020, 3, 15)},
          std::pair{"A5", QDate(2020, 4, 30)}})
        EXPECT_EQ(expirationOf(position), unchanged) << position;
    EXPECT_EQ(holdOf("H-ADAMS"), onHoldSince(QDate(2020, 4, 8)));
    EXPECT_EQ(reportedLabels(), std::vector<std::string>{"AutoExtendPackages"});
    EXPECT_NE(errorLog().find("injected"), std::string::npos) << errorLog();
    EXPECT_EQ(cell("vaSpread1", 1, 6), "Failed");
    EXPECT_FALSE(rowColor("vaSpread1", 1).isValid());

    // The run went on with the next clients.
    EXPECT_EQ(expirationOf("B1"), QDate(2020, 6, 6));
    EXPECT_EQ(holdOf("H-BROWN"), kNotOnHold);
    EXPECT_EQ(cell("vaSpread1", 2, 6), "Done");
    EXPECT_EQ(rowColor("vaSpread1", 2), kGreen);
    EXPECT_EQ(cell("vaSpread1", 3, 6), "Done");
    EXPECT_EQ(
        boxTexts(),
        (std::vector<std::string>{
            "done",
            "2 clients taken off hold.\n1 client could not be taken off hold (\"Failed\"): holds and package dates "
            "unchanged.\nThis save "
            "is recorded as run 1: package-hold-admin history 1 shows it, undo 1 reverses it."}));
}

INSTANTIATE_TEST_SUITE_P(
    Injected, FailedReleaseTest,
    ::testing::Values(FailedReleaseCase{"PackageUpdate", "Client_TanServices", "position", "A3"},
                      FailedReleaseCase{"Release", "client_general", "clientuid", "H-ADAMS"}),
    [](const auto& info) { return std::string(info.param.name); });

enum class BehindTheGrid { ReleasedElsewhere, HeldAgainSinceAnotherDay };

struct StaleGridCase {
    const char* name;
    BehindTheGrid change;
    QDate adamsA1;
    HoldState adamsHold;
    friend void PrintTo(const StaleGridCase& c, std::ostream* out) { *out << c.name; }
};

class StaleGridTest : public FormTest, public ::testing::WithParamInterface<StaleGridCase> {
protected:
    // Another window (another workstation) loads the same clients and releases them.
    void releaseElsewhere() {
        m_second = std::make_unique<Form1>();
        m_second->load();
        auto* box = m_second->findChild<QComboBox*>("Combo1");
        box->setCurrentIndex(0);
        emit box->activated(0);
        m_second->findChild<QPushButton*>("Command4")->click();
        m_dialogs.answerNext(BoxAnswer::Yes);
        m_second->findChild<QPushButton*>("Command3")->click();
    }
};

// A grid loaded before someone else released its clients, or before they were
// put on hold again, used to extend their packages a second time.
TEST_P(StaleGridTest, ReleasingAClientNoLongerOnThatHoldChangesNothing) {
    const StaleGridCase& c = GetParam();
    addHeld();
    countUpdates();
    openForm();
    chooseSalon(0);
    loadHeld();

    switch (c.change) {
    case BehindTheGrid::ReleasedElsewhere:
        releaseElsewhere();
        break;
    case BehindTheGrid::HeldAgainSinceAnotherDay:
        run(clients(), "UPDATE client_general SET fhstart = '4/15/2020' WHERE clientuid = 'H-ADAMS'");
        break;
    }
    m_dialogs.clear();
    run(clients(), "DELETE FROM test_updates"); // only what this window's Save does counts
    release();

    EXPECT_EQ(expirationOf("A1"), c.adamsA1);
    EXPECT_EQ(holdOf("H-ADAMS"), c.adamsHold);
    EXPECT_EQ(updatesOf("client_general", "H-ADAMS"), 0);
    EXPECT_EQ(updatesOf("Client_TanServices", "A1"), 0);
    EXPECT_EQ(cell("vaSpread1", 1, 6), "Not on hold");
    EXPECT_FALSE(rowColor("vaSpread1", 1).isValid());
    const auto boxes = boxTexts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "done");
    EXPECT_NE(boxes[1].find(" no longer on that hold (\"Not on hold\"): left unchanged."), std::string::npos);
    EXPECT_TRUE(reportedLabels().empty()) << errorLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaleGridTest,
    ::testing::Values(StaleGridCase{"ReleasedElsewhere", BehindTheGrid::ReleasedElsewhere, QDate(2020, 5, 12),
                                    kNotOnHold},
                      StaleGridCase{"HeldAgainSinceAnotherDay", BehindTheGrid::HeldAgainSinceAnotherDay,
                                    QDate(2020, 4, 30), onHoldSince(QDate(2020, 4, 15))}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------- what the operator sees

// Saving the first tab again moved the start of holds that ran already to the
// new day (answering No: to today), and the list never showed who was on hold.
TEST_F(FormTest, ASecondHoldSaveKeepsTheFirstStartAndSaysHowManyWereOnHold) {
    addCandidates();
    openForm();
    chooseSalon(0);
    loadCandidates("3/20/2020");
    EXPECT_EQ(widget<QLabel>("candidatesStatus").text(), "4 packages of 2 clients");
    m_dialogs.answerNext(BoxAnswer::Yes);
    click("Command2");
    ASSERT_EQ(holdOf("C-BAKER"), onHoldSince(QDate(2020, 3, 20)));

    Clock::set(QDateTime(kToday.addDays(7), QTime(9, 0)));
    loadCandidates("3/20/2020");
    EXPECT_EQ(cell("sprList", 1, 9), "on hold since 3/20/2020");
    EXPECT_EQ(widget<QLabel>("candidatesStatus").text(), "4 packages of 2 clients, 2 already on hold");
    m_dialogs.clear();
    m_dialogs.answerNext(BoxAnswer::No);
    click("Command2");

    EXPECT_EQ(holdOf("C-ANDERSON"), onHoldSince(QDate(2020, 3, 20)));
    EXPECT_EQ(holdOf("C-BAKER"), onHoldSince(QDate(2020, 3, 20)));
    for (int row = 1; row <= 4; ++row) {
        EXPECT_FALSE(rowColor("sprList", row).isValid()) << row;
        EXPECT_EQ(cell("sprList", row, 9), "on hold since 3/20/2020") << row;
    }
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{
                  m_dialogs.shown()[0].text, "Done",
                  "0 clients put on hold.\n2 clients were already on hold; their holds keep their start.\nThis save is recorded as run 2: "
                      "package-hold-admin history 2 shows it, undo 2 reverses it."}));
    EXPECT_EQ(widget<QLabel>("candidatesStatus").text(), "Done: 0 put on hold, 2 already on hold, 0 failed");

    // Baker unticked: after the run his rows still say he is on hold (they
    // used to say "Not ticked" instead).
    loadCandidates("3/20/2020");
    auto& candidates = widget<QTableView>("sprList");
    candidates.setFocus();
    candidates.setCurrentIndex(candidates.model()->index(2, 4));
    QTest::keyClick(&candidates, Qt::Key_Space);
    m_dialogs.clear();
    m_dialogs.answerNext(BoxAnswer::No);
    click("Command2");
    for (int row = 2; row <= 4; ++row)
        EXPECT_EQ(cell("sprList", row, 9), "on hold since 3/20/2020") << row;
}

// Escape or closing the start-date question used to mean No: every listed
// client was put on hold from today.
TEST_F(FormTest, DismissingTheStartQuestionWritesNothing) {
    addCandidates();
    countUpdates();
    openForm();
    chooseSalon(0);
    loadCandidates("3/20/2020");
    const auto listed = rowsOf("sprList");
    m_dialogs.clear();

    click("Command2"); // the scripted box answers as Escape does

    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].buttons, BoxButtons::YesNoCancel);
    EXPECT_EQ(allUpdates(), 0);
    EXPECT_EQ(rowsOf("sprList"), listed);
    EXPECT_TRUE(saveEnabled("Command2"));
}

// A list loaded at 23:59:40 and saved after midnight used to be asked about
// with one day count and written with the next; the clock set back did the
// same the other way.
TEST_F(FormTest, ASaveOnAnotherDayThanTheLoadWritesNothingAndSaysSo) {
    const std::string dayChanged =
        "The date has changed since the list was loaded. Load the list again to see the days it will add.";
    addHeld();
    addCandidates();
    countUpdates();
    openForm();
    chooseSalon(0);
    for (const QDateTime& saved : {QDateTime(kToday.addDays(1), QTime(0, 0, 20)), QDateTime(kToday.addDays(-1), QTime(23, 0))}) {
        SCOPED_TRACE(saved.toString(Qt::ISODate).toStdString());
        Clock::set(QDateTime(kToday, QTime(23, 59, 40)));
        loadHeld();
        loadCandidates("3/20/2020");
        Clock::set(saved);
        m_dialogs.clear();

        click("Command3");
        click("Command2");

        // Refused before any question, whatever its answer would be; Save
        // is then off and the tab says the list is another day's.
        const auto boxes = boxTexts();
        EXPECT_EQ(boxes, std::vector<std::string>(2, dayChanged)) << ::testing::PrintToString(boxes);
        EXPECT_EQ(allUpdates(), 0);
        EXPECT_FALSE(saveEnabled("Command3"));
        EXPECT_FALSE(saveEnabled("Command2"));
        const QString loaded = "Loaded on " + shortDateText(kToday) + "; the date has changed since: load the list again.";
        EXPECT_EQ(widget<QLabel>("heldStatus").text(), loaded);
        EXPECT_EQ(widget<QLabel>("candidatesStatus").text(), loaded);
    }
    // Loaded again, the same Saves write with the new day's figures.
    Clock::set(QDateTime(kToday.addDays(1), QTime(0, 1)));
    loadHeld();
    m_dialogs.clear();
    m_dialogs.answerNext(BoxAnswer::Yes);
    click("Command3");
    EXPECT_GT(allUpdates(), 0);
}

// A start more than a year back is worth a second look, as a release's
// year-long hold is; the question keeps its words and says how many clients.
TEST_F(FormTest, TheHoldQuestionCountsTheClientsAndWarnsOfAStartAYearBack) {
    addCandidates();
    countUpdates();
    openForm();
    chooseSalon(0);
    loadCandidates("3/20/2020");
    typeDate("fpDateTime1", "3/1/2019");
    m_dialogs.clear();
    click("Command2"); // answered as Escape: nothing is written

    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].text,
              "Do you want the holds to start on 3/1/2019? (otherwise it will start today: 4/20/2020)\n\n"
              "2 clients will be put on hold.\n\n3/1/2019 is more than a year ago (416 days). Check the date on "
              "this tab before you go on.");
    EXPECT_EQ(m_dialogs.shown()[0].icon, BoxIcon::Warning);
    // No writes a hold too (from today): Enter takes the second look.
    EXPECT_TRUE(m_dialogs.shown()[0].defaultCancel);
    EXPECT_EQ(allUpdates(), 0);
}

// ------------------------------------------------------------------ ticks

// Every client row starts ticked; Space on any cell of a row turns its
// client's tick over (all the client's rows on the first tab), and a run, its
// question and its totals take only the ticked clients.
TEST_F(FormTest, OnlyTickedClientsAreCountedAskedAboutAndWritten) {
    addCandidates();
    countUpdates();
    openForm();
    chooseSalon(0);
    loadCandidates("3/20/2020");
    auto& candidates = widget<QTableView>("sprList");
    const QAbstractItemModel& rows = *candidates.model();
    const auto ticked = [&](int row) { return rows.index(row - 1, 0).data(Qt::CheckStateRole) == Qt::Checked; };
    ASSERT_EQ(rows.rowCount(), 4); // Anderson (1 package), Baker (3)
    for (int row = 1; row <= 4; ++row)
        EXPECT_TRUE(ticked(row)) << row;

    // Space on Baker's second row, a cell far from the tick: all three of Baker's rows.
    candidates.setFocus();
    candidates.setCurrentIndex(rows.index(2, 4));
    QTest::keyClick(&candidates, Qt::Key_Space);
    EXPECT_TRUE(ticked(1));
    for (int row = 2; row <= 4; ++row)
        EXPECT_FALSE(ticked(row)) << row;
    EXPECT_EQ(widget<QLabel>("candidatesStatus").text(), "4 packages of 2 clients, 1 ticked");

    // Clear all, then Save: nothing is ticked, nothing written.
    click("clearAllCandidates");
    EXPECT_FALSE(ticked(1));
    m_dialogs.clear();
    click("Command2");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"No client is ticked."});
    EXPECT_EQ(allUpdates(), 0);

    // Tick all, untick Anderson by a click on its tick; Baker alone is put on hold.
    click("tickAllCandidates");
    EXPECT_TRUE(ticked(2));
    const QRect tick = candidates.visualRect(rows.index(0, 0));
    QTest::mouseClick(candidates.viewport(), Qt::LeftButton, {}, QPoint(tick.left() + 8, tick.center().y()));
    EXPECT_FALSE(ticked(1));
    m_dialogs.answerNext(BoxAnswer::No);
    click("Command2");
    EXPECT_EQ(holdOf("C-BAKER"), onHoldSince(kToday));
    EXPECT_EQ(holdOf("C-ANDERSON"), kNotOnHold);
    EXPECT_EQ(cell("sprList", 1, 9), "Not ticked");
    EXPECT_FALSE(rowColor("sprList", 1).isValid());
    EXPECT_EQ(cell("sprList", 2, 9), "hold");
    const auto boxes = boxTexts();
    EXPECT_NE(boxes.back().find("1 of 2 clients chosen."), std::string::npos) << boxes.back();

    // The second tab lists Adams, Baker (on hold since today), Brown and Chen:
    // Baker unticked by Space, the question counts the other three.
    addHeld();
    tabs().setCurrentIndex(1);
    loadHeld();
    auto& held = widget<QTableView>("vaSpread1");
    held.setFocus();
    held.setCurrentIndex(held.model()->index(1, 3));
    QTest::keyClick(&held, Qt::Key_Space);
    EXPECT_EQ(held.model()->index(1, 0).data(Qt::CheckStateRole), Qt::Unchecked);
    // An unticked client's packages are shown, marked as not moving: an empty
    // preview used to read as "no packages".
    const auto preview = rowsOf("previewGrid");
    ASSERT_FALSE(preview.empty());
    for (const auto& row : preview)
        EXPECT_EQ(row.back(), QString::fromLatin1(kv::kStatusNotTicked)) << row.join(" | ").toStdString();
    m_dialogs.clear();
    m_dialogs.answerNext(BoxAnswer::No);
    click("Command3");
    ASSERT_FALSE(m_dialogs.shown().empty());
    // The range is that of the packages that move: Chen's hold began today.
    EXPECT_EQ(m_dialogs.shown()[0].text, "Take 3 clients off hold? 5 packages will be extended by 12 to 36 days.");
    EXPECT_EQ(widget<QLabel>("heldStatus").text(),
              QString::fromUtf8("4 clients on hold, 3 ticked, 12\u201336 days, 5 packages to extend"));
}

TEST_F(FormTest, ReleaseAsksWithTheCountsAndNoChangesNothing) {
    addHeld();
    countUpdates();
    openForm();
    chooseSalon(0);
    loadHeld();
    // Adams: A1, A2, A3, A5 (A4 and N1 expired before the hold); Brown: B1. Chen's
    // hold began today: F1 does not move, so it is not one to extend.
    EXPECT_EQ(widget<QLabel>("heldStatus").text(),
              QString::fromUtf8("3 clients on hold, 12\u201336 days, 5 packages to extend"));
    m_dialogs.clear();

    m_dialogs.answerNext(BoxAnswer::No);
    click("Command3");

    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].text,
              "Take 3 clients off hold? 5 packages will be extended by 12 to 36 days.");
    EXPECT_EQ(m_dialogs.shown()[0].icon, BoxIcon::None);
    EXPECT_TRUE(m_dialogs.shown()[0].defaultNo) << "Enter alone must not release a salon";
    EXPECT_EQ(allUpdates(), 0);
    EXPECT_TRUE(saveEnabled("Command3"));

    // A hold of more than a year is worth a second look.
    Clock::set(QDateTime(QDate(2021, 6, 1), QTime(9, 0)));
    loadHeld();
    m_dialogs.clear();
    click("Command3");
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].icon, BoxIcon::Warning);
    EXPECT_NE(m_dialogs.shown()[0].text.find("more than a year (443 days)"), std::string::npos)
        << m_dialogs.shown()[0].text;
    EXPECT_EQ(allUpdates(), 0);
}

// The preview of the selected client shows exactly the dates the release then writes.
TEST_F(FormTest, ThePreviewShowsTheDatesTheReleaseWrites) {
    addHeld();
    openForm();
    chooseSalon(0);
    loadHeld();
    QTableView& held = grid("vaSpread1");
    std::map<QString, std::pair<QString, QString>> previewed; // item -> (now, after)
    for (int row = 1; row <= 3; ++row) {
        held.setCurrentIndex(held.model()->index(row - 1, 0));
        for (const QStringList& package : rowsOf("previewGrid"))
            previewed[package[0]] = {package[1], package[2]};
    }
    ASSERT_EQ(previewed.size(), 6u);
    const std::pair<QString, QString> a5{"4/30/2020", "5/12/2020"}; // its time of day plays no part
    EXPECT_EQ(previewed["Tanning Bed A5 10 Sessions"], a5);

    release();

    for (const auto& [name, dates] : previewed) {
        const QString position = name.section(' ', 2, 2);
        EXPECT_EQ(shortDateText(expirationOf(position)), dates.second) << position.toStdString();
    }
    EXPECT_TRUE(rowsOf("previewGrid").empty()) << "nothing left to preview after the run";
}

TEST_F(FormTest, KeysAndTheWheelNeverReachTheHiddenTabOrChangeTheSalonUnasked) {
    addCandidates();
    openForm();
    EXPECT_EQ(m_form->focusWidget(), &combo()) << "a salon comes first";
    chooseSalon(0);
    loadCandidates("3/20/2020");

    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(&tabs(), Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_NE(tabs().currentIndex(), 2) << "after " << i + 1 << " Ctrl+Tab";
    }
    for (int delta : {-120, -120, 120, 120, -120}) {
        QWheelEvent wheel(QPointF(5, 5), tabs().tabBar()->mapToGlobal(QPointF(5, 5)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(tabs().tabBar(), &wheel);
        EXPECT_NE(tabs().currentIndex(), 2);
    }

    // The wheel over the selector without its focus changes nothing.
    tabs().setCurrentIndex(0);
    grid("sprList").setFocus();
    QWheelEvent wheel(QPointF(5, 5), combo().mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&combo(), &wheel);
    EXPECT_EQ(combo().currentIndex(), 0);
    EXPECT_EQ(rowsOf("sprList").size(), 4u);

    // Enter in a date field loads that tab's list; the name cells tell the UID.
    typeDate("fpDateTime2", "3/15/2020");
    addHeld();
    QTest::keyClick(&dateEdit("fpDateTime2"), Qt::Key_Return);
    EXPECT_EQ(rowsOf("vaSpread1").size(), 3u);
    EXPECT_EQ(grid("vaSpread1").model()->index(0, 0).data(Qt::ToolTipRole).toString(), "UID H-ADAMS");
    EXPECT_EQ(grid("sprList").model()->index(0, 1).data(Qt::ToolTipRole).toString(), "UID C-ANDERSON");
}

// Every run is recorded; the record names what moved, and undo puts it back.
TEST_F(FormTest, AReleaseIsRecordedAndCanBeUndone) {
    addHeld();
    openForm();
    chooseSalon(0);
    loadHeld();
    const auto beforeA1 = storedExpiration("A1");

    release();
    ASSERT_EQ(boxTexts().back(), "3 clients taken off hold.\nThis save is recorded as run 1: "
        "package-hold-admin history 1 shows it, undo 1 reverses it.");
    ASSERT_EQ(holdOf("H-ADAMS"), kNotOnHold);

    std::istringstream noInput;
    std::ostringstream out, err;
    ASSERT_EQ(admin::runAdmin({"history", "1", "--csv"}, noInput, out, err), 0) << err.str();
    const std::string csv = out.str();
    for (const char* position : {"A1", "A2", "A3", "A5", "B1"})
        EXPECT_NE(csv.find(position), std::string::npos) << position;
    for (const char* position : {"A4", "F1"}) // expired before the hold / a hold of 0 days
        EXPECT_EQ(csv.find(position), std::string::npos) << position << ": not moved, not listed";

    out.str({});
    ASSERT_EQ(admin::runAdmin({"undo", "1"}, noInput, out, err), 0) << err.str();
    EXPECT_EQ(holdOf("H-ADAMS"), onHoldSince(QDate(2020, 4, 8)));
    EXPECT_EQ(holdOf("H-BROWN"), onHoldSince(QDate(2020, 3, 15)));
    EXPECT_EQ(expirationOf("A1"), QDate(2020, 4, 30)) << beforeA1.toStdString();
    EXPECT_EQ(expirationOf("A5"), QDate(2020, 4, 30));
    EXPECT_EQ(expirationOf("B1"), QDate(2020, 5, 1));
}

// A record that cannot be kept stops the run before its first client.
TEST_F(FormTest, AnUnwritableJournalStopsTheRunBeforeAnyChange) {
    addHeld();
    countUpdates();
    openForm();
    chooseSalon(0);
    loadHeld();
    const std::filesystem::path notADirectory = m_dir.write("data-file", "x");
    const test::ScopedDataHome home(notADirectory);
    m_dialogs.clear();

    release();

    EXPECT_EQ(allUpdates(), 0);
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].icon, BoxIcon::Critical);
    EXPECT_EQ(
        m_dialogs.shown()[0].text.rfind("Nothing was changed: the record of this run cannot be written", 0),
        0u)
        << m_dialogs.shown()[0].text;
    EXPECT_TRUE(saveEnabled("Command3")) << "the list stays, to try again";
}

// ------------------------------------------------------------- Save states

TEST_F(FormTest, SaveButtonsFollowLoadsAndSaves) {
    addCandidates();
    addHeld();
    countUpdates();
    openForm();

    struct Step {
        const char* what;
        std::function<void()> act;
        bool command2;
        bool command3;
    };
    const Step steps[] = {
        {"window opens", [] {}, false, false},
        {"Command4 without a salon", [&] { loadHeld(); }, false, false},
        {"salon chosen", [&] { chooseSalon(0); }, false, false},
        {"candidates loaded", [&] { loadCandidates("3/20/2020"); }, true, false},
        {"held clients loaded", [&] { loadHeld(); }, true, true},
        {"salon changed: grids empty, Saves kept",
         [&] {
             chooseSalon(1);
             EXPECT_TRUE(rowsOf("sprList").empty());
             EXPECT_TRUE(rowsOf("vaSpread1").empty());
         },
         true, true},
        {"Save on an empty tab-0 grid: asked, nothing to write, nothing recorded",
         [&] {
             m_dialogs.clear();
             m_dialogs.answerNext(BoxAnswer::No);
             click("Command2");
             ASSERT_EQ(m_dialogs.shown().size(), 2u);
             EXPECT_EQ(m_dialogs.shown()[0].buttons, BoxButtons::YesNoCancel);
             EXPECT_EQ(m_dialogs.shown()[1].text, "Done");
         },
         false, true},
        {"Save on an empty tab-1 grid: nothing to write",
         [&] {
             m_dialogs.clear();
             click("Command3");
             EXPECT_EQ(boxTexts(), (std::vector<std::string>{"done"}));
             EXPECT_FALSE(std::filesystem::exists(m_dir / "data-home" / "kestrova" / "journal.db"))
                 << "a run that attempted no client is not recorded";
         },
         false, false},
        {"no candidates",
         [&] {
             chooseSalon(0);
             loadCandidates("1/1/2030");
         },
         false, false},
        {"candidates loaded again", [&] { loadCandidates("3/20/2020"); }, true, false},
        {"no held clients",
         [&] {
             typeDate("fpDateTime2", "1/1/2030");
             loadHeld();
         },
         true, false},
        {"held clients loaded again",
         [&] {
             typeDate("fpDateTime2", "3/15/2020");
             loadHeld();
         },
         true, true},
        {"Command4 without a date",
         [&] {
             typeDate("fpDateTime2", "");
             loadHeld();
         },
         true, false},
        {"Command1 without a date", [&] { loadCandidates(""); }, false, false},
        {"candidates query fails",
         [&] {
             run(clients(), "DROP VIEW qryClientPackagesReport");
             loadCandidates("3/20/2020");
             EXPECT_TRUE(rowsOf("sprList").empty());
         },
         false, false},
        {"held query fails",
         [&] {
             run(clients(), "ALTER TABLE client_general RENAME COLUMN fhaccount TO fhaccount_gone");
             typeDate("fpDateTime2", "3/15/2020");
             loadHeld();
             EXPECT_TRUE(rowsOf("vaSpread1").empty());
         },
         false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(saveEnabled("Command2"), step.command2);
        EXPECT_EQ(saveEnabled("Command3"), step.command3);
    }
    // The Saves on empty grids asked, said so and wrote nothing; the failed
    // queries were reported and said so in a box of their own (an empty list
    // must not pass for a list with no records), and left Save off.
    EXPECT_EQ(allUpdates(), 0);
    const auto boxes = boxTexts();
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "No Records"), 2);
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                            [](const std::string& box) {
                                return box.rfind("The list could not be loaded; nothing is shown", 0) == 0;
                            }),
              2);
    EXPECT_EQ(reportedLabels(),
              (std::vector<std::string>{"BuildTempDBforClientPackages", "ClientPackagesRemoveHold"}));
}

// ------------------------------------------------- today in the date field

// Today, filled in as MM/DD/YY, was read back through the two-digit year
// window: from 2030 on it became a day of the 1930s.
TEST_F(FormTest, TodayInTheDateFieldIsTheDayItWasFilledWith) {
    for (const QDate today : {QDate(2030, 1, 2), QDate(2050, 1, 2)}) {
        SCOPED_TRACE(today.toString(Qt::ISODate).toStdString());
        Clock::set(QDateTime(today, QTime(9, 30)));
        run(clients(), "DELETE FROM Client_TanServices");
        run(clients(), "DELETE FROM client_general");
        addClient({"C-PAST", kDowntown, "Past", "Ann"});
        addClient({"C-DUE", kDowntown, "Due", "Bea"});
        addPackage({"OLD", "C-PAST", shortDateText(today.addDays(-1))});
        addPackage({"DUE", "C-DUE", shortDateText(today)});
        addPackage({"NEXT", "C-DUE", shortDateText(today.addDays(1))});
        openForm();
        EXPECT_EQ(dateEdit("fpDateTime1").text(), twoDigitDateText(today));
        chooseSalon(0);

        click("Command1"); // the field as the window filled it

        auto rows = rowsOf("sprList");
        ASSERT_EQ(rows.size(), 2u);
        std::sort(rows.begin(), rows.end(),
                  [](const QStringList& a, const QStringList& b) { return a[4] < b[4]; });
        EXPECT_EQ(rows[0][4], "DUE");
        EXPECT_EQ(rows[1][4], "NEXT");

        m_dialogs.answerNext(BoxAnswer::Yes);
        click("Command2");
        EXPECT_EQ(holdOf("C-DUE"), onHoldSince(today));
        EXPECT_TRUE(reportedLabels().empty()) << errorLog();
    }
}

TEST_F(FormTest, WhatTheOperatorTypesIsReadThroughTheWindow) {
    Clock::set(QDateTime(QDate(2050, 1, 2), QTime(9, 30)));
    openForm();
    DateField& field = widget<DateField>("fpDateTime1");
    EXPECT_EQ(field.date(), QDate(2050, 1, 2));
    typeDate("fpDateTime1", "01/02/50");
    EXPECT_EQ(field.date(), QDate(1950, 1, 2));
    field.setDate(QDate(2050, 1, 2), "01/02/50");
    field.setText("01/02/50"); // text put in as typed
    EXPECT_EQ(field.date(), QDate(1950, 1, 2));
}

TEST_F(FormTest, ATypedDateIsShownAsReadWhenTheFieldLosesTheFocus) {
    Clock::set(QDateTime(QDate(2023, 6, 10), QTime(9, 30)));
    openForm();
    QLineEdit& edit = dateEdit("fpDateTime1");
    showTabOf(edit);
    edit.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(edit.window()));
    edit.setFocus();
    typeDate("fpDateTime1", "Mar 15 2020");
    button("Command1").setFocus(); // the focus moves on
    EXPECT_FALSE(edit.hasFocus());
    EXPECT_EQ(edit.text(), "3/15/2020");
    EXPECT_EQ(widget<DateField>("fpDateTime1").date(), QDate(2020, 3, 15));

    edit.setFocus();
    typeDate("fpDateTime1", "Mar 45 2020"); // no date: kept as typed
    button("Command1").setFocus();
    EXPECT_EQ(edit.text(), "Mar 45 2020");
    EXPECT_EQ(widget<DateField>("fpDateTime1").date(), std::nullopt);
}

// ------------------------------------------------------------ the words

RunSummary summaryOf(int handled, int skipped, int failed, int clients, bool cancelled = true) {
    RunSummary summary;
    summary.handled = handled;
    summary.skipped = skipped;
    summary.failed = failed;
    summary.clients = clients;
    summary.cancelled = cancelled;
    return summary;
}

TEST(WindowTextsTest, ACountTakesTheNounInTheNumberThatAgreesWithIt) {
    const std::tuple<qint64, const char*> cases[] = {
        {0, "0 clients"},     {1, "1 client"},           {2, "2 clients"},
        {999, "999 clients"}, {16876, "16,876 clients"}, {1000000, "1,000,000 clients"},
    };
    for (const auto& [count, expected] : cases)
        EXPECT_EQ(countedText(count, "client", "clients"), expected);
    EXPECT_EQ(countText(16876), "16,876");
}

// A cancelled run used to say "Cancelled: 864 of 16,876 clients handled.",
// counting the clients left as they were with those it changed.
TEST(WindowTextsTest, ACancelledRunCountsTheClientsItChangedApartFromThoseAlreadyAsAsked) {
    const std::tuple<RunAction, RunSummary, const char*> cases[] = {
        {RunAction::PlaceHolds, summaryOf(775, 89, 0, 16876),
         "Cancelled: 775 of 16,876 clients put on hold; 89 were already on hold; the other 16,012 are not on hold. "
         "Load the list again to put them on hold."},
        {RunAction::ReleaseHolds, summaryOf(775, 89, 0, 16876),
         "Cancelled: 775 of 16,876 clients taken off hold; 89 were no longer on hold; the other 16,012 are still on "
         "hold. Load the list again to take them off hold."},
        {RunAction::PlaceHolds, summaryOf(775, 0, 0, 16876),
         "Cancelled: 775 of 16,876 clients put on hold; the other 16,101 are not on hold. Load the list again "
         "to put them on hold."},
        {RunAction::ReleaseHolds, summaryOf(1, 0, 0, 2),
         "Cancelled: 1 of 2 clients taken off hold; the other one is still on hold. Load the list again to take "
         "it off hold."},
        {RunAction::PlaceHolds, summaryOf(0, 1, 0, 3),
         "Cancelled: 0 of 3 clients put on hold; 1 was already on hold; the other 2 are not on hold. Load the list "
         "again to put them on hold."},
        {RunAction::ReleaseHolds, summaryOf(2, 1, 0, 5),
         "Cancelled: 2 of 5 clients taken off hold; 1 was no longer on hold; the other 2 are still on hold. Load the "
         "list again to take them off hold."},
        {RunAction::PlaceHolds, summaryOf(0, 0, 0, 1),
         "Cancelled: 0 of 1 client put on hold; the other one is not on hold. Load the list again to put it "
         "on hold."},
        // Failures are told in the box after, as for a run that went through.
        {RunAction::PlaceHolds, summaryOf(10, 2, 3, 100),
         "Cancelled: 10 of 100 clients put on hold; 2 were already on hold; the 85 not reached are not on hold. Load "
         "the list again to put them on hold."},
        {RunAction::PlaceHolds, summaryOf(10, 2, 3, 100, false), "Done"},
    };
    for (const auto& [action, summary, expected] : cases)
        EXPECT_EQ(endText(summary, action, "Done"), expected);

    // Clients the run never reached that were on hold already are nothing
    // left to do: they used to be counted among those not on hold.
    const std::tuple<int, int, int, int, const char*> notReached[] = {
        {5396, 748, 8386, 301,
         "Cancelled: 5,396 of 8,386 clients put on hold; 748 were already on hold; 301 not reached are on hold "
         "already; the other 1,941 are not on hold. Load the list again to put them on hold."},
        {1, 0, 3, 1,
         "Cancelled: 1 of 3 clients put on hold; 1 not reached is on hold already; the other one is not on hold. "
         "Load the list again to put it on hold."},
        {1, 0, 3, 2, "Cancelled: 1 of 3 clients put on hold; 2 not reached are on hold already."},
    };
    for (const auto& [handled, skipped, clients, onHold, expected] : notReached) {
        RunSummary summary = summaryOf(handled, skipped, 0, clients);
        summary.notReachedOnHold = onHold;
        EXPECT_EQ(endText(summary, RunAction::PlaceHolds, "Done"), expected);
    }

    RunSummary lost = summaryOf(1, 0, 0, 1, false);
    lost.connectionLost = true;
    EXPECT_EQ(endText(lost, RunAction::ReleaseHolds, "done"),
              "The connection to the database was lost after 1 of 1 client; the rest were not changed.");
    lost = summaryOf(1200, 34, 0, 16876, false);
    lost.connectionLost = true;
    EXPECT_EQ(
        endText(lost, RunAction::PlaceHolds, "Done"),
        "The connection to the database was lost after 1,234 of 16,876 clients; the rest were not changed.");
}

TEST(WindowTextsTest, TheBoxAfterARunTellsSkippedAndFailedClientsInTheRightNumber) {
    const std::tuple<RunAction, RunSummary, const char*> cases[] = {
        {RunAction::PlaceHolds, summaryOf(3, 0, 0, 3, false), ""},
        {RunAction::PlaceHolds, summaryOf(1, 1, 0, 2, false),
         "1 client was already on hold; its hold keeps its start."},
        {RunAction::PlaceHolds, summaryOf(0, 2, 0, 2, false),
         "2 clients were already on hold; their holds keep their start."},
        {RunAction::PlaceHolds, summaryOf(0, 0, 1, 1, false),
         "1 client could not be put on hold; its rows are not marked."},
        {RunAction::PlaceHolds, summaryOf(0, 1234, 2, 1236, false),
         "1,234 clients were already on hold; their holds keep their start.\n"
         "2 clients could not be put on hold; their rows are not marked."},
        {RunAction::ReleaseHolds, summaryOf(3, 0, 0, 3, false), ""},
        {RunAction::ReleaseHolds, summaryOf(0, 0, 1, 1, false),
         "1 client could not be taken off hold (\"Failed\"): holds and package dates unchanged."},
        {RunAction::ReleaseHolds, summaryOf(0, 1, 0, 1, false),
         "1 client was no longer on that hold (\"Not on hold\"): left unchanged."},
        {RunAction::ReleaseHolds, summaryOf(0, 2000, 1500, 3500, false),
         "1,500 clients could not be taken off hold (\"Failed\"): holds and package dates unchanged.\n"
         "2,000 clients were no longer on that hold (\"Not on hold\"): left unchanged."},
    };
    for (const auto& [action, summary, expected] : cases)
        EXPECT_EQ(outcomeText(summary, action), expected);

    // Clients whose hold start is no date, packages whose date is none.
    RunSummary odd = summaryOf(2, 0, 0, 3, false);
    odd.leftAlone = 1;
    odd.leftOutPackages = {"Kay, Ann (K): Tanning (not a date: N/A)"};
    EXPECT_EQ(outcomeText(odd, RunAction::ReleaseHolds),
              "1 client was left on hold (\"Left alone\"): its hold start is not a date.\n"
              "1 package was left as it is: its expiration date is not a date:\n"
              "    Kay, Ann (K): Tanning (not a date: N/A)");
    odd.leftAlone = 2;
    for (int at = 0; at < 21; ++at)
        odd.leftOutPackages << QStringLiteral("P%1").arg(at);
    EXPECT_THAT(outcomeText(odd, RunAction::ReleaseHolds),
                testing::AllOf(testing::HasSubstr("2 clients were left on hold (\"Left alone\"): their hold starts"),
                               testing::HasSubstr("22 packages were left as they are"),
                               testing::EndsWith("\n    P18\n    and 2 more")));

    RunSummary stopped = summaryOf(64, 0, 0, 68, false);
    stopped.journalFailure = "The run journal /j cannot be written: database or disk is full";
    EXPECT_EQ(endText(stopped, RunAction::ReleaseHolds, "done"),
              "The run stopped after 64 of 68 clients: its record could not be written, and nothing is changed "
              "without it. The clients after those were not changed.\n\n"
              "The run journal /j cannot be written: database or disk is full");
}

TEST(WindowTextsTest, TheReleaseQuestionCountsInTheRightNumber) {
    const std::pair<ReleaseQuestion, const char*> cases[] = {
        {{3, 6, 0, 36, false}, "Take 3 clients off hold? 6 packages will be extended by 0 to 36 days."},
        {{1, 1, 12, 12, false}, "Take 1 client off hold? 1 package will be extended by 12 days."},
        {{2, 0, 1, 1, false}, "Take 2 clients off hold? 0 packages will be extended by 1 day."},
        {{2, 3, 1, 1, false, 1, 1},
         "Take 2 clients off hold? 3 packages will be extended by 1 day.\n\n"
         "1 package will be left as it is: its expiration date is not a date (\"not a date\" in the list of "
         "packages).\n\n1 client will be left on hold: its hold start is not a date, so the days cannot be counted."},
        {{9, 3, 1, 1, false, 2, 4},
         "Take 9 clients off hold? 3 packages will be extended by 1 day.\n\n"
         "2 packages will be left as they are: their expiration dates are not dates (\"not a date\" in the list "
         "of packages).\n\n4 clients will be left on hold: their hold starts are not dates, so the days cannot "
         "be counted."},
        {{16876, 40210, 1, 1200, true},
         "Take 16,876 clients off hold? 40,210 packages will be extended by 1 to 1,200 days.\n\n"
         "At least one hold has lasted more than a year (1,200 days). Check the date on this tab before you "
         "go "
         "on."},
    };
    for (const auto& [totals, expected] : cases)
        EXPECT_EQ(releaseQuestionText(totals), expected);
}

// The hold question used to count the ticked clients on hold already among
// those it puts on hold ("13 clients will be put on hold." for 8).
TEST(WindowTextsTest, TheHoldQuestionCountsOnlyTheClientsItPutsOnHold) {
    const std::pair<HoldTotals, const char*> cases[] = {
        {{13, 20, 0}, "13 clients will be put on hold."},
        {{13, 20, 5}, "8 clients will be put on hold. 5 already on hold keep their start."},
        {{2, 2, 1}, "1 client will be put on hold. 1 already on hold keeps its start."},
        {{1, 1, 1}, "No client will be put on hold: the one ticked is on hold already."},
        {{3, 4, 3}, "No client will be put on hold: the 3 ticked are on hold already."},
    };
    for (const auto& [totals, expected] : cases)
        EXPECT_EQ(holdQuestionCountText(totals), expected);
}

// The release question's range used to start at 0 when a client's hold began
// today: such a client moves no package. The range is that of the packages
// that move; the year-back warning still looks at every hold.
TEST(WindowTextsTest, TheReleaseRangeOfDaysIsThatOfThePackagesThatMove) {
    const auto client = [](const QString& key, const QDate& start) {
        HeldClient held;
        held.key = key;
        held.holdStart = start;
        held.holdStartStored = FieldValue(shortDateText(start));
        return held;
    };
    const QDate today(2026, 12, 15);
    HeldList list;
    list.clients = {client("A", today.addDays(-30)), client("B", today), client("C", today.addDays(-30))};
    ReleasePlan plan{today, {}};
    const auto planOf = [&](int days, int moving) {
        ClientPlan made;
        made.days = days;
        made.daysKnown = true;
        for (int at = 0; at < moving; ++at) {
            PackagePreview package;
            package.expiration = QDate(2027, 1, 1);
            package.extended = package.expiration.addDays(days);
            made.preview.push_back(package);
        }
        return made;
    };
    plan.clients = {planOf(30, 4), planOf(0, 0), planOf(30, 4)};
    const ReleaseTotals totals = releaseTotals(list, plan);
    EXPECT_EQ(totals.clients, 3);
    EXPECT_EQ(totals.packages, 8);
    EXPECT_EQ(totals.fewestDays, 30);
    EXPECT_EQ(totals.mostDays, 30);
    EXPECT_EQ(releaseQuestionText({totals.clients, totals.packages, totals.fewestDays, totals.mostDays,
                                   totals.moreThanAYear, totals.leftOutPackages, totals.leftAloneClients}),
              "Take 3 clients off hold? 8 packages will be extended by 30 days.");
}

TEST(WindowTextsTest, AHoldLastsMoreThanAYearWhenItEndsAfterTheSameDayAYearOn) {
    const std::tuple<QDate, QDate, bool> cases[] = {
        {QDate(2026, 2, 28), QDate(2027, 3, 1), true},  // 366 days
        {QDate(2023, 2, 28), QDate(2024, 2, 29), true}, // 366 days, over a leap day
        {QDate(2024, 2, 29), QDate(2025, 2, 28), false}, {QDate(2024, 2, 29), QDate(2025, 3, 1), true},
        {QDate(2023, 3, 1), QDate(2024, 3, 1), false}, // 366 days, a year by the calendar
        {QDate(2020, 1, 1), QDate(2021, 1, 1), false},   {QDate(2020, 1, 1), QDate(2021, 1, 2), true},
        {QDate(2020, 4, 8), QDate(2020, 4, 20), false},
    };
    for (const auto& [start, end, more] : cases)
        EXPECT_EQ(holdLastedMoreThanAYear(start, end), more)
            << start.toString(Qt::ISODate).toStdString() << " to " << end.toString(Qt::ISODate).toStdString();
}

// Counts in the progress dialog used to read "16876 of 16876 clients".
TEST(WindowTextsTest, TheProgressDialogGroupsItsCountsAsTheBoxesDo) {
    const std::tuple<int, int, const char*, const char*, const char*> cases[] = {
        {864, 16876, "client", "clients", "Putting clients on hold...\n864 of 16,876 clients"},
        {0, 1, "client", "clients", "Putting clients on hold...\n0 of 1 client"},
        {1, 1, "row", "rows", "Putting clients on hold...\n1 of 1 row"},
        {12345, 1234567, "row", "rows", "Putting clients on hold...\n12,345 of 1,234,567 rows"},
    };
    for (const auto& [done, total, one, many, expected] : cases)
        EXPECT_EQ(ProgressDialogSink::labelText("Putting clients on hold...", done, total, one, many),
                  expected);
}

struct LongHoldCase {
    const char* name;
    QDate start;
    QDate today;
    bool warned;
    friend void PrintTo(const LongHoldCase& c, std::ostream* out) { *out << c.name; }
};

class LongHoldTest : public FormTest, public ::testing::WithParamInterface<LongHoldCase> {};

// "More than a year" was more than 366 days: a hold from 2/28/2026 released on
// 3/1/2027 passed without a second look.
TEST_P(LongHoldTest, TheReleaseQuestionAsksForASecondLookAtAHoldOfMoreThanAYearByTheCalendar) {
    const LongHoldCase& c = GetParam();
    Clock::set(QDateTime(c.today, QTime(9, 0)));
    addHeldClient("H-LONG", "Long", c.start);
    addPackage({"L1", "H-LONG", shortDateText(c.start.addMonths(1)), 1});
    openForm();
    chooseSalon(0);
    loadHeld();
    m_dialogs.clear();

    m_dialogs.answerNext(BoxAnswer::No);
    click("Command3");

    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    const MessageBoxRequest& question = m_dialogs.shown()[0];
    const std::string days = std::to_string(c.start.daysTo(c.today));
    const std::string asked = "Take 1 client off hold? 1 package will be extended by " + days + " days.";
    if (c.warned) {
        EXPECT_EQ(question.text, asked + "\n\nAt least one hold has lasted more than a year (" + days +
                                     " days). Check the date on this tab before you go on.");
        EXPECT_EQ(question.icon, BoxIcon::Warning);
    } else {
        EXPECT_EQ(question.text, asked);
        EXPECT_EQ(question.icon, BoxIcon::None);
    }
    EXPECT_EQ(holdOf("H-LONG"), onHoldSince(c.start));
}

INSTANTIATE_TEST_SUITE_P(
    Holds, LongHoldTest,
    ::testing::Values(
        // 366 days each: a day over a year, and a year
        LongHoldCase{"TheLastOfFebruaryToTheFirstOfMarchAYearOn", QDate(2026, 2, 28), QDate(2027, 3, 1),
                     true},
        LongHoldCase{"AYearOverALeapDay", QDate(2023, 3, 1), QDate(2024, 3, 1), false},
        LongHoldCase{"FromALeapDayToTheLastOfFebruary", QDate(2024, 2, 29), QDate(2025, 2, 28), false},
        LongHoldCase{"ADayOverAYearOverALeapDay", QDate(2023, 3, 1), QDate(2024, 3, 2), true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kv

int main(int argc, char** argv) {
    // Never a real display: the window and its boxes stay offscreen unless asked otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
