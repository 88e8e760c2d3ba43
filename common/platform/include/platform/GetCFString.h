// The UTF-8 text of a CoreFoundation string: empty for null and for a string that cannot be
// converted. Callers keep ownership of the string.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

std::string GetCFString(CFStringRef a_str);
