// Images of the application bundle's resources folder ("<bundle>/Contents/Resources").
#pragma once

#include <QPixmap>
#include <QString>

// The named image; a null pixmap when the file is missing or no image. A name without a
// folder only: anything else gives null.
QPixmap varoBundleImage(const QString& a_name);
