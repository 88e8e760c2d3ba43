#include <deskgate/windows/varo_LogWindowController.h>

#include <deskgate/shell/AppDelegate.h>
#include <deskgate/windows/BundleImage.h>
#include <deskgate/windows/varo_CustomTableView.h>

#include <desktop/UserPreference.h>

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QScreen>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>

const char* const kSystemLogFolder = "/Library/Logs/V7Adivirev";
const char* const kUserLogFolder = "/Library/Logs/V7Adivirev";

// The level images' built-in copies, for a program without them in its bundle.
static void initLogWindowResources()
{
    Q_INIT_RESOURCE(log_window);
}

namespace {

const char* const kColumns[] = {"TYPE", "DAY", "UTCTIME", "ENTRY"};
constexpr int kColumnCount = 4;

QString text(const char* a_psz)
{
    return QString::fromLocal8Bit(a_psz != nullptr ? a_psz : "");
}

} // namespace

// The top-level window: its showing opens the file, its closing closes it.
class varo_LogWindowController::Window final : public QWidget {
public:
    explicit Window(varo_LogWindowController& a_owner) : m_owner(a_owner) {}
    bool m_bOpen = false;

protected:
    void showEvent(QShowEvent* a_event) override
    {
        QWidget::showEvent(a_event);
        if (m_bOpen)
            return;
        m_bOpen = true;
        if (const QScreen* screen = this->screen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
        m_owner.openLogFileByIndex();
    }
    void closeEvent(QCloseEvent* a_event) override
    {
        QWidget::closeEvent(a_event);
        if (a_event->isAccepted() && m_bOpen) {
            m_bOpen = false;
            m_owner.windowWillClose();
        }
    }

private:
    varo_LogWindowController& m_owner;
};

// The table's model asks the controller for every cell; the row count changes only at a reload,
// as the parser's list grows on its own thread in between.
class varo_LogWindowController::TableModel final : public QAbstractTableModel {
public:
    TableModel(varo_LogWindowController& a_owner, QObject* a_parent) : QAbstractTableModel(a_parent), m_owner(a_owner)
    {
    }

