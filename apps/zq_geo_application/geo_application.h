// The geo utility's program run, after the application object exists:
// window, identity, settings, the 30 ms log-view timer and the event loop;
// the settings are written back only when the loop ends with 0.
#pragma once

class GeoDialogs;
class QApplication;

// The event loop's result. dialogs: null for the Qt file dialogs.
int runGeoUtility(QApplication& app, GeoDialogs* dialogs = nullptr);
