// vexcli: the command-line client's front end (and, forked from it, its background process).
#include <cli/Launcher.h>

#include <base/UErrorLog.h>

int main(int argc, char** argv)
{
    UErrorLog log;
    errorLog = &log;
    int rc = -1;
    try {
        Launcher launcher;
        rc = launcher.main(argc, argv);
    } catch (...) {
        ULOG_ERROR("Launcher[main] - EXCEPTION!!!");
        rc = -1;
    }
    std::fflush(nullptr);
    errorLog = nullptr;
    return rc;
}
