#include <deskgate/windows/GatewaysManagementWindowController.h>

#include <deskgate/StandaloneModel.h>
#include <deskgate/shell/AppDelegate.h>

#include <desktop/UserPreference.h>

#include <base/UErrorLog.h>

#include <QAbstractTableModel>
#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

const char* const kServerRowPasteboardType = "private.table-row";

namespace {

constexpr const char* kFn = "GatewaysManagementWindowController";
const char* const kTagProperty = "tag";

QString button(const char* a_text)
{
    return varoLocalizedStringForKey(QString::fromLatin1(a_text), QStringLiteral("button caption"));
}

QString message(const char* a_text)
{
    return varoLocalizedStringForKey(QString::fromLatin1(a_text), QStringLiteral("message box"));
}

// The platform's "%@" format: each placeholder takes the next argument, inserted text is not
// scanned again.
QString format(const QString& a_format, const QStringList& a_args)
{
    QString out;
    int from = 0;
    int next = 0;
    for (int at; (at = a_format.indexOf(QLatin1String("%@"), from)) >= 0; from = at + 2) {
        out += a_format.mid(from, at - from);
        out += next < a_args.size() ? a_args.at(next++) : QString();
    }
    out += a_format.mid(from);
    return out;
}

} // namespace

// The top-level window: its showing loads the working copy, its closing saves it.
class GatewaysManagementWindowController::Window final : public QWidget {
public:
    explicit Window(GatewaysManagementWindowController& a_owner) : m_owner(a_owner) {}

protected:
    void showEvent(QShowEvent* a_event) override
    {
        QWidget::showEvent(a_event);
        if (m_owner.m_isWindowOpen)
            return;
        m_owner.m_isWindowOpen = true;
        m_owner.loadServersList();
        if (const QScreen* screen = this->screen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    void closeEvent(QCloseEvent* a_event) override
    {
        QWidget::closeEvent(a_event);
        if (a_event->isAccepted() && m_owner.m_isWindowOpen)
            m_owner.windowWillClose();
    }

private:
    GatewaysManagementWindowController& m_owner;
};

// The table asks the controller for every cell and hands drags and drops to it.
class GatewaysManagementWindowController::TableModel final : public QAbstractTableModel {
public:
    TableModel(GatewaysManagementWindowController& a_owner, QObject* a_parent)
        : QAbstractTableModel(a_parent), m_owner(a_owner)
    {
    }
    void reload()
    {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& a_parent) const override
    {
        return a_parent.isValid() ? 0 : m_owner.numberOfRowsInTableView();
    }
    int columnCount(const QModelIndex& a_parent) const override { return a_parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& a_index, int a_role) const override
    {
        if (!a_index.isValid() || (a_role != Qt::DisplayRole && a_role != Qt::ToolTipRole))
            return {};
        return m_owner.tableView_objectValueForTableColumn_row(
            a_index.column() == 0 ? QStringLiteral("ServerName") : QStringLiteral("ServerAddress"), a_index.row());
    }
    QVariant headerData(int a_section, Qt::Orientation a_orientation, int a_role) const override
    {
        if (a_orientation != Qt::Horizontal || a_role != Qt::DisplayRole)
            return {};
        return varoLocalizedStringForKey(a_section == 0 ? QStringLiteral("Name") : QStringLiteral("Address"),
                                         QStringLiteral("server list column"));
    }
    Qt::ItemFlags flags(const QModelIndex& a_index) const override
    {
        if (!a_index.isValid())
            return Qt::ItemIsDropEnabled;
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {QString::fromLatin1(kServerRowPasteboardType)}; }
    QMimeData* mimeData(const QModelIndexList& a_indexes) const override
    {
        return a_indexes.isEmpty() ? nullptr : m_owner.tableView_pasteboardWriterForRow(a_indexes.first().row());
    }
    // A drop between rows comes as a row of the root (past the last row: -1); onto a row as
    // that row's index.
    bool canDropMimeData(const QMimeData* a_data, Qt::DropAction, int a_row, int,
                         const QModelIndex& a_parent) const override
    {
        if (a_data == nullptr || !a_data->hasFormat(QString::fromLatin1(kServerRowPasteboardType)))
            return false;
        return m_owner.tableView_validateDrop(target(a_row, a_parent), operation(a_parent));
    }
    bool dropMimeData(const QMimeData* a_data, Qt::DropAction a_action, int a_row, int a_column,
                      const QModelIndex& a_parent) override
    {
        if (!canDropMimeData(a_data, a_action, a_row, a_column, a_parent))
            return false;
        return m_owner.tableView_acceptDrop(a_data, target(a_row, a_parent), operation(a_parent));
    }

private:
    int target(int a_row, const QModelIndex& a_parent) const
    {
        if (a_parent.isValid())
            return a_parent.row();
        return a_row < 0 ? m_owner.numberOfRowsInTableView() : a_row;
    }
    static DropOperation operation(const QModelIndex& a_parent) { return a_parent.isValid() ? DropOn : DropAbove; }

    GatewaysManagementWindowController& m_owner;
};

GatewaysManagementWindowController::GatewaysManagementWindowController(VaroClientAppDelegateInterface* a_controller)
    : m_controller(a_controller), m_profileDownloader(std::make_unique<ProfileDownloader>())
{
    buildWindow();
    m_profileDownloader->setDelegate(this);
    m_profileDownloader->setServerAuthDelegate(this);
    a_challenge.reset();
    m_serverListChanged = false;
    m_isWindowOpen = false;
    foundation::UNotificationCenter::defaultCenter().addObserver(this,
                                                                 QString::fromLatin1(STANDALONE_MODEL_NOTIFICATION_V1));
}

GatewaysManagementWindowController::~GatewaysManagementWindowController()
{
    stopObserving();
    m_profileDownloader->cancel();
    endAlert();
}

QWidget* GatewaysManagementWindowController::window() const
{
    return m_window.get();
}

QAbstractTableModel* GatewaysManagementWindowController::tableModel() const
{
    return m_tableModel;
}

void GatewaysManagementWindowController::buildWindow()
{
    m_window = std::make_unique<Window>(*this);
    m_window->setObjectName(QStringLiteral("ManageVpnGateways"));
    m_window->setWindowTitle(
        varoLocalizedStringForKey(QStringLiteral("Manage VPN Servers"), QStringLiteral("window title")));
    m_window->resize(560, 360);

    auto* layout = new QVBoxLayout(m_window.get());
    m_tableView = new QTableView();
    m_tableView->setObjectName(QStringLiteral("out_ManageVpnGatewaysTableView"));
    m_tableModel = new TableModel(*this, m_tableView);
    m_tableView->setModel(m_tableModel);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setDragEnabled(true);
    m_tableView->setAcceptDrops(true);
    m_tableView->setDropIndicatorShown(true);
    m_tableView->setDragDropMode(QAbstractItemView::InternalMove);
    m_tableView->setDefaultDropAction(Qt::MoveAction);
    m_tableView->verticalHeader()->setVisible(false);
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setColumnWidth(0, 170);
    layout->addWidget(m_tableView, 1);

    auto* buttons = new QHBoxLayout();
    m_addBtn = new QPushButton(button("Add..."));
    m_addBtn->setObjectName(QStringLiteral("out_ManageVpnGatewaysAddBtn"));
    m_editBtn = new QPushButton(button("Edit..."));
    m_editBtn->setObjectName(QStringLiteral("out_ManageVpnGatewaysEditBtn"));
    m_removeBtn = new QPushButton(button("Remove"));
    m_removeBtn->setObjectName(QStringLiteral("removeBtn"));
    m_closeBtn = new QPushButton(button("Close"));
    m_closeBtn->setObjectName(QStringLiteral("closeBtn"));
    // The edit button as high as the add button, square where it carries an image.
    m_editBtn->setMinimumHeight(m_addBtn->sizeHint().height());
    for (QPushButton* b : {m_addBtn, m_editBtn, m_removeBtn, m_closeBtn})
        b->setAutoDefault(false);
    buttons->addWidget(m_addBtn);
    buttons->addWidget(m_editBtn);
    buttons->addWidget(m_removeBtn);
    buttons->addStretch(1);
    buttons->addWidget(m_closeBtn);
    layout->addLayout(buttons);

    auto* copyAction = new QAction(m_window.get());
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setShortcutContext(Qt::WindowShortcut);
    m_window->addAction(copyAction);

    // The entry panel, a sheet of the window showing one of its two views.
    m_userEntryPanel = new QDialog(m_window.get(), Qt::Sheet);
    m_userEntryPanel->setObjectName(QStringLiteral("out_userEntryPanel"));
    m_userEntryPanel->setWindowModality(Qt::WindowModal);
    auto* panelLayout = new QVBoxLayout(m_userEntryPanel);
    m_panelContent = new QStackedWidget();
    panelLayout->addWidget(m_panelContent);

    m_userEntryView = new QWidget();
    m_userEntryView->setObjectName(QStringLiteral("out_userEntryView"));
    auto* entryLayout = new QVBoxLayout(m_userEntryView);
    auto* form = new QFormLayout();
    m_serverNameField = new QLineEdit();
    m_serverNameField->setObjectName(QStringLiteral("out_serverNameField"));
    m_serverAddressField = new QLineEdit();
    m_serverAddressField->setObjectName(QStringLiteral("out_serverAddressField"));
    m_serverAddressField->setMinimumWidth(280);
    form->addRow(varoLocalizedStringForKey(QStringLiteral("Name:"), QStringLiteral("server entry")), m_serverNameField);
    form->addRow(varoLocalizedStringForKey(QStringLiteral("Address:"), QStringLiteral("server entry")),
                 m_serverAddressField);
    entryLayout->addLayout(form);
    auto* entryButtons = new QHBoxLayout();
    m_userEntryBusyProgressItem = new QProgressBar();
    m_userEntryBusyProgressItem->setObjectName(QStringLiteral("out_userEntryBusyProgressItem"));
    m_userEntryBusyProgressItem->setTextVisible(false);
    m_userEntryBusyProgressItem->setMaximumWidth(60);
    m_userEntryBusyProgressItem->setVisible(false);
    entryButtons->addWidget(m_userEntryBusyProgressItem);
    entryButtons->addStretch(1);
    m_userEntryCancelBtn = new QPushButton(button("Cancel"));
    m_userEntryCancelBtn->setAutoDefault(false);
    m_userEntryOkBtn = new QPushButton(button("Create"));
    m_userEntryOkBtn->setObjectName(QStringLiteral("out_userEntryOkBtn"));
    m_userEntryOkBtn->setDefault(true);
    m_userEntryOkBtn->setProperty(kTagProperty, int(EntryCreate));
    entryButtons->addWidget(m_userEntryCancelBtn);
    entryButtons->addWidget(m_userEntryOkBtn);
    entryLayout->addLayout(entryButtons);
    m_panelContent->addWidget(m_userEntryView);

    m_serverVerifyView = new QWidget();
    m_serverVerifyView->setObjectName(QStringLiteral("out_serverVerifyView"));
    auto* verifyLayout = new QVBoxLayout(m_serverVerifyView);
    verifyLayout->addWidget(
        new QLabel(varoLocalizedStringForKey(QStringLiteral("Verifying server..."), QStringLiteral("server entry"))));
    m_verifyServerAddrLabel = new QLabel();
    m_verifyServerAddrLabel->setObjectName(QStringLiteral("out_verifyServerAddrLabel"));
    verifyLayout->addWidget(m_verifyServerAddrLabel);
    m_verifyServerProgressItem = new QProgressBar();
    m_verifyServerProgressItem->setObjectName(QStringLiteral("out_verifyServerProgressItem"));
    m_verifyServerProgressItem->setTextVisible(false);
    m_verifyServerProgressItem->setRange(0, 1);
    verifyLayout->addWidget(m_verifyServerProgressItem);
    auto* verifyButtons = new QHBoxLayout();
    verifyButtons->addStretch(1);
    m_verifyCancelBtn = new QPushButton(button("Cancel"));
    m_verifyCancelBtn->setAutoDefault(false);
    verifyButtons->addWidget(m_verifyCancelBtn);
    verifyLayout->addLayout(verifyButtons);
    m_panelContent->addWidget(m_serverVerifyView);
    // The panel takes the entry view's size.
    m_userEntryPanel->setFixedSize(m_userEntryPanel->sizeHint());

    QObject::connect(m_tableView, &QTableView::doubleClicked, this, [this] { act_EditServer(m_tableView); });
    QObject::connect(m_addBtn, &QPushButton::clicked, this, [this] { act_AddServer(m_addBtn); });
    QObject::connect(m_editBtn, &QPushButton::clicked, this, [this] { act_EditServer(m_editBtn); });
    QObject::connect(m_removeBtn, &QPushButton::clicked, this, [this] { act_RemoveServer(m_removeBtn); });
    QObject::connect(m_closeBtn, &QPushButton::clicked, this, [this] { act_ManageVpnGatewaysCloseBtn(m_closeBtn); });
    QObject::connect(copyAction, &QAction::triggered, this, [this, copyAction] { copy(copyAction); });
    QObject::connect(m_userEntryOkBtn, &QPushButton::clicked, this, [this] { act_userEntryOk(m_userEntryOkBtn); });
    QObject::connect(m_userEntryCancelBtn, &QPushButton::clicked, this,
                     [this] { act_userEntryCancel(m_userEntryCancelBtn); });
    QObject::connect(m_verifyCancelBtn, &QPushButton::clicked, this,
                     [this] { act_serverVerifyCancel(m_verifyCancelBtn); });
    // Escape or the panel's close box: the cancel button of the view shown.
    QObject::connect(m_userEntryPanel, &QDialog::rejected, this, [this] {
        if (m_panelContent->currentWidget() == m_serverVerifyView)
            act_serverVerifyCancel(m_userEntryPanel);
        else
            act_userEntryCancel(m_userEntryPanel);
    });
}

void GatewaysManagementWindowController::showWindow(QObject*)
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void GatewaysManagementWindowController::windowWillClose()
{
    m_isWindowOpen = false;
    // Nothing of the entry outlives the window.
    m_profileDownloader->cancel();
    if (a_challenge) {
        NetworkManager::sharedInstance().cancelAuthenticationChallenge(a_challenge);
        a_challenge.reset();
    }
    closeAllSheets();
    if (m_serverListChanged && m_servers) {
        if (StandaloneModel* model = m_controller != nullptr ? m_controller->model() : nullptr)
            model->setServerListForUserProfile(*m_servers);
        else
            ULOG_FN(LOGLEVEL_ERROR, kFn, "windowWillClose, no model: the server list is not saved");
        m_serverListChanged = false;
    }
    m_servers.reset();
    reloadTable();
}

void GatewaysManagementWindowController::loadServersList()
{
    m_serverListChanged = false;
    Profile::ServerList copy;
    StandaloneModel* model = m_controller != nullptr ? m_controller->model() : nullptr;
    if (const std::shared_ptr<Profile> profile = model != nullptr ? model->_userProfile() : nullptr) {
        // Through the archive form, so that edits never reach the profile's own items.
        for (const std::shared_ptr<ProfileServerItem>& item : profile->servers())
            if (item)
                copy.push_back(
                    std::make_shared<ProfileServerItem>(ProfileServerItem::initWithCoder(item->encodeWithCoder())));
    }
    m_servers = std::move(copy);
    reloadTable();
}

void GatewaysManagementWindowController::reloadTable()
{
    const int selected = selectedRow();
    m_tableModel->reload();
    if (selected >= 0 && selected < numberOfRowsInTableView())
        m_tableView->selectRow(selected);
}

int GatewaysManagementWindowController::selectedRow() const
{
    const QItemSelectionModel* selection = m_tableView->selectionModel();
    if (selection == nullptr)
        return -1;
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty())
        return -1;
    const int row = rows.first().row();
    return row >= 0 && row < numberOfRowsInTableView() ? row : -1;
}

std::shared_ptr<Profile> GatewaysManagementWindowController::clientProfile() const
{
    StandaloneModel* model = m_controller != nullptr ? m_controller->model() : nullptr;
    return model != nullptr ? model->_clientProfile() : nullptr;
}

int GatewaysManagementWindowController::numberOfRowsInTableView() const
{
    return m_servers ? static_cast<int>(m_servers->size()) : 0;
}

QVariant GatewaysManagementWindowController::tableView_objectValueForTableColumn_row(const QString& a_column,
                                                                                     int a_row) const
{
    if (a_row < 0 || a_row >= numberOfRowsInTableView() || !(*m_servers)[a_row])
        return {};
    const ProfileServerItem& item = *(*m_servers)[a_row];
    if (a_column == QLatin1String("ServerName"))
        return item.alias();
    if (a_column == QLatin1String("ServerAddress"))
        return item.addressText();
    return {};
}

QMimeData* GatewaysManagementWindowController::tableView_pasteboardWriterForRow(int a_row) const
{
    auto* data = new QMimeData();
    data->setData(QString::fromLatin1(kServerRowPasteboardType), QByteArray::number(static_cast<qlonglong>(a_row)));
    return data;
}

bool GatewaysManagementWindowController::tableView_validateDrop(int, DropOperation a_operation) const
{
    return a_operation == DropAbove;
}

bool GatewaysManagementWindowController::tableView_acceptDrop(const QMimeData* a_data, int a_row,
                                                              DropOperation a_operation)
{
    if (a_data == nullptr || a_operation != DropAbove || !m_servers)
        return false;
    bool ok = false;
    const qlonglong from = a_data->data(QString::fromLatin1(kServerRowPasteboardType)).trimmed().toLongLong(&ok);
    const int count = numberOfRowsInTableView();
    // The row number comes from a pasteboard: it must name a row, and the drop a place.
    if (!ok || from < 0 || from >= count || a_row < 0 || a_row > count)
        return false;
    Profile::ServerList& list = *m_servers;
    std::shared_ptr<ProfileServerItem> item = list[static_cast<size_t>(from)];
    list.erase(list.begin() + from);
    const int to = from < a_row ? a_row - 1 : a_row;
    list.insert(list.begin() + to, std::move(item));
    m_serverListChanged = true;
    m_tableModel->reload();
    m_tableView->selectRow(to);
    return true;
}

void GatewaysManagementWindowController::act_AddServer(QObject*)
{
    m_serverNameField->clear();
    m_serverAddressField->clear();
    m_userEntryOkBtn->setText(button("Create"));
    m_userEntryOkBtn->setProperty(kTagProperty, int(EntryCreate));
    showUserEntryView();
    m_serverNameField->setFocus();
}

void GatewaysManagementWindowController::act_EditServer(QObject*)
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const std::shared_ptr<ProfileServerItem>& item = (*m_servers)[static_cast<size_t>(row)];
    if (checkIfIsNotActiveServer()) {
        m_serverNameField->setText(item->alias());
        m_serverAddressField->setText(item->addressText());
        m_userEntryOkBtn->setText(button("Modify"));
        m_userEntryOkBtn->setProperty(kTagProperty, int(EntryModify));
        showUserEntryView();
        m_serverNameField->setFocus();
    } else {
        showAlert(message("Cannot Modify Server"),
                  format(message("Please turn off VPN to modify server \"%@\"."), {item->alias()}), AlertRefusal);
    }
}

