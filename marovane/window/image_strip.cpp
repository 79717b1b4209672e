/*
 * Draws the toolbar and menu pictures and the program icon with QPainter calls. ImageStrip moves
 * the painter's origin to each cell in turn and lets DrawImage paint there, so the shape helpers
 * work in cell coordinates. StripImage keeps one finished strip, cuts a cell out of it and hides
 * its silver pixels. Silver is therefore both background and transparency key: whatever is painted
 * in exactly that colour becomes a hole in the icon. ProgramIcon does not use the strip and gets
 * its transparency from alpha instead.
 */
#include "marovane/window/image_strip.h"

#include <QBitmap>
#include <QPainter>
#include <QPolygon>

#include "marovane/main_window/menu_checks.h"

namespace marovane {

namespace {

// The 16 colours of a 4-bit bitmap.
const QColor kBlack(0, 0, 0), kMaroon(128, 0, 0), kGreen(0, 128, 0), kOlive(128, 128, 0), kNavy(0, 0, 128),
    kPurple(128, 0, 128), kTeal(0, 128, 128), kGrey(128, 128, 128), kSilver(192, 192, 192), kRed(255, 0, 0),
    kLime(0, 255, 0), kYellow(255, 255, 0), kBlue(0, 0, 255), kFuchsia(255, 0, 255), kAqua(0, 255, 255),
    kWhite(255, 255, 255);

// An outlined drawRect covers one pixel more than its width and height: the body at 1, 4 sized 13
// by 9 fills columns 1 to 14 and rows 4 to 13, still inside a 16 by 15 cell.
void Folder(QPainter& p, const QColor& mark) {
  p.setPen(kBlack);
  p.setBrush(kYellow);
  p.drawRect(1, 4, 13, 9);
  p.drawRect(1, 2, 5, 2);
  // Silver stands for "no badge"; the plain folder and the add-a-model picture pass it.
  if (mark != kSilver) {
    p.setBrush(mark);
    p.drawRect(6, 7, 4, 3);
  }
}

// The body is painted first because the white and grey rectangles lie on top of it; both share its
// outer outline, one at the top edge and one at the bottom.
void Disk(QPainter& p, const QColor& body) {
  p.setPen(kBlack);
  p.setBrush(body);
  p.drawRect(1, 1, 13, 13);
  p.setBrush(kWhite);
  p.drawRect(4, 1, 7, 5);
  p.setBrush(kGrey);
  p.drawRect(4, 9, 7, 5);
}

// The left head is the right one mirrored by x = 15 - x, so 5 becomes 10 and the tip moves from 12
// to 3.
void Arrow(QPainter& p, bool right, const QColor& colour) {
  p.setPen(kBlack);
  p.setBrush(colour);
  QPolygon head;
  if (right) {
    head << QPoint(5, 2) << QPoint(12, 7) << QPoint(5, 12);
  } else {
    head << QPoint(10, 2) << QPoint(3, 7) << QPoint(10, 12);
  }
  p.drawPolygon(head);
}

void Frame(QPainter& p, int x, int y, int w, int h, const QColor& fill) {
  p.setPen(kBlack);
  p.setBrush(fill);
  p.drawRect(x, y, w, h);
}

// The top and side polygons reuse the front square's corners (2, 5), (10, 5) and (10, 13), so the
// three faces meet without gaps; move one and the others must follow. Shading derives from the
// face colour: for pure blue, darker(140) divides the brightness 255 by 1.4, about 182, while
// lighter(140) exceeds 255 and pales the blue instead.
void Cube(QPainter& p, const QColor& face) {
  p.setPen(kBlack);
  p.setBrush(face);
  p.drawRect(2, 5, 8, 8);
  QPolygon top, side;
  top << QPoint(2, 5) << QPoint(5, 2) << QPoint(13, 2) << QPoint(10, 5);
  side << QPoint(10, 5) << QPoint(13, 2) << QPoint(13, 10) << QPoint(10, 13);
  p.setBrush(face.lighter(140));
  p.drawPolygon(top);
  p.setBrush(face.darker(140));
  p.drawPolygon(side);
}

// Odd values of y / step shift a row right by one pixel, which staggers the dots. With step 2, row
// 2 starts at x = 3 and row 4 at x = 2. The step must be positive, since it divides y and advances
// both loops.
void Dots(QPainter& p, const QColor& colour, int step) {
  p.setPen(colour);
  for (int y = 2; y < 14; y += step) {
    for (int x = 2 + (y / step) % 2; x < 15; x += step) p.drawPoint(x, y);
  }
}

// One picture per strip slot; slots no command uses get a plain square.
void DrawImage(QPainter& p, int index) {
  // Smoothing stays off so that edges keep pure colours: StripImage hides exact silver only, and
  // blended edge pixels would survive as a fringe.
  p.setRenderHint(QPainter::Antialiasing, false);
  switch (index) {
    case 1:  // dense reconstruction: a cloud of points
      Dots(p, kGreen, 2);
      p.setPen(kBlack);
      p.drawRect(1, 1, 13, 12);
      break;
    case 2:  // missing matches: two images joined
      Frame(p, 0, 3, 6, 8, kAqua);
      Frame(p, 9, 3, 6, 8, kAqua);
      p.setPen(kRed);
      p.drawLine(3, 5, 12, 6);
      p.drawLine(3, 9, 12, 8);
      break;
    case 3:  // lock the view
      p.setPen(kBlack);
      p.setBrush(Qt::NoBrush);
      // Arc angles count in sixteenths of a degree, so 180 * 16 is the half circle from three
      // o'clock over the top. Its ends come down to about y = 5.5, where the body's edge at y = 6
      // takes over.
      p.drawArc(4, 1, 7, 9, 0, 180 * 16);
      Frame(p, 2, 6, 11, 7, kOlive);
      break;
    case 5:  // save the view
      Disk(p, kNavy);
      break;
    case 7:  // reconstruct
      Cube(p, kBlue);
      break;
    case 8:  // debug break
      p.setPen(kBlack);
      p.setBrush(kMaroon);
      p.drawEllipse(4, 3, 7, 9);
      p.drawLine(1, 5, 14, 5);
      p.drawLine(1, 10, 14, 10);
      break;
    case 9:  // new window
      Frame(p, 1, 2, 12, 10, kWhite);
      // fillRect has no outline and covers exactly its size, here columns 2 to 12, which fits just
      // inside the frame's border at columns 1 and 13.
      p.fillRect(2, 3, 11, 2, kNavy);
      p.setPen(kGreen);
      p.drawLine(7, 6, 7, 10);
      p.drawLine(5, 8, 9, 8);
      break;
    case 10:  // copy the view
      Frame(p, 1, 1, 8, 9, kWhite);
      // Drawn second, this sheet covers a corner of the first and so appears in front.
      Frame(p, 6, 4, 8, 9, kWhite);
      break;
    case 13:  // about
      p.setPen(kBlack);
      p.setBrush(kBlue);
      p.drawEllipse(1, 0, 13, 13);
      p.fillRect(7, 3, 2, 2, kWhite);
      p.fillRect(7, 6, 2, 5, kWhite);
      break;
    case 14:  // thumbnails
      // Both loops take the values 1 and 8, giving four tiles; each is six pixels wide with its
      // outline, leaving column and row 7 free between them.
      for (int y = 1; y < 13; y += 7) {
        for (int x = 1; x < 14; x += 7) Frame(p, x, y, 5, 5, kTeal);
      }
      break;
    case 15:  // a 3-D model for VIP
      Folder(p, kPurple);
      break;
    case 16:  // open images
      Folder(p, kSilver);
      break;
    case 17:  // the Image List
      Frame(p, 1, 1, 13, 12, kWhite);
      p.setPen(kNavy);
      for (int y = 3; y < 12; y += 3) p.drawLine(3, y, 12, y);
      break;
    case 18:  // zoom
      // The thick handle goes first so that the lens is painted over its inner end.
      p.setPen(QPen(kBlack, 2));
      p.drawLine(9, 9, 14, 14);
      p.setPen(kBlack);
      p.setBrush(kAqua);
      p.drawEllipse(1, 1, 9, 9);
      break;
    case 19:  // features
      p.setPen(kRed);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(1, 1, 6, 6);
      p.drawEllipse(8, 6, 6, 6);
      p.setPen(kGreen);
      p.drawEllipse(2, 9, 4, 4);
      break;
    case 20:  // reset the coordinates
      p.setPen(kBlack);
      p.drawLine(2, 12, 13, 12);
      p.drawLine(2, 12, 2, 1);
      p.setPen(kRed);
      p.drawLine(2, 12, 10, 4);
      break;
    case 21:  // the log window
      Frame(p, 1, 1, 13, 12, kWhite);
      p.fillRect(2, 2, 12, 2, kNavy);
      p.setPen(kBlack);
      // The y % 3 term makes the line ends ragged like text: rows 6, 8 and 10 end at x = 11, 9 and
      // 10.
      for (int y = 6; y < 12; y += 2) p.drawLine(3, y, 11 - y % 3, y);
      break;
    case 22:  // stop the task
      p.setPen(kBlack);
      p.setBrush(kRed);
      p.drawRect(2, 2, 11, 11);
      p.fillRect(5, 6, 6, 3, kWhite);
      break;
    case 23:  // update the two-view match
      Frame(p, 0, 2, 6, 7, kLime);
      Frame(p, 9, 5, 6, 7, kLime);
      p.setPen(kBlack);
      p.drawLine(6, 8, 9, 8);
      break;
    case 24:  // next
      Arrow(p, true, kBlue);
      break;
    case 25:  // previous
      Arrow(p, false, kBlue);
      break;
    case 26:  // load a model
      Folder(p, kBlue);
      break;
    case 27:  // save the two-view match
      Disk(p, kMaroon);
      break;
    case 28:  // bundle adjustment: a mesh of cameras and points
      p.setPen(kNavy);
      p.drawLine(2, 12, 8, 2);
      p.drawLine(8, 2, 14, 12);
      p.drawLine(2, 12, 14, 12);
      p.drawLine(8, 2, 8, 12);
      p.fillRect(7, 7, 3, 3, kRed);
      break;
    case 29:  // resume the reconstruction
      p.setPen(kBlack);
      p.setBrush(kGreen);
      p.drawPolygon(QPolygon({QPoint(3, 1), QPoint(13, 7), QPoint(3, 13)}));
      break;
    case 30:  // points of three cameras
      p.setPen(kBlack);
      p.setBrush(kFuchsia);
      p.drawEllipse(1, 8, 4, 4);
      p.drawEllipse(6, 2, 4, 4);
      p.drawEllipse(11, 8, 4, 4);
      break;
    case 31:  // remove a camera
      Frame(p, 2, 4, 10, 7, kGrey);
      p.setPen(QPen(kRed, 2));
      p.drawLine(1, 1, 14, 13);
      p.drawLine(14, 1, 1, 13);
      break;
    case 32:  // 2-D and 3-D
      Frame(p, 0, 5, 6, 6, kWhite);
      // The scaling applies on top of the cell's own offset and is undone afterwards. It narrows
      // the cube from columns 2 to 13 to about 6.4 to 14.1, beside the flat square.
      p.save();
      p.translate(5, 0);
      p.scale(0.7, 0.9);
      Cube(p, kTeal);
      p.restore();
      break;
    case 33:  // a gear
      p.setPen(kBlack);
      p.setBrush(kGrey);
      p.drawEllipse(2, 2, 11, 11);
      // This silver is the transparency key, so the middle becomes a real hole in the finished
      // icon.
      p.setBrush(kSilver);
      p.drawEllipse(5, 5, 5, 5);
      break;
    case 34:  // add a model
      Folder(p, kSilver);
      // Both bars centre on (11, 3), forming a plus over the folder's upper right.
      p.fillRect(10, 0, 2, 6, kGreen);
      p.fillRect(8, 2, 6, 2, kGreen);
      break;
    case 35:  // highlight
      p.setPen(kBlack);
      p.setBrush(kYellow);
      p.drawPolygon(QPolygon({QPoint(7, 0), QPoint(9, 5), QPoint(14, 5), QPoint(10, 8), QPoint(12, 13),
                              QPoint(7, 10), QPoint(2, 13), QPoint(4, 8), QPoint(0, 5), QPoint(5, 5)}));
      break;
    case 36:  // single or multiple models
      p.setPen(kBlack);
      p.setBrush(kLime);
      p.drawEllipse(1, 3, 8, 8);
      p.setBrush(kAqua);
      p.drawEllipse(6, 3, 8, 8);
      break;
    case 37:  // repetition
      // Four bars start at x = 1, 5, 9 and 13; each is three pixels wide with its outline, and the
      // last ends in column 15, the cell's edge.
      for (int x = 1; x < 15; x += 4) Frame(p, x, 3, 2, 9, kPurple);
      break;
    case 38:  // two-view alignment
      Frame(p, 1, 2, 6, 11, kOlive);
      Frame(p, 8, 2, 6, 11, kOlive);
      p.setPen(kRed);
      p.drawLine(0, 7, 15, 7);
      break;
    case 39:  // view transformation
      p.setPen(kBlack);
      p.setBrush(kTeal);
      p.drawPolygon(QPolygon({QPoint(1, 12), QPoint(4, 2), QPoint(11, 2), QPoint(14, 12)}));
      break;
    case 40:  // dense repetition
      Dots(p, kPurple, 3);
      p.setPen(kPurple);
      p.drawRect(1, 1, 13, 12);
      break;
    // Indices 0, 4, 6, 11, 12 and those above 40 land here. With no brush, the inside stays
    // background and turns transparent.
    default:
      p.setPen(kGrey);
      p.setBrush(Qt::NoBrush);
      p.drawRect(2, 2, 11, 10);
      break;
  }
}

}  // namespace

QImage ImageStrip() {
  QImage strip(kToolbarImageWidth * kToolbarImageCount, kToolbarImageHeight, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so the fill must come before any drawing; it also lays
  // down the colour StripImage hides.
  strip.fill(kSilver);
  QPainter painter(&strip);
  for (int i = 0; i < kToolbarImageCount; ++i) {
    // Saving and restoring per cell keeps clip, offset, pen and brush from leaking into the next
    // picture. The clip is set before the translation because it is given in strip coordinates:
    // for cell 2 at width 16 it starts at x = 32, but after the translation it would start at 64.
    painter.save();
    painter.setClipRect(i * kToolbarImageWidth, 0, kToolbarImageWidth, kToolbarImageHeight);
    painter.translate(i * kToolbarImageWidth, 0);
    DrawImage(painter, i);
    painter.restore();
  }
  return strip;
}

QPixmap StripImage(int index) {
  if (index < 0 || index >= kToolbarImageCount) return QPixmap();
  // Drawn on the first call with a valid index and kept for the rest of the process, so later
  // icons cost only a copy.
  static const QImage strip = ImageStrip();
  QPixmap image = QPixmap::fromImage(
      strip.copy(index * kToolbarImageWidth, 0, kToolbarImageWidth, kToolbarImageHeight));
  // The default mask mode hides the pixels that match the colour and keeps the others.
  image.setMask(image.createMaskFromColor(kSilver));
  return image;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32}) {
    QPixmap picture(size, size);
    // A new pixmap's contents are undefined, so it is cleared before painting.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    // Smoothing does no harm here, since edges blend into alpha and no colour key is applied
    // later.
    p.setRenderHint(QPainter::Antialiasing, true);
    // The shapes are laid out on a 32 by 32 grid; at size 16 the factor is 0.5 and the point (28,
    // 10) lands on (14, 5).
    p.scale(size / 32.0, size / 32.0);
    // A camera's frustum looking at a cloud of points.
    p.setPen(QPen(kNavy, 2));
    p.setBrush(QColor(120, 170, 255));
    p.drawPolygon(QPolygon({QPoint(4, 26), QPoint(14, 6), QPoint(28, 10)}));
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    for (QPoint point : {QPoint(20, 22), QPoint(25, 18), QPoint(23, 26), QPoint(28, 24)}) p.drawEllipse(point, 2, 2);
    // Painting has to end before the icon takes the pixmap, or it would share one with a painter
    // still active on it.
    p.end();
    icon.addPixmap(picture);
  }
  return icon;
}

}  // namespace marovane
