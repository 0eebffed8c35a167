// KVA reader over memory images and files: keys, search names, LZ blocks, directory
// walking, round trips of writer archives at every version, and damaged archives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/system/archive.h"
#include "engine/system/archive_files.h"
#include "engine/system/strings.h"
#include "tests/system/files_fixture.h"

namespace {

// Builds archives with the kvapack writer and checks that the engine's reader gives the same bytes
// back, from memory, from a stream and from a whole file. Most tests pack a tree, clear an
// ArchiveState, open the image, look up or read members and close. Opening from memory unscrambles
// the caller's buffer in place, so that buffer must outlive the open state. Smaller parts, such as
// keys, search names, LZ blocks and wildcards, are tested directly with hand-made input, and the
// damage tests edit an unscrambled image before scrambling it again.
std::vector<uint8_t> Pack(const std::vector<kvapack::Entry>& tree, const kvapack::Options& options) {
  std::string error;
  std::vector<uint8_t> image = kvapack::BuildArchive(tree, options, &error);
  EXPECT_FALSE(image.empty()) << error;
  return image;
}

// Leaves the key string, code page and second key at the writer's defaults, so a test changes just
// the field it is about.
kvapack::Options Version(int version, kvapack::Compression compression = kvapack::Compression::WhenSmaller) {
  kvapack::Options o;
  o.version = version;
  o.compression = compression;
  return o;
}

// Reads a whole member through the member stream in uneven pieces.
bool ReadMember(ArchiveState* state, const std::string& path, std::vector<uint8_t>* out) {
  ArchiveMemberStream m;
  if (OpenArchiveMember(&m, state, path.c_str(), 0) != 0) return false;
  out->clear();
  // 4099 is 341 * 12 + 7, so successive reads of a large member start at different places in the
  // 12-byte key, and a mistake in the key's alignment shows up as wrong bytes.
  uint8_t buffer[4099];
  for (;;) {
    const size_t n = ReadArchiveMember(&m, buffer, sizeof(buffer));
    if (n == 0) break;
    out->insert(out->end(), buffer, buffer + n);
  }
  // A read of 0 bytes ends the loop on failure as well as at the end, so the end-of-file check
  // tells the two apart. It has to run before the member is closed.
  const bool atEnd = CheckArchiveMemberEof(&m) == -1;
  CloseArchiveMember(&m);
  return atEnd;
}

void ExpectTreeReadsBack(ArchiveState* state, const std::vector<kvapack::Entry>& tree, const std::string& label) {
  for (const auto& e : tree) {
    if (e.isDirectory) continue;
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadMember(state, ArchivePath(e.path), &got)) << label << " " << e.path;
    // Compares with == inside EXPECT_TRUE so that a failure prints the two sizes and not the whole
    // contents.
    EXPECT_TRUE(got == e.data) << label << " " << e.path << " size " << got.size() << " vs " << e.data.size();
  }
}

// ---- keys and scrambling ------------------------------------------------------------

TEST(ArchiveKey, ShortStringsRepeatAndEmptyMeansBuiltIn) {
  uint8_t a[12], b[12], c[12], d[12], second[12];
  // Five letters are repeated to fill the 12 bytes: two full rounds make 10, then "ab" completes
  // the key.
  MakeArchiveKey("abcde", a);
  MakeArchiveKey("abcdeabcdeab", b);
  EXPECT_EQ(0, std::memcmp(a, b, 12));
  MakeArchiveKey("abcdeabcdeabXYZ", c);  // only the first 12 bytes count
  EXPECT_EQ(0, std::memcmp(b, c, 12));
  MakeArchiveKey(nullptr, c);
  MakeArchiveKey("", d);
  EXPECT_EQ(0, std::memcmp(c, d, 12));
  MakeArchiveSecondKey(second);
  EXPECT_NE(0, std::memcmp(c, second, 12));
  // The second key is a single byte repeated 12 times, unlike the built-in one it is compared with
  // above.
  for (int i = 1; i < 12; ++i) EXPECT_EQ(second[0], second[i]);
}

TEST(ArchiveKey, ScramblingIsAlignedToTheAbsoluteOffset) {
  uint8_t key[12];
  MakeArchiveKey(nullptr, key);
  // Offset 29 is 2 * 12 + 5, so the cut-out part has to start with key byte 5. The part is copied
  // before the whole is scrambled, so both begin as plain data.
  std::vector<uint8_t> whole = RandomData(100, 9), part(whole.begin() + 29, whole.begin() + 71);
  XorArchiveData(whole.size(), whole.data(), 0, key);
  XorArchiveData(part.size(), part.data(), 29, key);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + 29));
  // Bytes 12 apart meet the same key byte, which cancels out when they are XORed together. The
  // result therefore equals that of the plain data, which RandomData produces again from the same
  // seed.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(whole[i] ^ whole[i + 12], RandomData(100, 9)[i] ^ RandomData(100, 9)[i + 12]);
}

TEST(ArchiveKey, CodePagesGiveTheArchivesCharset) {
  const struct {
    uint32_t codePage;
    int charset;
  } cases[] = {{932, 1}, {949, 2}, {950, 3}, {936, 4}, {0, 0}, {1252, 0}, {65001, 0}};
  // The four double-byte code pages map to 1 to 4; any other page tried here, UTF-8 (65001)
  // included, gives 0.
  for (const auto& c : cases) EXPECT_EQ(ArchiveCharsetFromCodePage(c.codePage), c.charset) << c.codePage;
}

