// The server management window on a real display (Xvfb) with the real model (its controllers
// recording fakes), typed into and clicked with Qt Test. The entry checks and the verification by
// profile download run against the fake gateway over TLS in the sandbox (its CA trusted for
// "gw.example.test"; "untrusted.example.test" at the same address is not in its certificate);
// the active-server rule, drag reorder, copy, the model's list change and saving on close need
// no network.
#include "model_fakes.h"
#include "window_test_support.h"
#include "UFakeGateway.h"

#include <deskgate/shell/DockIconManager.h>
#include <deskgate/windows/GatewaysManagementWindowController.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>

#include <gtest/gtest.h>

using windowtest::captions;
using windowtest::clickButton;
using windowtest::waitUntil;
using Controller = GatewaysManagementWindowController;

namespace {

const char kWork[] = "/tmp/serverswindow-gw";

netns::SandboxOptions Gateway()
{
    return fakegw::Options(kWork, {"--cert-name", "gw.example.test"});
}

std::shared_ptr<ProfileServerItem> server(const char* a_alias, const char* a_url)
{
    return std::make_shared<ProfileServerItem>(QUrl(QString::fromLatin1(a_url)), QString::fromLatin1(a_alias));
}

QStringList aliases(const Profile::ServerList& a_list)
{
    QStringList out;
    for (const auto& item : a_list)
        out << item->alias();
    return out;
}

class ServersWindowTest : public ::testing::Test {
public:
    void SetUp() override
    {
        if (windowtest::app("deskgate_servers_window_test") == nullptr)
            GTEST_SKIP() << "needs Xvfb";
    }
    void Prepare(Profile::ServerList a_servers = {server("gw", "https://gw.example.test"),
                                                  server("Lab", "https://other.example.test")})
    {
        model = std::make_unique<StandaloneModel>(services);
        drainEvents();
        userProfile = std::make_shared<Profile>();
        userProfile->setServers(std::move(a_servers));
        model->set_userProfile(userProfile);
        clientProfile = std::make_shared<Profile>();
        model->set_clientProfile(clientProfile);
        delegate.m_model = model.get();
        controller = std::make_unique<Controller>(&delegate);
    }
    // The gateway's CA trusted and the test's names at its address.
    void PrepareGateway()
    {
        ASSERT_TRUE(fakegw::WaitForReady(kWork));
        QFile hosts("/etc/hosts");
        ASSERT_TRUE(hosts.open(QIODevice::Append));
        hosts.write("192.0.2.1 gw.example.test untrusted.example.test\n");
        hosts.close();
        QProcess openssl;
        openssl.start("openssl", {"x509", "-hash", "-noout", "-in", QString(kWork) + "/certs/ca.pem"});
        ASSERT_TRUE(openssl.waitForFinished());
        const QByteArray hash = openssl.readAllStandardOutput().trimmed();
        ASSERT_FALSE(hash.isEmpty());
        QFile::remove("/etc/ssl/certs/" + hash + ".0");
        ASSERT_TRUE(QFile::copy(QString(kWork) + "/certs/ca.pem", "/etc/ssl/certs/" + hash + ".0"));
    }
    void TearDown() override
    {
        if (controller && controller->window()->isVisible())
            controller->window()->close();
        controller.reset();
        model.reset();
    }

