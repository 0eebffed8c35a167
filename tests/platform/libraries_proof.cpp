// Every cross-built library linked into a Windows program and used on data the test
// makes itself: PNG and JPEG round trips, Ogg Vorbis and Theora encoded and decoded,
// and a Bullet world stepped.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <png.h>
#include <jpeglib.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>
#include <theora/theoraenc.h>
#include <theora/theoradec.h>
#include <btBulletDynamicsCommon.h>

#include <gtest/gtest.h>

namespace {

// Runs each library on generated data and checks the result against values known beforehand: exact
// bytes for PNG, small tolerances for the lossy codecs and the physics. The codec tests encode
// into memory and feed those bytes straight to the decoder, so no files on disk are needed. The
// Vorbis test collects its stream in a MemoryFile through AppendPage, and vorbisfile reads it back
// through ReadMemory. The tests share no state and can run in any order.
TEST(Libraries, PngRoundTrip) {
  const int w = 7, h = 5;
  std::vector<unsigned char> rgba(w * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<unsigned char>(i * 37 + 11);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only computes the encoded size; the second call writes into a
  // vector of that size.
  ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::vector<unsigned char> file(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, rgba.data(), 0, nullptr));

  png_image back{};
  back.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&back, file.data(), size));
  // begin_read fills in the file's own format. Setting RGBA here asks finish_read to convert, and
  // it must come before PNG_IMAGE_SIZE, which works out the buffer size from the format: 7 * 5 * 4
  // = 140 bytes.
  back.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> decoded(PNG_IMAGE_SIZE(back));
  ASSERT_TRUE(png_image_finish_read(&back, nullptr, decoded.data(), 0, nullptr));
  EXPECT_EQ(back.width, 7u);
  EXPECT_EQ(decoded, rgba);
}

TEST(Libraries, JpegRoundTripKeepsAFlatColour) {
  const int w = 16, h = 16;
  std::vector<unsigned char> rgb(w * h * 3);
  for (int i = 0; i < w * h; ++i) {
    rgb[i * 3] = 200;
    rgb[i * 3 + 1] = 40;
    rgb[i * 3 + 2] = 90;
  }
  jpeg_compress_struct c{};
  jpeg_error_mgr cerr{};
  // The error manager has to be in place before jpeg_create_compress, which already reports its
  // failures through it.
  c.err = jpeg_std_error(&cerr);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  // Since out is null and outSize is 0, the library allocates the buffer with malloc and grows it
  // as needed. Both variables are final only after jpeg_finish_compress, and the caller must free
  // the buffer.
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &rgb[c.next_scanline * w * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  ASSERT_GT(outSize, 100u);

  jpeg_decompress_struct d{};
  jpeg_error_mgr derr{};
  d.err = jpeg_std_error(&derr);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, out, outSize);
  ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
  jpeg_start_decompress(&d);
  std::vector<unsigned char> row(w * 3);
  int maxError = 0;
  while (d.output_scanline < d.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&d, &p, 1);
    // Every source row is the same, so each decoded row can be compared with the first row of rgb.
    for (int i = 0; i < w * 3; ++i) maxError = std::max(maxError, std::abs(row[i] - rgb[i]));
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  // The decompressor reads directly from out, so the buffer can be freed only when decoding is
  // over.
  free(out);
  EXPECT_LE(maxError, 3);
  EXPECT_EQ(JPEG_LIB_VERSION, 80);
}

// --- Ogg Vorbis: encode one second of a 1 kHz tone, decode it with vorbisfile --------

struct MemoryFile {
  std::vector<unsigned char> bytes;
  size_t position = 0;
};

// Follows the fread contract that vorbisfile expects: it copies what is left, up to size * count
// bytes, and returns whole items. With 10 bytes left, a request for 4096 items of 1 byte returns
// 10, and the next returns 0, meaning end of data. A size of 0 returns 0 rather than dividing by
// it.
size_t ReadMemory(void* out, size_t size, size_t count, void* source) {
  auto* f = static_cast<MemoryFile*>(source);
  size_t want = size * count, left = f->bytes.size() - f->position;
  size_t n = want < left ? want : left;
  std::memcpy(out, f->bytes.data() + f->position, n);
  f->position += n;
  return size ? n / size : 0;
}

