// Leaks of libraries that Qt loads (font configuration caches, the D-Bus connection of the
// platform theme) that live until exit: not ours.
// Read by LeakSanitizer in the asan build; unused otherwise.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
