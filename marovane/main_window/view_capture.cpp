/*
 * Turns the current view into a picture to save or copy. capture_view paints the view into memory,
 * cuts it to its non-white part and records that rectangle in the window's capture_region.
 * capture_view_zoomed takes the rectangle from there, enlarges the view and joins zoom by zoom
 * tiles of that size, each taken by capture_view again. run_capture_command chooses between the
 * two by command and held keys.
 */
#include "marovane/main_window/view_capture.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "marovane/features/base/log.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/image/dib_conversion.h"
#include "marovane/main_window/file_commands.h"
#include "marovane/main_window/sfm_main_window.h"

namespace marovane {

namespace {

constexpr int kLargestSide = 25000;

// With the context current.
void SetProjectionDepth(int width, int height, double depth) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // One unit is one pixel with the origin in the window's centre, so moving the view by a region's
  // width moves the image by exactly that many pixels.
  glOrtho(-width / 2.0, width / 2.0, -height / 2.0, height / 2.0, -depth, depth);
  glMatrixMode(GL_MODELVIEW);
}

// The window rows of a capture as a top-down RGB picture.
bool ToPicture(BitmapRGBI& capture) {
  BitmapRGBI picture;
  BitmapFromDib(picture, capture.pixels, capture.width, capture.height);
  if (!picture.pixels) return false;
  capture.TakeFrom(picture);
  return true;
}

}  // namespace

// Lowers the zoom until the longer side fits kLargestSide: 6000x800 at zoom 6 gives 25000 / 6000 =
// 4. An empty region gives 0, as does a side above the limit.
int CaptureZoomFor(int width, int height, int zoom) {
  const int larger = std::max(width, height);
  return larger > 0 ? std::min(zoom, kLargestSide / larger) : 0;
}

bool capture_view(SfmMainWindow& window, BitmapRGBI& out) {
  const int width = window.width(), height = window.height();
  if (width <= 0 || height <= 0) return false;
  const size_t bytes = static_cast<size_t>(DibRowStride(width)) * height;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
  if (!buffer) return false;
  // A frame that could not be drawn leaves white: nothing to capture.
  std::memset(buffer.get(), 255, bytes);
  window.paint_view(buffer.get());

  CaptureRegionCache& cache = window.capture_region;
  int x, y, w, h;
  // The stored rectangle counts only for the window size it was measured at; after a resize the
  // region is searched anew.
  if (window.capture_reuse && cache.window_width == width && cache.window_height == height && cache.width > 0 &&
      cache.height > 0) {
    x = cache.x;
    y = cache.y;
    w = cache.width;
    h = cache.height;
  } else {
    FindNonWhiteRect(width, height, buffer.get(), &x, &y, &w, &h, 4);
    if (w <= 0 || h <= 0) return false;
    LogPrintf("Image region %dx%d at (%d, %d)\r\n", w, h, x, y);
  }
  CropImageInPlace(width, buffer.get(), x, y, w, h, 4);
  // release() hands the buffer over to out, which holds the cropped pixels at its start.
  out.AdoptBuffer(w, h, 24, buffer.release());
  cache.window_width = width;
  cache.window_height = height;
  cache.x = x;
  cache.y = y;
  cache.width = w;
  cache.height = h;
  return out.pixels != nullptr;
}