    void open()
    {
        showWindowShowingDockIcon(controller->window());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
        ASSERT_TRUE(controller->isWindowOpen());
    }
    QStringList shown() const
    {
        QStringList out;
        const QAbstractTableModel* table = controller->tableModel();
        for (int r = 0; r < table->rowCount({}); ++r)
            out << table->data(table->index(r, 0), Qt::DisplayRole).toString();
        return out;
    }
    QString address(int a_row) const
    {
        const QAbstractTableModel* table = controller->tableModel();
        return table->data(table->index(a_row, 1), Qt::DisplayRole).toString();
    }
    void select(int a_row) { controller->tableView()->selectRow(a_row); }
    bool entryShown() const
    {
        return controller->userEntryPanel()->isVisible() &&
               controller->userEntryView()->isVisibleTo(controller->userEntryPanel());
    }
    // What the window shows over its list, for a failure's message.
    std::string sheets() const
    {
        std::string out = "panel " + std::string(controller->userEntryPanel()->isVisible() ? "shown" : "hidden");
        out += controller->serverVerifyView()->isVisibleTo(controller->userEntryPanel()) ? " (verify view)"
                                                                                         : " (entry view)";
        if (const QMessageBox* box = controller->currentAlert())
            out += ", alert \"" + box->text().toStdString() + "\"" + (box->isVisible() ? " shown" : " hidden");
        out += controller->pendingChallenge() ? ", trust question pending" : "";
        return out;
    }
    bool verifyShown() const
    {
        return controller->userEntryPanel()->isVisible() &&
               controller->serverVerifyView()->isVisibleTo(controller->userEntryPanel());
    }
    QMessageBox* waitAlert()
    {
        EXPECT_TRUE(waitUntil(
            [&] { return controller->currentAlert() != nullptr && controller->currentAlert()->isVisible(); }));
        return controller->currentAlert();
    }
    // The add button, then the two fields typed and the confirm button clicked.
    void enter(const QString& a_name, const QString& a_address, bool a_bAdd = true)
    {
        if (a_bAdd)
            QTest::mouseClick(controller->addButton(), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return entryShown(); })) << sheets();
        controller->serverNameField()->clear();
        controller->serverAddressField()->clear();
        QTest::keyClicks(controller->serverNameField(), a_name);
        QTest::keyClicks(controller->serverAddressField(), a_address);
        QTest::mouseClick(controller->userEntryOkBtn(), Qt::LeftButton);
    }
    std::unique_ptr<QMimeData> dragged(int a_row) const
    {
        return std::unique_ptr<QMimeData>(
            controller->tableModel()->mimeData({controller->tableModel()->index(a_row, 0)}));
    }

    FakeServices services;
    windowtest::RecordingDelegate delegate;
    std::unique_ptr<StandaloneModel> model;
    std::shared_ptr<Profile> userProfile;
    std::shared_ptr<Profile> clientProfile;
    std::unique_ptr<Controller> controller;
};

} // namespace

