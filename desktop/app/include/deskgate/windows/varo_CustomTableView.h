// The log window's record table: the copy key (Control+C here, the platform's Command+C) copies
// the selected records through the window controller; every other key gets the table's own
// handling. Main thread only.
#pragma once

#include <QTableView>

class QKeyEvent;
class varo_LogWindowController;

class varo_CustomTableView final : public QTableView {
public:
    explicit varo_CustomTableView(QWidget* a_parent = nullptr);

    // Not owned; set by the window that holds the table.
    varo_LogWindowController* windowController() const { return m_windowController; }
    void setWindowController(varo_LogWindowController* a_controller) { m_windowController = a_controller; }

    // True when the key was the copy key and the controller's copy ran.
    bool performKeyEquivalent(const QKeyEvent* a_event);
    // The copy key: Control and no Shift, Alt, Meta or group-switch modifier, with the key "c".
    static bool isCopyKey(const QKeyEvent* a_event);

protected:
    bool event(QEvent* a_event) override;
    void keyPressEvent(QKeyEvent* a_event) override;

private:
    varo_LogWindowController* m_windowController = nullptr;
};
