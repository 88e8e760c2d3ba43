// The log window on a real display (Xvfb) reading files that the base library's log wrote (levels
// 0, 1, 2, 48 and 80, a message of two lines), while the test types and clicks with Qt Test: the
// level images and cells, the debug filter, the date bounds, the copy key and its two formats,
// the pop-up's same item, appended lines with auto-scroll, and the system folder's files (in the
// sandbox, where "/Library" exists).
#include "window_test_support.h"

#include <deskgate/shell/DockIconManager.h>
#include <deskgate/windows/varo_CustomTableView.h>
#include <deskgate/windows/varo_LogWindowController.h>

#include <base/UErrorLog.h>
#include <netns/Sandbox.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

using windowtest::waitUntil;

namespace {

// Opens a log file with the base library's log; lines are written only inside write().
class LogWriter {
public:
    LogWriter(const QString& a_path, const char* a_module)
    {
        QDir().mkpath(QFileInfo(a_path).path());
        m_log.setParam("module_name", a_module);
        EXPECT_EQ(m_log.Open(a_path.toLocal8Bit().constData(), "a"), 0) << a_path.toStdString();
    }
    template <class F>
    void write(F a_lines)
    {
        errorLog = &m_log;
        a_lines();
        errorLog = nullptr;
    }

private:
    UErrorLog m_log;
};

void appendRaw(const QString& a_path, const QByteArray& a_text)
{
    QDir().mkpath(QFileInfo(a_path).path());
    QFile file(a_path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(a_text);
}

// The record lines of a file split at commas and trimmed, as the parser reads them.
QStringList fields(const QString& a_line)
{
    QStringList out;
    for (const QString& part : a_line.split(QLatin1Char(',')))
        out << part.trimmed();
    return out;
}

QStringList fileLines(const QString& a_path)
{
    QFile file(a_path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

qint64 secondsOf(const QString& a_date, const QString& a_time)
{
    const QStringList t = a_time.split(QLatin1Char(':'));
    return QDateTime(QDate::fromString(a_date, QStringLiteral("yyyy-MM-dd")),
                     QTime(t.value(0).toInt(), t.value(1).toInt(), t.value(2).toInt()))
        .toSecsSinceEpoch();
}

const char kFixedLine[] = "2024-01-02,10:00:00:123, 42,7,varo, 2, a.cpp, 3, f, fixed message\n";

class LogWindowTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (windowtest::app("deskgate_log_window_test") == nullptr)
            GTEST_SKIP() << "needs Xvfb";
        varoLog = varo_LogWindowController::logFilePath(0);
        QFile::remove(varoLog);
        // An older record first (not of today), then the client's own lines.
        appendRaw(varoLog, kFixedLine);
        writer = std::make_unique<LogWriter>(varoLog, "varo"); // its start line first
        writer->write([] {
            uLogRaw("Client started");
            ULOG_ERROR("Cannot connect, %1", "gw");
            ULOG_STD("Tunnel up\nsecond line of the message");
            ULOG_EXT("extended detail");
            uLogLine(LOGLEVEL_TRACE, __FILE__, __LINE__, __func__, "trace detail");
        });
        lines = fileLines(varoLog);
        ASSERT_EQ(lines.size(), 8) << lines.join("\n").toStdString();
        banner = fields(lines[1]).mid(9).join(", ");
        controller = std::make_unique<varo_LogWindowController>(&delegate);
    }
    void TearDown() override
    {
        if (controller && controller->window()->isVisible())
            controller->window()->close();
        controller.reset();
    }

    void open()
    {
        showWindowShowingDockIcon(controller->window());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    }
    int rows() const { return controller->tableView()->model()->rowCount({}); }
    bool waitRows(int a_count)
    {
        return waitUntil([&] { return rows() == a_count; });
    }
    QString cell(int a_row, int a_column, int a_role = Qt::DisplayRole) const
    {
        const QAbstractItemModel* model = controller->tableView()->model();
        return model->data(model->index(a_row, a_column), a_role).toString();
    }
    QStringList images() const
    {
        QStringList out;
        for (int r = 0; r < rows(); ++r)
            out << cell(r, 0, Qt::UserRole);
        return out;
    }
    QStringList messages() const
    {
        QStringList out;
        for (int r = 0; r < rows(); ++r)
            out << cell(r, 3);
        return out;
    }
    // Chooses the pop-up's item with the keyboard, as a user would.
    void choose(int a_index)
    {
        QComboBox* popUp = controller->modulePopUp();
        popUp->showPopup();
        QAbstractItemView* view = popUp->view();
        ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }));
        view->setCurrentIndex(view->model()->index(a_index, 0));
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !view->isVisible(); }));
    }
    void clickRow(int a_row, Qt::KeyboardModifiers a_modifiers = {})
    {
        QTableView* table = controller->tableView();
        const QRect rect = table->visualRect(table->model()->index(a_row, 3));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, a_modifiers, rect.center());
    }

    windowtest::RecordingDelegate delegate;
    std::unique_ptr<varo_LogWindowController> controller;
    std::unique_ptr<LogWriter> writer;
    QString varoLog;
    QStringList lines;
    QString banner; // the log's own start line
};

} // namespace

