// vettor: the set-uid posture-check server, one pipe command per run.
#include <posture/VettorStartup.h>

#include <tunnel/IUChannelImpl.h>
#include <tunnel/UEventHandlerImplBase.h>

// The portal requests of the continuous check run with the library's default event handling.
UEventHandlerImplBase gEventHandler;

namespace {
struct DefaultEventHandler {
    DefaultEventHandler() { g_puEventHandler = &gEventHandler; }
    ~DefaultEventHandler() { g_puEventHandler = nullptr; }
} g_defaultEventHandler;
} // namespace

int main(int argc, char** argv)
{
    return VettorMain(argc, argv);
}