// ---- search names -------------------------------------------------------------------

TEST(ArchiveSearchNames, UnitsParityAndCase) {
  ArchiveState s{};
  s.charsetIndex = 1;
  const struct {
    const char* path;
    // Bytes in the first path component, up to a separator or the end of the string; "abcd\\rest"
    // gives 4.
    int length;
    // Size in 4-byte units with room for at least one zero byte, so length / 4 + 1: 3 bytes take 1
    // unit, 4 bytes take 2, and an empty name still takes 1.
    int units;
    // Sum of the bytes after upper-casing, so "abc" gives 65 + 66 + 67 = 198. Both bytes of a
    // double-byte character are added unchanged.
    int parity;
  } cases[] = {
      {"", 0, 1, 0},
      {"abc", 3, 1, 'A' + 'B' + 'C'},
      {"ABCD", 4, 2, 'A' + 'B' + 'C' + 'D'},
      {"abcd\\rest", 4, 2, 'A' + 'B' + 'C' + 'D'},
      {"x/y", 1, 1, 'X'},
      {"\x95\x5C" "a", 3, 1, 0x95 + 0x5C + 'A'},  // the trail 0x5C is no separator
      {"\x82\x61", 2, 1, 0x82 + 0x61},           // a trail byte that looks like 'a' stays
  };
  for (const auto& c : cases) {
    ArchiveSearchName n;
    // Fills the name with a nonzero byte first, so that the padding check below proves the zeros
    // were written by the call.
    std::memset(&n, 0xCC, sizeof(n));
    int length = -1;
    ASSERT_EQ(0, MakeArchiveSearchName(&n, &s, c.path, &length)) << c.path;
    EXPECT_EQ(length, c.length) << c.path;
    EXPECT_EQ(n.units, c.units) << c.path;
    EXPECT_EQ(n.parity, c.parity) << c.path;
    for (int i = c.length; i < c.units * 4; ++i) EXPECT_EQ(n.name[i], 0) << c.path;
  }
  ArchiveSearchName lower, upper;
  MakeArchiveSearchName(&lower, &s, "readme.txt", nullptr);
  MakeArchiveSearchName(&upper, &s, "README.TXT", nullptr);
  EXPECT_EQ(lower.units, upper.units);
  EXPECT_EQ(lower.parity, upper.parity);
  // Comparing whole units is sound because the padding is zeroed: 10 bytes give 3 units, so 12
  // bytes are compared.
  EXPECT_EQ(0, std::memcmp(lower.name, upper.name, lower.units * 4u));
  EXPECT_EQ(0, std::memcmp(lower.name, "README.TXT", 10));
}

TEST(ArchiveSearchNames, ComponentsAbove1023BytesAreRefused) {
  ArchiveState s{};
  ArchiveSearchName n;
  // 1023 bytes and their closing zero fill exactly 256 units of 4 bytes; one more byte is refused.
  // The limit holds for a component in the middle of a path as well as for the last one.
  std::string name(1023, 'q');
  ASSERT_EQ(0, MakeArchiveSearchName(&n, &s, name.c_str(), nullptr));
  EXPECT_EQ(n.units, 256);
  name += 'q';
  EXPECT_EQ(-1, MakeArchiveSearchName(&n, &s, name.c_str(), nullptr));
  std::string path = std::string(5000, 'z') + "\\a";
  EXPECT_EQ(-1, MakeArchiveSearchName(&n, &s, path.c_str(), nullptr));
}

// ---- LZ blocks ----------------------------------------------------------------------

std::vector<uint8_t> Block(uint32_t outSize, uint8_t escape, std::vector<uint8_t> codes) {
  // The header takes 9 bytes: the unpacked size, the size of the whole block and the escape byte,
  // with both sizes little-endian. The block size counts the header too, so four code bytes give
  // 13.
  std::vector<uint8_t> b(9);
  const uint32_t inSize = static_cast<uint32_t>(9 + codes.size());
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<uint8_t>(outSize >> (8 * i));
    b[4 + i] = static_cast<uint8_t>(inSize >> (8 * i));
  }
  b[8] = escape;
  b.insert(b.end(), codes.begin(), codes.end());
  return b;
}

struct LzCase {
  const char* what;
  std::vector<uint8_t> block;
  std::vector<uint8_t> expected;  // empty with ok false: refused
  bool ok;
};