bool capture_view_zoomed(SfmMainWindow& window, BitmapRGBI& out, int zoom) {
  if (!capture_view(window, out)) return false;
  // A copy, because each tile's capture_view writes to the cache again.
  const CaptureRegionCache region = window.capture_region;
  zoom = CaptureZoomFor(region.width, region.height, zoom);
  if (zoom < 2) return ToPicture(out);
  const int out_width = zoom * region.width, out_height = zoom * region.height;
  out.FreePixels();
  if (!out.Allocate(out_width, out_height, 24)) {
    LogPrintf("ERROR: a picture of %dx%d cannot be allocated\r\n", out_width, out_height);
    return false;
  }
  LogPrintf("Zoomed image size %dx%d\r\n", out_width, out_height);

  // No render-thread frame may change the projection between the tiles.
  std::lock_guard<platform::RecursiveTimedMutex> hold(window.mutex());
  ScopedGLContext context(&window);
  const int width = region.window_width, height = region.window_height;
  ArcballTransform saved, zoomed;
  {
    std::lock_guard<platform::RecursiveMutex> lock(window.view_mutex());
    saved = window.current();
  }
  // The region, enlarged about its own corner, starts at the region's place
  // in the window; each tile then shifts by one region.
  zoomed = saved;
  zoomed.scale = saved.scale * zoom;
  zoomed.t[2] = saved.t[2] * zoom;
  // Keeps the region's left edge where it was. With width 800, region.x 100, zoom 2 and t[0] 10
  // this gives 20 - (100 - 400) = 320: what stood at x = 100 still does, now twice as large. The
  // next line does the same for the region's top edge, with region.y counted from the bottom.
  zoomed.t[0] = zoom * saved.t[0] - (region.x - width / 2.0) * (zoom - 1);
  zoomed.t[1] = zoom * saved.t[1] + (zoom - 1) * (height / 2.0 - region.height - region.y);
  if (context.made_current() || (window.window() && window.window()->IsCurrent())) {
    // The depth range grows with the zoom, or the enlarged scene would be clipped in front and
    // behind.
    SetProjectionDepth(width, height, 2000.0 * zoom);
  }
  // Makes the tiles use the same rectangle and not their own non-white bounds. It stays set
  // afterwards; run_capture_command sets it anew for each command.
  window.capture_reuse = 1;

  bool done = true;
  const size_t tile_row = static_cast<size_t>(region.width) * 3;
  for (int r = 0; r < zoom && done; ++r) {
    for (int c = 0; c < zoom && done; ++c) {
      {
        std::lock_guard<platform::RecursiveMutex> lock(window.view_mutex());
        ArcballTransform& view = window.current();
        // Each tile starts from zoomed again, so the shifts do not add up.
        view = zoomed;
        view.t[0] -= c * region.width;
        view.t[1] += r * region.height;
      }
      BitmapRGBI tile;
      // If the window was resized meanwhile, capture_view measures a new region, and a tile of
      // another size ends the capture.
      done = capture_view(window, tile) && tile.width == region.width && tile.height == region.height &&
             ToPicture(tile);
      if (!done) break;
      // Tile row r lies r regions below the top of the picture.
      for (int row = 0; row < region.height; ++row) {
        // Rows are packed, 3 bytes a pixel. For a 100x50 region at zoom 2, the first row of tile r
        // = 1, c = 1 starts at (50 * 200 + 100) * 3 = 30300.
        uint8_t* to = out.pixels + (static_cast<size_t>(r * region.height + row) * out_width + c * region.width) * 3;
        std::memcpy(to, tile.pixels + row * tile_row, tile_row);
      }
    }
  }
  {
    // Reached after a failed tile as well, so the user's view comes back either way.
    std::lock_guard<platform::RecursiveMutex> lock(window.view_mutex());
    window.current() = saved;
  }
  if (context.made_current() || (window.window() && window.window()->IsCurrent())) {
    SetProjectionDepth(width, height, 2000.0);
  }
  if (!done) {
    LogPrintf("ERROR: the view changed during the zoomed capture\r\n");
    out.FreePixels();
  }
  window.PostRedraw();
  return done;
}

void run_capture_command(SfmMainWindow& window, int command) {
  if (window.animation_mode != 0) return;
  window.capture_reuse = HeldKeys.ctrl ? 1 : 0;
  BitmapRGBI image;
  if (command == kCommandSaveCurrentView) {
    const int zoom = window.capture_zoom;
    // A zoomed capture that fails saves nothing; it does not fall back to the plain size. The last
    // argument is false for a picture that went through ToPicture and true for a raw capture.
    if (HeldKeys.shift && zoom > 1) {
      LogPrintf("Screen capture with Zoom factor %d\r\n", zoom);
      if (capture_view_zoomed(window, image, zoom)) save_captured_image(window, image, false);
    } else if (capture_view(window, image)) {
      save_captured_image(window, image, true);
    }
  } else if (command == kCommandCopyCurrentView) {
    if (capture_view(window, image) && window.frame()) {
      window.frame()->CopyPictureToClipboard(image.pixels, image.width, image.height);
    }
  }
}

}  // namespace marovane
