/*
 * Splits the text at blanks and parses the first two parts separately, so one can fail alone.
 */
#include "kvxindex/exif_date_time.h"

#include <QStringList>

void parseExifDateTime(const QString& text, QDateTime* value) {
  const QStringList parts = text.split(QLatin1Char(' '));
  value->setDate(QDate::fromString(parts[0], QStringLiteral("yyyy:MM:dd")));
  value->setTime(parts.size() > 1 ? QTime::fromString(parts[1], QStringLiteral("hh:mm:ss")) : QTime());
}
