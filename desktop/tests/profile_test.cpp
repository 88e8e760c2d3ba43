// The profile format: the reader's rules, the writer's tree (checked with xmllint and read back),
// duplicate removal, the merge of server lists, makeServerItemFirst and keyed archiving.
#include <desktop/Profile.h>

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <functional>

namespace {

std::unique_ptr<Profile> read(const QByteArray& a_body, const char* a_root = "PROFILE")
{
    const QByteArray doc =
        QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><") + a_root + ">" + a_body + "</" + a_root + ">";
    NSError error;
    auto profile = Profile::parseData(doc, &error);
    EXPECT_TRUE(profile) << error.localizedDescription().toStdString();
    return profile;
}

QByteArray sitem(const QByteArray& a_alias, const QByteArray& a_address, const QByteArray& a_origin = "")
{
    return "<SITEM><ADDRESS>" + a_address + "</ADDRESS><ALIAS>" + a_alias + "</ALIAS><ORIGIN>" + a_origin +
           "</ORIGIN></SITEM>";
}

std::shared_ptr<ProfileServerItem> server(const char* a_alias, const char* a_address, const char* a_origin = "",
                                          const char* a_user = "")
{
    auto item = std::make_shared<ProfileServerItem>(QUrl(QLatin1String(a_address)), QLatin1String(a_alias));
    item->setOrigin(QLatin1String(a_origin));
    item->setUsername(QLatin1String(a_user));
    return item;
}

QStringList aliases(const Profile& a_profile)
{
    QStringList out;
    for (const auto& item : a_profile.servers())
        out << item->alias();
    return out;
}

} // namespace

