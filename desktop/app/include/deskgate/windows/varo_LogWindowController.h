// The log window: one of the client's log files at a time as a table of records (level image,
// date, time, message), followed while it grows, filtered by level and time range, with
// auto-scroll and copying of the selected records as text.
//
// The application delegate creates one at start-up and shows its window with
// showWindowShowingDockIcon; showing the window opens the current file, closing it closes the
// parser. The window owns one filter and one parser on it; the parser reads in its own thread and
// its events reach this controller on the main thread (MultiThread_WindowController). The
// delegate is not owned and outlives the controller. Main thread only.
#pragma once

#include <desktop/MacLogParser.h>
#include <desktop/MultiThread.h>

#include <QIcon>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <initializer_list>
#include <memory>

class QAbstractTableModel;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QWidget;
class VaroClientAppDelegateInterface;
class varo_CustomTableView;

// The log files the window reads, by the module pop-up's tag.
struct LogFileEntry {
    const char* fileName; // "/varo.log", ...
    bool systemFolder;    // in "/Library/Logs/V7Adivirev", else below the home folder
};
inline constexpr LogFileEntry kLogFileTable[] = {
    {"/varo.log", false},
    {"/tund.log", true},
    {"/tund_proxy.log", true},
    {"/iqo.log", false},
};
inline constexpr int64_t kLogFileCount = 4;
extern const char* const kSystemLogFolder; // "/Library/Logs/V7Adivirev"
extern const char* const kUserLogFolder;   // "/Library/Logs/V7Adivirev", after the home folder

// Level codes of the filter's check boxes.
inline constexpr int kLogLevelInfo = 0;
inline constexpr int kLogLevelError = 1;
inline constexpr int kLogLevelWarning = 2;
inline constexpr int kLogLevelDebug = 48;
inline constexpr int kLogLevelTrace = 80;

class varo_LogWindowController final : public MultiThread_WindowController {
public:
    // initLogWindowWithController: debug records (48 and 80) hidden at first.
    explicit varo_LogWindowController(VaroClientAppDelegateInterface* a_controller);
    ~varo_LogWindowController() override;
    varo_LogWindowController(const varo_LogWindowController&) = delete;
    varo_LogWindowController& operator=(const varo_LogWindowController&) = delete;

    QWidget* window() const;

    // Centres, shows and activates the window; its showing opens the current file.
    void showWindow(QObject* a_sender);
    // The window closes: the parser stops following the file and drops its records.
    void windowWillClose();
    // Closes the parser and opens the current file (home or system folder per the table).
    void openLogFileByIndex();
    // The full path of a table entry; empty for an index outside the table.
    static QString logFilePath(int64_t a_index);

    void act_ModuleChanged(QObject* a_sender);
    void act_Error(QObject* a_sender);
    void act_Info(QObject* a_sender);
    void act_Warning(QObject* a_sender);
    void act_Debug(QObject* a_sender);
    void act_Date(QObject* a_sender);
    void act_AutoScrolling(QObject* a_sender);
    // The selected records as text on the clipboard (the empty text without a selection).
    void copy(QObject* a_sender);

    // Table data source: the row count of the last reload, and a cell by column identifier
    // ("TYPE" gives the image name, "DAY", "UTCTIME", "ENTRY" texts; others the empty text).
    int numberOfRowsInTableView() const;
    QVariant tableView_objectValueForTableColumn_row(const QString& a_column, int a_row) const;

    // The image of a level text: "newline.png" for an empty one, else by its decimal value.
    static QString imageNameForLogLevel(const char* a_level);
    static QIcon imageForLogLevel(const char* a_level);
    // A record's time as the table shows it: at most hours, minutes and seconds.
    static QString displayTime(const char* a_time);
    // One record as the clipboard gets it.
    static QString copyText(const CLogRecord& a_record);

    void processNotification(const foundation::UNotificationRef& a_notification) override;

    // The window's parts, for the tests and the layout.
    int64_t currentLogFile() const { return m_currentLogFile; }
    int64_t dateMinValue() const { return m_dateMinValue; }
    int64_t dateMaxValue() const { return m_dateMaxValue; }
    varo_CustomTableView* tableView() const { return m_tableView; }
    QComboBox* modulePopUp() const { return m_modulePopUp; }
    QCheckBox* btnError() const { return m_btnError; }
    QCheckBox* btnInfo() const { return m_btnInfo; }
    QCheckBox* btnWarning() const { return m_btnWarning; }
    QCheckBox* btnDebug() const { return m_btnDebug; }
    QCheckBox* btnDateFrom() const { return m_btnDateFrom; }
    QCheckBox* btnDateTo() const { return m_btnDateTo; }
    QDateTimeEdit* dateFrom() const { return m_dateFrom; }
    QDateTimeEdit* dateTo() const { return m_dateTo; }
    QCheckBox* btnAutoScroll() const { return m_btnAutoScroll; }
    const CLogFilter& logFilter() const { return *m_logFilter; }

private:
    class Window;
    class TableModel;

    void buildWindow();
    void levelChanged(QCheckBox* a_box, std::initializer_list<int> a_levels);
    void reloadTable();

    std::unique_ptr<CLogFilter> m_logFilter;
    std::unique_ptr<MacLogParser> m_logParser;
    int64_t m_currentLogFile = 0;
    int64_t m_dateMinValue = 0;
    int64_t m_dateMaxValue = 0;
    std::unique_ptr<Window> m_window;
    TableModel* m_tableModel = nullptr; // owned by the window
    varo_CustomTableView* m_tableView = nullptr;
    QComboBox* m_modulePopUp = nullptr;
    QCheckBox* m_btnError = nullptr;
    QCheckBox* m_btnInfo = nullptr;
    QCheckBox* m_btnWarning = nullptr;
    QCheckBox* m_btnDebug = nullptr;
    QCheckBox* m_btnDateFrom = nullptr;
    QCheckBox* m_btnDateTo = nullptr;
    QDateTimeEdit* m_dateFrom = nullptr;
    QDateTimeEdit* m_dateTo = nullptr;
    QCheckBox* m_btnAutoScroll = nullptr;
};
