// What the sanitizers would report inside Qt and the libraries it loads, linked into every test
// that runs Qt. Leaks: font configuration caches and the D-Bus connection of the platform theme
// live until exit, as do the web engine's caches, the offscreen platform's screen and the fonts it
// loads. Races: Qt is not built for the thread sanitizer, so its D-Bus thread and the
// event loop look racy on memory they hand over under Qt's own locks.
// Read by the sanitizers of the asan and tsan builds; unused otherwise.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libQt5WebKit.so\n"
           "leak:libqoffscreen.so\n"
           "leak:QFontDatabase::load\n";
}

extern "C" const char* __tsan_default_suppressions();
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt5Core.so\n"
           "race:libQt5DBus.so\n"
           "race:libQt5Gui.so\n"
           "race:libQt5Network.so\n"
           "race:libQt5WebKit.so\n"
           "race:libQt5WebKitWidgets.so\n"
           "race:libQt5Widgets.so\n"
           "race:libQt5XcbQpa.so\n"
           "race:libdbus-1.so\n"
           "race:libfontconfig.so\n";
}