void GatewaysManagementWindowController::act_RemoveServer(QObject*)
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const QString alias = (*m_servers)[static_cast<size_t>(row)]->alias();
    if (checkIfIsNotActiveServer())
        showAlert(message("Remove Server"), format(message("Do you wish to remove server \"%@\"?"), {alias}),
                  AlertRemove);
    else
        showAlert(message("Cannot Remove Server"),
                  format(message("Please turn off VPN to remove server \"%@\"."), {alias}), AlertRefusal);
}

bool GatewaysManagementWindowController::checkIfIsNotActiveServer() const
{
    const int row = selectedRow();
    if (row < 0)
        return true;
    StandaloneModel* model = m_controller != nullptr ? m_controller->model() : nullptr;
    const std::shared_ptr<ProfileServerItem> current = model != nullptr ? model->currentServer() : nullptr;
    const std::shared_ptr<ProfileServerItem>& item = (*m_servers)[static_cast<size_t>(row)];
    if (!current || !item || !item->isEqual(*current))
        return true;
    return model->mode() == StandaloneModelModeLogout;
}

void GatewaysManagementWindowController::setEntryControlsEnabled(bool a_bEnabled)
{
    m_userEntryOkBtn->setEnabled(a_bEnabled);
    m_serverNameField->setReadOnly(!a_bEnabled);
    m_serverAddressField->setReadOnly(!a_bEnabled);
    m_userEntryBusyProgressItem->setRange(0, a_bEnabled ? 1 : 0);
    m_userEntryBusyProgressItem->setVisible(!a_bEnabled);
}

