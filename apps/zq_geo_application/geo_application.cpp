/*
 * Runs the geo utility's window from construction to teardown, with a repeating timer that updates
 * the scene while the event loop is active.
 */
#include "apps/zq_geo_application/geo_application.h"

#include "apps/zq_geo_application/geo_settings.h"
#include "apps/zq_geo_application/mainwindow.h"
#include "kvxindex/scene_settings.h"

#include <QApplication>
#include <QTimer>

#include <memory>

int runGeoUtility(QApplication& app, GeoDialogs* dialogs) {
  std::unique_ptr<MainWindow> window(new MainWindow(dialogs));
  QCoreApplication::setOrganizationName(QStringLiteral("quenlo-arbe"));
  QCoreApplication::setApplicationName(QStringLiteral("VELMORA_GEO_APPLICATION"));
  load_settings(sceneSettings);
  std::unique_ptr<QTimer> timer(new QTimer);
  QObject::connect(timer.get(), &QTimer::timeout, window.get(), &MainWindow::update_scene);
  timer->start(30);
  window->show();
  const int result = app.exec();
  if (result == 0) save_settings(sceneSettings);
  // Widgets must go while the QApplication still exists; the timer goes before the window it
  // calls.
  timer.reset();
  window.reset();
  return result;
}
