/*
 * Copies the settings record from and to the persistent store, and looks up the tile host
 * separately. Each call opens its own QSettings, so nothing is cached here and a changed key is
 * seen by the next call. Loading overwrites the listed fields whether or not their keys exist,
 * with a default for each absent key.
 */
#include "apps/zq_geo_application/geo_settings.h"

#include <QPoint>
#include <QSettings>
#include <QSize>
#include <QStringList>

namespace {

// An integer key: its default when absent, its fallback when not a number.
int readInt(QSettings& s, const char* key, int absent, int fallback) {
  const QVariant v = s.value(QLatin1String(key));
  // Absent and unreadable are kept apart: with no "ramusage" key the result is 1024, with the text
  // "lots" it is 256.
  if (!v.isValid()) return absent;
  bool ok = false;
  const int n = v.toInt(&ok);
  return ok ? n : fallback;
}

}  // namespace

void load_settings(SceneSettings& settings) {
  QSettings s;
  s.beginGroup(QStringLiteral("options"));
  settings.ramusage = readInt(s, "ramusage", 1024, 256);
  settings.gpuusage = readInt(s, "gpuusage", 256, 128);
  settings.recentDatasets = s.value(QStringLiteral("last_open_dataset"), QStringList()).toStringList();
  settings.maxRecentFiles = readInt(s, "max_recent_files", 5, 0);
  // A missing position reads as (0, 0), but a missing size reads as -1 by -1, Qt's invalid QSize.
  const QPoint pos = s.value(QStringLiteral("win_pos")).toPoint();
  settings.windowPosition[0] = pos.x();
  settings.windowPosition[1] = pos.y();
  const QSize size = s.value(QStringLiteral("win_size")).toSize();
  settings.windowSize[0] = size.width();
  settings.windowSize[1] = size.height();
  settings.windowMaximized = s.value(QStringLiteral("win_maximized"), false).toBool();
  settings.instructions = s.value(QStringLiteral("instructions"), true).toBool();
  // Parts cut at single blanks; a missing height keeps 0.2.
  const QStringList parts = s.value(QStringLiteral("barheight"), QStringLiteral("0.2 0.2")).toString().split(QLatin1Char(' '));
  // "0.5" gives 0.5 and 0.2. A part that is present but not a number, such as the empty one
  // between two blanks, gives 0 and not 0.2.
  for (int i = 0; i < 2; ++i) settings.thumbnailBarHeights[i] = i < parts.size() ? parts[i].toFloat() : 0.2f;
  s.endGroup();
}

void save_settings(const SceneSettings& settings) {
  QSettings s;
  s.beginGroup(QStringLiteral("options"));
  s.setValue(QStringLiteral("ramusage"), settings.ramusage);
  s.setValue(QStringLiteral("gpuusage"), settings.gpuusage);
  s.setValue(QStringLiteral("last_open_dataset"), settings.recentDatasets);
  s.setValue(QStringLiteral("max_recent_files"), settings.maxRecentFiles);
  s.setValue(QStringLiteral("win_pos"), QPoint(settings.windowPosition[0], settings.windowPosition[1]));
  s.setValue(QStringLiteral("win_size"), QSize(settings.windowSize[0], settings.windowSize[1]));
  s.setValue(QStringLiteral("win_maximized"), settings.windowMaximized);
  s.setValue(QStringLiteral("instructions"), settings.instructions);
  // 0.2f widened to double is slightly above 0.2; the 'g' format rounds it back, so the text stays
  // "0.2 0.2".
  s.setValue(QStringLiteral("barheight"), QStringLiteral("%1 %2")
                                              .arg(double(settings.thumbnailBarHeights[0]), 0, 'g')
                                              .arg(double(settings.thumbnailBarHeights[1]), 0, 'g'));
  s.endGroup();
}

QString tile_service_host() {
  QSettings s;
  return s.value(QStringLiteral("options/tile_service_host"), QStringLiteral("tiles.invalid")).toString();
}