TEST(LogWindowCells, LevelImagesAndTimes)
{
    struct Case {
        const char* level;
        const char* image;
    };
    for (const Case& c : {Case{"0", "information.png"}, Case{"1", "error.png"}, Case{"2", "warning.png"},
                          Case{"47", "warning.png"}, Case{"48", "information.png"}, Case{"80", "information.png"},
                          Case{"-3", "error.png"}, Case{"", "newline.png"}, Case{nullptr, "newline.png"}})
        EXPECT_EQ(varo_LogWindowController::imageNameForLogLevel(c.level).toStdString(), c.image)
            << (c.level ? c.level : "(null)");

    struct Time {
        const char* text;
        const char* shown;
    };
    for (const Time& t : {Time{"10:00:00:123", "10:00:00"}, Time{"4:36:04:123", "4:36:04"},
                          Time{"10:00:00", "10:00:00"}, Time{"1:2:3", "1:2:3"}, Time{"", ""}})
        EXPECT_EQ(varo_LogWindowController::displayTime(t.text).toStdString(), t.shown) << t.text;

    // The two copy formats: seven fields and the message after two blanks and a tab; a
    // continuation line alone.
    const CLogRecord record("2024-01-02,10:00:00:123, 42,7,varo, 2, a.cpp, 3, f, fixed, message", "");
    EXPECT_EQ(varo_LogWindowController::copyText(record).toStdString(),
              "2024-01-02, 10:00:00:123, 42, 7, varo, 2,  \tfixed, message\n");
    const CLogRecord continuation("  indented continuation", "2");
    EXPECT_EQ(varo_LogWindowController::copyText(continuation).toStdString(), "  indented continuation\n");

    EXPECT_EQ(varo_LogWindowController::logFilePath(1).toStdString(), "/Library/Logs/V7Adivirev/tund.log");
    EXPECT_EQ(varo_LogWindowController::logFilePath(2).toStdString(), "/Library/Logs/V7Adivirev/tund_proxy.log");
    EXPECT_EQ(varo_LogWindowController::logFilePath(3),
              QString::fromLocal8Bit(qgetenv("HOME")) + "/Library/Logs/V7Adivirev/iqo.log");
    EXPECT_TRUE(varo_LogWindowController::logFilePath(4).isEmpty());
}

TEST_F(LogWindowTest, RecordsWithTheirImagesAndDebugAddsBothLevels)
{
    open();
    // Debug records (48 and 80) are hidden at first.
    ASSERT_TRUE(waitRows(6)) << rows();
    EXPECT_FALSE(controller->btnDebug()->isChecked());
    EXPECT_TRUE(controller->btnError()->isChecked() && controller->btnInfo()->isChecked() &&
                controller->btnWarning()->isChecked());
    EXPECT_EQ(images(), (QStringList{"warning.png", "information.png", "information.png", "error.png", "warning.png",
                                     "newline.png"}));
    EXPECT_EQ(messages(), (QStringList{"fixed message", banner, "Client started", "Cannot connect, gw", "Tunnel up",
                                       "second line of the message"}));
    // Date and time of the written lines; the time without its milliseconds.
    for (int r = 0; r < 5; ++r) {
        const QStringList f = fields(lines[r]);
        EXPECT_EQ(cell(r, 1), f[0]) << r;
        const QString time = f[1].left(8).endsWith(':') ? f[1].left(7) : f[1].left(8);
        EXPECT_EQ(cell(r, 2), time) << r;
    }
    EXPECT_EQ(cell(0, 2), QString("10:00:00"));
    EXPECT_EQ(cell(5, 1), QString());
    EXPECT_EQ(cell(5, 2), QString());
    const QAbstractItemModel* model = controller->tableView()->model();
    EXPECT_FALSE(model->data(model->index(2, 0), Qt::DecorationRole).value<QIcon>().isNull());
    for (const char* level : {"0", "1", "2", ""})
        EXPECT_FALSE(varo_LogWindowController::imageForLogLevel(level).pixmap(16).isNull()) << level;

    QTest::mouseClick(controller->btnDebug(), Qt::LeftButton);
    ASSERT_TRUE(waitRows(8)) << rows();
    EXPECT_EQ(images().mid(5), (QStringList{"newline.png", "information.png", "information.png"}));
    EXPECT_EQ(messages().mid(6), (QStringList{"extended detail", "trace detail"}));
    windowtest::screenshot(controller->window(), "log_window");

    // Without errors and information only the warnings and their continuation stay.
    QTest::mouseClick(controller->btnError(), Qt::LeftButton);
    QTest::mouseClick(controller->btnInfo(), Qt::LeftButton);
    ASSERT_TRUE(waitRows(5)) << rows();
    EXPECT_EQ(messages(), (QStringList{"fixed message", "Tunnel up", "second line of the message", "extended detail",
                                       "trace detail"}));
}