TEST_F(ServersWindowTest, EntryChecksInTheirOrderAndVerificationByProfileDownload)
{
    SANDBOX_RUN_INSIDE(Gateway());
    PrepareGateway();
    Prepare();
    open();
    EXPECT_EQ(shown(), (QStringList{"gw", "Lab"}));
    EXPECT_EQ(address(0), QString("https://gw.example.test/"));

    struct Case {
        const char* name;
        const char* address;
        const char* title;
        const char* text;
        const char* addressAfter; // the address field once the alert is answered
    };
    const Case cases[] = {
        {"   ", "gw.example.test", "Empty Server Name", "Server name is a required field. Please enter a server name.",
         "gw.example.test"},
        {"New", "   ", "Empty Server Address",
         "Server address is a required field. Please enter a valid server address.", "   "},
        // A bare host name gets its scheme and path before the duplicate check.
        {"gw", "gw.example.test", "Duplicate Server Name", "Duplicate server names (gw) are not allowed.",
         "https://gw.example.test/"},
        {"plain", "http://gw.example.test:443", "Communication over http is not allowed, please use https.",
         "Communication over http is not allowed, please use https.", "http://gw.example.test:443"},
        {"bad", "https://gw example", "Invalid Server Address",
         "The server address \"https://gw example\" is not valid. Please enter a valid server address.",
         "https://gw example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        enter(c.name, c.address);
        QMessageBox* alert = waitAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text().toStdString(), c.title);
        EXPECT_EQ(alert->informativeText().toStdString(), c.text);
        EXPECT_EQ(captions(alert), QStringList{"OK"});
        EXPECT_FALSE(controller->userEntryPanel()->isVisible());
        if (std::string(c.title) == "Duplicate Server Name")
            windowtest::screenshot(alert, "servers_window_alert");
        ASSERT_TRUE(clickButton(alert, "OK"));
        // Back to the entry, with what was typed.
        ASSERT_TRUE(waitUntil([&] { return entryShown(); })) << sheets();
        EXPECT_EQ(controller->serverNameField()->text().toStdString(), c.name);
        EXPECT_EQ(controller->serverAddressField()->text().toStdString(), c.addressAfter);
        EXPECT_TRUE(controller->userEntryOkBtn()->isEnabled());
        EXPECT_FALSE(controller->serverNameField()->isReadOnly());
        QTest::mouseClick(controller->userEntryCancelBtn(), Qt::LeftButton);
        EXPECT_FALSE(controller->userEntryPanel()->isVisible());
    }
    EXPECT_FALSE(controller->serverListChanged());

    // Names are compared with their case: "GW" is another server. It is verified and added.
    enter("GW", "gw.example.test");
    EXPECT_TRUE(verifyShown() || controller->servers()->size() == 3u);
    EXPECT_EQ(controller->verifyServerAddrLabel()->text(), QString("https://gw.example.test/"));
    windowtest::screenshot(controller->userEntryPanel(), "servers_window_verify");
    ASSERT_TRUE(waitUntil([&] { return controller->servers()->size() == 3u; }));
    EXPECT_FALSE(controller->userEntryPanel()->isVisible());
    EXPECT_EQ(shown(), (QStringList{"gw", "Lab", "GW"}));
    EXPECT_EQ(address(2), QString("https://gw.example.test/"));
    EXPECT_TRUE(controller->serverListChanged());

    // Modifying a server without changing its name is no duplicate; renaming it to another's is.
    select(0);
    QTest::mouseClick(controller->editButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return entryShown(); })) << sheets();
    EXPECT_EQ(controller->userEntryOkBtn()->text(), QString("Modify"));
    EXPECT_EQ(controller->serverNameField()->text(), QString("gw"));
    EXPECT_EQ(controller->serverAddressField()->text(), QString("https://gw.example.test/"));
    windowtest::screenshot(controller->userEntryPanel(), "servers_window_entry");
    QTest::mouseClick(controller->userEntryOkBtn(), Qt::LeftButton);
    ASSERT_TRUE(
        waitUntil([&] { return !controller->userEntryPanel()->isVisible() && controller->currentAlert() == nullptr; }));
    EXPECT_EQ(shown(), (QStringList{"gw", "Lab", "GW"}));
    select(0);
    QTest::mouseClick(controller->editButton(), Qt::LeftButton);
    enter("Lab", "https://gw.example.test/", false);
    QMessageBox* duplicate = waitAlert();
    ASSERT_NE(duplicate, nullptr);
    EXPECT_EQ(duplicate->informativeText(), QString("Duplicate server names (Lab) are not allowed."));
    ASSERT_TRUE(clickButton(duplicate, "OK"));
    ASSERT_TRUE(waitUntil([&] { return entryShown(); })) << sheets();
    QTest::mouseClick(controller->userEntryCancelBtn(), Qt::LeftButton);

    // With http allowed an http address is verified at once, as typed, duplicate name or not.
    clientProfile->allowHTTPRequestEnabled = true;
    enter("gw", "http://gw.example.test:443");
    EXPECT_EQ(controller->serverAddressField()->text(), QString("http://gw.example.test:443"));
    EXPECT_EQ(controller->verifyServerAddrLabel()->text(), QString("http://gw.example.test:443"));
    ASSERT_TRUE(waitUntil([&] { return controller->servers()->size() == 4u; }));
    EXPECT_EQ(shown(), (QStringList{"gw", "Lab", "GW", "gw"}));
    EXPECT_EQ(address(3), QString("http://gw.example.test:443/"));

    // A verification cancelled while it runs adds nothing.
    enter("Later", "gw.example.test");
    ASSERT_TRUE(verifyShown());
    QTest::mouseClick(controller->serverVerifyCancelBtn(), Qt::LeftButton);
    EXPECT_TRUE(entryShown());
    QTest::qWait(500);
    EXPECT_EQ(controller->servers()->size(), 4u);
    QTest::mouseClick(controller->userEntryCancelBtn(), Qt::LeftButton);

    // Closing hands the list to the model.
    controller->window()->close();
    drainEvents();
    EXPECT_EQ(aliases(userProfile->servers()), (QStringList{"gw", "Lab", "GW", "gw"}));
    EXPECT_FALSE(controller->servers().has_value());
}

