// JPEG through libjpeg, fed from a DataStream by a source manager of our own; errors
// come back to the loader through a jump buffer.
// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>

#include "engine/image/image_load.h"
#include "engine/image/loader_io.h"
#include "engine/system/memory.h"

using namespace image_io;

namespace {

constexpr size_t kJpegBufferBytes = 4096;

struct JpegStreamSource {
  jpeg_source_mgr manager;
  JOCTET* buffer;
  int startOfFile;
  DataStream* stream;
  int64_t length;
  int64_t start;
};

struct JpegErrorManager {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// The library's messages go to the engine's log, not to the console. A stream that does
// not start like a JPEG file is no fault: the next loader of the list takes it, and
// every PNG load would otherwise leave a line.
void JpegLogMessage(j_common_ptr info) {
  if (info->err->msg_code == JERR_NO_SOI) return;
  char text[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, text);
  WriteLogFormat("JPEG: %s", text);
}

void JpegErrorExit(j_common_ptr info) {
  (*info->err->output_message)(info);
  longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1);
}

void InitJpegStreamSource(j_decompress_ptr info) { reinterpret_cast<JpegStreamSource*>(info->src)->startOfFile = 1; }

boolean FillJpegStreamBuffer(j_decompress_ptr info) {
  auto* src = reinterpret_cast<JpegStreamSource*>(info->src);
  const int64_t left = src->length - (Tell(src->stream) - src->start);
  size_t n = kJpegBufferBytes;
  if (left < static_cast<int64_t>(n)) n = left > 0 ? static_cast<size_t>(left) : 0;
  if (n > 0) n = ReadSome(src->stream, src->buffer, n);
  if (n == 0) {
    if (src->startOfFile) {
      info->err->msg_code = JERR_INPUT_EMPTY;
      (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    }
    info->err->msg_code = JWRN_JPEG_EOF;
    (*info->err->emit_message)(reinterpret_cast<j_common_ptr>(info), -1);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->manager.next_input_byte = src->buffer;
  src->manager.bytes_in_buffer = n;
  src->startOfFile = 0;
  return TRUE;
}

void SkipJpegStreamData(j_decompress_ptr info, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<JpegStreamSource*>(info->src);
  while (count > static_cast<long>(src->manager.bytes_in_buffer)) {
    count -= static_cast<long>(src->manager.bytes_in_buffer);
    FillJpegStreamBuffer(info);
  }
  src->manager.next_input_byte += count;
  src->manager.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermJpegStreamSource(j_decompress_ptr) {}

void SetJpegStreamSource(j_decompress_ptr info, DataStream* stream) {
  if (!info->src) {
    info->src = static_cast<jpeg_source_mgr*>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, sizeof(JpegStreamSource)));
    reinterpret_cast<JpegStreamSource*>(info->src)->buffer = static_cast<JOCTET*>(
        (*info->mem->alloc_small)(reinterpret_cast<j_common_ptr>(info), JPOOL_PERMANENT, kJpegBufferBytes));
  }
  auto* src = reinterpret_cast<JpegStreamSource*>(info->src);
  src->manager.init_source = InitJpegStreamSource;
  src->manager.fill_input_buffer = FillJpegStreamBuffer;
  src->manager.skip_input_data = SkipJpegStreamData;
  src->manager.resync_to_restart = jpeg_resync_to_restart;
  src->manager.term_source = TermJpegStreamSource;
  src->stream = stream;
  src->start = Tell(stream);
  src->length = BytesLeft(stream);
  src->manager.next_input_byte = nullptr;
  src->manager.bytes_in_buffer = 0;
}

struct JpegLoad {
  jpeg_decompress_struct info;
  JpegErrorManager error;
  uint8_t* pixels = nullptr;
};

int DecodeJpeg(JpegLoad& load, DataStream* stream, PixelImage* out) {
  if (setjmp(load.error.jump)) return -1;
  jpeg_create_decompress(&load.info);  // the library's own version and struct size
  SetJpegStreamSource(&load.info, stream);
  jpeg_read_header(&load.info, TRUE);
  // Refuse oversized images before the library sizes its buffers from the header: a
  // progressive file holds every coefficient of the whole image.
  if (!SizeAllowed(int64_t{load.info.image_width} * load.info.image_height * load.info.num_components)) return -1;
  load.info.mem->max_memory_to_use = 4 * kMaxImageBytes;
  const bool colour = load.info.jpeg_color_space == JCS_YCbCr || load.info.jpeg_color_space == JCS_RGB;
#ifdef JCS_EXTENSIONS
  // libjpeg-turbo writes blue, green, red itself; others get the bytes swapped below.
  const bool swap = false;
  if (colour) load.info.out_color_space = JCS_EXT_BGR;
#else
  const bool swap = colour;
#endif
  jpeg_start_decompress(&load.info);

  const int components = load.info.output_components;
  // CMYK and YCCK have no conversion here: refuse instead of handing out garbage.
  if (components != 1 && components != 3) return -1;
  const int64_t stride = int64_t{load.info.output_width} * components;
  const int64_t size = stride * load.info.output_height;
  if (stride > 0x7FFFFFFF || !SizeAllowed(size)) return -1;
  load.pixels = static_cast<uint8_t*>(AllocMem(static_cast<size_t>(size), "", 0));
  if (!load.pixels) return -1;

  // Scanlines go straight into the image rows.
  while (load.info.output_scanline < load.info.output_height) {
    uint8_t* row = load.pixels + int64_t{load.info.output_scanline} * stride;
    JSAMPROW target = row;
    if (jpeg_read_scanlines(&load.info, &target, 1) != 1) return -1;
    if (!swap || components != 3) continue;
    for (JDIMENSION x = 0; x < load.info.output_width; ++x, row += 3) {
      const uint8_t red = row[0];
      row[0] = row[2];
      row[2] = red;
    }
  }
  jpeg_finish_decompress(&load.info);

  out->width = static_cast<int>(load.info.output_width);
  out->height = static_cast<int>(load.info.output_height);
  out->pitch = static_cast<int>(stride);
  out->mipCount = 0;
  if (components == 1) {
    SetGrayColorFormat(&out->format);
  } else {
    SetRgb24ColorFormat(&out->format);
  }
  out->pixels = load.pixels;
  load.pixels = nullptr;
  return 0;
}

}  // namespace

int LoadJpegImage(DataStream* stream, PixelImage* out) {
  JpegLoad load;
  std::memset(&load.info, 0, sizeof(load.info));
  load.info.err = jpeg_std_error(&load.error.manager);
  load.error.manager.error_exit = JpegErrorExit;
  load.error.manager.output_message = JpegLogMessage;
  const int result = DecodeJpeg(load, stream, out);
  if (load.pixels) FreeMem(load.pixels);
  jpeg_destroy_decompress(&load.info);
  if (result != 0) std::memset(out, 0, sizeof(*out));
  return result;
}