// Copies the page at once, header before body, because its pointers refer to memory of the ogg
// stream that later calls reuse.
void AppendPage(std::vector<unsigned char>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

TEST(Libraries, VorbisEncodedToneDecodesWithTheSameLengthAndPitch) {
  const int rate = 22050;
  vorbis_info vi;
  vorbis_info_init(&vi);
  ASSERT_EQ(vorbis_encode_init_vbr(&vi, 1, rate, 0.4f), 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  // The three header packets go in this order, and the flush after them closes their last page, so
  // that audio starts on a fresh page as Vorbis in Ogg requires.
  ogg_stream_packetin(&os, &code);
  MemoryFile file;
  ogg_page page;
  while (ogg_stream_flush(&os, &page)) AppendPage(file.bytes, page);

  float** buffer = vorbis_analysis_buffer(&vd, rate);
  for (int i = 0; i < rate; ++i) buffer[0][i] = 0.5f * std::sin(2 * 3.14159265f * 1000.0f * i / rate);
  vorbis_analysis_wrote(&vd, rate);
  // Writing 0 samples marks the end of the input. It lets the encoder emit the final blocks and
  // record the true length, so that the decoder returns exactly 22050 samples without padding.
  vorbis_analysis_wrote(&vd, 0);
  ogg_packet packet;
  while (vorbis_analysis_blockout(&vd, &vb) == 1) {
    vorbis_analysis(&vb, nullptr);
    vorbis_bitrate_addblock(&vb);
    while (vorbis_bitrate_flushpacket(&vd, &packet)) {
      ogg_stream_packetin(&os, &packet);
      while (ogg_stream_pageout(&os, &page)) AppendPage(file.bytes, page);
    }
  }
  while (ogg_stream_flush(&os, &page)) AppendPage(file.bytes, page);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);

  // Without a seek callback vorbisfile treats the source as a plain forward stream, and without a
  // close callback ov_clear leaves the MemoryFile alone.
  ov_callbacks callbacks{ReadMemory, nullptr, nullptr, nullptr};
  OggVorbis_File vf;
  ASSERT_EQ(ov_open_callbacks(&file, &vf, nullptr, 0, callbacks), 0);
  EXPECT_EQ(ov_info(&vf, -1)->rate, rate);
  std::vector<short> pcm;
  char chunk[4096];
  int section = 0;
  long got;
  // The arguments ask for little-endian, 2-byte, signed samples. Both the end of the stream (0)
  // and an error (negative) stop the loop; an early stop shows up in the sample count below.
  while ((got = ov_read(&vf, chunk, sizeof chunk, 0, 2, 1, &section)) > 0)
    pcm.insert(pcm.end(), reinterpret_cast<short*>(chunk), reinterpret_cast<short*>(chunk + got));
  ov_clear(&vf);
  EXPECT_EQ(static_cast<int>(pcm.size()), rate);
  int crossings = 0;
  // A sine changes sign twice per cycle, so one second at 1000 Hz gives about 2000 crossings,
  // halved below.
  for (size_t i = 1; i < pcm.size(); ++i) crossings += (pcm[i - 1] < 0) != (pcm[i] < 0);
  EXPECT_NEAR(crossings / 2, 1000, 20);
}

// --- Theora: encode one flat frame and decode it back ------------------------------

TEST(Libraries, TheoraFrameRoundTrip) {
  th_info info;
  th_info_init(&info);
  info.frame_width = 64;
  info.frame_height = 48;
  info.pic_width = 64;
  info.pic_height = 48;
  info.fps_numerator = 30;
  info.fps_denominator = 1;
  info.pixel_fmt = TH_PF_420;
  info.quality = 48;
  th_enc_ctx* enc = th_encode_alloc(&info);
  ASSERT_NE(enc, nullptr);
  th_comment comment;
  th_comment_init(&comment);
  std::vector<ogg_packet> headers;
  std::vector<std::vector<unsigned char>> storage;
  ogg_packet op;
  while (th_encode_flushheader(enc, &comment, &op) > 0) {
    // The encoder owns op.packet and may reuse it on the next call, so the bytes are copied. The
    // pointer kept in headers goes stale and is replaced before decoding.
    storage.emplace_back(op.packet, op.packet + op.bytes);
    headers.push_back(op);
  }
  std::vector<unsigned char> y(64 * 48, 150), u(32 * 24, 100), v(32 * 24, 180);
  // 4:2:0 halves both chroma dimensions, hence planes of 32 x 24 beside a luma plane of 64 x 48.
  th_ycbcr_buffer frame = {{64, 48, 64, y.data()}, {32, 24, 32, u.data()}, {32, 24, 32, v.data()}};
  ASSERT_EQ(th_encode_ycbcr_in(enc, frame), 0);
  ogg_packet data;
  ASSERT_GT(th_encode_packetout(enc, 1, &data), 0);
  std::vector<unsigned char> dataBytes(data.packet, data.packet + data.bytes);

  th_info dinfo;
  th_info_init(&dinfo);
  th_comment dcomment;
  th_comment_init(&dcomment);
  th_setup_info* setup = nullptr;
  for (size_t i = 0; i < headers.size(); ++i) {
    ogg_packet p = headers[i];
    p.packet = storage[i].data();
    ASSERT_GT(th_decode_headerin(&dinfo, &dcomment, &setup, &p), 0);
  }
  // The decoder can be allocated only after all header packets have been read, because they fill
  // dinfo and setup.
  th_dec_ctx* dec = th_decode_alloc(&dinfo, setup);
  ASSERT_NE(dec, nullptr);
  data.packet = dataBytes.data();
  ASSERT_EQ(th_decode_packetin(dec, &data, nullptr), 0);
  th_ycbcr_buffer out;
  ASSERT_EQ(th_decode_ycbcr_out(dec, out), 0);
  EXPECT_EQ(out[0].width, 64);
  // Rows are stride bytes apart, which need not equal the width. Chroma sample (5, 5) covers the
  // same spot as luma sample (10, 10).
  EXPECT_NEAR(out[0].data[10 * out[0].stride + 10], 150, 3);
  EXPECT_NEAR(out[2].data[5 * out[2].stride + 5], 180, 3);

  th_decode_free(dec);
  th_setup_free(setup);
  th_comment_clear(&dcomment);
  th_info_clear(&dinfo);
  th_encode_free(enc);
  th_comment_clear(&comment);
  th_info_clear(&info);
}

TEST(Libraries, BulletBodyFallsUnderGravity) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0, -10, 0));
  btSphereShape shape(1);
  btDefaultMotionState motion(btTransform(btQuaternion::getIdentity(), btVector3(0, 100, 0)));
  btVector3 inertia;
  shape.calculateLocalInertia(1, inertia);
  btRigidBody body(btRigidBody::btRigidBodyConstructionInfo(1, &motion, &shape, inertia));
  world.addRigidBody(&body);
  // Each call advances exactly one fixed step. Velocity is updated before position, so the drop is
  // 10 / 3600 * (1 + 2 + ... + 60), about 5.08 rather than 5, hence the tolerance.
  for (int i = 0; i < 60; ++i) world.stepSimulation(1.0f / 60, 1, 1.0f / 60);
  btTransform t;
  motion.getWorldTransform(t);
  // One second of free fall from 100 under g = 10: about 95 (semi-implicit Euler).
  EXPECT_NEAR(t.getOrigin().y(), 95.0, 0.2);
  // The world keeps a plain pointer to the body, and the body, declared later, is destroyed first,
  // so it has to be taken out here.
  world.removeRigidBody(&body);
}

}  // namespace
