// The client as a login item of every user (the global login-items list, started hidden), added
// and removed by the verbs "setup-auto-launch" and "remove-auto-launch" with the administrator
// right. Neither operation reports failure: it logs it.
#pragma once

#include <QString>
#include <QVariantList>

class StartupItems {
public:
    StartupItems() = delete;

    // Adds the application bundle at the end of the global login items.
    static void installItem(const QString& a_path, bool a_bHide);
    // Removes every global login item that starts this bundle; all others stay, also those
    // whose program cannot be found.
    static void removeItem(const QString& a_path);
    // The user's own login items: one map per item, "Path" (the bundle or program it starts, or
    // empty when it cannot be found) and "Hide" (bool).
    static QVariantList items();
};