void GatewaysManagementWindowController::act_userEntryOk(QObject*)
{
    setEntryControlsEnabled(false);
    switch (checkServerSemantics()) {
    case SemanticsEmptyName:
        showAlert(message("Empty Server Name"), message("Server name is a required field. Please enter a server name."),
                  AlertEntryError);
        break;
    case SemanticsEmptyAddress:
        showAlert(message("Empty Server Address"),
                  message("Server address is a required field. Please enter a valid server address."), AlertEntryError);
        break;
    case SemanticsDuplicateName:
        showAlert(message("Duplicate Server Name"),
                  format(message("Duplicate server names (%@) are not allowed."), {m_serverNameField->text()}),
                  AlertEntryError);
        break;
    case SemanticsHttpRefused: {
        const QString text = message("Communication over http is not allowed, please use https.");
        showAlert(text, text, AlertEntryError);
        break;
    }
    case SemanticsInvalidAddress:
        showAlert(message("Invalid Server Address"),
                  format(message("The server address \"%@\" is not valid. Please enter a valid server address."),
                         {m_serverAddressField->text()}),
                  AlertEntryError);
        break;
    default:
        verifyServer();
        break;
    }
    setEntryControlsEnabled(true);
}

int GatewaysManagementWindowController::checkServerSemantics()
{
    const QString name = ProfileServerItem::RemoveWhiteSpaces(m_serverNameField->text());
    if (name.isEmpty())
        return SemanticsEmptyName;
    const QString address = ProfileServerItem::RemoveWhiteSpaces(m_serverAddressField->text());
    if (address.isEmpty())
        return SemanticsEmptyAddress;
    const QUrl url = ServerNameSemantics::modifyServerSemantics(address);
    if (!url.isValid() || url.isEmpty() || url.host().isEmpty())
        return SemanticsInvalidAddress;
    if (url.scheme().toLower() == QLatin1String("http")) {
        const std::shared_ptr<Profile> profile = clientProfile();
        return profile && profile->allowHTTPRequestEnabled ? SemanticsVerify : SemanticsHttpRefused;
    }
    m_serverAddressField->setText(url.toString());
    const bool modify = m_userEntryOkBtn->property(kTagProperty).toInt() == EntryModify;
    const int selected = selectedRow();
    if (m_servers) {
        for (size_t i = 0; i < m_servers->size(); ++i) {
            if (modify && static_cast<int>(i) == selected)
                continue;
            const std::shared_ptr<ProfileServerItem>& item = (*m_servers)[i];
            if (item && item->alias() == name)
                return SemanticsDuplicateName;
        }
    }
    return SemanticsVerify;
}

