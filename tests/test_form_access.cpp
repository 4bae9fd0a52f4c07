// The main window as a screen reader, a keyboard user, a dark theme and a
// small screen meet it: accessible names, mnemonics, the text colour of the
// rows a run paints, the window's size on the screen it opens on, and the run
// journal closed before the last box of a run.
#include "admin/admin_commands.h"
#include "ui/grid_model.h"
#include "ui/list_grids.h"
#include "ui/readable_text.h"
#include "tests/hold_test_database.h"
#include "tests/support/named_widget.h"
#include "ui/date_field.h"
#include "ui/form1.h"
#include "ui/window_fit.h"

#include <gmock/gmock.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <algorithm>

#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace kv {
namespace {

class FormAccessTest : public test::HoldDatabaseTest {
protected:
    void TearDown() override {
        m_form.reset();
        HoldDatabaseTest::TearDown();
    }
    Form1& openForm() {
        m_form = std::make_unique<Form1>();
        m_form->load();
        m_form->show();
        QApplication::processEvents();
        return *m_form;
    }
    template <class T> T& widget(const char* name) const { return ::test::namedChild<T>(*m_form, name); }
    QTabWidget& tabs() const { return widget<QTabWidget>("SSTab1"); }
    QTableView& grid(const char* name) const { return widget<QTableView>(name); }
    void chooseFirstSalon() {
        QComboBox& box = widget<QComboBox>("Combo1");
        QTest::keyClick(&box, Qt::Key_Home);
        ASSERT_EQ(box.currentIndex(), 0);
    }
    // The window as the active one, for its shortcuts to answer.
    void activate() {
        m_form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
    }
    // Downtown's tab-1 list: `clients` clients on hold since 4/8/2020, the
    // first with `packages` packages that a release extends.
    void addHeld(int clients, int packages) {
        for (int c = 0; c < clients; ++c) {
            const QString uid = QStringLiteral("H-%1").arg(c, 3, 10, QChar('0'));
            addHeldClient(uid, QStringLiteral("Held%1").arg(c, 3, 10, QChar('0')), QDate(2020, 4, 8));
            for (int p = 0; p < (c == 0 ? packages : 1); ++p)
                addPackage({QStringLiteral("P%1-%2").arg(c).arg(p), uid, "12/1/2021", 1});
        }
    }

    std::unique_ptr<Form1> m_form;
};

// ------------------------------------------------------------ screen reader

struct Accessible {
    QAccessible::Role role;
    QString name;
    QString description;
};

QString textOf(QAccessibleInterface* node, QAccessible::Text text) {
    return node->text(text).trimmed();
}

// What a screen reader can reach from `node`: every object on view, the
// cells of a table left out (their header cells kept).
void collect(QAccessibleInterface* node, std::vector<Accessible>& found) {
    if (!node || node->state().invisible)
        return;
    found.push_back({node->role(), textOf(node, QAccessible::Name), textOf(node, QAccessible::Description)});
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface* child = node->child(i);
        if (child && node->role() == QAccessible::Table && child->role() == QAccessible::Cell)
            continue;
        collect(child, found);
    }
}

