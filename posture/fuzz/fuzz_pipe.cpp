// Fuzz entry of the pipe protocol reader: the bytes are what a client wrote before closing its
// end; the command engine reads and serves them with its timers at zero. The session points at
// a closed loopback port, so a continuous check's heartbeats fail at once and end the loop.
#include <posture/VettorActions.h>
#include <posture/ZtgSession.h>

#include <base/UException.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* a_pData, size_t a_nSize)
{
    // One pipe's buffer: the writer must not block before the reader runs.
    if (a_nSize > 60000)
        return 0;
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return 0;
    if (a_nSize > 0 && ::write(in[1], a_pData, a_nSize) != static_cast<ssize_t>(a_nSize)) {
        ::close(in[0]);
        ::close(in[1]);
        return 0;
    }
    ::close(in[1]);
    const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    VettorTimers timers;
    timers.start = std::chrono::milliseconds(200);
    timers.afterCheck = timers.afterStop = timers.afterVersion = timers.afterUnknown = timers.recurring =
        std::chrono::milliseconds(0);
    try {
        VettorPosixPipe pipe(ZtgSession("5e55c0de", "http://127.0.0.1:1", nullptr), in[0], out, timers);
        pipe.Run();
    } catch (const std::exception&) {
        // A short or malformed request ends the run, as it ends vettor.
    } catch (const UException&) {
        // So does an inspector library that can't be loaded.
    }
    return 0;
}