TEST_F(ServersWindowTest, UntrustedGatewayOffersContinueOnlyWhenTheProfileAllowsIt)
{
    SANDBOX_RUN_INSIDE(Gateway());
    PrepareGateway();
    Prepare();
    open();
    enter("Pretender", "untrusted.example.test");
    QMessageBox* alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QString("Untrusted Server"));
    EXPECT_EQ(
        alert->informativeText().toStdString(),
        "The certificate for this server is untrusted. You might be connecting to a server that is pretending to be "
        "\"untrusted.example.test\" which could put your confidential information at risk.\n\nWould you like to "
        "continue anyway?");
    EXPECT_EQ(captions(alert), QStringList{"Cancel"});
    EXPECT_EQ(alert->icon(), QMessageBox::Warning);
    ASSERT_TRUE(controller->pendingChallenge());
    windowtest::screenshot(alert, "servers_window_untrusted");
    // A second trust question while one is shown is not stacked on it.
    controller->couldNotEstablishServerTrust(controller->pendingChallenge());
    EXPECT_EQ(controller->currentAlert(), alert);
    int boxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        boxes += qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible();
    EXPECT_EQ(boxes, 1);
    ASSERT_TRUE(clickButton(alert, "Cancel"));
    ASSERT_TRUE(waitUntil([&] { return entryShown(); })) << sheets();
    EXPECT_FALSE(controller->pendingChallenge());
    EXPECT_EQ(controller->servers()->size(), 2u);

    // Allowed by the client profile: "Continue" trusts the certificate and the download goes on.
    clientProfile->ignoreSslServerCertErrors = true;
    QTest::mouseClick(controller->userEntryOkBtn(), Qt::LeftButton);
    alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(captions(alert), (QStringList{"Continue", "Cancel"}));
    ASSERT_TRUE(clickButton(alert, "Continue"));
    ASSERT_TRUE(waitUntil([&] { return controller->servers()->size() == 3u; }));
    EXPECT_EQ(shown().last(), QString("Pretender"));
    EXPECT_EQ(address(2), QString("https://untrusted.example.test/"));
    EXPECT_FALSE(controller->userEntryPanel()->isVisible());
}

TEST_F(ServersWindowTest, FailedVerificationCanBeOverriddenOnlyWhenAllowed)
{
    SANDBOX_RUN_INSIDE(Gateway());
    PrepareGateway();
    Prepare();
    open();
    enter("Down", "gw.example.test:9"); // nothing listens there
    QMessageBox* alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QString("Server Verification Failed"));
    const QString text = alert->informativeText();
    EXPECT_TRUE(text.startsWith("Server (gw.example.test) can't be verified.\nError: ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\n\nWould you like to continue anyway?")) << text.toStdString();
    EXPECT_GT(
        text.size(),
        QString("Server (gw.example.test) can't be verified.\nError: \n\nWould you like to continue anyway?").size());
    EXPECT_EQ(captions(alert), QStringList{"Cancel"});
    ASSERT_TRUE(clickButton(alert, "Cancel"));
    ASSERT_TRUE(waitUntil([&] { return entryShown(); })) << sheets();
    EXPECT_EQ(controller->servers()->size(), 2u);

    clientProfile->ignoreSslServerCertErrors = true;
    QTest::mouseClick(controller->userEntryOkBtn(), Qt::LeftButton);
    alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(captions(alert), (QStringList{"Continue", "Cancel"}));
    ASSERT_TRUE(clickButton(alert, "Continue"));
    ASSERT_TRUE(waitUntil([&] { return controller->servers()->size() == 3u; }));
    EXPECT_EQ(address(2), QString("https://gw.example.test:9/"));
}

