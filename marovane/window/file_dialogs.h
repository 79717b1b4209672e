// The open and save dialogs of a frame: Qt's own (not the desktop's)
// file dialogs, the open dialog with a preview pane beside its file list
// (the thumbnail of the selected image, its size and file size, "Show
// Preview"). Every selected path is returned. GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include "marovane/main_window/file_chooser.h"

class QCheckBox;
class QFileDialog;
class QLabel;
class QWidget;

namespace marovane {

class QtFileDialogs : public FileDialogProvider {
 public:
  bool ChooseOpen(const OpenDialogRequest& request, std::vector<std::string>* paths) override;
  int ChooseSave(const SaveDialogRequest& request, std::string* path) override;
};

// Qt's name filters of (description, "*.a;*.b") pairs: "description (*.a *.b)".
QStringList QtNameFilters(const std::vector<std::pair<std::string, std::string>>& filters);

// The preview pane's text of an image file: "%dx%d,%ldKB", or "Unknown"
// when it gives no picture.
QString PreviewText(int width, int height, long long file_bytes, bool has_picture);

// The pane beside the file list: the thumbnail (objectName "preview"), its
// text ("preview_text") and the "Show Preview" check box.
class PreviewPane {
 public:
  explicit PreviewPane(QFileDialog* dialog);
  // A new selection (a file path, or empty).
  void Show(const QString& path);
  void Clear();

 private:
  QLabel* picture_;
  QLabel* text_;
  QCheckBox* enabled_;
  QString path_;
};

}  // namespace marovane
