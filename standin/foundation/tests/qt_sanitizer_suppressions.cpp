// What the leak sanitizer would report inside Qt and the libraries it loads, linked into every
// test that runs Qt: font configuration caches and the D-Bus connection of the platform theme
// live until exit, as do the web engine's caches, the offscreen platform's screen and the fonts it
// loads. Read by the asan build; unused otherwise. The tsan build's are in tools/tsan.supp.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libQt5WebKit.so\n"
           "leak:libqoffscreen.so\n"
           "leak:QFontDatabase::load\n";
}
