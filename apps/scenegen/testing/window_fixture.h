// Test helper: answers the window's dialogs from a script and records every
// question and box with its texts, so a test drives the real window through
// its actions and buttons and checks what the user was told. Test code only.
#pragma once

#include "apps/scenegen/main_window.h"
#include "apps/scenegen/user_dialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QUdpSocket>

#include <deque>
#include <memory>
#include <string>
#include <vector>

// Readable failure output for Qt texts.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

struct Shown {
  std::string kind;  // "open", "openMany", "warning", "information", "message", "question"
  std::string title;
  std::string text;
};

class ScriptedDialogs : public UserDialogs {
 public:
  // Answers, taken in order by the dialogs that ask for them.
  std::deque<QString> files;
  std::deque<QStringList> fileLists;
  std::deque<bool> answers;
  std::vector<Shown> shown;

  QString openFileName(QWidget*, const QString& caption, const QString&, const QString& filter) override {
    shown.push_back({"open", caption.toStdString(), filter.toStdString()});
    return take(files, QString());
  }
  QStringList openFileNames(QWidget*, const QString& caption, const QString&, const QString& filter) override {
    shown.push_back({"openMany", caption.toStdString(), filter.toStdString()});
    return take(fileLists, QStringList());
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"warning", title.toStdString(), text.toStdString()});
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"information", title.toStdString(), text.toStdString()});
  }
  void message(const QString& text) override { shown.push_back({"message", "", text.toStdString()}); }
  bool question(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"question", title.toStdString(), text.toStdString()});
    return take(answers, false);
  }

  // The boxes shown (not the file dialogs), as "kind: title: text".
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const Shown& s : shown)
      if (s.kind != "open" && s.kind != "openMany") out.push_back(s.kind + ": " + s.title + ": " + s.text);
    return out;
  }

 private:
  template <class T>
  static T take(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
  }
};

// A window with scripted dialogs and a folder for the files a test makes.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    window_ = std::make_unique<MainWindow>(nullptr, &dialogs_);
  }
  void TearDown() override { window_.reset(); }

  // The form's widgets, found by object name as the logic finds them.
  template <class W>
  W* widget(const char* name) const {
    W* w = window_->findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QTableWidget* table() const { return widget<QTableWidget>("data"); }
  std::string cell(int row, int column) const {
    const QTableWidgetItem* item = table()->item(row, column);
    return item ? item->text().toStdString() : "<none>";
  }
  QString path(const QString& name) const { return QDir(QFileInfo(dir_.path()).canonicalFilePath()).filePath(name); }
  QString write(const QString& name, const QByteArray& bytes) const {
    const QString p = path(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile file(p);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << p.toStdString();
    file.write(bytes);
    return p;
  }
  QString photo(const QString& name, int width = 64, int height = 48) const {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    const QString p = path(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    EXPECT_TRUE(image.save(p, "JPG")) << p.toStdString();
    return p;
  }
  // Runs File > Import... on the given file.
  void import(const QString& file) {
    dialogs_.files.push_front(file);
    widget<QAction>("actionImport")->trigger();
  }
  std::string logText() const { return widget<QTextEdit>("logging")->toPlainText().toStdString(); }

  QTemporaryDir dir_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<MainWindow> window_;
};

// Dataset files for the imports.

// One Bundler camera record: focal length, then an identity rotation and
// the translation (0, 0, t).
inline QByteArray bundlerCamera(float focal, float t) {
  return QByteArray::number(focal) + " 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 " + QByteArray::number(t) + "\n";
}

inline QByteArray gridwell(const QStringList& images, const QStringList& models) {
  QByteArray text = "<GridwellProject><RasterGroup>";
  float focal = 10;
  for (const QString& image : images) {
    text += "<GWRaster><QELCamera TranslationVector=\"1 2 3 1\" RotationMatrix=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\" "
            "FocalMm=\"" + QByteArray::number(focal++) + "\" ViewportPx=\"640 480\" CenterPx=\"320 240\" "
            "PixelSizeMm=\"0.01 0.01\" LensDistortion=\"0 0\"/><Plane fileName=\"" + image.toUtf8() + "\"/></GWRaster>";
  }
  text += "</RasterGroup><MeshGroup>";
  for (const QString& model : models) text += "<GWMesh filename=\"" + model.toUtf8() + "\"/>";
  return text + "</MeshGroup></GridwellProject>";
}

inline QByteArray kvxShot(int id, const char* colormap, const char* projectable, const char* depth, float focal) {
  return "<shot id=\"" + QByteArray::number(id) + "\" sem=\"0\" colormap=\"./" + colormap +
         "\" thumbnail=\"./t.jpg\" projectable=\"" + projectable + "\" depth=\"" + depth +
         "\" longitude=\"\" latitude=\"\" altitude=\"\" time=\"\"><QELCamera TranslationVector=\"0 0 0 1\" "
         "RotationMatrix=\"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\" FocalMm=\"" + QByteArray::number(focal) +
         "\" ViewportPx=\"64 48\" CenterPx=\"32 24\" PixelSizeMm=\"1 1\" LensDistortion=\"0 0\"/></shot>";
}

// Storage order a, b, c; display order b, c, a; c is not projectable.
inline const QByteArray kGeoIndex =
    "<scene><collection thumbnailBar=\"top\" shotColor=\"1 1 1\">" + kvxShot(2, "a.jpg", "true", "3.5", 100) +
    kvxShot(0, "b.jpg", "true", "7", 200) + kvxShot(1, "c.jpg", "false", "1", 300) +
    "</collection><model filename=\"./m.ply\"/>"
    "<frame transform=\"1 0 0 10 0 1 0 20 0 0 1 30 0 0 0 1\" metric_offset=\"1.5 2.5 3.5\" map_name=\"./map.png\" "
    "map_bottom_corner=\"-1 -2 0\" map_top_corner=\"4 5 0\"/></scene>";

// A UDP port nobody holds right now.
inline int freeUdpPort() {
  QUdpSocket probe;
  probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
  return probe.localPort();
}