// The controls an operator works with, as a screen reader finds them on each
// tab: each has a name; the date entries, grids and calendar buttons say
// what they are for; no hidden tab, no blank column header, and no rows in a
// grid before anything was loaded.
TEST_F(FormAccessTest, EveryControlOnEachTabHasANameAndTheHiddenTabIsNotThere) {
    openForm();
    const std::set<QAccessible::Role> operated = {
        QAccessible::EditableText, QAccessible::PushButton, QAccessible::Button,   QAccessible::ComboBox,
        QAccessible::Table,        QAccessible::PageTab,    QAccessible::CheckBox, QAccessible::ColumnHeader};
    const std::set<QAccessible::Role> described = {QAccessible::EditableText, QAccessible::Table};
    for (int tab : {0, 1}) {
        SCOPED_TRACE(tab);
        tabs().setCurrentIndex(tab);
        QApplication::processEvents();
        std::vector<Accessible> found;
        collect(QAccessible::queryAccessibleInterface(m_form.get()), found);

        QStringList pageTabs, tables, entries, calendars;
        for (const Accessible& node : found) {
            if (operated.count(node.role)) {
                EXPECT_FALSE(node.name.isEmpty()) << "role " << node.role;
            }
            if (described.count(node.role)) {
                EXPECT_FALSE(node.description.isEmpty()) << node.name.toStdString();
            }
            if (node.role == QAccessible::PageTab)
                pageTabs << node.name;
            if (node.role == QAccessible::Table)
                tables << node.name;
            if (node.role == QAccessible::EditableText)
                entries << node.name;
            if (node.name.startsWith("Calendar: ")) {
                calendars << node.name;
                EXPECT_FALSE(node.description.isEmpty());
            }
        }
        EXPECT_EQ(pageTabs, QStringList({"Put Client Packages on Hold", "Take Client Packages Off Hold"}));
        EXPECT_EQ(tables, tab == 0 ? QStringList{"Active packages"}
                                   : QStringList({"Clients on hold", "Packages Save will extend"}));
        const QString date = tab == 0 ? "Packages expiring after" : "Put on hold on or after";
        EXPECT_EQ(entries, QStringList{date});
        EXPECT_EQ(calendars, QStringList{"Calendar: " + date});
    }

    for (const char* name : {"sprList", "vaSpread1", "previewGrid"}) {
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(&grid(name));
        ASSERT_TRUE(table && table->tableInterface()) << name;
        EXPECT_EQ(table->tableInterface()->rowCount(), 0) << name << ": nothing loaded, no rows";
        // Hidden columns included: a header that shows nothing still has a name.
        const QAbstractItemModel& model = *grid(name).model();
        for (int c = 0; c < model.columnCount(); ++c) {
            QString heard = model.headerData(c, Qt::Horizontal, Qt::AccessibleTextRole).toString();
            if (heard.isEmpty())
                heard = model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            EXPECT_FALSE(heard.trimmed().isEmpty()) << name << " column " << c + 1;
        }
    }
}

// The salon selector is called by its label, before a salon is chosen and
// after; the chosen salon is its value, not its name.
TEST_F(FormAccessTest, TheSalonSelectorKeepsItsNameWhenASalonIsChosen) {
    openForm();
    QComboBox& box = widget<QComboBox>("Combo1");
    QAccessibleInterface* selector = QAccessible::queryAccessibleInterface(&box);
    ASSERT_TRUE(selector);
    EXPECT_EQ(selector->role(), QAccessible::ComboBox);
    const QString name = selector->text(QAccessible::Name);
    EXPECT_EQ(name, "Select clients from the following Salon:");
    chooseFirstSalon();
    EXPECT_EQ(selector->text(QAccessible::Name), name);
    EXPECT_EQ(selector->text(QAccessible::Value), box.currentText());
    EXPECT_EQ(box.currentText(), "12 - Downtown");
    // The list of salons is still there to open.
    ASSERT_TRUE(selector->actionInterface());
    EXPECT_TRUE(
        selector->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
}

// ---------------------------------------------------------------- keyboard

// The mnemonics of what is on view on one tab (the tabs themselves and the
// buttons of the page), in a map from key to the captions that use it.
std::map<QString, QStringList> mnemonicsOn(QTabWidget& tabs) {
    std::map<QString, QStringList> keys;
    const auto add = [&](const QString& caption) {
        const QKeySequence key = QKeySequence::mnemonic(caption);
        keys[key.toString()] << caption;
    };
    for (int i = 0; i < tabs.count(); ++i)
        if (tabs.isTabVisible(i))
            add(tabs.tabText(i));
    for (QAbstractButton* button : tabs.currentWidget()->findChildren<QAbstractButton*>())
        if (!button->text().isEmpty())
            add(button->text());
    return keys;
}

TEST_F(FormAccessTest, LoadSaveAndTheTabsHaveMnemonicsThatDoNotClashOnATab) {
    addHeld(3, 1);
    openForm();
    for (int tab : {0, 1}) {
        tabs().setCurrentIndex(tab);
        const auto keys = mnemonicsOn(tabs());
        EXPECT_EQ(keys.count(QString()), 0u) << "tab " << tab << ": a caption without a mnemonic";
        for (const auto& [key, captions] : keys)
            EXPECT_EQ(captions.size(), 1) << "tab " << tab << ": " << key.toStdString() << " is used by "
                                          << captions.join(", ").toStdString();
        EXPECT_EQ(keys.size(), 6u) << "two tabs, Load Clients, Save, Tick all and Clear all";
    }

    // The keys do what the captions say.
    tabs().setCurrentIndex(0);
    chooseFirstSalon();
    activate();
    QTest::keyClick(m_form.get(), Qt::Key_O, Qt::AltModifier);
    EXPECT_EQ(tabs().currentIndex(), 1);
    // A button's mnemonic clicks it a moment later (its press shows first).
    QTest::keyClick(m_form.get(), Qt::Key_L, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid("vaSpread1").model()->rowCount() == 3; }, 5000));
    QTest::keyClick(m_form.get(), Qt::Key_H, Qt::AltModifier);
    EXPECT_EQ(tabs().currentIndex(), 0);
}