// Distances are stored less one. In the length 10 case the code 6 << 3 is followed by 1, so ten
// bytes are copied from two back, overlapping what the copy itself writes. In the repeat case
// "abc" grows by four bytes at distance 2 to "abcbcbc", then mode 3 copies four more at distance
// 3, giving "cbcc". Before any match the previous distance counts as 0, so mode 3 repeats the last
// byte. Bit 2 of a code announces a further length byte.
TEST(ArchiveLz, CodesDecodeToTheirBytesAndBadBlocksAreRefused) {
  // Match code for length L, distance mode d: m = ((L-4) << 3) | d, skipping the escape.
  const LzCase cases[] = {
      {"escape pair is one escape byte", Block(3, 0xFF, {'a', 0xFF, 0xFF, 'b'}), {'a', 0xFF, 'b'}, true},
      {"length 10 at distance 2 repeats", Block(12, 0xFF, {'x', 'y', 0xFF, (6 << 3) | 0, 1}),
       {'x', 'y', 'x', 'y', 'x', 'y', 'x', 'y', 'x', 'y', 'x', 'y'}, true},
      {"codes above the escape step down", Block(8, 0x05, {'a', 'b', 'c', 0x05, 9, 2}),
       {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'}, true},  // code 9 is m 8: length 5, distance 3
      {"two-byte distance", Block(6, 0xEE, {'p', 'q', 0xEE, (0 << 3) | 1, 1, 0}), {'p', 'q', 'p', 'q', 'p', 'q'}, true},
      {"repeat mode takes the previous distance plus one",
       Block(11, 0xEE, {'a', 'b', 'c', 0xEE, (0 << 3) | 0, 1, 0xEE, (0 << 3) | 3}),
       {'a', 'b', 'c', 'b', 'c', 'b', 'c', 'c', 'b', 'c', 'c'}, true},
      {"distance before the start", Block(8, 0xEE, {'a', 0xEE, 0, 4}), {}, false},
      {"match past the declared size", Block(5, 0xEE, {'a', 'b', 0xEE, 0, 1}), {}, false},
      {"literals past the declared size", Block(2, 0xEE, {'a', 'b', 'c'}), {}, false},
      {"output shorter than declared", Block(9, 0xEE, {'a', 'b'}), {}, false},
      {"escape at the end of input", Block(1, 0xEE, {'a', 0xEE}), {}, false},
      {"distance bytes missing", Block(6, 0xEE, {'a', 'b', 0xEE, 2}), {}, false},
      {"length byte missing", Block(40, 0xEE, {'a', 0xEE, 4 | 0}), {}, false},
      {"repeat before any match", Block(5, 0xEE, {'a', 0xEE, 3}), {'a', 'a', 'a', 'a', 'a'}, true},
      {"empty block", Block(0, 0x00, {}), {}, true},
  };
  for (const auto& c : cases) {
    // The 64 extra bytes hold a marker that reveals writes past the end. Refused cases have no
    // expected bytes, so their buffer is 64 long, still above the largest size they declare, 40.
    std::vector<uint8_t> out(c.expected.size() + 64, 0xAB);
    // The two low bytes are enough, since no size in the table reaches 65536.
    const uint32_t declared = c.block[0] | c.block[1] << 8;
    // A null destination asks only for the declared size, so even a block with bad codes answers
    // here.
    EXPECT_EQ(DecompressArchiveData(c.block.data(), nullptr), static_cast<int>(declared)) << c.what;
    const int got = DecompressArchiveBlock(c.block.data(), c.block.size(), out.data(), declared);
    if (!c.ok) {
      EXPECT_EQ(got, kDecompressFailed) << c.what;
      // A refused block may already have written part of its output, so the check starts at the
      // declared size.
      for (size_t i = declared; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << c.what << " wrote past the output";
      continue;
    }
    ASSERT_EQ(got, static_cast<int>(c.expected.size())) << c.what;
    EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), out.begin())) << c.what;
    EXPECT_EQ(out[c.expected.size()], 0xAB) << c.what;
  }
}

TEST(ArchiveLz, SizesOutOfRange) {
  std::vector<uint8_t> b = Block(4, 0xEE, {'a', 'b', 'c', 'd'});
  uint8_t out[4];
  // A destination smaller than the declared size, and a source shorter than declared.
  EXPECT_EQ(kDecompressFailed, DecompressArchiveBlock(b.data(), b.size(), out, 3));
  // The block declares 9 + 4 = 13 bytes, and only 12 are offered.
  EXPECT_EQ(kDecompressFailed, DecompressArchiveBlock(b.data(), b.size() - 1, out, 4));
  // Eight bytes cannot hold the 9-byte header, so the call must fail before it reads the escape
  // byte.
  EXPECT_EQ(kDecompressFailed, DecompressArchiveBlock(b.data(), 8, nullptr, 0));
  b[7] = 0x80;  // compressed size beyond the source
  EXPECT_EQ(kDecompressFailed, DecompressArchiveBlock(b.data(), b.size(), out, 4));
  std::vector<uint8_t> huge = Block(0, 0xEE, {});
  // The top byte of the unpacked size makes it 2147483648, one more than a 32-bit int can return.
  huge[3] = 0x80;  // 2 GB: no int holds it
  EXPECT_EQ(kDecompressFailed, DecompressArchiveData(huge.data(), nullptr));
}

TEST(ArchiveLz, WriterBlocksRoundTrip) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      Bytes("a"),
      Bytes("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
      std::vector<uint8_t>(20000, 0xFF),  // long runs of a byte that may be the escape
      MixedData(300000, 11),
      RandomData(5000, 12),
  };
  for (const auto& input : inputs) {
    for (bool lazy : {false, true}) {
      const std::vector<uint8_t> block = kvapack::CompressBlock(input.data(), input.size(), lazy);
      // The extra byte gives even the empty input a real destination, because a null one would
      // turn the call into a size query.
      std::vector<uint8_t> out(input.size() + 1);
      ASSERT_EQ(DecompressArchiveData(block.data(), nullptr), static_cast<int>(input.size()));
      ASSERT_EQ(DecompressArchiveData(block.data(), out.data()), static_cast<int>(input.size()));
      out.resize(input.size());
      EXPECT_TRUE(out == input) << input.size();
    }
  }
  const std::vector<uint8_t> runs = kvapack::CompressBlock(std::vector<uint8_t>(100000, 7).data(), 100000);
  // Blocks made of plain literals would also pass the round trip, so the size is checked on its
  // own: 100000 equal bytes must shrink at least a hundredfold.
  EXPECT_LT(runs.size(), 1000u);
}