TEST_F(LogWindowTest, FirstRowContinuationShowsTheLevelItInherits)
{
    // A file that begins inside a message (cut by a rotation): its first line inherits the
    // parser's start level, 48, and is listed only with Debug.
    const QString iqoLog = varo_LogWindowController::logFilePath(3);
    QFile::remove(iqoLog);
    appendRaw(iqoLog, "tail of a message cut by rotation\n");
    LogWriter iqo(iqoLog, "iqo");
    iqo.write([] { ULOG_STD("Inspector ready\nwith a second line"); });
    open();
    ASSERT_TRUE(waitRows(6));
    choose(3);
    ASSERT_TRUE(waitRows(3)) << rows();
    EXPECT_EQ(controller->currentLogFile(), 3);
    EXPECT_EQ(images(), (QStringList{"information.png", "warning.png", "newline.png"}));
    QTest::mouseClick(controller->btnDebug(), Qt::LeftButton);
    ASSERT_TRUE(waitRows(4)) << rows();
    EXPECT_EQ(images(), (QStringList{"information.png", "information.png", "warning.png", "newline.png"}));
    EXPECT_EQ(messages().first(), QString("tail of a message cut by rotation"));
    EXPECT_EQ(messages().mid(2), (QStringList{"Inspector ready", "with a second line"}));
}

TEST_F(LogWindowTest, DateBoundsComeFromTheFileAndFilter)
{
    open();
    ASSERT_TRUE(waitRows(6));
    QDateTimeEdit* from = controller->dateFrom();
    QDateTimeEdit* to = controller->dateTo();
    const qint64 first = secondsOf("2024-01-02", "10:00:00");
    const QStringList last = fields(lines.last());
    const qint64 lastTime = secondsOf(last[0], last[1]);
    ASSERT_TRUE(waitUntil([&] { return controller->dateMaxValue() == lastTime; }));
    EXPECT_EQ(controller->dateMinValue(), first);
    EXPECT_EQ(from->minimumDateTime().toSecsSinceEpoch(), first);
    EXPECT_EQ(from->dateTime().toSecsSinceEpoch(), first);
    EXPECT_EQ(from->maximumDateTime().toSecsSinceEpoch(), lastTime);
    EXPECT_EQ(to->minimumDateTime().toSecsSinceEpoch(), first);
    EXPECT_EQ(to->dateTime().toSecsSinceEpoch(), lastTime);
    EXPECT_EQ(to->maximumDateTime().toSecsSinceEpoch(), lastTime);
    // The pickers follow their check boxes.
    EXPECT_FALSE(from->isEnabled());
    EXPECT_FALSE(to->isEnabled());

    // A lower bound after the old record: it goes, and so does the continuation line, which has
    // no time.
    QTest::mouseClick(controller->btnDateFrom(), Qt::LeftButton);
    EXPECT_TRUE(from->isEnabled());
    from->setDateTime(QDateTime(QDate(2024, 1, 3), QTime(0, 0)));
    ASSERT_TRUE(waitRows(4)) << rows();
    EXPECT_EQ(messages(), (QStringList{banner, "Client started", "Cannot connect, gw", "Tunnel up"}));

    // Only an upper bound on the old record's day.
    QTest::mouseClick(controller->btnDateFrom(), Qt::LeftButton);
    QTest::mouseClick(controller->btnDateTo(), Qt::LeftButton);
    EXPECT_FALSE(from->isEnabled());
    EXPECT_TRUE(to->isEnabled());
    to->setDateTime(QDateTime(QDate(2024, 1, 2), QTime(10, 0, 0)));
    ASSERT_TRUE(waitRows(1)) << rows();
    EXPECT_EQ(messages(), QStringList{"fixed message"});

    QTest::mouseClick(controller->btnDateTo(), Qt::LeftButton);
    ASSERT_TRUE(waitRows(6)) << rows();

    // A file that does not exist: an empty table, no range, both pickers off.
    QTest::mouseClick(controller->btnDateFrom(), Qt::LeftButton);
    EXPECT_TRUE(from->isEnabled());
    choose(2);
    ASSERT_TRUE(waitRows(0));
    EXPECT_FALSE(from->isEnabled());
    EXPECT_FALSE(to->isEnabled());
}

