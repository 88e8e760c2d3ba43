// What several of the client's windows share.
#pragma once

#include <QString>

class QWidget;
class StandaloneModel;

// Centres the window horizontally on its screen's free area, a third of the way down, where the
// platform puts a window it centres.
void centreWindow(QWidget* a_window);

// The text of an element (APPNAME, ABOUTLINK, ICON, ...) of the client profile's customization;
// empty without model, profile, customization or element.
QString clientCustomizationValue(const StandaloneModel* a_model, const QString& a_name);
