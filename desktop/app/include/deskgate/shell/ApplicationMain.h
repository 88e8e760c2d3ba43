// The desktop client's counterpart of the platform's application main: makes the application
// object, the application delegate with its main window, runs the event loop until the
// application terminates and returns the exit code.
#pragma once

int deskgateApplicationMain(int argc, char** argv);