TEST(ProfileReader, TableOfEdgeCases)
{
    struct Case {
        const char* name;
        QByteArray body;
        std::function<void(const Profile&)> check;
        const char* root = "PROFILE";
    };
    const Case cases[] = {
        {"root flag YES under any root name", "<IGNORE_SSL_SERVER_CERT_ERRORS>YES</IGNORE_SSL_SERVER_CERT_ERRORS>",
         [](const Profile& p) { EXPECT_TRUE(p.ignoreSslServerCertErrors); }, "CONFIG"},
        {"two root flags give NO",
         "<ALWAYS_CONNECTED_MODE>YES</ALWAYS_CONNECTED_MODE><ALWAYS_CONNECTED_MODE>YES</ALWAYS_CONNECTED_MODE>",
         [](const Profile& p) { EXPECT_FALSE(p.alwaysConnectedEnabled); }},
        {"lower case and leading space give NO",
         "<ALLOW_HTTP_CONNECTIONS>yes</ALLOW_HTTP_CONNECTIONS><IGNORE_SSL_SERVER_CERT_ERRORS> YES"
         "</IGNORE_SSL_SERVER_CERT_ERRORS>",
         [](const Profile& p) {
             EXPECT_FALSE(p.allowHTTPRequestEnabled);
             EXPECT_FALSE(p.ignoreSslServerCertErrors);
         }},
        {"logoff flags on their paths",
         "<SCRIPTING><LOGOFF><ENABLED>YES</ENABLED><DONOTWARNUSER>YES</DONOTWARNUSER></LOGOFF></SCRIPTING>",
         [](const Profile& p) {
             EXPECT_TRUE(p.logoffScriptLaunchEnabled);
             EXPECT_TRUE(p.doNotWarnAboutLogoffScriptLaunch);
         }},
        {"traffic option 2", "<DISCONNECTED_VPN_TRAFFIC_OPTION>2</DISCONNECTED_VPN_TRAFFIC_OPTION>",
         [](const Profile& p) { EXPECT_EQ(p.alwaysConnectedMode, 2); }},
        {"traffic option 3", "<DISCONNECTED_VPN_TRAFFIC_OPTION>3</DISCONNECTED_VPN_TRAFFIC_OPTION>",
         [](const Profile& p) { EXPECT_EQ(p.alwaysConnectedMode, 0); }},
        {"traffic option negative", "<DISCONNECTED_VPN_TRAFFIC_OPTION>-1</DISCONNECTED_VPN_TRAFFIC_OPTION>",
         [](const Profile& p) { EXPECT_EQ(p.alwaysConnectedMode, 0); }},
        {"traffic option without digits", "<DISCONNECTED_VPN_TRAFFIC_OPTION>two</DISCONNECTED_VPN_TRAFFIC_OPTION>",
         [](const Profile& p) { EXPECT_EQ(p.alwaysConnectedMode, 0); }},
        {"traffic option 1 and letters", "<DISCONNECTED_VPN_TRAFFIC_OPTION> 1abc</DISCONNECTED_VPN_TRAFFIC_OPTION>",
         [](const Profile& p) { EXPECT_EQ(p.alwaysConnectedMode, 1); }},
        {"traffic option beyond 32 bits",
         "<DISCONNECTED_VPN_TRAFFIC_OPTION>4294967298</DISCONNECTED_VPN_TRAFFIC_OPTION>",
         [](const Profile& p) { EXPECT_EQ(p.alwaysConnectedMode, 0); }},
        {"duplicates ignoring case",
         "<SERVERS>" + sitem("Main", "a.example") + sitem("MAIN", "b.example") + sitem("Other", "c.example") +
             "</SERVERS>",
         [](const Profile& p) {
             EXPECT_EQ(aliases(p), QStringList({"Main", "Other"}));
             EXPECT_EQ(p.servers()[0]->addressText(), "https://a.example/");
         }},
        {"empty alias takes the normalised address", "<SERVERS>" + sitem("", "  vpn.example \n\t") + "</SERVERS>",
         [](const Profile& p) {
             ASSERT_EQ(p.servers().size(), 1u);
             EXPECT_EQ(p.servers()[0]->addressText(), "https://vpn.example/");
             EXPECT_EQ(p.servers()[0]->alias(), "https://vpn.example/");
         }},
        {"empty address rejects the item; no address keeps it",
         "<SERVERS>" + sitem("gone", " \n ") + "<SITEM><ALIAS>kept</ALIAS></SITEM></SERVERS>",
         [](const Profile& p) {
             EXPECT_EQ(aliases(p), QStringList({"kept"}));
             EXPECT_TRUE(p.servers()[0]->address().isEmpty());
             EXPECT_TRUE(p.servers()[0]->showSavePasswordCheckbox());
         }},
        {"normalisation keeps a given scheme and path",
         "<SERVERS>" + sitem("a", "http://h.example:8080") + sitem("b", "https://h.example/path") +
             "<SITEM><ADDRESS>h.example</ADDRESS><ALIAS> c </ALIAS><SAVE_PASSWORD_CHECKBOX> NO "
             "</SAVE_PASSWORD_CHECKBOX><USERNAME> bob </USERNAME></SITEM></SERVERS>",
         [](const Profile& p) {
             ASSERT_EQ(p.servers().size(), 3u);
             EXPECT_EQ(p.servers()[0]->addressText(), "http://h.example:8080/");
             EXPECT_EQ(p.servers()[1]->addressText(), "https://h.example/path");
             EXPECT_EQ(p.servers()[2]->alias(), "c");
             EXPECT_FALSE(p.servers()[2]->showSavePasswordCheckbox());
             EXPECT_EQ(p.servers()[2]->username(), "bob");
         }},
        {"timestamp of 2^32 saturates", "<TIMESTAMP>4294967296</TIMESTAMP>",
         [](const Profile& p) { EXPECT_EQ(p.timestamp, 2147483647); }},
        {"negative timestamp sign-extends", "<TIMESTAMP>-5</TIMESTAMP>",
         [](const Profile& p) { EXPECT_EQ(p.timestamp, -5); }},
        {"session defaults without PASSWORD_POLICY; UPDATE without MODE",
         "<SESSION LIMITED=\"YES\"><SAVEPASSWORDS>YES</SAVEPASSWORDS><UPDATE/></SESSION>",
         [](const Profile& p) {
             ASSERT_TRUE(p.profileSession);
             EXPECT_TRUE(p.profileSession->limited);
             EXPECT_TRUE(p.profileSession->saveOnExit);
             EXPECT_TRUE(p.profileSession->savePassword);
             EXPECT_EQ(p.profileSession->passwordPolicyMode, 1);
             EXPECT_EQ(p.profileSession->passwordPolicyTimeOut, 240);
             EXPECT_EQ(p.profileSession->updateMode, 1);
         }},
        {"no UPDATE at all; policy values",
         "<SESSION LIMITED=\"yes\"><SAVEONEXIT>NO</SAVEONEXIT><PASSWORD_POLICY><MODE>MEMORY</MODE><TIMEOUT>15"
         "</TIMEOUT></PASSWORD_POLICY></SESSION>",
         [](const Profile& p) {
             EXPECT_FALSE(p.profileSession->limited);
             EXPECT_FALSE(p.profileSession->saveOnExit);
             EXPECT_EQ(p.profileSession->passwordPolicyMode, 0);
             EXPECT_EQ(p.profileSession->passwordPolicyTimeOut, 15);
             EXPECT_EQ(p.profileSession->updateMode, 0);
         }},
        {"unknown modes",
         "<SESSION><PASSWORD_POLICY><MODE>RAM</MODE></PASSWORD_POLICY><UPDATE><MODE>LATER</MODE></UPDATE></SESSION>",
         [](const Profile& p) {
             EXPECT_EQ(p.profileSession->passwordPolicyMode, 1);
             EXPECT_EQ(p.profileSession->updateMode, 1);
         }},
        {"update PROMPT", "<SESSION><UPDATE><MODE>PROMPT</MODE></UPDATE></SESSION>",
         [](const Profile& p) { EXPECT_EQ(p.profileSession->updateMode, 2); }},
        {"locations in order",
         "<LOCATIONS><CORPORATE><DNSSUFFIX>a.corp</DNSSUFFIX><DNSSUFFIX>b.corp</DNSSUFFIX></CORPORATE></LOCATIONS>",
         [](const Profile& p) {
             EXPECT_EQ(p.locations->dnsSuffixes.load(), QStringList({"a.corp", "b.corp"}));
         }},
        {"components; a package without ITEM is skipped",
         "<AUTOUPDATE_MAC><PACKAGE/><PACKAGE><ITEM><ID>vpn</ID><VERSION>7.2.5</VERSION><SIGNATURE>c2ln</SIGNATURE>"
         "<SOURCE>/pkg/vpn.zip</SOURCE></ITEM></PACKAGE><PACKAGE><ITEM><ID>app</ID></ITEM></PACKAGE></AUTOUPDATE_MAC>",
         [](const Profile& p) {
             const auto components = p.updateComponents.load();
             ASSERT_EQ(components.size(), 2u);
             EXPECT_EQ(*components[0]->itemID.load(), "vpn");
             EXPECT_EQ(components[0]->version->stringVersion(), "7.2.5.0");
             EXPECT_EQ(*components[0]->signature.load(), "c2ln");
             EXPECT_EQ(*components[0]->source.load(), "/pkg/vpn.zip");
             EXPECT_FALSE(components[1]->version);
             EXPECT_FALSE(components[1]->source);
         }},
        {"OAuth 2.0 without SCOPES is unconfigured and empty",
         "<AUTH><OAUTH2><OPENID_URI>https://idp/</OPENID_URI><CLIENT_ID>c</CLIENT_ID></OAUTH2></AUTH>",
         [](const Profile& p) {
             ASSERT_TRUE(p.oauth2Config);
             EXPECT_FALSE(p.oauth2Config->oauth2Configured());
             EXPECT_TRUE(p.oauth2Config->openIdUri().isNull());
             EXPECT_TRUE(p.oauth2Config->clientId().isNull());
         }},
        {"OAuth 2.0 with an empty SCOPES is configured",
         "<AUTH><OAUTH2><OPENID_URI>https://idp/</OPENID_URI><CLIENT_ID>c</CLIENT_ID><SCOPES/>"
         "<DISCOVERY_INTERVAL>3600</DISCOVERY_INTERVAL></OAUTH2></AUTH>",
         [](const Profile& p) {
             EXPECT_TRUE(p.oauth2Config->oauth2Configured());
             EXPECT_FALSE(p.oauth2Config->scopes().isNull());
             EXPECT_EQ(p.oauth2Config->scopes(), "");
             EXPECT_EQ(p.oauth2Config->openIdUri(), "https://idp/");
             EXPECT_EQ(p.oauth2Config->discoveryInterval(), 3600);
             EXPECT_TRUE(p.oauth2Config->clientSecret().isNull());
         }},
        {"last active server", "<LASTACTIVESERVER><ADDRESS>l.example:444</ADDRESS><ALIAS>L</ALIAS></LASTACTIVESERVER>",
         [](const Profile& p) {
             ASSERT_TRUE(p.lastserver);
             EXPECT_EQ(p.lastserver->addressText(), "https://l.example:444/");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto profile = read(c.body, c.root);
        ASSERT_TRUE(profile);
        c.check(*profile);
    }
}

TEST(ProfileReader, CustomizationByLanguageWithoutFallback)
{
    const QByteArray body = "<UI><CUSTOMIZE><LANGUAGE><en><APPNAME>English</APPNAME></en><DE><APPNAME>Deutsch</APPNAME>"
                            "</DE></LANGUAGE></CUSTOMIZE></UI>";
    const QString saved = gCurrntAppleLocale;
    gCurrntAppleLocale = QStringLiteral("de");
    auto profile = read(body);
    ASSERT_TRUE(profile->customization);
    EXPECT_EQ(profile->customization.load().firstChild("APPNAME").stringValue(), "Deutsch");
    gCurrntAppleLocale = QStringLiteral("fr");
    EXPECT_FALSE(read(body)->customization);
    gCurrntAppleLocale = saved;
}

TEST(ProfileReader, RefusesWhatItCannotReadSafely)
{
    NSError error;
    EXPECT_FALSE(Profile::parseData("", &error));
    EXPECT_EQ(error.domain, "Profile");
    // Entities are never expanded and nothing is fetched: a document type is refused outright.
    EXPECT_FALSE(Profile::parseData("<?xml version=\"1.0\"?><!DOCTYPE P [<!ENTITY a \"aaaaaaaa\"><!ENTITY b "
                                    "\"&a;&a;&a;&a;\">]><P><TIMESTAMP>&b;</TIMESTAMP></P>",
                                    &error));
    EXPECT_FALSE(Profile::parseData("<!DOCTYPE P SYSTEM \"http://127.0.0.1:1/x.dtd\"><P/>", &error));
    auto nest = [](int a_depth) {
        QByteArray doc;
        for (int i = 0; i < a_depth; ++i)
            doc += "<a>";
        for (int i = 0; i < a_depth; ++i)
            doc += "</a>";
        return doc;
    };
    EXPECT_TRUE(Profile::parseData(nest(kMaxProfileXmlDepth), &error));
    EXPECT_FALSE(Profile::parseData(nest(kMaxProfileXmlDepth + 1), &error));
    EXPECT_FALSE(Profile::parseData(nest(100000), &error));
    // A document that does not parse whole is no profile: never the part before the damage.
    const char* const cut[] = {
        "<PROFILE><SERVERS><SITEM",
        "<PROFILE><ALLOW_HTTP_CONNECTIONS>YES</ALLOW_HTTP_CONNECTIONS><SERVERS>",
        "<PROFILE><SERVERS><SITEM><ALIAS>a</ALIAS><ADDRESS>https://gw.example.test</ADDRESS></SITEM></SERVERS>",
        "<PROFILE><SERVERS></SITEM></SERVERS></PROFILE>",
        "<PROFILE><TIMESTAMP>1 & 2</TIMESTAMP></PROFILE>",
        "<PROFILE></PROFILE><PROFILE/>",
    };
    for (const char* doc : cut) {
        error = NSError();
        EXPECT_FALSE(Profile::parseData(doc, &error)) << doc;
        EXPECT_EQ(error.domain, "Profile") << doc;
        EXPECT_FALSE(error.localizedDescription().isEmpty()) << doc;
    }
    EXPECT_TRUE(Profile::parseData("<PROFILE><SERVERS><SITEM><ALIAS>a</ALIAS></SITEM></SERVERS></PROFILE>", &error));

    // A file beyond the size of any profile is refused unread; one at the limit is read.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto fileOf = [&](qint64 a_size) {
        const QString path = dir.filePath(QString::number(a_size));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray head = "<PROFILE>", tail = "</PROFILE>";
        file.write(head + QByteArray(int(a_size - head.size() - tail.size()), ' ') + tail);
        return QUrl::fromLocalFile(path);
    };
    error = NSError();
    EXPECT_FALSE(Profile::parseURL(fileOf(kMaxProfileBytes + 1), &error));
    EXPECT_EQ(error.localizedDescription(), "The file is too large.");
    EXPECT_TRUE(Profile::parseURL(fileOf(kMaxProfileBytes), &error));
}

TEST(ProfileWriter, WritesTheTreeThatReadsBackEqual)
{
    auto profile =
        read("<SERVERS>" + sitem("Gw", "gw.example", "https://gw.example/") + sitem("Mine", "mine.example") +
                 "<SITEM><ALIAS>noaddr</ALIAS></SITEM></SERVERS><LOCATIONS><CORPORATE><DNSSUFFIX>corp.example"
                 "</DNSSUFFIX></CORPORATE></LOCATIONS><SESSION LIMITED=\"YES\"><SAVEPASSWORDS>YES</SAVEPASSWORDS>"
                 "<PASSWORD_POLICY><MODE>MEMORY</MODE><TIMEOUT>30</TIMEOUT></PASSWORD_POLICY><UPDATE><MODE>PROMPT"
                 "</MODE></UPDATE></SESSION><LASTACTIVESERVER><ADDRESS>gw.example</ADDRESS><ALIAS>Gw</ALIAS>"
                 "<USERNAME>bob &amp; co</USERNAME></LASTACTIVESERVER><TIMESTAMP>1700000000</TIMESTAMP>"
                 "<IGNORE_SSL_SERVER_CERT_ERRORS>YES</IGNORE_SSL_SERVER_CERT_ERRORS>",
             "CONFIG");
    profile->servers()[1]->setUsername(QString::fromUtf8("j\xc3\xb6rg"));
    QTemporaryDir dir;
    const QString path = dir.filePath("client.q7c");
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    profile->saveToFile(path);

    ASSERT_EQ(QProcess::execute("xmllint", {"--noout", path}), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_TRUE(written.contains("<PROFILE>\n  <SERVERS>\n    <SITEM>\n      <ADDRESS>https://gw.example/</ADDRESS>"))
        << written.constData();
    EXPECT_FALSE(written.contains("IGNORE_SSL")) << "flags are not written";
    EXPECT_LT(written.indexOf("<SESSION LIMITED=\"YES\">"), written.indexOf("<LASTACTIVESERVER>"));
    EXPECT_LT(written.indexOf("<LASTACTIVESERVER>"), written.indexOf("<TIMESTAMP>1700000000</TIMESTAMP>"));

    NSError error;
    auto back = Profile::parseURL(QUrl::fromLocalFile(path), &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(aliases(*back), QStringList({"Gw", "Mine"})) << "the item without address is dropped on reading";
    for (size_t i = 0; i < back->servers().size(); ++i) {
        const auto& a = *profile->servers()[i];
        const auto& b = *back->servers()[i];
        EXPECT_EQ(a.addressText(), b.addressText());
        EXPECT_EQ(a.username(), b.username());
        EXPECT_EQ(a.origin(), b.origin());
        EXPECT_EQ(a.showSavePasswordCheckbox(), b.showSavePasswordCheckbox());
    }
    EXPECT_EQ(back->locations->dnsSuffixes.load(), profile->locations->dnsSuffixes.load());
    EXPECT_TRUE(back->profileSession->limited);
    EXPECT_TRUE(back->profileSession->savePassword);
    EXPECT_EQ(back->profileSession->passwordPolicyMode, 0);
    EXPECT_EQ(back->profileSession->passwordPolicyTimeOut, 30);
    EXPECT_EQ(back->profileSession->updateMode, 2);
    EXPECT_EQ(back->lastserver->username(), "bob & co");
    EXPECT_EQ(back->timestamp, 1700000000);
    profile->removeServer(2);
    EXPECT_EQ(back->documentData(), profile->documentData()) << "what was read writes the same bytes";
}

TEST(ProfileWriter, ManualServersAndEmptyProfiles)
{
    Profile profile;
    profile.addServer(server("gw", "gw.example", "https://gw.example/"));
    profile.addServer(server("mine", "mine.example"));
    profile.addServer(server("pkg", "pkg.example", kPackageProfileOrigin));
    profile.bSaveManualServers = false;
    const QByteArray written = profile.documentData();
    EXPECT_TRUE(written.contains("<ALIAS>gw</ALIAS>"));
    EXPECT_TRUE(written.contains("<ALIAS>pkg</ALIAS>"));
    EXPECT_FALSE(written.contains("mine"));
    EXPECT_FALSE(written.contains("<LOCATIONS")) << "a profile made with init has no location item";
    EXPECT_FALSE(written.contains("<SESSION"));
    EXPECT_TRUE(written.contains("<TIMESTAMP>0</TIMESTAMP>"));

    auto read_ = read("");
    const QByteArray fromDocument = read_->documentData();
    EXPECT_TRUE(fromDocument.contains("<LOCATIONS>"));
    EXPECT_TRUE(fromDocument.contains("<SESSION LIMITED=\"NO\">"));

    // A write that cannot happen leaves the old file.
    QTemporaryDir dir;
    profile.saveToFile(dir.filePath("missing/client.q7c"));
    EXPECT_FALSE(QFile::exists(dir.filePath("missing/client.q7c")));
}

TEST(ProfileMerge, GatewayProfileUpdatesRemovesAndKeeps)
{
    const QString gw = QStringLiteral("https://gw.example/");
    Profile user;
    user.addServer(server("alpha", "old.example", "https://gw.example/", "alice"));
    user.addServer(server("B", "b.example", "https://gw.example/"));
    user.addServer(server("U", "u.example", "", "ursula"));
    user.addServer(server("other", "o.example", "https://other.example/"));
    Profile gateway;
    gateway.addServer(server("ALPHA", "new.example"));
    user.mergeServerItemsFromProfile(gateway, gw);
    ASSERT_EQ(aliases(user), QStringList({"alpha", "U", "other"}));
    EXPECT_EQ(user.servers()[0]->addressText(), "https://new.example/");
    EXPECT_EQ(user.servers()[0]->username(), "");
    EXPECT_EQ(user.servers()[0]->origin(), gw);
    EXPECT_EQ(user.servers()[1]->username(), "ursula");
    EXPECT_FALSE(user.bSaveManualServers) << "neither profile has a session item";

    // Same address: the user name stays; a new server is appended in the gateway's order.
    Profile again;
    again.addServer(server("alpha", "new.example"));
    again.addServer(server("delta", "d.example"));
    again.addServer(server("gamma", "g.example"));
    again.profileSession = std::make_shared<ProfileSessionItem>();
    user.servers()[0]->setUsername("alice");
    user.mergeServerItemsFromProfile(again, gw);
    EXPECT_EQ(aliases(user), QStringList({"alpha", "U", "other", "delta", "gamma"}));
    EXPECT_EQ(user.servers()[0]->username(), "alice");
    EXPECT_EQ(user.servers()[4]->origin(), gw);
    EXPECT_TRUE(user.bSaveManualServers);

    // No servers: every server of that gateway goes.
    user.mergeServerItemsFromProfile(Profile(), gw);
    EXPECT_EQ(aliases(user), QStringList({"U", "other"}));
}

TEST(ProfileMerge, EmptyOriginRemovesNothing)
{
    Profile user;
    user.addServer(server("a", "a.example", "https://gw.example/"));
    user.addServer(server("b", "b.example", kPackageProfileOrigin));
    Profile machine;
    machine.addServer(server("B", "b2.example"));
    machine.addServer(server("c", "c.example"));
    user.mergeServerItemsFromProfile(machine, "");
    EXPECT_EQ(aliases(user), QStringList({"a", "b", "c"}));
    EXPECT_EQ(user.servers()[1]->addressText(), "https://b2.example/");
    EXPECT_EQ(user.servers()[1]->origin(), "");
    user.mergeServerItemsFromProfile(Profile(), "");
    EXPECT_EQ(user.servers().size(), 3u);
}

TEST(ProfileServers, MakeServerItemFirstAndDuplicates)
{
    Profile profile;
    for (const char* alias : {"one", "two", "three", "four"})
        profile.addServer(server(alias, "h.example"));
    auto chosen = server("THREE", "chosen.example");
    profile.makeServerItemFirst(chosen);
    EXPECT_EQ(aliases(profile), QStringList({"THREE", "one", "two", "four"}));
    EXPECT_EQ(profile.servers()[0], chosen);
    profile.makeServerItemFirst(server("none", "x.example"));
    EXPECT_EQ(aliases(profile), QStringList({"THREE", "one", "two", "four"}));
    profile.addServer(server("One", "dup.example"));
    profile.ResolveDuplicateServerItems();
    EXPECT_EQ(aliases(profile), QStringList({"THREE", "one", "two", "four"}));
    EXPECT_EQ(profile.servers()[0]->stringRepresentation(), "THREE");
    EXPECT_EQ(ProfileServerItem().stringRepresentation(), "");
}

TEST(ProfileServers, KeyedArchiveRoundTrip)
{
    ProfileServerItem item(QUrl("gw.example:8443"), "Gateway");
    item.setShowSavePasswordCheckbox(false);
    item.setUsername("bob");
    item.setOrigin(kPackageProfileOrigin);
    QByteArray archive;
    {
        QDataStream out(&archive, QIODevice::WriteOnly);
        out << item.encodeWithCoder();
    }
    QVariantMap coder;
    QDataStream in(archive);
    in >> coder;
    EXPECT_EQ(coder.keys(), QStringList({"address", "alias", "origin", "showSavePasswordCheckbox", "username"}));
    const ProfileServerItem back = ProfileServerItem::initWithCoder(coder);
    EXPECT_EQ(back.addressText(), "https://gw.example:8443/");
    EXPECT_EQ(back.alias(), "Gateway");
    EXPECT_FALSE(back.showSavePasswordCheckbox());
    EXPECT_EQ(back.username(), "bob");
    EXPECT_EQ(back.origin(), kPackageProfileOrigin);
    EXPECT_TRUE(back.isEqual(item));
}

// The model's thread replaces fields while another thread reads them: every read is one whole
// value that was written, never a mix (run under tsan and asan as well).
TEST(ProfileFields, ReadWholeWhileAnotherThreadWrites)
{
    Profile profile;
    auto item = std::make_shared<ProfileServerItem>(QUrl("https://a.example.test"), QStringLiteral("a"));
    profile.addServer(item);
    profile.locations = std::make_shared<ProfileLocationItem>();
    const QStringList suffixesA{"a.corp", "b.corp", "c.corp"};
    const QStringList suffixesB{"x.example"};
    const QString aliasA(64, QLatin1Char('a'));
    const QString aliasB(3, QLatin1Char('b'));
    constexpr int kRounds = 2000;

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!done.load()) {
            const QString alias = item->alias();
            if (alias != aliasA && alias != aliasB && alias != QLatin1String("a"))
                ++bad;
            const Profile::ServerList servers = profile.servers();
            if (servers.empty() || servers.size() > 2 || servers.front() == nullptr)
                ++bad;
            if (const auto location = profile.locations.load()) {
                const QStringList suffixes = location->dnsSuffixes;
                if (!suffixes.isEmpty() && suffixes != suffixesA && suffixes != suffixesB)
                    ++bad;
            }
            if (const auto last = profile.lastserver.load())
                if (last->address().host() != QLatin1String("last.example.test"))
                    ++bad;
        }
    });
    auto second = std::make_shared<ProfileServerItem>(QUrl("https://b.example.test"), QStringLiteral("b"));
    for (int i = 0; i < kRounds; ++i) {
        item->setAlias(i % 2 ? aliasA : aliasB);
        profile.locations->dnsSuffixes = i % 2 ? suffixesA : suffixesB;
        if (i % 2)
            profile.addServer(second);
        else
            profile.removeServer(1);
        profile.makeServerItemFirst(i % 2 ? second : item);
        profile.lastserver = std::make_shared<ProfileServerItem>(QUrl("https://last.example.test"), QString());
        if (i % 100 == 0)
            profile.locations = std::make_shared<ProfileLocationItem>();
    }
    done = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(profile.servers().size(), 2u);
}
