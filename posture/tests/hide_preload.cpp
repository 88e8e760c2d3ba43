// A library preloaded into a signed caller that hides itself from the environment the kernel
// shows of the process (/proc/PID/environ is the process's own memory): its constructor renames
// its own LD_PRELOAD entry in place. The tests start callers through setpriv, which must pass
// the entry on unchanged.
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