// ---- opening from memory ------------------------------------------------------------

TEST(ArchiveMemory, SecondOpenFailsAndReleaseRestoresTheCallersImage) {
  // Declared first so that it is destroyed last, after the buffers and the state below it.
  LeakWatch leaks;
  const std::vector<uint8_t> original = Pack(MakeTestTree(1000), Version(4));
  std::vector<uint8_t> image = original;
  ArchiveState s;
  // An ArchiveState has to be cleared before its first open, because opening looks at whether the
  // state is already in use.
  ClearArchiveState(&s);
  ASSERT_EQ(0, OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr));
  EXPECT_NE(image, original);  // unscrambled in place while open
  EXPECT_EQ(s.header.version, 4);
  EXPECT_EQ(s.charsetIndex, 1);
  // The refused second open must leave the first one working, which the image pointer and the
  // lookup below confirm.
  EXPECT_EQ(-1, OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr));
  EXPECT_EQ(GetArchiveImage(&s), image.data());
  uint32_t offset = 0, size = 0;
  ASSERT_EQ(0, GetArchiveFileLocation(&s, "readme.txt", &offset, &size));
  // The text can be read straight from the image because this member is stored: its 17 bytes hold
  // no repeat for a match to shorten, and a block would add a 9-byte header.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image.data()) + offset, size), "Hello, archive.\r\n");
  CloseArchive(&s);
  EXPECT_EQ(image, original);
  EXPECT_FALSE(IsArchiveOpen(&s));
}

TEST(ArchiveMemory, RoundTripsAtEveryVersionStoredAndCompressed) {
  LeakWatch leaks;
  const auto tree = MakeTestTree();
  struct Case {
    const char* what;
    kvapack::Options options;
  };
  std::vector<Case> cases;
  for (int v = 0; v <= 4; ++v) cases.push_back({"stored", Version(v, kvapack::Compression::None)});
  // Compression is tried from version 2 upwards; versions 0 and 1 run stored only, here and in the
  // streamed test.
  for (int v = 2; v <= 4; ++v) cases.push_back({"compressed", Version(v, kvapack::Compression::Always)});
  kvapack::Options cp949 = Version(4);
  cp949.codePage = 949;
  cases.push_back({"code page 949", cp949});
  kvapack::Options cp936 = Version(4, kvapack::Compression::Always);
  cp936.codePage = 936;
  cases.push_back({"code page 936", cp936});
  kvapack::Options second = Version(3);
  // The open below passes no key string for this archive either, so the reader has to find out by
  // itself that the second key fits.
  second.secondKey = true;
  cases.push_back({"second key", second});
  for (const auto& c : cases) {
    std::vector<uint8_t> image = Pack(tree, c.options);
    ArchiveState s;
    ClearArchiveState(&s);
    ASSERT_EQ(0, OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr)) << c.what << " v" << c.options.version;
    // Only a version 4 archive reports a charset of its own, for example 2 for code page 949 and 4
    // for 936; the others leave it at 0.
    EXPECT_EQ(s.charsetIndex, c.options.version == 4 ? ArchiveCharsetFromCodePage(c.options.codePage) : 0);
    ExpectTreeReadsBack(&s, tree, std::string(c.what) + " v" + std::to_string(c.options.version));
    CloseArchive(&s);
  }
}

// The built-in archive's road: one LZ block holding a stored archive, sized with a NULL
// destination, opened from memory, members read at image + offset.
TEST(ArchiveMemory, CompressedBlobOfAStoredArchive) {
  LeakWatch leaks;
  const auto tree = MakeTestTree(1000);
  const std::vector<uint8_t> archive = Pack(tree, Version(4, kvapack::Compression::None));
  const std::vector<uint8_t> blob = kvapack::CompressBlock(archive.data(), archive.size());
  const int size = DecompressArchiveData(blob.data(), nullptr);
  ASSERT_EQ(size, static_cast<int>(archive.size()));
  std::vector<uint8_t> image(static_cast<size_t>(size));
  ASSERT_EQ(DecompressArchiveData(blob.data(), image.data()), size);
  ArchiveState s;
  ClearArchiveState(&s);
  ASSERT_EQ(0, OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr));
  for (const auto& e : tree) {
    if (e.isDirectory) continue;
    uint32_t offset = 0, length = 0;
    ASSERT_EQ(0, GetArchiveFileLocation(&s, ArchivePath(e.path).c_str(), &offset, &length)) << e.path;
    ASSERT_EQ(length, e.data.size());
    // Compares at image + offset without a member stream, which works because the inner archive
    // was written with no compression.
    EXPECT_TRUE(std::equal(e.data.begin(), e.data.end(), GetArchiveImage(&s) + offset)) << e.path;
  }
  // A folder has no data location, so the lookup fails, and null output pointers are accepted.
  EXPECT_EQ(-1, GetArchiveFileLocation(&s, "IMG", nullptr, nullptr));
  CloseArchive(&s);
}

