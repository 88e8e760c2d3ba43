// The server management window ("Manage VPN Servers..."): the user profile's servers in a table,
// added, modified, removed, reordered by dragging and copied as text. Edits go to a working copy
// (a deep copy of the profile's list, made when the window shows) that is handed to the model
// when the window closes, only when it changed. A new or changed address is verified by
// downloading the gateway's client profile; an untrusted certificate or a failed download asks
// the user, and only the client profile's consent lets such a server in. The current server
// cannot be changed or removed unless the client is logged out.
//
// The application delegate creates one at start-up and shows its window with
// showWindowShowingDockIcon; showing the window loads the working copy. The delegate is not
// owned and outlives the controller. Main thread only; model notifications from other threads
// are forwarded (MultiThread_WindowController).
#pragma once

#include <desktop/MultiThread.h>
#include <desktop/NetworkManager.h>
#include <desktop/Profile.h>
#include <desktop/ProfileDownloader.h>

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QAbstractTableModel;
class QDialog;
class QLabel;
class QLineEdit;
class QMessageBox;
class QMimeData;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableView;
class QWidget;
class VaroClientAppDelegateInterface;

// The pasteboard type of a dragged row (its number as "%ld").
extern const char* const kServerRowPasteboardType; // "private.table-row"

class GatewaysManagementWindowController final : public MultiThread_WindowController,
                                                 public ProfileDownloaderProtocol,
                                                 public NetworkManagerProtocol {
public:
    // The confirm button's tag: the entry mode.
    enum EntryMode { EntryCreate = 1, EntryModify = 2 };
    // checkServerSemantics results.
    enum Semantics {
        SemanticsEmptyName = 0,
        SemanticsEmptyAddress = 1,
        SemanticsDuplicateName = 2,
        SemanticsHttpRefused = 3,
        SemanticsVerify = 4,
        SemanticsInvalidAddress = 5,
    };
    // showAlert codes.
    enum AlertCode {
        AlertEntryError = 0,
        AlertUntrusted = 1,
        AlertVerifyFailed = 2,
        AlertRemove = 3,
        AlertRefusal = 4
    };
    // Where a drop lands: between rows ("above") or onto a row.
    enum DropOperation { DropOn = 0, DropAbove = 1 };
    // Alert buttons: the first is 1000, the second 1001.
    static constexpr int kAlertFirstButton = 1000;
    static constexpr int kAlertSecondButton = 1001;

    // initWithController.
    explicit GatewaysManagementWindowController(VaroClientAppDelegateInterface* a_controller);
    ~GatewaysManagementWindowController() override;
    GatewaysManagementWindowController(const GatewaysManagementWindowController&) = delete;
    GatewaysManagementWindowController& operator=(const GatewaysManagementWindowController&) = delete;

    QWidget* window() const;

    // Shows and activates the window; its showing loads the working copy and centres it.
    void showWindow(QObject* a_sender);
    // The window closes: a changed working copy goes to the model, then the copy is dropped.
    void windowWillClose();
    // A deep copy of the user profile's servers becomes the working copy; no change pending.
    void loadServersList();

    // Table data source ("ServerName": the alias, "ServerAddress": the address text).
    int numberOfRowsInTableView() const;
    QVariant tableView_objectValueForTableColumn_row(const QString& a_column, int a_row) const;
    QMimeData* tableView_pasteboardWriterForRow(int a_row) const;
    bool tableView_validateDrop(int a_row, DropOperation a_operation) const;
    bool tableView_acceptDrop(const QMimeData* a_data, int a_row, DropOperation a_operation);

    void act_AddServer(QObject* a_sender);
    void act_EditServer(QObject* a_sender);
    void act_RemoveServer(QObject* a_sender);
    void act_userEntryOk(QObject* a_sender);
    void act_userEntryCancel(QObject* a_sender);
    void act_serverVerifyCancel(QObject* a_sender);
    void act_ManageVpnGatewaysCloseBtn(QObject* a_sender);
    // The selected server, or every server without a selection, as "alias, address\n" lines.
    void copy(QObject* a_sender);

    // Whether the selected server may be changed (none selected, not the current one, or mode 4).
    bool checkIfIsNotActiveServer() const;
    // The entry's first problem, or SemanticsVerify; puts the normalised address in its field.
    int checkServerSemantics();
    void verifyServer();
    void proceedWithUserEntry();
    void serverTrustWarningOk();
    void serverTrustWarningCancel();
    void showAlert(const QString& a_title, const QString& a_detail, int a_code);
    void closeAllSheets();
    void showUserEntryView();
    void showServerVerifyView();

    // ProfileDownloaderProtocol
    void ProfileDownloaderSuccessful(const QUrl& a_server, std::unique_ptr<Profile> a_profile) override;
    void ProfileDownloaderFailed(const QUrl& a_server, const NSError& a_error) override;
    // NetworkManagerProtocol
    void couldNotEstablishServerTrust(const URLAuthenticationChallengeRef& a_trustChallenge) override;

    void processNotification(const foundation::UNotificationRef& a_notification) override;

    // State and parts, for the tests and the layout.
    const std::optional<Profile::ServerList>& servers() const { return m_servers; }
    bool serverListChanged() const { return m_serverListChanged; }
    bool isWindowOpen() const { return m_isWindowOpen; }
    const URLAuthenticationChallengeRef& pendingChallenge() const { return a_challenge; }
    ProfileDownloader& profileDownloader() const { return *m_profileDownloader; }
    QTableView* tableView() const { return m_tableView; }
    QAbstractTableModel* tableModel() const;
    QPushButton* addButton() const { return m_addBtn; }
    QPushButton* editButton() const { return m_editBtn; }
    QPushButton* removeButton() const { return m_removeBtn; }
    QPushButton* closeButton() const { return m_closeBtn; }
    QDialog* userEntryPanel() const { return m_userEntryPanel; }
    QWidget* userEntryView() const { return m_userEntryView; }
    QWidget* serverVerifyView() const { return m_serverVerifyView; }
    QLineEdit* serverNameField() const { return m_serverNameField; }
    QLineEdit* serverAddressField() const { return m_serverAddressField; }
    QPushButton* userEntryOkBtn() const { return m_userEntryOkBtn; }
    QPushButton* userEntryCancelBtn() const { return m_userEntryCancelBtn; }
    QPushButton* serverVerifyCancelBtn() const { return m_verifyCancelBtn; }
    QLabel* verifyServerAddrLabel() const { return m_verifyServerAddrLabel; }
    QProgressBar* verifyServerProgressItem() const { return m_verifyServerProgressItem; }
    QProgressBar* userEntryBusyProgressItem() const { return m_userEntryBusyProgressItem; }
    // The alert shown as a sheet, or none.
    QMessageBox* currentAlert() const { return m_alert; }

private:
    class Window;
    class TableModel;

    void buildWindow();
    void setEntryControlsEnabled(bool a_bEnabled);
    void endUserEntrySheet();
    void endAlert();
    bool windowHasSheet() const;
    void alertEnded(int a_code, int a_button, bool a_bTwoButtons);
    void reloadTable();
    int selectedRow() const;
    std::shared_ptr<Profile> clientProfile() const;

    VaroClientAppDelegateInterface* m_controller;
    std::optional<Profile::ServerList> m_servers;
    bool m_serverListChanged = false;
    bool m_isWindowOpen = false;
    std::unique_ptr<ProfileDownloader> m_profileDownloader;
    URLAuthenticationChallengeRef a_challenge;

    std::unique_ptr<Window> m_window;
    TableModel* m_tableModel = nullptr; // owned by the window
    QTableView* m_tableView = nullptr;
    QPushButton* m_addBtn = nullptr;
    QPushButton* m_editBtn = nullptr;
    QPushButton* m_removeBtn = nullptr;
    QPushButton* m_closeBtn = nullptr;
    QDialog* m_userEntryPanel = nullptr;
    QStackedWidget* m_panelContent = nullptr;
    QWidget* m_userEntryView = nullptr;
    QLineEdit* m_serverNameField = nullptr;
    QLineEdit* m_serverAddressField = nullptr;
    QPushButton* m_userEntryOkBtn = nullptr;
    QPushButton* m_userEntryCancelBtn = nullptr;
    QProgressBar* m_userEntryBusyProgressItem = nullptr;
    QWidget* m_serverVerifyView = nullptr;
    QLabel* m_verifyServerAddrLabel = nullptr;
    QProgressBar* m_verifyServerProgressItem = nullptr;
    QPushButton* m_verifyCancelBtn = nullptr;
    QMessageBox* m_alert = nullptr; // owned by the window while shown
};
