// The base library's first half in one include.
#pragma once

#include <base/AutoMemory.h>
#include <base/CArray.h>
#include <base/CList.h>
#include <base/CString.h>
#include <base/CUbuffer.h>
#include <base/StrFormat.h>
#include <base/UErrorLog.h>
#include <base/UException.h>
#include <base/ULogSettings.h>
#include <base/UObject.h>
#include <base/UPropertyList.h>
#include <base/strings.h>
#include <base/types.h>
