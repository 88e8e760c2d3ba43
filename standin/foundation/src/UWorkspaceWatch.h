// The receiver of logind's signals (a Qt object for the bus's slot calls).
#pragma once

#include <foundation/UWorkspace.h>

#include <QObject>

namespace foundation {

class UWorkspace::Watch : public QObject {
    Q_OBJECT
public:
    explicit Watch(UWorkspace& a_workspace) : m_workspace(a_workspace) {}

public slots:
    void prepareForSleep(bool a_bStart);
    void prepareForShutdown(bool a_bStart);

private:
    UWorkspace& m_workspace;
};

} // namespace foundation