TEST_F(LogWindowTest, CopyKeyCopiesTheSelectedRecords)
{
    open();
    ASSERT_TRUE(waitRows(6));
    varo_CustomTableView* table = controller->tableView();
    EXPECT_EQ(table->windowController(), controller.get());
    clickRow(0);
    clickRow(5, Qt::ControlModifier);
    clickRow(3, Qt::ControlModifier);
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    const QStringList error = fields(lines[3]);
    const QString expected = "2024-01-02, 10:00:00:123, 42, 7, varo, 2,  \tfixed message\n" +
                             QStringList{error[0], error[1], error[2], error[3], "varo", "1"}.join(", ") +
                             ",  \tCannot connect, gw\nsecond line of the message\n";
    EXPECT_EQ(clipboard->text().toStdString(), expected.toStdString());

    // Other modifiers are no copy key; without a selection the copy is the empty text.
    clipboard->setText("unchanged");
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(clipboard->text(), QString("unchanged"));
    table->clearSelection();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QString());
}

TEST_F(LogWindowTest, ChoosingTheShownItemDoesNotReopenTheFile)
{
    open();
    ASSERT_TRUE(waitRows(6));
    clickRow(2);
    ASSERT_EQ(controller->tableView()->selectionModel()->selectedRows().size(), 1);
    // Reopening would empty the table and drop the selection.
    choose(0);
    QTest::qWait(100);
    EXPECT_EQ(rows(), 6);
    ASSERT_EQ(controller->tableView()->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(controller->tableView()->selectionModel()->selectedRows().first().row(), 2);
    EXPECT_EQ(controller->currentLogFile(), 0);

    choose(3); // no such file here
    ASSERT_TRUE(waitRows(0));
    EXPECT_EQ(controller->currentLogFile(), 3);
    choose(0);
    ASSERT_TRUE(waitRows(6));

    // Closing stops the reading; showing again reads the file anew.
    controller->window()->close();
    EXPECT_EQ(rows(), 0);
    open();
    ASSERT_TRUE(waitRows(6));
}

TEST_F(LogWindowTest, AppendedLinesAndAutoScroll)
{
    controller->window()->resize(900, 400);
    open();
    ASSERT_TRUE(waitRows(6));
    QScrollBar* bar = controller->tableView()->verticalScrollBar();
    QTest::mouseClick(controller->btnAutoScroll(), Qt::LeftButton);
    ASSERT_TRUE(controller->btnAutoScroll()->isChecked());
    writer->write([] {
        for (int i = 0; i < 200; ++i)
            ULOG_STD("appended line %1", i);
    });
    ASSERT_TRUE(waitRows(206)) << rows();
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }))
        << bar->value() << " of " << bar->maximum();
    EXPECT_EQ(cell(205, 3), QString("appended line 199"));
    windowtest::screenshot(controller->window(), "log_window_autoscroll");

    // Off: new lines are listed, the view stays where the user put it.
    QTest::mouseClick(controller->btnAutoScroll(), Qt::LeftButton);
    controller->tableView()->scrollToTop();
    writer->write([] {
        for (int i = 0; i < 50; ++i)
            ULOG_STD("later line %1", i);
    });
    ASSERT_TRUE(waitRows(256)) << rows();
    QTest::qWait(50);
    EXPECT_EQ(bar->value(), 0);
    // Switching it on scrolls to the end at once.
    QTest::mouseClick(controller->btnAutoScroll(), Qt::LeftButton);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogWindowTest, SystemFolderFiles)
{
    SANDBOX_RUN_INSIDE(netns::SandboxOptions{});
    const QString tundLog = varo_LogWindowController::logFilePath(1);
    LogWriter tund(tundLog, "tund");
    tund.write([] {
        ULOG_STD("Tunnel server started");
        ULOG_ERROR("Routing table changed");
    });
    open();
    ASSERT_TRUE(waitRows(6));
    choose(1);
    // The log's own lines for a new file come first.
    ASSERT_TRUE(waitRows(4)) << messages().join("|").toStdString();
    EXPECT_EQ(messages().mid(2), (QStringList{"Tunnel server started", "Routing table changed"}));
    EXPECT_EQ(images(), (QStringList{"information.png", "information.png", "warning.png", "error.png"}));
    clickRow(3);
    QTest::keyClick(controller->tableView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(", tund, 1,  \tRouting table changed\n"))
        << QGuiApplication::clipboard()->text().toStdString();
    choose(2); // "/Library/Logs/V7Adivirev/tund_proxy.log" is missing
    ASSERT_TRUE(waitRows(0));
}
