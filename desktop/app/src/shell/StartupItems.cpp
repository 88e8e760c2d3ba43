#include <deskgate/shell/StartupItems.h>

#include <desktop/PackageCreator.h>

#include <base/UErrorLog.h>

#include <CoreFoundation/CFHolder.h>
#include <CoreServices/LSSharedFileList.h>
#include <Security/Authorization.h>

#include <QFileInfo>
#include <QVariantMap>

namespace {

const char kFn[] = "StartupItems";
const CFStringRef kHideOnLaunch = CFSTR("com.apple.loginitem.HideOnLaunch");
// Extend rights and pre-authorize, no user interaction.
constexpr quint32 kAuthorizationFlags = kAuthorizationFlagExtendRights | kAuthorizationFlagPreAuthorize;

QString text(CFStringRef a_text)
{
    if (!a_text)
        return {};
    const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(a_text), kCFStringEncodingUTF8) + 1;
    QByteArray bytes(int(size), '\0');
    if (!CFStringGetCString(a_text, bytes.data(), size, kCFStringEncodingUTF8))
        return {};
    return QString::fromUtf8(bytes.constData());
}

// The bundle's file URL as the list resolves its items: the path without links.
CFURLRef bundleURL(const QString& a_path)
{
    const QString canonical = QFileInfo(a_path).canonicalFilePath();
    const QByteArray path = (canonical.isEmpty() ? a_path : canonical).toUtf8();
    CFHolder<CFStringRef> str(CFStringCreateWithCString(nullptr, path.constData(), kCFStringEncodingUTF8));
    return str.get() ? CFURLCreateWithFileSystemPath(nullptr, str.get(), kCFURLPOSIXPathStyle, true) : nullptr;
}

// The global list with the administrator's authorization attached when there is one; the
// authorization is freed, its rights destroyed, with the holder.
struct GlobalList {
    CFHolder<LSSharedFileListRef> list;
    AuthorizationRef authorization = nullptr;

    GlobalList() : list(LSSharedFileListCreate(nullptr, kLSSharedFileListGlobalLoginItems, nullptr))
    {
        authorization = SudoLauncher::getAuthorizationRef(kAuthorizationFlags);
        if (authorization && list.get())
            LSSharedFileListSetAuthorization(list.get(), authorization);
    }
    ~GlobalList()
    {
        if (authorization)
            AuthorizationFree(authorization, kAuthorizationFlagDestroyRights);
    }
    GlobalList(const GlobalList&) = delete;
    GlobalList& operator=(const GlobalList&) = delete;
};

} // namespace

void StartupItems::installItem(const QString& a_path, bool a_bHide)
{
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "installItem, Installing startup item, %1", createString(a_path));
    CFHolder<CFURLRef> url(bundleURL(a_path));
    GlobalList global;
    if (!global.list.get() || !url.get()) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "installItem, Preferences cannot be synchronized");
        return;
    }
    const void* keys[] = {kHideOnLaunch};
    const void* values[] = {a_bHide ? kCFBooleanTrue : kCFBooleanFalse};
    CFHolder<CFDictionaryRef> properties(
        CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFHolder<LSSharedFileListItemRef> item(LSSharedFileListInsertItemURL(
        global.list.get(), kLSSharedFileListItemLast, nullptr, nullptr, url.get(), properties.get(), nullptr));
    if (item.get())
        ULOG_FN(LOGLEVEL_EXTENDED, kFn, "installItem, Item installed");
    else
        ULOG_FN(LOGLEVEL_ERROR, kFn, "installItem, Preferences cannot be synchronized");
}

void StartupItems::removeItem(const QString& a_path)
{
    ULOG_FN(LOGLEVEL_EXTENDED, kFn, "removeItem, Removing startup item, %1", createString(a_path));
    CFHolder<CFURLRef> url(bundleURL(a_path));
    GlobalList global;
    if (!global.list.get() || !url.get()) {
        ULOG_FN(LOGLEVEL_ERROR, kFn, "removeItem, Preferences cannot be synchronized");
        return;
    }
    CFHolder<CFArrayRef> snapshot(LSSharedFileListCopySnapshot(global.list.get(), nullptr));
    const CFIndex count = snapshot.get() ? CFArrayGetCount(snapshot.get()) : 0;
    for (CFIndex i = 0; i < count; ++i) {
        auto item = static_cast<LSSharedFileListItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(snapshot.get(), i)));
        CFHolder<CFURLRef> resolved(LSSharedFileListItemCopyResolvedURL(
            item, kLSSharedFileListNoUserInteraction | kLSSharedFileListDoNotMountVolumes, nullptr));
        if (!resolved.get() || !CFEqual(resolved.get(), url.get()))
            continue;
        if (LSSharedFileListItemRemove(global.list.get(), item) == kLSSharedFileListNoErr)
            ULOG_FN(LOGLEVEL_EXTENDED, kFn, "removeItem, Item removed");
        else
            ULOG_FN(LOGLEVEL_ERROR, kFn, "removeItem, Item cannot be removed");
    }
}

QVariantList StartupItems::items()
{
    QVariantList out;
    CFHolder<LSSharedFileListRef> list(LSSharedFileListCreate(nullptr, kLSSharedFileListSessionLoginItems, nullptr));
    if (!list.get())
        return out;
    CFHolder<CFArrayRef> snapshot(LSSharedFileListCopySnapshot(list.get(), nullptr));
    const CFIndex count = snapshot.get() ? CFArrayGetCount(snapshot.get()) : 0;
    for (CFIndex i = 0; i < count; ++i) {
        auto item = static_cast<LSSharedFileListItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(snapshot.get(), i)));
        CFHolder<CFURLRef> resolved(
            LSSharedFileListItemCopyResolvedURL(item, kLSSharedFileListNoUserInteraction, nullptr));
        CFHolder<CFTypeRef> hide(LSSharedFileListItemCopyProperty(item, kHideOnLaunch));
        CFHolder<CFStringRef> path(resolved.get() ? CFURLCopyFileSystemPath(resolved.get(), kCFURLPOSIXPathStyle)
                                                  : nullptr);
        out.append(QVariantMap{{QStringLiteral("Path"), text(path.get())},
                               {QStringLiteral("Hide"), hide.get() == static_cast<CFTypeRef>(kCFBooleanTrue)}});
    }
    return out;
}