void GatewaysManagementWindowController::verifyServer()
{
    m_verifyServerAddrLabel->setText(m_serverAddressField->text());
    m_verifyServerProgressItem->setRange(0, 0);
    showServerVerifyView();
    // A cancelled trust question took the delegate away; this verification reports again.
    m_profileDownloader->setDelegate(this);
    m_profileDownloader->download(QUrl(m_serverAddressField->text().trimmed()));
}

void GatewaysManagementWindowController::proceedWithUserEntry()
{
    const QUrl url(m_serverAddressField->text().trimmed());
    // Stored as compared: the duplicate check reads the trimmed name.
    const QString name = ProfileServerItem::RemoveWhiteSpaces(m_serverNameField->text());
    if (!m_servers)
        m_servers = Profile::ServerList();
    if (m_userEntryOkBtn->property(kTagProperty).toInt() == EntryCreate) {
        m_servers->push_back(std::make_shared<ProfileServerItem>(url, name));
    } else {
        const int row = selectedRow();
        if (row >= 0) {
            const std::shared_ptr<ProfileServerItem>& item = (*m_servers)[static_cast<size_t>(row)];
            item->setAlias(name);
            item->setAddress(url);
        }
    }
    m_serverListChanged = true;
    m_verifyServerProgressItem->setRange(0, 1);
    endUserEntrySheet();
    reloadTable();
}