TEST(ArchiveMemory, KeyStringArchivesNeedTheirKey) {
  kvapack::Options o = Version(2);
  o.keyString = "snowfall";
  std::vector<uint8_t> image = Pack(MakeTestTree(100), o);
  ArchiveState s;
  ClearArchiveState(&s);
  // The same state and buffer are used again on the next line, so an open that fails on the key
  // must leave the state closed and the image as it was.
  EXPECT_EQ(-1, OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr));
  ASSERT_EQ(0, OpenArchiveFromMemory(&s, image.data(), image.size(), "snowfall"));
  CloseArchive(&s);
}

TEST(ArchiveMemory, NamesSplitByTheArchivesOwnCharset) {
  LeakWatch leaks;
  const int saved = GetCurrentCharsetIndex();
  SetCurrentCharsetIndex(1);  // the process reads Shift-JIS
  kvapack::Entry e;
  e.path = "\xA0\\b";  // Hangeul: one character and a letter; Shift-JIS: a folder and a file
  e.data = Bytes("hangeul");
  kvapack::Options korean = Version(4);
  korean.codePage = 949;
  // Version 4 carries its Korean charset, in which 0xA0 0x5C is one character. Version 3 carries
  // none, so the process's Shift-JIS setting applies and 0x5C separates a folder from a file.
  for (const kvapack::Options& o : {korean, Version(3)}) {
    std::vector<uint8_t> image = Pack({e}, o);
    ArchiveState s;
    ClearArchiveState(&s);
    ASSERT_EQ(0, OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr));
    const bool oneName = o.version == 4;
    // The file is found in both archives, since the path is split by the same rule as the packed
    // names; only the next check shows whether a folder exists.
    EXPECT_EQ(FindArchiveFile("\xA0\\b", &s) != nullptr, true);
    EXPECT_EQ(ChangeArchiveDir(&s, "\xA0", 1, nullptr) == 0, !oneName);
    CloseArchive(&s);
  }
  SetCurrentCharsetIndex(saved);
}

// ---- directories and lookups --------------------------------------------------------

class ArchiveDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<kvapack::Entry> tree = MakeTestTree(100);
    kvapack::Entry a;
    a.path = "A";  // a file, used below as if it were a folder
    a.data = Bytes("file A");
    tree.push_back(a);
    image_ = Pack(tree, Version(4));
    ClearArchiveState(&s_);
    ASSERT_EQ(0, OpenArchiveFromMemory(&s_, image_.data(), image_.size(), nullptr));
  }
  void TearDown() override { CloseArchive(&s_); }
  // The state works directly on this buffer, and closing scrambles it again, so TearDown closes
  // the archive while the buffer is still alive.
  std::vector<uint8_t> image_;
  ArchiveState s_;
};

TEST_F(ArchiveDirs, ChangeDirectoryWalks) {
  // The root has no parent, so going up fails and the current directory stays at 0.
  EXPECT_EQ(-1, ChangeArchiveDir(&s_, "..", 1, nullptr));
  EXPECT_EQ(s_.currentDir, 0u);
  // Both separators may be mixed, a trailing one is accepted, and names are matched without regard
  // to case.
  ASSERT_EQ(0, ChangeArchiveDir(&s_, "img\\SUB/deep\\", 1, nullptr));
  const uint32_t deep = s_.currentDir;
  EXPECT_NE(deep, 0u);
  ASSERT_EQ(0, ChangeArchiveDir(&s_, "..", 1, nullptr));
  ASSERT_EQ(0, ChangeArchiveDir(&s_, ".", 1, nullptr));
  ASSERT_EQ(0, ChangeArchiveDir(&s_, "deep", 1, nullptr));
  EXPECT_EQ(s_.currentDir, deep);
  ArchiveSearchName last;
  // The walk enters IMG and stops at "nothing", so "x" is never reached. The last argument
  // receives the component that failed, upper-cased, and the comparison of 8 bytes includes its
  // closing zero.
  EXPECT_EQ(-1, ChangeArchiveDir(&s_, "\\IMG\\nothing\\x", 1, &last));
  EXPECT_EQ(s_.currentDir, deep);  // restored
  EXPECT_EQ(0, std::memcmp(last.name, "NOTHING", 8));
  // With 0 as the third argument a failed walk stays where it stopped; with 1 it goes back to the
  // starting directory.
  EXPECT_EQ(-1, ChangeArchiveDir(&s_, "\\IMG\\nothing", 0, nullptr));
  EXPECT_NE(s_.currentDir, deep);  // left at IMG
  ASSERT_EQ(0, ChangeArchiveDir(&s_, "/", 1, nullptr));
  EXPECT_EQ(s_.currentDir, 0u);
}