TEST_F(ServersWindowTest, TheCurrentServerChangesOnlyWhenLoggedOut)
{
    Prepare();
    model->setCurrentServer(server("GW", "https://gw.example.test")); // aliases compare without case
    model->setMode(StandaloneModelModeConnect);
    drainEvents();
    open();
    // Without a selection edit and remove do nothing.
    QTest::mouseClick(controller->editButton(), Qt::LeftButton);
    QTest::mouseClick(controller->removeButton(), Qt::LeftButton);
    EXPECT_FALSE(controller->userEntryPanel()->isVisible());
    EXPECT_EQ(controller->currentAlert(), nullptr);

    select(0);
    QTest::mouseClick(controller->editButton(), Qt::LeftButton);
    QMessageBox* alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QString("Cannot Modify Server"));
    EXPECT_EQ(alert->informativeText(), QString("Please turn off VPN to modify server \"gw\"."));
    EXPECT_EQ(captions(alert), QStringList{"OK"});
    ASSERT_TRUE(clickButton(alert, "OK"));
    drainEvents();
    EXPECT_FALSE(controller->userEntryPanel()->isVisible());

    QTest::mouseClick(controller->removeButton(), Qt::LeftButton);
    alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QString("Cannot Remove Server"));
    EXPECT_EQ(alert->informativeText(), QString("Please turn off VPN to remove server \"gw\"."));
    ASSERT_TRUE(clickButton(alert, "OK"));
    drainEvents();
    EXPECT_EQ(controller->servers()->size(), 2u);

    // Another server may change; removing asks first.
    // A double click on the row edits it (Qt Test's double click follows a first click).
    const QPoint row1 = controller->tableView()->visualRect(controller->tableModel()->index(1, 0)).center();
    QTest::mouseClick(controller->tableView()->viewport(), Qt::LeftButton, {}, row1);
    QTest::mouseDClick(controller->tableView()->viewport(), Qt::LeftButton, {}, row1);
    ASSERT_TRUE(waitUntil([&] { return entryShown(); })) << sheets();
    EXPECT_EQ(controller->serverNameField()->text(), QString("Lab"));
    QTest::mouseClick(controller->userEntryCancelBtn(), Qt::LeftButton);
    QTest::mouseClick(controller->removeButton(), Qt::LeftButton);
    alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QString("Remove Server"));
    EXPECT_EQ(alert->informativeText(), QString("Do you wish to remove server \"Lab\"?"));
    EXPECT_EQ(captions(alert), (QStringList{"Continue", "Cancel"}));
    ASSERT_TRUE(clickButton(alert, "Cancel"));
    drainEvents();
    EXPECT_EQ(shown(), (QStringList{"gw", "Lab"}));
    EXPECT_FALSE(controller->serverListChanged());

    // Logged out, the current server may be edited and removed.
    model->setMode(StandaloneModelModeLogout);
    drainEvents();
    select(0);
    QTest::mouseClick(controller->editButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return entryShown(); })) << sheets();
    QTest::mouseClick(controller->userEntryCancelBtn(), Qt::LeftButton);
    QTest::mouseClick(controller->removeButton(), Qt::LeftButton);
    alert = waitAlert();
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(clickButton(alert, "Continue"));
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringList{"Lab"}; }));
    EXPECT_TRUE(controller->serverListChanged());
    // The profile keeps its list until the window closes.
    EXPECT_EQ(aliases(userProfile->servers()), (QStringList{"gw", "Lab"}));
}