TEST_F(FormAccessTest, ThePreviewTakesTheFocusAndScrollsByKeys) {
    addHeld(12, 30);
    openForm();
    chooseFirstSalon();
    tabs().setCurrentIndex(1);
    QTest::mouseClick(&widget<QPushButton>("Command4"), Qt::LeftButton);
    QApplication::processEvents();
    QTableView& held = grid("vaSpread1");
    held.setFocus();
    held.setCurrentIndex(held.model()->index(0, 0)); // the client with 30 packages
    QTableView& preview = grid("previewGrid");
    ASSERT_EQ(preview.model()->rowCount(), 30);

    activate();
    held.setFocus();
    QTest::keyClick(&held, Qt::Key_Tab); // Tab goes on from the held grid to the preview
    EXPECT_TRUE(preview.hasFocus());
    EXPECT_EQ(preview.focusPolicy(), Qt::StrongFocus);
    ASSERT_EQ(preview.verticalScrollBar()->value(), 0);
    QTest::keyClick(&preview, Qt::Key_PageDown);
    QTest::keyClick(&preview, Qt::Key_PageDown);
    EXPECT_GT(preview.verticalScrollBar()->value(), 0);
    QTest::keyClick(&preview, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(preview.verticalScrollBar()->value(), preview.verticalScrollBar()->maximum());

    // The held grid keeps most of the height, above the preview, at a line the operator can move.
    auto& splitter = widget<QSplitter>("heldSplitter");
    EXPECT_EQ(splitter.orientation(), Qt::Vertical);
    EXPECT_EQ(splitter.widget(0), &held);
    EXPECT_TRUE(splitter.widget(1)->isAncestorOf(&preview));
    if (m_form->height() >= 466) { // the designed height
        const int rowsInView = held.viewport()->height() / held.verticalHeader()->defaultSectionSize();
        EXPECT_GE(rowsInView, 8) << "the held grid at the designed height";
    }
}

// ------------------------------------------------------------- dark theme

// A painted row's text reads on its colour at 4.5:1 or better, light palette
// or dark; where the palette's text colour reads, it stays.
TEST(PaintedRowTest, TextOnAPaintedRowReadsInLightAndDarkPalettes) {
    const QPalette before = QGuiApplication::palette();
    struct Case {
        const char* palette;
        QColor text, base;
    };
    const Case palettes[] = {{"light", Qt::black, Qt::white}, {"dark", QColor(0xEE, 0xEE, 0xEE), QColor(0x2A, 0x2A, 0x2A)}};
    const QColor painted[] = {savedRowColor()};
    for (const Case& palette : palettes) {
        QPalette colours = before;
        colours.setColor(QPalette::Text, palette.text);
        colours.setColor(QPalette::Base, palette.base);
        QGuiApplication::setPalette(colours);
        for (const QColor& row : painted) {
            SCOPED_TRACE(std::string(palette.palette) + " " + row.name().toStdString());
            GridModel model({"a", "b"});
            model.setAllRows({{"x", "y"}, {"z", "w"}});
            model.setRowColor(1, row);
            const QColor text = model.index(0, 1).data(Qt::ForegroundRole).value<QColor>();
            EXPECT_GE(contrastRatio(text, row), 4.5) << text.name().toStdString();
            if (contrastRatio(palette.text, row) >= 4.5) {
                EXPECT_EQ(text, palette.text) << "the palette's own colour where it reads";
            }
            EXPECT_FALSE(model.index(1, 1).data(Qt::ForegroundRole).isValid()) << "a row not painted";
        }
    }
    QGuiApplication::setPalette(before);
}

// The colours a cell's text reaches the screen in, against the cell's own:
// the cell drawn by its grid, with a few pixels cut off each side (the focus
// frame, the edge a painted row keeps around its highlight); its most
// frequent colour is the background, the text's is the one farthest from it
// of those that cover some pixels (a glyph of a large font covers whole
// pixels, all of one colour; its edges blend into the background, a pixel
// of each shade).
double drawnTextContrast(QTableView& grid, const QModelIndex& cell) {
    const QRect inner = grid.visualRect(cell).adjusted(6, 4, -6, -4);
    const QImage image = grid.viewport()->grab(inner).toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    const auto background = std::max_element(
        counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (background == counts.end())
        return 1.0;
    double farthest = 1.0; // no text drawn at all
    for (const auto& [colour, count] : counts)
        if (count >= 5)
            farthest = std::max(farthest,
                                contrastRatio(QColor::fromRgb(colour), QColor::fromRgb(background->first)));
    return farthest;
}

// What the operator sees of a selected row, a selected row a run painted and
// a painted row, measured on the grid as drawn: 4.5:1 or better in the Fusion
// palette (white on #308cc6 gives 3.6:1) and in a dark one whose highlight is
// light (white on #3daee9 gives 2.5:1).
TEST_F(FormAccessTest, TheTextOfSelectedAndPaintedRowsReadsAsDrawn) {
    // A salon for each palette: a run paints only clients it put on hold.
    for (const QString& salon : {kDowntown, kRiverside}) {
        const QString a = "C-" + salon.right(4) + "-1", b = "C-" + salon.right(4) + "-2";
        addClient({a, salon, "Baker", "Amy"});
        addPackage({a + "P", a, "12/1/2021", 1});
        addClient({b, salon, "Carter", "Bob"});
        addPackage({b + "P", b, "12/1/2021", 1});
    }
    const QPalette before = QGuiApplication::palette();
    QPalette dark;
    for (const auto& [role, colour] : std::vector<std::pair<QPalette::ColorRole, QColor>>{
             {QPalette::Window, QColor(0x2a, 0x2e, 0x32)},
             {QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc)},
             {QPalette::Base, QColor(0x1b, 0x1e, 0x20)},
             {QPalette::AlternateBase, QColor(0x23, 0x26, 0x29)},
             {QPalette::Text, QColor(0xfc, 0xfc, 0xfc)},
             {QPalette::Button, QColor(0x31, 0x36, 0x3b)},
             {QPalette::ButtonText, QColor(0xfc, 0xfc, 0xfc)},
             {QPalette::Highlight, QColor(0x3d, 0xae, 0xe9)},
             {QPalette::HighlightedText, QColor(0xfc, 0xfc, 0xfc)}})
        dark.setColor(role, colour);
    const struct {
        const char* name;
        QPalette palette;
        int salon;
    } palettes[] = {{"Fusion", QApplication::style()->standardPalette(), 0}, {"dark", dark, 1}};
    for (const auto& palette : palettes) {
        SCOPED_TRACE(palette.name);
        QApplication::setPalette(palette.palette);
        openForm();
        QTableView& candidates = grid("sprList");
        QFont large = candidates.font();
        large.setPixelSize(28);
        candidates.setFont(large);
        candidates.verticalHeader()->setDefaultSectionSize(QFontMetrics(large).height() + 8);
        QComboBox& salons = widget<QComboBox>("Combo1");
        QTest::keyClick(&salons, Qt::Key_Home);
        for (int i = 0; i < palette.salon; ++i)
            QTest::keyClick(&salons, Qt::Key_Down);
        QTest::mouseClick(&widget<QPushButton>("Command1"), Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_EQ(candidates.model()->rowCount(), 2);
        activate();
        // A cell of the row other than the current one, which the style
        // (Fusion) overlays with its focus frame after a key was pressed: a
        // tint of the highlight over its text too.
        const QModelIndex first = candidates.model()->index(0, 2), second = candidates.model()->index(1, 2);
        const QModelIndex clicked = candidates.model()->index(0, 1);
        QTest::mouseClick(candidates.viewport(), Qt::LeftButton, {}, candidates.visualRect(clicked).center());
        ASSERT_TRUE(candidates.selectionModel()->isRowSelected(0, {}));
        EXPECT_GE(drawnTextContrast(candidates, first), 4.5) << "a selected row";
        EXPECT_GE(drawnTextContrast(candidates, clicked), 4.5) << "the current cell, under the focus frame";

        m_dialogs.answerNext(BoxAnswer::Yes);
        QTest::mouseClick(&widget<QPushButton>("Command2"), Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_TRUE(first.data(Qt::BackgroundRole).isValid()) << "the run paints the rows it changed";
        activate();
        QTest::mouseClick(candidates.viewport(), Qt::LeftButton, {}, candidates.visualRect(clicked).center());
        ASSERT_TRUE(candidates.selectionModel()->isRowSelected(0, {}));
        EXPECT_GE(drawnTextContrast(candidates, first), 4.5) << "a selected painted row";
        EXPECT_GE(drawnTextContrast(candidates, clicked), 4.5) << "its current cell, under the focus frame";
        EXPECT_GE(drawnTextContrast(candidates, second), 4.5) << "a painted row";
        m_form.reset();
    }
    QApplication::setPalette(before);
}

TEST(PaintedRowTest, ContrastRatiosAreTheWcagOnes) {
    const struct {
        QColor a, b;
        double ratio;
    } cases[] = {{Qt::black, Qt::white, 21.0},
                 {Qt::white, QColor(0x00, 0xFF, 0x00), 1.37},
                 {Qt::black, QColor(0x00, 0xFF, 0x00), 15.3},
                 {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
                 {Qt::red, Qt::red, 1.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01)
            << c.a.name().toStdString() << " on " << c.b.name().toStdString();
    // Whatever the background, black or white reaches 4.5:1.
    for (int grey = 0; grey < 256; grey += 5)
        EXPECT_GE(contrastRatio(readableTextColor(QColor(grey, grey, grey), Qt::white), QColor(grey, grey, grey)),
                  4.5)
            << grey;
}

// A highlight that the text does not read on is made darker under light
// text, lighter under dark text, its hue kept and no farther than it takes;
// one that reads stays; where no highlight of its hue would do, the text
// turns black or white.
TEST(PaintedRowTest, ASelectionIsMadeReadableKeepingTheThemesHue) {
    const struct {
        const char* theme;
        QColor highlight, text;
        int lighter; // -1 darker, 0 as it is, 1 lighter
    } cases[] = {{"Fusion", QColor(0x30, 0x8c, 0xc6), Qt::white, -1},
                 {"Breeze Dark", QColor(0x3d, 0xae, 0xe9), QColor(0xfc, 0xfc, 0xfc), -1},
                 {"reads already", QColor(0x12, 0x60, 0x8a), QColor(0xf9, 0xf9, 0xf9), 0},
                 {"dark text on a dark highlight", QColor(0x20, 0x50, 0x90), QColor(0x10, 0x10, 0x10), 1},
                 {"grey on grey", QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77), 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.theme);
        const Selection readable = readableSelection(c.highlight, c.text);
        EXPECT_GE(contrastRatio(readable.highlight, readable.text), 4.5);
        if (c.lighter == 0 && readable.text == c.text) {
            EXPECT_EQ(readable.highlight, c.highlight);
            continue;
        }
        if (readable.text != c.text) { // no highlight of that hue reads: the text changes instead
            EXPECT_EQ(readable.highlight, c.highlight);
            EXPECT_TRUE(readable.text == QColor(Qt::black) || readable.text == QColor(Qt::white));
            continue;
        }
        EXPECT_NEAR(readable.highlight.hslHue(), c.highlight.hslHue(), 2);
        EXPECT_EQ(readable.highlight.lightness() > c.highlight.lightness(), c.lighter > 0);
        // Just as far as it takes: a step back would not read.
        const QColor stepBack =
            QColor::fromHsl(readable.highlight.hslHue(), readable.highlight.hslSaturation(),
                            readable.highlight.lightness() - c.lighter * 2);
        EXPECT_LT(contrastRatio(stepBack, c.text), 4.6);
    }
}

// ----------------------------------------------------------- small screens

TEST(WindowFitTest, TheWindowAndItsFrameFitTheScreen) {
    const QMargins frame(4, 30, 4, 4);
    const struct {
        const char* screen;
        QRect inner, available, expected;
    } cases[] = {
        {"room enough: unchanged", {100, 100, 944, 466}, {0, 0, 1920, 1050}, {100, 100, 944, 466}},
        {"1280x800 at 1.5x, a panel", {0, 40, 944, 466}, {0, 0, 853, 507}, {4, 37, 845, 466}},
        {"1024x768 at 1.5x", {-130, 23, 944, 466}, {0, 0, 683, 512}, {4, 30, 675, 466}},
        {"too low as well", {10, 10, 944, 466}, {0, 0, 683, 400}, {4, 30, 675, 366}},
        {"a second screen to the right", {1900, 100, 944, 466}, {1920, 0, 1280, 800}, {1924, 100, 944, 466}},
        {"off the bottom right", {400, 400, 944, 466}, {0, 0, 1280, 800}, {332, 330, 944, 466}},
    };
    for (const auto& c : cases) {
        const QRect fitted = fitWindow(c.inner, frame, c.available);
        EXPECT_EQ(fitted, c.expected) << c.screen;
        EXPECT_TRUE(c.available.contains(fitted.marginsAdded(frame))) << c.screen;
    }
}

// Run also on screens too small for the designed size (see tests/CMakeLists.txt).
TEST_F(FormAccessTest, TheWindowOpensWithinItsScreen) {
    Form1& form = openForm();
    const QRect available = form.screen()->availableGeometry();
    EXPECT_TRUE(available.contains(form.frameGeometry()))
        << "frame " << form.frameGeometry().width() << "x" << form.frameGeometry().height() << " on "
        << available.width() << "x" << available.height();
    const QSize designed(944, 466);
    if (available.width() >= 1000 && available.height() >= 550) {
        EXPECT_EQ(form.size(), designed);
    }
    EXPECT_LE(form.width(), designed.width());
    EXPECT_LE(form.height(), designed.height());
}

// ------------------------------------------------------------- large fonts

// With a larger font (12 points, as a desktop set for reading may have) every
// column of the three grids ends inside its grid, the window growing for it
// where the screen has room, and the preview shows four packages or more.
// Run also at 1.5x on screens of 1280x800 and 1024x768 (see tests/CMakeLists.txt).
TEST_F(FormAccessTest, WithALargeFontEveryColumnIsInViewAndThePreviewShowsFourPackages) {
    addHeld(12, 6);
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSize(12);
    QApplication::setFont(large);
    Form1& form = openForm();
    chooseFirstSalon();
    QTest::mouseClick(&widget<QPushButton>("Command1"), Qt::LeftButton);
    tabs().setCurrentIndex(1);
    QTest::mouseClick(&widget<QPushButton>("Command4"), Qt::LeftButton);
    QTableView& held = grid("vaSpread1");
    held.setCurrentIndex(held.model()->index(0, 1)); // the client with 6 packages
    QApplication::processEvents();
    ASSERT_EQ(grid("previewGrid").model()->rowCount(), 6);

    for (const char* name : {"sprList", "vaSpread1", "previewGrid"}) {
        SCOPED_TRACE(name);
        QTableView& view = grid(name);
        ASSERT_GT(view.model()->rowCount(), 0);
        tabs().setCurrentIndex(name == std::string("sprList") ? 0 : 1);
        QApplication::processEvents();
        const QHeaderView& header = *view.horizontalHeader();
        for (int c = 0; c < header.count(); ++c) {
            if (header.isSectionHidden(c))
                continue;
            EXPECT_LE(header.sectionViewportPosition(c) + header.sectionSize(c), view.viewport()->width())
                << "column " << c + 1 << " of a window " << form.width() << " wide";
            // Its header's words are not cut off either.
            const QString words = view.model()->headerData(c, Qt::Horizontal).toString().trimmed();
            EXPECT_GE(header.sectionSize(c), header.fontMetrics().horizontalAdvance(words))
                << words.toStdString();
        }
    }
    const QTableView& preview = grid("previewGrid");
    EXPECT_GE(preview.viewport()->height() / preview.verticalHeader()->defaultSectionSize(), 4)
        << "packages in view in a window " << form.height() << " high";
    EXPECT_GE(held.viewport()->height() / held.verticalHeader()->defaultSectionSize(), 2);
    // Still within the screen.
    EXPECT_TRUE(form.screen()->availableGeometry().contains(form.frameGeometry()));
    m_form.reset();
    QApplication::setFont(before);
}

// ------------------------------------------------------------- run journal

// While the boxes at the end of a run are open, the history already shows the run finished.
TEST_F(FormAccessTest, TheRunIsClosedInTheJournalBeforeItsBoxesShow) {
    addHeld(2, 1);
    addClient({"C-1", kDowntown, "Baker", "Amy"});
    addPackage({"Q1", "C-1", "12/1/2021", 1});
    openForm();
    chooseFirstSalon();
    const struct {
        const char* load;
        const char* save;
    } runs[] = {{"Command1", "Command2"}, {"Command4", "Command3"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.save);
        tabs().setCurrentIndex(run.load == std::string("Command1") ? 0 : 1);
        QTest::mouseClick(&widget<QPushButton>(run.load), Qt::LeftButton);
        QApplication::processEvents();
        std::vector<std::string> histories;
        m_dialogs.answerNext(BoxAnswer::Yes); // the question before the run
        m_dialogs.onShow([&](const MessageBoxRequest& box) {
            if (box.buttons != BoxButtons::Ok)
                return;
            std::istringstream noInput;
            std::ostringstream out, err;
            admin::runAdmin({"history"}, noInput, out, err);
            histories.push_back(out.str());
        });
        QTest::mouseClick(&widget<QPushButton>(run.save), Qt::LeftButton);
        m_dialogs.onShow({});
        ASSERT_EQ(histories.size(), 2u) << "how the run ended, then where it was recorded";
        for (const std::string& history : histories) {
            EXPECT_THAT(history, ::testing::Not(::testing::HasSubstr("not finished")));
            EXPECT_THAT(history, ::testing::Not(::testing::IsEmpty()));
        }
    }
}

} // namespace
} // namespace kv