void GatewaysManagementWindowController::act_userEntryCancel(QObject*)
{
    endUserEntrySheet();
}

void GatewaysManagementWindowController::act_serverVerifyCancel(QObject*)
{
    m_profileDownloader->cancel();
    m_verifyServerProgressItem->setRange(0, 1);
    showUserEntryView();
}

void GatewaysManagementWindowController::act_ManageVpnGatewaysCloseBtn(QObject*)
{
    m_window->close();
}

void GatewaysManagementWindowController::copy(QObject*)
{
    QString text;
    auto line = [](const ProfileServerItem& a_item) {
        return a_item.alias() + QLatin1String(", ") + a_item.addressText() + QLatin1Char('\n');
    };
    const int row = selectedRow();
    if (row >= 0) {
        text = line(*(*m_servers)[static_cast<size_t>(row)]);
    } else if (m_servers) {
        for (const std::shared_ptr<ProfileServerItem>& item : *m_servers)
            if (item)
                text += line(*item);
    }
    QGuiApplication::clipboard()->setText(text);
}

void GatewaysManagementWindowController::ProfileDownloaderSuccessful(const QUrl&, std::unique_ptr<Profile>)
{
    proceedWithUserEntry();
}

void GatewaysManagementWindowController::ProfileDownloaderFailed(const QUrl& a_server, const NSError& a_error)
{
    m_verifyServerProgressItem->setRange(0, 1);
    showAlert(message("Server Verification Failed"),
              format(message("Server (%@) can't be verified.\nError: %@\n\nWould you like to continue anyway?"),
                     {a_server.host(), a_error.localizedDescription()}),
              AlertVerifyFailed);
}