TEST_F(ArchiveDirs, FindFileCases) {
  // The long Japanese name has 0x5C as the second byte of a character, so a split made byte by
  // byte would look for a folder that does not exist. Its twin changes only the last byte before
  // the extension.
  const struct {
    const char* path;
    bool found;
  } cases[] = {
      {"readme.txt", true},
      {"README.TXT", true},
      {"IMG\\title.png", true},
      {"img/sub/deep/LEAF.BIN", true},
      {"\\IMG\\title.png", true},
      {"IMG", false},             // a folder is not a file
      {"IMG\\sub\\", false},
      {"B\\B.PNG", false},        // no such folder
      {"A\\B.PNG", false},        // A is a file, not a folder
      {"A", true},
      {"IMG\\\x89\xE6\x91\x9C\\\x95\x5C\x8E\xA6.txt", true},
      {"IMG\\\x89\xE6\x91\x9C\\\x95\x5C\x8E\xA7.txt", false},  // one byte differs
  };
  for (const auto& c : cases) {
    const uint8_t* e = FindArchiveFile(c.path, &s_);
    EXPECT_EQ(e != nullptr, c.found) << c.path;
    // The search moves through the folders of the path, so the current directory must be put back
    // whether or not the file is found.
    EXPECT_EQ(s_.currentDir, 0u) << c.path;
  }
  ASSERT_EQ(0, ChangeArchiveDir(&s_, "IMG", 1, nullptr));
  const uint32_t img = s_.currentDir;
  EXPECT_NE(nullptr, FindArchiveFile("title.png", &s_));
  EXPECT_EQ(nullptr, FindArchiveFile("X\\title.png", &s_));
  // After a failed search the directory returns to IMG, where the search began, and not to the
  // root.
  EXPECT_EQ(s_.currentDir, img);
}

TEST_F(ArchiveDirs, ListingsShowDotsAndMatchWithoutBacktracking) {
  auto names = [&](const char* pattern) {
    std::string all;
    FindFileInfo info;
    ArchiveListing* l = FindFirstArchiveEntry(&s_, pattern, &info);
    if (!l) return std::string("(none)");
    do {
      all += info.name;
      all += info.isDirectory ? "/ " : " ";
      if (FindNextArchiveEntry(l, &info) != 0) break;
      // The caller moves the listing on after each entry it has taken.
      ++l->index;
    } while (true);
    CloseArchiveListing(l);
    return all;
  };
  // The root lists "." but no "..", while IMG below lists both. Names keep the case they were
  // packed with, although the pattern ignores case.
  EXPECT_EQ(names("*"), "./ readme.txt empty.dat IMG/ \x89\xE6\x91\x9C/ big/ emptyfolder/ A ");
  EXPECT_EQ(names("img\\*"), "./ ../ title.png sub/ \x89\xE6\x91\x9C/ ");
  EXPECT_EQ(names("IMG\\*.PNG"), "title.png ");
  EXPECT_EQ(names("*.TXT"), "readme.txt ");
  EXPECT_EQ(names("nothing\\*"), "(none)");
  EXPECT_EQ(s_.currentDir, 0u);
  EXPECT_EQ(names("*.none"), "(none)");

  FindFileInfo info;
  // A path without wildcards gives a listing of one entry, whose size is the 100 bytes SetUp asked
  // MakeTestTree for.
  ArchiveListing* l = FindFirstArchiveEntry(&s_, "big\\large.bin", &info);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(info.sizeLow, 100u);
  EXPECT_EQ(info.sizeHigh, 0u);
  EXPECT_EQ(info.isDirectory, 0);
  CloseArchiveListing(l);
}

TEST(ArchiveWildcards, MatchTable) {
  ArchiveState s{};
  s.charsetIndex = 1;
  // For "A.B.PNG" the star takes "A" and stops at the first dot; the pattern then wants P where
  // the name has B, and no later dot is tried. For "." the dot matches, but the name ends before
  // the P. Two stars in a row act as one.
  const struct {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"A.PNG", "*.PNG", true},
      {"A.B.PNG", "*.PNG", false},  // the first '.' is taken; no backtracking
      {"A.PNG", "*", true},
      {"", "*", true},
      {"", "", true},
      {"A", "", false},
      {"", "?", false},
      {"ABC", "A?C", true},
      {"ABC", "A?", false},
      {"AB", "A?C", false},
      {"ABC", "a*", false},  // names and patterns arrive upper-cased; bytes compare
      {".", "*.PNG", false},
      {"..", "*.PNG", false},
      {"..", "*", true},
      {"\x95\x5C.TXT", "\x95\x5C*", true},
      {"\x95\x5D.TXT", "\x95\x5C*", false},
      {"X.TXT", "**.TXT", true},
  };
  for (const auto& c : cases) {
    // The matcher returns 0 for a match, as strcmp does.
    EXPECT_EQ(MatchWildcardName(c.name, c.pattern, &s) == 0, c.match) << c.name << " ~ " << c.pattern;
  }
}

// ---- damaged archives ---------------------------------------------------------------

void Rescramble(std::vector<uint8_t>& image) {
  // XOR with the same key undoes itself, so one call unscrambles and the next scrambles. This fits
  // only archives packed without a key string, and the whole image has to be passed because the
  // key is aligned to offset 0.
  uint8_t key[12];
  MakeArchiveKey(nullptr, key);
  XorArchiveData(image.size(), image.data(), 0, key);
}

void Put32(std::vector<uint8_t>& plain, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) plain[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& plain, size_t at) {
  // The top byte is widened to unsigned before the shift, because a value of 0x80 or more moved up
  // by 24 bits does not fit a signed int.
  return plain[at] | plain[at + 1] << 8 | plain[at + 2] << 16 | static_cast<uint32_t>(plain[at + 3]) << 24;
}

