// Byte counts as display text, in decimal units ("%d B", "%.1f KB", "%.1f MB", "%.2f GB",
// "%.2f TB"), each format looked up in the string table with the format itself as key.
#pragma once

#include <QString>

QString humanReadableTraffic(long long a_bytes);