void GatewaysManagementWindowController::couldNotEstablishServerTrust(
    const URLAuthenticationChallengeRef& a_trustChallenge)
{
    a_challenge = a_trustChallenge;
    const QString host = a_challenge ? a_challenge->protectionSpace.host : QString();
    showAlert(
        message("Untrusted Server"),
        format(message("The certificate for this server is untrusted. You might be connecting to a server that is "
                       "pretending to be \"%@\" which could put your confidential information at risk.\n\nWould you "
                       "like to continue anyway?"),
               {host}),
        AlertUntrusted);
}

void GatewaysManagementWindowController::serverTrustWarningOk()
{
    NetworkManager::sharedInstance().trustServer(a_challenge);
    a_challenge.reset();
    showServerVerifyView();
}

void GatewaysManagementWindowController::serverTrustWarningCancel()
{
    m_profileDownloader->cancel();
    m_profileDownloader->setDelegate(nullptr);
    NetworkManager::sharedInstance().cancelAuthenticationChallenge(a_challenge);
    a_challenge.reset();
    m_verifyServerProgressItem->setRange(0, 1);
    showUserEntryView();
}

bool GatewaysManagementWindowController::windowHasSheet() const
{
    return (m_alert != nullptr && m_alert->isVisible()) || m_userEntryPanel->isVisible();
}

