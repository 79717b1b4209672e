// The EXIF date-time text ("2024:05:17 13:45:02") as a Qt date-time. A plain
// function; any thread.
#pragma once

#include <QDateTime>
#include <QString>

// Sets value's date from the first blank-separated part ("yyyy:MM:dd") and
// its time from the second ("hh:mm:ss"). A part that does not match, or a
// missing time part, gives an invalid date or time (QDateTime reads an
// invalid time beside a valid date as midnight).
void parseExifDateTime(const QString& text, QDateTime* value);
