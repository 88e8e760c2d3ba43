// Byte counts as display text, in decimal units: the start-up's humanReadableTraffic.
#pragma once

#include <deskgate/shell/ApplicationGlobals.h>