void GatewaysManagementWindowController::endUserEntrySheet()
{
    m_userEntryPanel->hide();
}

void GatewaysManagementWindowController::endAlert()
{
    QMessageBox* box = m_alert;
    if (box == nullptr)
        return;
    m_alert = nullptr;
    // Ended by the window, not answered: no reaction.
    QObject::disconnect(box, nullptr, this, nullptr);
    box->hide();
    box->deleteLater();
}

void GatewaysManagementWindowController::closeAllSheets()
{
    endAlert();
    endUserEntrySheet();
}

void GatewaysManagementWindowController::showAlert(const QString& a_title, const QString& a_detail, int a_code)
{
    endUserEntrySheet();
    if (a_code == AlertUntrusted && windowHasSheet())
        return;
    closeAllSheets();

    const std::shared_ptr<Profile> profile = clientProfile();
    const bool ignoreCertErrors = profile && profile->ignoreSslServerCertErrors;
    QStringList captions;
    switch (a_code) {
    case AlertEntryError:
        captions = QStringList{button("OK")};
        break;
    case AlertUntrusted:
    case AlertVerifyFailed:
        captions = ignoreCertErrors ? QStringList{button("Continue"), button("Cancel")} : QStringList{button("Cancel")};
        break;
    case AlertRemove:
        captions = QStringList{button("Continue"), button("Cancel")};
        break;
    default:
        captions = QStringList{button("OK")};
        break;
    }
    const bool twoButtons = captions.size() == 2;

    auto* box = new QMessageBox(m_window.get());
    box->setObjectName(QStringLiteral("alert"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(a_title);
    box->setInformativeText(a_detail);
    QList<QAbstractButton*> buttons;
    for (int i = 0; i < captions.size(); ++i) {
        // Escape answers with the last button; a lone "Cancel" is a cancel button too.
        const bool cancels = i == 1 || (!twoButtons && (a_code == AlertUntrusted || a_code == AlertVerifyFailed));
        buttons << box->addButton(captions.at(i), cancels ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    }
    box->setDefaultButton(static_cast<QPushButton*>(buttons.first()));
    box->setEscapeButton(buttons.last());
    m_alert = box;
    QObject::connect(box, &QDialog::finished, this, [this, box, buttons, a_code, twoButtons] {
        const int index = static_cast<int>(buttons.indexOf(box->clickedButton()));
        if (m_alert == box)
            m_alert = nullptr;
        box->deleteLater();
        alertEnded(a_code, index < 0 ? -1 : kAlertFirstButton + index, twoButtons);
    });
    box->open();
}

void GatewaysManagementWindowController::alertEnded(int a_code, int a_button, bool a_bTwoButtons)
{
    switch (a_code) {
    case AlertEntryError:
        showUserEntryView();
        break;
    case AlertUntrusted:
        if (a_bTwoButtons && a_button == kAlertFirstButton)
            serverTrustWarningOk();
        else if (a_button == kAlertFirstButton || a_button == kAlertSecondButton)
            serverTrustWarningCancel();
        break;
    case AlertVerifyFailed:
        if (a_bTwoButtons && a_button == kAlertFirstButton)
            proceedWithUserEntry();
        else if (a_button == kAlertFirstButton || a_button == kAlertSecondButton)
            showUserEntryView();
        break;
    case AlertRemove:
        if (a_button == kAlertFirstButton) {
            const int row = selectedRow();
            if (row >= 0 && m_servers) {
                m_servers->erase(m_servers->begin() + row);
                m_serverListChanged = true;
                reloadTable();
            }
        }
        break;
    default:
        break;
    }
}

void GatewaysManagementWindowController::showUserEntryView()
{
    m_panelContent->setCurrentWidget(m_userEntryView);
    if (!m_userEntryPanel->isVisible())
        m_userEntryPanel->open();
}

void GatewaysManagementWindowController::showServerVerifyView()
{
    m_panelContent->setCurrentWidget(m_serverVerifyView);
    if (!m_userEntryPanel->isVisible())
        m_userEntryPanel->open();
}

void GatewaysManagementWindowController::processNotification(const foundation::UNotificationRef& a_notification)
{
    if (forwardNotification(a_notification))
        return;
    if (!a_notification || a_notification->name != QLatin1String(STANDALONE_MODEL_NOTIFICATION_V1))
        return;
    const QVariant state = a_notification->userInfo.value(QString::fromLatin1(StandaloneModelStateKey));
    if (!state.isValid() || state.toInt() != kModelServerListChanged || !m_isWindowOpen)
        return;
    // The model's list replaces the working copy, unsaved edits included.
    m_profileDownloader->cancel();
    a_challenge.reset();
    closeAllSheets();
    loadServersList();
}
