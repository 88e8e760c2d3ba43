// Leaks of the font configuration library that Qt loads (its caches live until exit): not ours.
// Read by LeakSanitizer in the asan build; unused otherwise.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