TEST_F(ServersWindowTest, DragReorderMovesBetweenRowsOnly)
{
    Prepare({server("A", "https://a.example.test"), server("B", "https://b.example.test"),
             server("C", "https://c.example.test")});
    open();
    QAbstractTableModel* table = controller->tableModel();
    std::unique_ptr<QMimeData> row0 = dragged(0);
    ASSERT_TRUE(row0);
    EXPECT_EQ(row0->data(kServerRowPasteboardType), QByteArray("0"));
    // Onto a row: refused.
    EXPECT_FALSE(table->canDropMimeData(row0.get(), Qt::MoveAction, -1, -1, table->index(1, 0)));
    EXPECT_FALSE(table->dropMimeData(row0.get(), Qt::MoveAction, -1, -1, table->index(1, 0)));
    EXPECT_FALSE(controller->serverListChanged());
    // Row 0 to drop position 3 of three: last.
    EXPECT_TRUE(table->canDropMimeData(row0.get(), Qt::MoveAction, 3, 0, {}));
    ASSERT_TRUE(table->dropMimeData(row0.get(), Qt::MoveAction, 3, 0, {}));
    EXPECT_EQ(shown(), (QStringList{"B", "C", "A"}));
    EXPECT_TRUE(controller->serverListChanged());
    // Row 2 to position 0: first.
    ASSERT_TRUE(table->dropMimeData(dragged(2).get(), Qt::MoveAction, 0, 0, {}));
    EXPECT_EQ(shown(), (QStringList{"A", "B", "C"}));
    // Below the last row.
    ASSERT_TRUE(table->dropMimeData(dragged(1).get(), Qt::MoveAction, -1, -1, {}));
    EXPECT_EQ(shown(), (QStringList{"A", "C", "B"}));
    // Pasteboard rows that name no row change nothing.
    for (const char* bad : {"3", "-1", "x", ""}) {
        QMimeData data;
        data.setData(kServerRowPasteboardType, bad);
        EXPECT_FALSE(table->dropMimeData(&data, Qt::MoveAction, 0, 0, {})) << bad;
    }
    EXPECT_EQ(shown(), (QStringList{"A", "C", "B"}));
    windowtest::screenshot(controller->window(), "servers_window");

    // The profile is untouched until the window closes.
    EXPECT_EQ(aliases(userProfile->servers()), (QStringList{"A", "B", "C"}));
    ModelObserver observer;
    controller->window()->close();
    drainEvents();
    EXPECT_EQ(observer.states(), std::vector<int>{kModelServerListChanged});
    EXPECT_EQ(aliases(userProfile->servers()), (QStringList{"A", "C", "B"}));
}

TEST_F(ServersWindowTest, ClosingWithoutChangesLeavesTheProfileAlone)
{
    Prepare();
    const Profile::ServerList before = userProfile->servers();
    ModelObserver observer;
    open();
    // The working copy is a copy: none of its items is one of the profile's.
    ASSERT_EQ(controller->servers()->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE((*controller->servers())[i], before[i]);
        EXPECT_EQ((*controller->servers())[i]->alias(), before[i]->alias());
        EXPECT_EQ((*controller->servers())[i]->addressText(), before[i]->addressText());
    }
    QTest::mouseClick(controller->closeButton(), Qt::LeftButton);
    drainEvents();
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_FALSE(controller->isWindowOpen());
    EXPECT_TRUE(observer.states().empty());
    EXPECT_EQ(userProfile->servers(), before);
}

TEST_F(ServersWindowTest, ModelListChangeDiscardsTheEdits)
{
    Prepare();
    open();
    select(1);
    QTest::mouseClick(controller->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(clickButton(waitAlert(), "Continue"));
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringList{"gw"}; }));
    ASSERT_TRUE(controller->serverListChanged());
    QTest::mouseClick(controller->addButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return entryShown(); })) << sheets();

    ModelObserver observer;
    model->setServerListForUserProfile({server("X", "https://x.example.test"), server("Y", "https://y.example.test")});
    drainEvents();
    EXPECT_EQ(observer.states(), std::vector<int>{kModelServerListChanged});
    EXPECT_FALSE(controller->userEntryPanel()->isVisible());
    EXPECT_EQ(shown(), (QStringList{"X", "Y"}));
    EXPECT_FALSE(controller->serverListChanged());
    controller->window()->close();
    drainEvents();
    EXPECT_EQ(observer.states(), std::vector<int>{kModelServerListChanged}); // nothing more to save
    EXPECT_EQ(aliases(userProfile->servers()), (QStringList{"X", "Y"}));
}

TEST_F(ServersWindowTest, CopyGivesTheSelectedServerOrAll)
{
    Prepare();
    open();
    QClipboard* clipboard = QGuiApplication::clipboard();
    controller->tableView()->setFocus();
    QTest::keyClick(controller->tableView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text().toStdString(), "gw, https://gw.example.test/\nLab, https://other.example.test/\n");
    select(1);
    QTest::keyClick(controller->tableView(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text().toStdString(), "Lab, https://other.example.test/\n");
}