// Opens, walks and reads everything; returns how many members could be read.
int ReadEverything(std::vector<uint8_t>& image) {
  // Returns -1 when the open fails and otherwise 0 to 5, one for each listed member read to its
  // end, so callers can tell a refused archive from one that opens with nothing readable.
  ArchiveState s;
  ClearArchiveState(&s);
  if (OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr) != 0) return -1;
  int read = 0;
  for (const char* path : {"readme.txt", "IMG\\title.png", "big\\large.bin", "empty.dat", "big\\noise.bin"}) {
    std::vector<uint8_t> data;
    if (ReadMember(&s, path, &data)) ++read;
  }
  FindFileInfo info;
  // Listing the root takes the directory code through the damaged tables as well; its result does
  // not count.
  if (ArchiveListing* l = FindFirstArchiveEntry(&s, "*", &info)) CloseArchiveListing(l);
  CloseArchive(&s);
  return read;
}

TEST(ArchiveDamaged, BadHeadersTablesAndBlocksFailCleanly) {
  LeakWatch leaks;
  // Compresses every member so that the edits to the compressed size and to the block's declared
  // size are put to use.
  kvapack::Options o = Version(4, kvapack::Compression::Always);
  std::vector<uint8_t> plain = Pack(MakeTestTree(1000), o);
  Rescramble(plain);  // now unscrambled: edit fields, then scramble again
  // Bytes 4 and 12 of the header give the table's size and absolute offset. Bytes 16 and 20 give
  // the file and directory tables relative to that offset, hence the sums below.
  const uint32_t tableSize = Get32(plain, 4), tableOffset = Get32(plain, 12);
  const uint32_t fileTable = Get32(plain, 16), dirTable = Get32(plain, 20);
  const size_t firstEntry = tableOffset + fileTable;  // readme.txt, 44 bytes per entry

  // An edit inside the first entry costs only readme.txt, so 4 of 5 members remain. Moving the
  // root's first entry makes every path unreachable and gives 0, while an oversized entry count
  // still lets all five be found before the search runs off the table.
  struct Edit {
    const char* what;
    size_t at;
    uint32_t value;
    int expected;  // -1: open fails; otherwise members still readable
  } edits[] = {
      {"version 5", 2, 5 | ('V' << 8) << 0, -1},
      {"table beyond the file", 12, 0xFFFFFF00u, -1},
      {"table size beyond the file", 4, 0x7FFFFFFFu, -1},
      {"root directory outside the table", 20, tableSize - 8, -1},
      {"file table beyond the table", 16, tableSize + 4, -1},
      {"entry count beyond the table", tableOffset + dirTable + 8, 0x7FFFFFFFu, 5},
      {"first entry far away", tableOffset + dirTable + 12, 0xFFFFFFF0u, 0},
      {"name offset outside", firstEntry, 0xFFFFFFF0u, 4},
      {"data offset outside", firstEntry + 32, 0xFFFFFF00u, 4},
      {"size disagrees with the block", firstEntry + 36, 5, 4},
      {"compressed size beyond the file", firstEntry + 40, 0x7FFFFFF0u, 4},
      {"compressed size below a header", firstEntry + 40, 4, 4},
  };
  for (const auto& e : edits) {
    std::vector<uint8_t> image = plain;
    // The version is followed at byte 4 by the table size, so a 4-byte write at 2 would damage
    // that field too and the case would no longer test the version alone.
    if (e.at == 2) {
      image[2] = 5;
    } else {
      Put32(image, e.at, e.value);
    }
    Rescramble(image);
    EXPECT_EQ(ReadEverything(image), e.expected) << e.what;
  }
  // Every truncation of the image fails to open or reads less, never crashes.
  std::vector<uint8_t> full = plain;
  Rescramble(full);
  for (size_t cut : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(27), size_t(28), size_t(tableOffset + 10),
                     size_t(tableOffset + tableSize - 1), full.size() - 2000}) {
    std::vector<uint8_t> image(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    // A refused open counts as -1, so this accepts both a failed open and a partial read.
    EXPECT_LT(ReadEverything(image), 5) << cut;
  }
  // A parent link that points outside the directory table.
  std::vector<uint8_t> image = plain;
  // Directory records are 16 bytes long, so this skips the root's record and reaches the parent
  // field 4 bytes into the next one.
  Put32(image, tableOffset + dirTable + 16 + 4, 0xFFFF0000u);  // first sub-folder's parent
  Rescramble(image);
  ArchiveState s;
  ClearArchiveState(&s);
  ASSERT_EQ(0, OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr));
  ASSERT_EQ(0, ChangeArchiveDir(&s, "IMG", 1, nullptr));
  // Entering IMG does not need the parent link; going back up does, and it must be checked against
  // the table before it is followed.
  EXPECT_EQ(-1, ChangeArchiveDir(&s, "..", 1, nullptr));
  CloseArchive(&s);
}

// ---- streamed and whole-file archives -----------------------------------------------

