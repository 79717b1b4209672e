/*
 * Reads and writes JPEG files through libjpeg, turning its fatal errors into a return value of 0
 * by a long jump. LoadJpeg opens the file and creates the context, and DecodeJpeg feeds the
 * library from a scratch buffer through the source callbacks. EXIF data are picked up while the
 * header is read, so the focal length and position are known before any pixel is decoded. Saving
 * goes from SaveJpeg through WriteJpeg to EncodeJpeg. The contexts belong to the callers of the
 * two codec functions, so what they own is still released after a jump.
 */
#include "marovane/features/image/jpeg_io.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "marovane/features/base/file_stream.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/scratch_buffer.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/image/exif_reader.h"

namespace marovane {

namespace {

constexpr size_t kReadChunk = 0x40000;

// Everything of one decompression; libjpeg reaches it through client_data.
struct JpegReadContext {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  jmp_buf jump;
  jpeg_source_mgr source;
  FILE* file = nullptr;
  const char* path = nullptr;
  uint8_t* buffer = nullptr;  // the thread's "jpeg" scratch buffer
  // Keeps the warning about an early end to one per file.
  bool endReached = false;
  // Held here rather than as a local of the marker handler, because a long jump runs no
  // destructors in the frames it leaves.
  std::vector<uint8_t> segment;  // the APP1 segment being handed on
  double focalX = 0, focalY = 0;
  int exifWidth = 0, exifHeight = 0;
  ExifGpsRecord gps;
};

struct JpegWriteContext {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  jmp_buf jump;
};

JpegReadContext* ContextOf(j_decompress_ptr cinfo) { return static_cast<JpegReadContext*>(cinfo->client_data); }

// libjpeg requires that this handler does not return. The jump is valid only while DecodeJpeg,
// which called setjmp, is still running.
void JumpOnReadError(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(static_cast<JpegReadContext*>(cinfo->client_data)->jump, 1);
}

void JumpOnWriteError(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(static_cast<JpegWriteContext*>(cinfo->client_data)->jump, 1);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// A file that ends early is given an end-of-image marker, so the decoder
// fills the missing rows as it would.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  JpegReadContext* context = ContextOf(cinfo);
  // Overwrites the whole buffer, so the bytes still in it must have been used or given up. At
  // least two bytes are delivered on every call, which lets the loops below finish even past the
  // end of the file.
  size_t n = std::fread(context->buffer, 1, kReadChunk, context->file);
  if (n == 0) {
    if (!context->endReached) LogPrintf("WARNING: %s ends early\r\n", context->path);
    context->endReached = true;
    context->buffer[0] = 0xFF;
    context->buffer[1] = JPEG_EOI;
    n = 2;
  }
  context->source.next_input_byte = context->buffer;
  context->source.bytes_in_buffer = n;
  return TRUE;
}

// Skips across refills: with 100 bytes left and 300 to skip, 200 remain after the first step and
// are taken from the new chunk.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr& source = ContextOf(cinfo)->source;
  if (count <= 0) return;
  size_t left = static_cast<size_t>(count);
  while (left > source.bytes_in_buffer) {
    left -= source.bytes_in_buffer;
    FillInputBuffer(cinfo);
  }
  source.next_input_byte += left;
  source.bytes_in_buffer -= left;
}

int NextByte(j_decompress_ptr cinfo) {
  jpeg_source_mgr& source = ContextOf(cinfo)->source;
  if (source.bytes_in_buffer == 0) FillInputBuffer(cinfo);
  --source.bytes_in_buffer;
  return *source.next_input_byte++;
}

// Replaces libjpeg's own handling of APP1, so it has to consume the length and the contents
// exactly, or the next marker would be missed. Segments that are not EXIF leave the values in the
// context as they were.
boolean ReadApp1Segment(j_decompress_ptr cinfo) {
  JpegReadContext* context = ContextOf(cinfo);
  // Read in a statement of its own, since C++ does not fix which operand of the | would be
  // evaluated first.
  int high = NextByte(cinfo);
  // The stored length counts its own two bytes: 0 and 16 leave 14 bytes of contents.
  int length = (high << 8 | NextByte(cinfo)) - 2;
  if (length < 0) length = 0;
  context->segment.resize(length);
  jpeg_source_mgr& source = context->source;
  // A segment may straddle several chunks, so it is gathered piece by piece.
  for (size_t done = 0; done < static_cast<size_t>(length);) {
    if (source.bytes_in_buffer == 0) FillInputBuffer(cinfo);
    size_t n = std::min(source.bytes_in_buffer, static_cast<size_t>(length) - done);
    std::memcpy(context->segment.data() + done, source.next_input_byte, n);
    source.next_input_byte += n;
    source.bytes_in_buffer -= n;
    done += n;
  }
  HandleApp1Segment(cinfo, context->segment.data(), length);
  context->segment.clear();
  context->segment.shrink_to_fit();
  return TRUE;
}

// Expects 1 or 3 components and 8 or 24 bits. Equal depths are copied and grey is repeated into
// three channels, so the last branch is left with RGB to grey.
void StoreRow(const JSAMPLE* row, int components, int width, int bits, uint8_t* out) {
  if (components == bits / 8) {
    std::memcpy(out, row, static_cast<size_t>(width) * components);
  } else if (components == 1) {
    for (int c = 0; c < width; ++c) out[3 * c] = out[3 * c + 1] = out[3 * c + 2] = row[c];
  } else {
    for (int c = 0; c < width; ++c) out[c] = GreyFromRGB(row[3 * c], row[3 * c + 1], row[3 * c + 2]);
  }
}

// Only plain locals here: a fatal library error jumps back into this frame.
int DecodeJpeg(JpegReadContext& context, BitmapRGBI& bitmap, int bits, double* photoInfo) {
  jpeg_decompress_struct& cinfo = context.cinfo;
  cinfo.err = jpeg_std_error(&context.error);
  context.error.error_exit = JumpOnReadError;
  // Returns 0 at first and 1 after a jump. If the jump came during the rows, the bitmap is already
  // allocated and may be partly filled.
  if (setjmp(context.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  // Clears most of the structure, so the source and the marker handler must be set after it.
  jpeg_create_decompress(&cinfo);
  cinfo.client_data = &context;
  context.source.init_source = InitSource;
  context.source.fill_input_buffer = FillInputBuffer;
  context.source.skip_input_data = SkipInputData;
  context.source.resync_to_restart = jpeg_resync_to_restart;
  context.source.term_source = TermSource;
  context.source.next_input_byte = nullptr;
  // With no bytes on hand, the first read calls FillInputBuffer.
  context.source.bytes_in_buffer = 0;
  cinfo.src = &context.source;
  jpeg_set_marker_processor(&cinfo, JPEG_APP0 + 1, ReadApp1Segment);

  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  if (photoInfo) {
    double focal = 0;
    if (context.exifWidth >= 1 && context.exifHeight >= 1 && context.focalX > 0 && context.focalY > 0) {
      // The EXIF size may differ from the real one after resizing, so each axis is scaled and the
      // two are averaged. A focal length of 3000 for 4000 x 3000 becomes 1500 in a 2000 x 1500
      // file.
      focal = 0.5 * (static_cast<double>(cinfo.image_width) * context.focalX / context.exifWidth +
                     static_cast<double>(cinfo.image_height) * context.focalY / context.exifHeight);
    }
    // Four values are written; a focal length of 0 means unknown, and the position is all zeros
    // without GPS data.
    photoInfo[0] = focal;
    photoInfo[1] = context.gps.SignedLatitude();
    photoInfo[2] = context.gps.SignedLongitude();
    photoInfo[3] = context.gps.altitude;
  }
  // Zero bits asks for the size and photo data only, so no pixels are decoded.
  if (bits == 0) {
    bitmap.Allocate(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height), 0);
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  jpeg_start_decompress(&cinfo);
  int components = cinfo.output_components;
  int width = static_cast<int>(cinfo.output_width), height = static_cast<int>(cinfo.output_height);
  // Four-component images, such as CMYK, are turned down here without a message.
  if ((components != 1 && components != 3) || !bitmap.Allocate(width, height, bits)) {
    if (components == 1 || components == 3) LogPrintf("ERROR: %s: %dx%d pixels cannot be held\r\n", context.path, width, height);
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  // The row comes from libjpeg's pool, so destroying the decompressor frees it after a jump as
  // well. It is separate from the bitmap because the file's depth may differ from the one asked
  // for.
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(width * components), 1);
  size_t stride = static_cast<size_t>(width) * (bits / 8);
  while (cinfo.output_scanline < cinfo.output_height) {
    size_t r = cinfo.output_scanline;
    if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
    StoreRow(row[0], components, width, bits, bitmap.pixels + r * stride);
  }
  if (cinfo.output_scanline < cinfo.output_height) {
    // Rows that were not delivered are set to zero and the load still succeeds. Finishing with
    // rows outstanding would be a fatal library error, hence the abort.
    size_t done = cinfo.output_scanline * stride;
    std::memset(bitmap.pixels + done, 0, static_cast<size_t>(height) * stride - done);
    jpeg_abort_decompress(&cinfo);
  } else {
    jpeg_finish_decompress(&cinfo);
  }
  jpeg_destroy_decompress(&cinfo);
  return 1;
}

// Only plain locals here, as in DecodeJpeg.
int EncodeJpeg(JpegWriteContext& context, const BitmapRGBI& bitmap, FILE* file, int quality) {
  jpeg_compress_struct& cinfo = context.cinfo;
  cinfo.err = jpeg_std_error(&context.error);
  context.error.error_exit = JumpOnWriteError;
  if (setjmp(context.jump)) {
    jpeg_destroy_compress(&cinfo);
    return 0;
  }
  jpeg_create_compress(&cinfo);
  cinfo.client_data = &context;
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = static_cast<JDIMENSION>(bitmap.width);
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.height);
  cinfo.input_components = bitmap.bits == 24 ? 3 : 1;
  cinfo.in_color_space = bitmap.bits == 24 ? JCS_RGB : JCS_GRAYSCALE;
  // Chooses its settings from the input colour space, which must therefore be set before this
  // call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  size_t stride = static_cast<size_t>(bitmap.width) * cinfo.input_components;
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library reads straight from the bitmap, whose rows are packed without padding.
    JSAMPROW row = bitmap.pixels + cinfo.next_scanline * stride;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 1;
}

}  // namespace

void HandleApp1Segment(jpeg_decompress_struct* decompression, const uint8_t* segment, int64_t length) {
  JpegReadContext* context = ContextOf(decompression);
  ReadExifFocalAndGps(segment, length, &context->focalX, &context->focalY, &context->exifWidth,
                      &context->exifHeight, &context->gps);
}

int BitmapRGBI::LoadJpeg(const char* path, int bits, double* photoInfo) {
  if (bits != 0 && bits != 8 && bits != 24) return 0;
  FileStream file = OpenFileStream(path, "rb");
  if (!file) return 0;
  auto context = std::make_unique<JpegReadContext>();
  // The cleanup after an early failure looks at the memory manager pointer, which must be null
  // until the library sets it.
  std::memset(&context->cinfo, 0, sizeof context->cinfo);
  context->file = file.get();
  context->path = path;
  // The buffer is shared by name within the thread, so a second decode must not start on this
  // thread before this one ends.
  context->buffer = GetThreadScratchBuffer("jpeg", kReadChunk);
  if (!context->buffer) return 0;
  return DecodeJpeg(*context, *this, bits, photoInfo);
}

int BitmapRGBI::SaveJpeg(const char* path, int quality) const {
  if (!pixels || (bits != 8 && bits != 24) || width <= 0 || height <= 0) return 0;
  FileStream file = OpenFileStream(path, "wb");
  if (!file) return 0;
  int result = WriteJpeg(file.get(), quality);
  // Buffered bytes may fail to reach the disk only at closing, so that result counts too.
  return CloseFileStream(file) && result ? 1 : 0;
}

// Leaves the file open; it still belongs to the caller.
int BitmapRGBI::WriteJpeg(std::FILE* file, int quality) const {
  if (!file || !pixels || (bits != 8 && bits != 24) || width <= 0 || height <= 0) return 0;
  auto context = std::make_unique<JpegWriteContext>();
  std::memset(&context->cinfo, 0, sizeof context->cinfo);
  return EncodeJpeg(*context, *this, file, quality);
}

}  // namespace marovane
