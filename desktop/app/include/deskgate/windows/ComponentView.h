// Shows the name and version of an installed bundle in its subview numbered 1.
#pragma once

#include <QString>
#include <QWidget>

class varo_ComponentView : public QWidget {
public:
    explicit varo_ComponentView(QWidget* a_parent = nullptr);

    // False when nothing exists at the path; otherwise reads "<path>/Contents/Info.plist" and
    // writes "Name: <executable>\nVersion: <version>" into the subview numbered 1.
    bool initWithPath(const QString& a_path);

    QString componentPath() const { return m_componentRootPath; }
    QString componentName() const { return m_componentName; }
    QString componentVersion() const { return m_componentVersion; }

private:
    QString m_componentRootPath;
    QString m_componentName;
    QString m_componentVersion;
};
