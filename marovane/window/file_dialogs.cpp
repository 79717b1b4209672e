/*
 * Wraps Qt's file dialog for opening and saving, with an optional picture preview beside the file
 * list. A request's filters are rewritten in Qt's form, the start folder and name are set, and the
 * dialog runs until the user ends it. While it is open, each change of the current file reaches
 * PreviewPane::Show, which loads the file as a DIB block, converts it and scales it to the label.
 */
#include "marovane/window/file_dialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <cstdint>
#include <cstring>
#include <memory>

#include "marovane/features/image/dib_conversion.h"

namespace marovane {

namespace {

constexpr int kPreviewSide = 200;

// Little-endian: 80 02 00 00 (hex) gives 640. The top byte is widened to unsigned first so that
// the shift by 24 can't run into an int's sign bit.
int32_t ReadInt32(const uint8_t* p) {
  uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

// A DIB block (header, bottom-up BGR rows) as a picture; null when it is
// not one.
QImage PictureOfDib(const std::vector<uint8_t>& block) {
  // Must come before the reads at offsets 4 and 8.
  if (block.size() < static_cast<size_t>(kDibHeaderBytes)) return QImage();
  const int width = ReadInt32(&block[4]), height = ReadInt32(&block[8]);
  // A negative height is turned down here too, so the row arithmetic below can count on bottom-up
  // order.
  if (width <= 0 || height <= 0) return QImage();
  const int64_t stride = DibRowStride(width);
  // Computed in 64 bits, so large dimensions in the header can't wrap round and pass the check.
  if (static_cast<int64_t>(block.size()) < kDibHeaderBytes + stride * height) return QImage();
  QImage image(width, height, QImage::Format_RGB888);
  if (image.isNull()) return image;
  for (int r = 0; r < height; ++r) {
    const uint8_t* source = &block[kDibHeaderBytes + (height - 1 - r) * stride];
    uchar* target = image.scanLine(r);
    for (int c = 0; c < width; ++c) {
      target[3 * c] = source[3 * c + 2];
      target[3 * c + 1] = source[3 * c + 1];
      target[3 * c + 2] = source[3 * c];
    }
  }
  return image;
}

QWidget* ParentWidget(void* parent) { return static_cast<QWidget*>(parent); }

// An empty name leaves the dialog at its default folder. A relative one is resolved against the
// current directory.
void StartAt(QFileDialog& dialog, const std::string& initial_name) {
  if (initial_name.empty()) return;
  QFileInfo info(QString::fromStdString(initial_name));
  dialog.setDirectory(info.absolutePath());
  dialog.selectFile(info.fileName());
}

}  // namespace

QStringList QtNameFilters(const std::vector<std::pair<std::string, std::string>>& filters) {
  QStringList list;
  for (const auto& filter : filters) {
    QStringList patterns = QString::fromStdString(filter.second).split(';', Qt::SkipEmptyParts);
    list << QString::fromStdString(filter.first) + " (" + patterns.join(' ') + ")";
  }
  return list;
}

QString PreviewText(int width, int height, long long file_bytes, bool has_picture) {
  if (!has_picture) return "Unknown";
  // Whole kilobytes, rounded down: 2047 bytes show as 1KB.
  return QString::asprintf("%dx%d,%ldKB", width, height, static_cast<long>(file_bytes / 1024));
}

PreviewPane::PreviewPane(QFileDialog* dialog) {
  auto* pane = new QWidget(dialog);
  pane->setObjectName("preview_pane");
  auto* column = new QVBoxLayout(pane);
  picture_ = new QLabel(pane);
  picture_->setObjectName("preview");
  picture_->setFixedSize(kPreviewSide, kPreviewSide);
  picture_->setAlignment(Qt::AlignCenter);
  picture_->setFrameShape(QFrame::Box);
  text_ = new QLabel("Unknown", pane);
  text_->setObjectName("preview_text");
  enabled_ = new QCheckBox("Show Preview", pane);
  enabled_->setChecked(true);
  column->addWidget(text_);
  column->addWidget(picture_);
  column->addWidget(enabled_);
  column->addStretch(1);
  // Qt's own dialog lays itself out in a grid: the pane becomes its last
  // column, beside the file list.
  if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout())) {
    // columnCount() is the first free column, and the span of rowCount() rows makes the pane as
    // tall as the dialog's grid.
    grid->addWidget(pane, 0, grid->columnCount(), grid->rowCount(), 1);
  }
  // Both lambdas hold this, so the PreviewPane must outlive the dialog that sends the signals.
  // With pane as context, the connections end when that widget is destroyed.
  QObject::connect(dialog, &QFileDialog::currentChanged, pane, [this](const QString& path) { Show(path); });
  QObject::connect(enabled_, &QCheckBox::toggled, pane, [this](bool on) {
    if (on) {
      Show(path_);
    } else {
      Clear();
    }
  });
}

