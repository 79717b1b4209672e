// The frame of one main window ("Register", 664 x 544) holding the paint
// window's container. It forwards its messages (move, size, activation,
// close) to its SfmMainWindow; posts from any thread are queued on the GUI
// thread and never wait. Owned by its SfmMainWindow.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>

#include "marovane/main_window/icon_menu.h"
#include "marovane/main_window/main_frame.h"
#include "marovane/window/command_edit.h"
#include "marovane/window/file_dialogs.h"

namespace marovane {

class FrameMenus;
class FrameStatusBar;
class FrameToolbar;
class PaintSurface;

class FrameWindow : public QMainWindow, public MainFrame {
 public:
  explicit FrameWindow(SfmMainWindow* owner);
  ~FrameWindow() override;

  void* Handle() override { return static_cast<QWidget*>(this); }
  void Show() override;
  GLSurface* CreatePaintWindow() override;
  void DestroyPaintWindow() override;
  void LayoutChildren() override;
  void PostClose() override;
  void PostCommand(int command) override;
  void PostMenuRefresh() override;
  void SetStatusText(const char* text) override;
  void PostCall(std::function<void()> call) override;
  void SetOnTop(bool on) override;

  // files: Qt's file dialogs with the preview pane, the clipboard, the
  // wait cursor.
  FileDialogProvider* FileDialogs() override { return &file_dialogs_; }
  void CopyPictureToClipboard(const unsigned char* dib_rows, int width, int height) override;
  void SetWaitCursor(bool on) override;

  PaintSurface* paint_window() const { return paint_; }
  QWidget* paint_container() const { return container_; }

  // Image List: its window, and while it is docked and shown its place at
  // the client's left, the paint window filling the rest.
  std::unique_ptr<ImageListWindow> CreateImageListWindow(ThumbnailViewer* viewer) override;
  QWidget* image_list_widget() const { return image_list_; }

  // Console: the command edit over the status bar (made on first use), the
  // paint window's keyboard, the draw area's size.
  void ShowCommandEdit() override;
  void FocusPaintWindow() override;
  void ResizeDrawArea(int width, int height, std::function<void(int, int)> reached) override;
  CommandEdit* command_edit() const { return command_edit_; }
  // menus group: menus, toolbar, status bar, title and About (the view and menu
  // commands).
  void SetMenuCheck(int command, bool checked) override;
  void SetToolbarButton(int command, bool hidden, bool pressed) override;
  void SetFrameTitle(const char* text) override;
  void ShowAbout() override;
  FrameMenus* menus() const { return menus_.get(); }
  FrameToolbar* toolbar() const { return toolbar_; }
  FrameStatusBar* status_bar() const { return status_bar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  // Tab is a key of the window (on_key), not a focus move.
  bool focusNextPrevChild(bool next) override;

 private:
  SfmMainWindow* owner_;
  QWidget* client_;
  QWidget* container_ = nullptr;
  PaintSurface* paint_ = nullptr;
  bool closed_ = false;

  // Image List
  void PlaceDockedImageList();
  QPointer<QWidget> image_list_;

  // Console
  QPointer<CommandEdit> command_edit_;
  // menus group.
  void CreateMenusAndBars();
  IconMenu icon_menu_;
  std::unique_ptr<FrameMenus> menus_;
  FrameToolbar* toolbar_ = nullptr;
  FrameStatusBar* status_bar_ = nullptr;
  // files
  QtFileDialogs file_dialogs_;
  bool wait_cursor_ = false;
};

}  // namespace marovane
