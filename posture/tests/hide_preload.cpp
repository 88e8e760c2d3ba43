// A library that the signed test caller loads: its code is judged by the file it comes from.
// Preloaded (into a caller that is not set-gid: a set-gid one is never preloaded), it also hides
// itself from the environment the kernel shows of the process (/proc/PID/environ is the process's
// own memory): its constructor renames its own LD_PRELOAD entry in place; setpriv, which starts
// the callers in the tests, passes the entry on unchanged.
#include <errno.h>

#include <cstring>

extern char** environ;

__attribute__((constructor)) static void HidePreload()
{
    if (std::strcmp(program_invocation_short_name, "setpriv") == 0)
        return;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0)
            std::memcpy(*e, "XX", 2);
}