void PreviewPane::Show(const QString& path) {
  // Stored even while the preview is off, so that ticking the box can show the file selected in
  // the meantime.
  path_ = path;
  if (!enabled_->isChecked()) return;
  QImage picture;
  QFileInfo info(path);
  if (!path.isEmpty() && info.isFile()) {
    // The temporary byte array lives until the end of this statement, so the pointer holds only
    // for the call. At most 1024 bytes of the path are passed.
    picture = PictureOfDib(LoadImageFileAsDib(path.toLocal8Bit().left(1024).constData()));
  }
  // Reached for an empty path, a folder and a file that gives no usable picture alike.
  if (picture.isNull()) {
    Clear();
    return;
  }
  // Fits the longer side to 200: 4000x3000 becomes 200x150. The text below still gives the size
  // before scaling.
  picture_->setPixmap(QPixmap::fromImage(
      picture.scaled(picture_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  text_->setText(PreviewText(picture.width(), picture.height(), info.size(), true));
}

void PreviewPane::Clear() {
  picture_->clear();
  text_->setText(PreviewText(0, 0, 0, false));
}

bool QtFileDialogs::ChooseOpen(const OpenDialogRequest& request, std::vector<std::string>* paths) {
  // The pane's widgets go with the dialog, before the pane itself.
  std::unique_ptr<PreviewPane> preview;
  QFileDialog dialog(ParentWidget(request.parent), QString::fromStdString(request.title));
  // The preview pane needs Qt's own widgets; a native dialog would have no grid to add it to.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setNameFilters(QtNameFilters(request.filters));
  dialog.setSizeGripEnabled(true);
  StartAt(dialog, request.initial_name);
  if (request.preview) preview = std::make_unique<PreviewPane>(&dialog);
  // Cancelling leaves *paths as the caller had it.
  if (dialog.exec() != QDialog::Accepted) return false;
  paths->clear();
  for (const QString& file : dialog.selectedFiles()) paths->push_back(file.toStdString());
  return !paths->empty();
}

// Returns 0 when cancelled, with *path untouched, otherwise the 1-based position of the chosen
// filter.
int QtFileDialogs::ChooseSave(const SaveDialogRequest& request, std::string* path) {
  QFileDialog dialog(ParentWidget(request.parent), QString::fromStdString(request.title));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  const QStringList filters = QtNameFilters(request.filters);
  dialog.setNameFilters(filters);
  dialog.setSizeGripEnabled(true);
  StartAt(dialog, request.initial_name);
  if (dialog.exec() != QDialog::Accepted) return 0;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files[0].isEmpty()) return 0;
  *path = files[0].toStdString();
  // indexOf gives -1 when nothing matches, which becomes 0 here and is reported as 1, since 0
  // means cancelled. The second filter gives 2; of two identical filters the first is reported.
  const int index = filters.indexOf(dialog.selectedNameFilter()) + 1;
  return index > 0 ? index : 1;
}

}  // namespace marovane