    int rowCount(const QModelIndex& a_parent) const override { return a_parent.isValid() ? 0 : m_nRows; }
    int columnCount(const QModelIndex& a_parent) const override { return a_parent.isValid() ? 0 : kColumnCount; }
    QVariant data(const QModelIndex& a_index, int a_role) const override
    {
        if (!a_index.isValid() || a_index.column() >= kColumnCount)
            return {};
        const QString column = QString::fromLatin1(kColumns[a_index.column()]);
        if (a_index.column() == 0) {
            if (a_role != Qt::DecorationRole && a_role != Qt::UserRole)
                return {};
            const QVariant name = m_owner.tableView_objectValueForTableColumn_row(column, a_index.row());
            if (a_role == Qt::UserRole || name.toString().isEmpty())
                return name;
            return iconNamed(name.toString());
        }
        if (a_role != Qt::DisplayRole && a_role != Qt::ToolTipRole)
            return {};
        return m_owner.tableView_objectValueForTableColumn_row(column, a_index.row());
    }
    QVariant headerData(int a_section, Qt::Orientation a_orientation, int a_role) const override
    {
        if (a_orientation != Qt::Horizontal || a_role != Qt::DisplayRole)
            return {};
        switch (a_section) {
        case 1:
            return varoLocalizedStringForKey(QStringLiteral("Date"), QStringLiteral("log window column"));
        case 2:
            return varoLocalizedStringForKey(QStringLiteral("Time"), QStringLiteral("log window column"));
        case 3:
            return varoLocalizedStringForKey(QStringLiteral("Message"), QStringLiteral("log window column"));
        default:
            return QString();
        }
    }
    // The table shows the parser's list as it is now; rows that stay keep their selection.
    void reload(int a_nRows)
    {
        const int old = m_nRows;
        if (a_nRows > old) {
            beginInsertRows({}, old, a_nRows - 1);
            m_nRows = a_nRows;
            endInsertRows();
        } else if (a_nRows < old) {
            beginRemoveRows({}, a_nRows, old - 1);
            m_nRows = a_nRows;
            endRemoveRows();
        }
        const int kept = std::min(old, a_nRows);
        if (kept > 0)
            Q_EMIT dataChanged(index(0, 0), index(kept - 1, kColumnCount - 1));
    }
    static QIcon iconNamed(const QString& a_name)
    {
        // Lives as long as the process: no image is released after the application object.
        static QMap<QString, QIcon>& icons = *new QMap<QString, QIcon>();
        auto it = icons.find(a_name);
        if (it == icons.end()) {
            // The bundle's image, as the other windows have theirs; else the library's own copy.
            const QPixmap bundled = varoBundleImage(a_name);
            it = icons.insert(a_name,
                              bundled.isNull() ? QIcon(QStringLiteral(":/deskgate/log/") + a_name) : QIcon(bundled));
        }
        return it.value();
    }

private:
    varo_LogWindowController& m_owner;
    int m_nRows = 0;
};

varo_LogWindowController::varo_LogWindowController(VaroClientAppDelegateInterface*)
    : m_logFilter(std::make_unique<CLogFilter>())
{
    initLogWindowResources();
    m_logFilter->ExcludeLogLevel(kLogLevelDebug);
    m_logFilter->ExcludeLogLevel(kLogLevelTrace);
    m_logParser = std::make_unique<MacLogParser>(*m_logFilter);
    buildWindow();
    foundation::UNotificationCenter::defaultCenter().addObserver(this, QString::fromLatin1(LOG_PARSER_NOTIFICATION),
                                                                 m_logParser->sender());
}

varo_LogWindowController::~varo_LogWindowController()
{
    stopObserving();
    m_logParser->Close();
    m_logParser.reset();
    m_logFilter.reset();
}

QWidget* varo_LogWindowController::window() const
{
    return m_window.get();
}

void varo_LogWindowController::buildWindow()
{
    m_window = std::make_unique<Window>(*this);
    m_window->setObjectName(QStringLiteral("LogWindow"));
    m_window->setWindowTitle(varoLocalizedStringForKey(QStringLiteral("Logs"), QStringLiteral("window title")));
    m_window->resize(900, 560);
    m_window->setMinimumSize(640, 320);

    auto* layout = new QVBoxLayout(m_window.get());
    auto* top = new QHBoxLayout();
    top->addWidget(new QLabel(varoLocalizedStringForKey(QStringLiteral("Log file:"), QStringLiteral("log window"))));
    m_modulePopUp = new QComboBox();
    m_modulePopUp->setObjectName(QStringLiteral("module"));
    const char* const titles[] = {"Client", "Tunnel Server", "Tunnel Server Proxy", "Endpoint Inspector"};
    for (int64_t i = 0; i < kLogFileCount; ++i)
        m_modulePopUp->addItem(varoLocalizedStringForKey(QString::fromLatin1(titles[i]), QStringLiteral("log window")),
                               QVariant::fromValue<qlonglong>(i));
    top->addWidget(m_modulePopUp);
    top->addStretch(1);
    auto makeBox = [&](QBoxLayout* a_layout, const char* a_title, const char* a_name, bool a_checked) {
        auto* box =
            new QCheckBox(varoLocalizedStringForKey(QString::fromLatin1(a_title), QStringLiteral("log window")));
        box->setObjectName(QString::fromLatin1(a_name));
        box->setChecked(a_checked);
        a_layout->addWidget(box);
        return box;
    };
    m_btnError = makeBox(top, "Errors", "error", true);
    m_btnWarning = makeBox(top, "Warnings", "warning", true);
    m_btnInfo = makeBox(top, "Information", "info", true);
    m_btnDebug = makeBox(top, "Debug", "debug", false);
    layout->addLayout(top);

    auto* dates = new QHBoxLayout();
    auto makePicker = [&]() {
        auto* picker = new QDateTimeEdit();
        picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        picker->setCalendarPopup(true);
        picker->setEnabled(false);
        dates->addWidget(picker);
        return picker;
    };
    m_btnDateFrom = makeBox(dates, "From:", "dateFromBox", false);
    m_dateFrom = makePicker();
    m_dateFrom->setObjectName(QStringLiteral("dateFrom"));
    dates->addSpacing(12);
    m_btnDateTo = makeBox(dates, "To:", "dateToBox", false);
    m_dateTo = makePicker();
    m_dateTo->setObjectName(QStringLiteral("dateTo"));
    dates->addStretch(1);
    m_btnAutoScroll = makeBox(dates, "Auto-scroll", "autoScroll", false);
    layout->addLayout(dates);

    m_tableView = new varo_CustomTableView();
    m_tableView->setObjectName(QStringLiteral("records"));
    m_tableView->setWindowController(this);
    m_tableModel = new TableModel(*this, m_tableView);
    m_tableView->setModel(m_tableModel);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setWordWrap(false);
    m_tableView->setShowGrid(false);
    m_tableView->setIconSize(QSize(16, 16));
    m_tableView->verticalHeader()->setVisible(false);
    m_tableView->verticalHeader()->setDefaultSectionSize(20);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setColumnWidth(0, 26);
    m_tableView->setColumnWidth(1, 90);
    m_tableView->setColumnWidth(2, 72);
    layout->addWidget(m_tableView, 1);

    QObject::connect(m_modulePopUp, QOverload<int>::of(&QComboBox::activated), this,
                     [this] { act_ModuleChanged(m_modulePopUp); });
    QObject::connect(m_btnError, &QCheckBox::clicked, this, [this] { act_Error(m_btnError); });
    QObject::connect(m_btnInfo, &QCheckBox::clicked, this, [this] { act_Info(m_btnInfo); });
    QObject::connect(m_btnWarning, &QCheckBox::clicked, this, [this] { act_Warning(m_btnWarning); });
    QObject::connect(m_btnDebug, &QCheckBox::clicked, this, [this] { act_Debug(m_btnDebug); });
    QObject::connect(m_btnDateFrom, &QCheckBox::clicked, this, [this] { act_Date(m_btnDateFrom); });
    QObject::connect(m_btnDateTo, &QCheckBox::clicked, this, [this] { act_Date(m_btnDateTo); });
    QObject::connect(m_dateFrom, &QDateTimeEdit::dateTimeChanged, this, [this] { act_Date(m_dateFrom); });
    QObject::connect(m_dateTo, &QDateTimeEdit::dateTimeChanged, this, [this] { act_Date(m_dateTo); });
    QObject::connect(m_btnAutoScroll, &QCheckBox::clicked, this, [this] { act_AutoScrolling(m_btnAutoScroll); });
}

void varo_LogWindowController::showWindow(QObject*)
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void varo_LogWindowController::windowWillClose()
{
    m_logParser->Close();
}

QString varo_LogWindowController::logFilePath(int64_t a_index)
{
    if (a_index < 0 || a_index >= kLogFileCount)
        return {};
    const LogFileEntry& entry = kLogFileTable[a_index];
    const QString folder = entry.systemFolder
                               ? QString::fromLatin1(kSystemLogFolder)
                               : QString::fromLocal8Bit(qgetenv("HOME")) + QString::fromLatin1(kUserLogFolder);
    return folder + QString::fromLatin1(entry.fileName);
}

void varo_LogWindowController::openLogFileByIndex()
{
    m_logParser->Close();
    // No time range until the new file's records are read.
    m_dateFrom->setEnabled(false);
    m_dateTo->setEnabled(false);
    const QString path = logFilePath(m_currentLogFile);
    if (!path.isEmpty())
        m_logParser->Open(path.toLocal8Bit().constData());
}

void varo_LogWindowController::act_ModuleChanged(QObject*)
{
    const QVariant tag = m_modulePopUp->currentData();
    if (!tag.isValid())
        return;
    const int64_t index = tag.toLongLong();
    if (index > kLogFileCount - 1 || index < 0 || index == m_currentLogFile)
        return;
    m_currentLogFile = index;
    openLogFileByIndex();
}

void varo_LogWindowController::levelChanged(QCheckBox* a_box, std::initializer_list<int> a_levels)
{
    for (int level : a_levels) {
        if (a_box->isChecked())
            m_logFilter->IncludeLogLevel(level);
        else
            m_logFilter->ExcludeLogLevel(level);
    }
    m_logParser->ApplyFilter();
}

void varo_LogWindowController::act_Error(QObject*)
{
    levelChanged(m_btnError, {kLogLevelError});
}

void varo_LogWindowController::act_Info(QObject*)
{
    levelChanged(m_btnInfo, {kLogLevelInfo});
}

void varo_LogWindowController::act_Warning(QObject*)
{
    levelChanged(m_btnWarning, {kLogLevelWarning});
}

void varo_LogWindowController::act_Debug(QObject*)
{
    levelChanged(m_btnDebug, {kLogLevelDebug, kLogLevelTrace});
}

void varo_LogWindowController::act_Date(QObject*)
{
    auto bound = [](QCheckBox* a_box, QDateTimeEdit* a_picker) -> time_t {
        a_picker->setEnabled(a_box->isChecked());
        return a_box->isChecked() ? static_cast<time_t>(a_picker->dateTime().toSecsSinceEpoch()) : 0;
    };
    const time_t from = bound(m_btnDateFrom, m_dateFrom);
    const time_t to = bound(m_btnDateTo, m_dateTo);
    m_logFilter->SetTimeRange(from, to);
    m_logParser->ApplyFilter();
}

void varo_LogWindowController::act_AutoScrolling(QObject*)
{
    if (m_btnAutoScroll->isChecked())
        m_tableView->scrollToBottom();
}

QString varo_LogWindowController::copyText(const CLogRecord& a_record)
{
    const char* date = a_record.GetDate();
    if (date == nullptr || *date == 0)
        return text(a_record.GetMessage()) + QLatin1Char('\n');
    return text(date) + QLatin1String(", ") + text(a_record.GetTime()) + QLatin1String(", ") +
           text(a_record.GetProcessId()) + QLatin1String(", ") + text(a_record.GetThreadId()) + QLatin1String(", ") +
           text(a_record.GetModule()) + QLatin1String(", ") + text(a_record.GetLogLevel()) + QLatin1String(",  \t") +
           text(a_record.GetMessage()) + QLatin1Char('\n');
}

void varo_LogWindowController::copy(QObject*)
{
    QModelIndexList rows =
        m_tableView->selectionModel() ? m_tableView->selectionModel()->selectedRows() : QModelIndexList();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QString out;
    for (const QModelIndex& row : rows) {
        CLogRecord* record = nullptr;
        if (m_logParser->GetLogRecord(row.row(), record) && record != nullptr)
            out += copyText(*record);
    }
    QGuiApplication::clipboard()->setText(out);
}

int varo_LogWindowController::numberOfRowsInTableView() const
{
    return m_tableModel != nullptr ? m_tableModel->rowCount({}) : 0;
}

QString varo_LogWindowController::displayTime(const char* a_time)
{
    QString time = text(a_time);
    if (time.size() > 8) {
        time.truncate(8);
        // A one-digit hour leaves the separator before the milliseconds.
        if (time.endsWith(QLatin1Char(':')))
            time.chop(1);
    }
    return time;
}

QVariant varo_LogWindowController::tableView_objectValueForTableColumn_row(const QString& a_column, int a_row) const
{
    CLogRecord* record = nullptr;
    // Rows the parser no longer has (its list changed before the reload) stay empty.
    if (a_row < 0 || a_row >= numberOfRowsInTableView() || a_row >= m_logParser->GetLogRecordCount() ||
        !m_logParser->GetLogRecord(a_row, record) || record == nullptr)
        return QString();
    if (a_column == QLatin1String("TYPE"))
        return imageNameForLogLevel(a_row == 0 ? record->GetLogLevel() : record->GetLogLevelReal());
    if (a_column == QLatin1String("DAY"))
        return text(record->GetDate());
    if (a_column == QLatin1String("UTCTIME"))
        return displayTime(record->GetTime());
    if (a_column == QLatin1String("ENTRY"))
        return text(record->GetMessage());
    return QString();
}

QString varo_LogWindowController::imageNameForLogLevel(const char* a_level)
{
    if (a_level == nullptr || *a_level == 0)
        return QStringLiteral("newline.png");
    const long n = std::strtol(a_level, nullptr, 10);
    if (n == 0)
        return QStringLiteral("information.png");
    if (n <= 1)
        return QStringLiteral("error.png");
    if (n <= 47)
        return QStringLiteral("warning.png");
    return QStringLiteral("information.png");
}

QIcon varo_LogWindowController::imageForLogLevel(const char* a_level)
{
    return TableModel::iconNamed(imageNameForLogLevel(a_level));
}

void varo_LogWindowController::reloadTable()
{
    m_tableModel->reload(m_logParser->GetLogRecordCount());
    if (m_btnAutoScroll->isChecked())
        m_tableView->scrollToBottom();
}

void varo_LogWindowController::processNotification(const foundation::UNotificationRef& a_notification)
{
    if (forwardNotification(a_notification))
        return;
    if (!a_notification || a_notification->name != QLatin1String(LOG_PARSER_NOTIFICATION))
        return;
    const QVariant state = a_notification->userInfo.value(QString::fromLatin1(LogParserStateKey));
    if (!state.isValid())
        return;
    switch (state.toLongLong()) {
    case LogParserRecordsAdded: {
        time_t first = 0;
        time_t last = 0;
        if (m_logParser->GetTimeRange(first, last)) {
            m_dateMinValue = first;
            m_dateMaxValue = last;
            const QDateTime from = QDateTime::fromSecsSinceEpoch(first);
            const QDateTime to = QDateTime::fromSecsSinceEpoch(last);
            const QSignalBlocker blockFrom(m_dateFrom);
            const QSignalBlocker blockTo(m_dateTo);
            m_dateFrom->setDateTimeRange(from, to);
            if (!m_btnDateFrom->isChecked())
                m_dateFrom->setDateTime(from);
            m_dateTo->setDateTimeRange(from, to);
            if (!m_btnDateTo->isChecked())
                m_dateTo->setDateTime(to);
            m_dateFrom->setEnabled(m_btnDateFrom->isChecked());
            m_dateTo->setEnabled(m_btnDateTo->isChecked());
        } else {
            m_dateFrom->setEnabled(false);
            m_dateTo->setEnabled(false);
        }
        reloadTable();
        break;
    }
    case LogParserRefresh:
        reloadTable();
        break;
    default:
        break;
    }
}