TEST(ArchiveFile, StreamedAndWholeReadsMatchAtEveryVersion) {
  LeakWatch leaks;
  TempFolder folder;
  const auto tree = MakeTestTree(1u << 20);
  for (int v = 0; v <= 4; ++v) {
    for (auto compression : {kvapack::Compression::None, kvapack::Compression::Always}) {
      if (v < 2 && compression != kvapack::Compression::None) continue;
      kvapack::Options o = Version(v, compression);
      // Version 1 is packed with the second key so that both keys also pass through the
      // file-opening code.
      o.secondKey = v == 1;
      // Each round overwrites the same file, which works because both opens of the round before
      // have been closed.
      folder.Write("a.kva", Pack(tree, o));
      const std::string path = folder.Join("a.kva");
      const std::string label = "v" + std::to_string(v) + (compression == kvapack::Compression::None ? " stored" : " lz");
      ArchiveState s;
      ClearArchiveState(&s);
      ASSERT_EQ(0, OpenArchiveStreamed(&s, path.c_str(), nullptr)) << label;
      // A streamed archive keeps no image in memory, so members are read from the file, and code
      // that needs the image must expect null.
      EXPECT_EQ(GetArchiveImage(&s), nullptr);
      ExpectTreeReadsBack(&s, tree, "streamed " + label);
      CloseArchive(&s);
      ASSERT_EQ(0, OpenArchiveFromFile(&s, path.c_str(), nullptr, 1)) << label;
      EXPECT_NE(GetArchiveImage(&s), nullptr);  // completes the pending load
      ExpectTreeReadsBack(&s, tree, "whole " + label);
      CloseArchive(&s);
    }
  }
  ArchiveState s;
  ClearArchiveState(&s);
  EXPECT_EQ(-1, OpenArchiveStreamed(&s, folder.Join("missing.kva").c_str(), nullptr));
  folder.Write("junk.kva", RandomData(5000, 3));
  EXPECT_EQ(-1, OpenArchiveStreamed(&s, folder.Join("junk.kva").c_str(), nullptr));
  EXPECT_EQ(-1, OpenArchiveFromFile(&s, folder.Join("junk.kva").c_str(), nullptr, 0));
  // Cut inside the tables: no open. Cut inside the data: the open works, the members
  // whose data is gone cannot be read.
  std::vector<uint8_t> packed = Pack(tree, Version(4));
  folder.Write("cut.kva", std::vector<uint8_t>(packed.begin(), packed.begin() + 40));
  EXPECT_EQ(-1, OpenArchiveStreamed(&s, folder.Join("cut.kva").c_str(), nullptr));
  // The failed open must leave the state closed, since the same state is opened again below.
  EXPECT_FALSE(IsArchiveOpen(&s));
  // Half of the file still holds the tables and readme.txt, so the open succeeds; the data of
  // noise.bin runs past the cut.
  folder.Write("half.kva", std::vector<uint8_t>(packed.begin(), packed.begin() + packed.size() / 2));
  ASSERT_EQ(0, OpenArchiveStreamed(&s, folder.Join("half.kva").c_str(), nullptr));
  std::vector<uint8_t> data;
  EXPECT_TRUE(ReadMember(&s, "readme.txt", &data));
  EXPECT_FALSE(ReadMember(&s, "big\\noise.bin", &data));
  CloseArchive(&s);
}

// ---- the writer over a folder on disk ------------------------------------------------

TEST(ArchiveWriter, PacksAFolderTree) {
  LeakWatch leaks;
  TempFolder folder;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"top.txt", Bytes("top")},
      {"a/b/c/deep.bin", MixedData(100000, 41)},
      {"a/empty.dat", {}},
      {"z/last.bin", RandomData(3000, 42)},
  };
#if !defined(_WIN32)
  // These names are raw bytes, which Linux file systems keep unchanged, while Windows converts
  // narrow names by its code page.
  files.push_back({std::string(kJapaneseFolder) + "/" + kTrail5CName, Bytes("sjis")});
#endif
  for (const auto& f : files) folder.Write("tree/" + f.first, f.second);
  std::vector<kvapack::Entry> entries;
  std::string error;
  ASSERT_TRUE(kvapack::ReadTree(folder.Join("tree"), &entries, &error)) << error;
  for (int version : {0, 4}) {
    std::vector<uint8_t> image = Pack(entries, Version(version));
    ArchiveState s;
    ClearArchiveState(&s);
    ASSERT_EQ(0, OpenArchiveFromMemory(&s, image.data(), image.size(), nullptr));
    for (const auto& f : files) {
      std::vector<uint8_t> got;
      ASSERT_TRUE(ReadMember(&s, ArchivePath(f.first), &got)) << f.first;
      EXPECT_TRUE(got == f.second) << f.first;
    }
    EXPECT_EQ(FindArchiveFile("a\\b", &s), nullptr);  // a folder
    CloseArchive(&s);
  }
  EXPECT_FALSE(kvapack::ReadTree(folder.Join("none"), &entries, &error));
  std::vector<kvapack::Entry> clash(2);
  clash[0].path = "x/y";
  // Names are compared upper-cased, so the writer has to refuse the pair; a reader could reach
  // only one of the two.
  clash[1].path = "X/Y";
  EXPECT_TRUE(kvapack::BuildArchive(clash, Version(4), &error).empty());  // one name, twice
  clash[1].path = "x/y/z";
  EXPECT_TRUE(kvapack::BuildArchive(clash, Version(4), &error).empty());  // a file used as a folder
  // The version is checked even when there is nothing to pack, and an empty result is how
  // BuildArchive reports failure.
  EXPECT_TRUE(kvapack::BuildArchive({}, Version(5), &error).empty());
}

}  // namespace
