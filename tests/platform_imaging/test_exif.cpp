// CExifData: EXIF kept byte for byte through GetExifData / SetExifData,
// with the edit lists and the dimensions as the only changes; one APP1
// right after SOI; the APP1 bound; JPEGs without EXIF; broken blocks.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "imaging_test_util.h"
#include "platform/exif_data.h"
#include "tests/common/shared_data.h"

#include <libexif/exif-data.h>

using namespace kvtest;

namespace {

// A TIFF block written by the test: big- or little-endian, IFD0 with Make,
// Orientation, Artist and the Exif and GPS pointers; the Exif IFD with ISO,
// PixelX/YDimension, a maker note whose own IFD holds an offset from the
// TIFF start (so moving it would break it) and a padding comment; a GPS
// IFD; optionally a thumbnail IFD with `thumb` bytes of thumbnail.
class TiffWriter {
 public:
  explicit TiffWriter(bool little) : little_(little) {}
  std::vector<uint8_t> Build(size_t comment, size_t thumb) {
    b_.clear();
    b_.push_back(little_ ? 'I' : 'M');
    b_.push_back(little_ ? 'I' : 'M');
    P16(42);
    P32(8);
    // IFD0: 5 entries at 8.
    const uint32_t ifd0 = 8, ifd0Size = 2 + 5 * 12 + 4;
    const uint32_t exif = ifd0 + ifd0Size, exifSize = 2 + 5 * 12 + 4;
    const uint32_t gps = exif + exifSize, gpsSize = 2 + 2 * 12 + 4;
    const uint32_t make = gps + gpsSize;                // "Canon\0" 6 bytes
    const uint32_t artist = make + 6;                   // "Someone\0" 8 bytes
    const uint32_t lat = artist + 8;                    // 3 rationals
    const uint32_t mnote = lat + 24;                    // maker note, 2 + 12 + 4 + 8
    const uint32_t mdata = mnote + 18;                  // its out-of-line 8 bytes
    const uint32_t uc = mdata + 8;                      // comment
    const uint32_t ifd1 = (uint32_t)(uc + comment + 1) & ~1u;
    const uint32_t thumbAt = ifd1 + 2 + 2 * 12 + 4;
    P16(5);
    Entry(0x010F, 2, 6, make);
    Entry(0x0112, 3, 1, 6u << (little_ ? 0 : 16));
    Entry(0x013B, 2, 8, artist);
    Entry(0x8769, 4, 1, exif);
    Entry(0x8825, 4, 1, gps);
    P32(thumb ? ifd1 : 0);
    P16(5);
    Entry(0x8827, 3, 1, 400u << (little_ ? 0 : 16));
    Entry(0x927C, 7, 18 + 8, mnote);
    Entry(0x9286, 7, (uint32_t)comment, uc);
    Entry(0xA002, 3, 1, 640u << (little_ ? 0 : 16));
    Entry(0xA003, 4, 1, 480);
    P32(0);
    Hole(gps);
    P16(2);
    Entry(0x0001, 2, 2, little_ ? 'N' : ('N' << 24));
    Entry(0x0002, 5, 3, lat);
    P32(0);
    Str("Canon", 6);
    Str("Someone", 8);
    for (uint32_t v : {48u, 1u, 51u, 1u, 3024u, 100u}) P32(v);
    // Maker note: one entry whose value lies 8 bytes past it, by TIFF offset.
    P16(1);
    Entry(0x0001, 1, 8, mdata);
    P32(0);
    for (int i = 0; i < 8; ++i) b_.push_back((uint8_t)(0xA0 + i));
    for (size_t i = 0; i < comment; ++i) b_.push_back(i < 8 ? "ASCII\0\0\0"[i] : (uint8_t)('a' + i % 26));
    while (b_.size() < ifd1) b_.push_back(0);
    if (thumb) {
      P16(2);
      Entry(0x0201, 4, 1, thumbAt);
      Entry(0x0202, 4, 1, (uint32_t)thumb);
      P32(0);
      for (size_t i = 0; i < thumb; ++i) b_.push_back((uint8_t)(i * 7));
    }
    return b_;
  }

 private:
  void P16(uint32_t v) {
    if (little_) { b_.push_back((uint8_t)v); b_.push_back((uint8_t)(v >> 8)); }
    else { b_.push_back((uint8_t)(v >> 8)); b_.push_back((uint8_t)v); }
  }
  void P32(uint32_t v) {
    if (little_) { P16(v & 0xFFFF); P16(v >> 16); }
    else { P16(v >> 16); P16(v & 0xFFFF); }
  }
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    P16(tag);
    P16(type);
    P32(count);
    P32(value);
  }
  void Str(const char* s, size_t n) { for (size_t i = 0; i < n; ++i) b_.push_back((uint8_t)s[i]); }
  void Hole(uint32_t at) { while (b_.size() < at) b_.push_back(0); }
  bool little_;
  std::vector<uint8_t> b_;
};

std::vector<uint8_t> WithApp1(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1};
  const size_t len = 2 + 6 + tiff.size();
  out.push_back((uint8_t)(len >> 8));
  out.push_back((uint8_t)len);
  const char hdr[6] = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), hdr, hdr + 6);
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The TIFF blocks of every Exif APP1 of a JPEG, and where each segment lies.
std::vector<std::pair<size_t, std::vector<uint8_t>>> ExifBlocks(const std::vector<uint8_t>& j) {
  std::vector<std::pair<size_t, std::vector<uint8_t>>> out;
  size_t i = 2;
  while (i + 4 <= j.size() && j[i] == 0xFF && j[i + 1] != 0xDA) {
    const size_t len = ((size_t)j[i + 2] << 8) | j[i + 3];
    if (j[i + 1] == 0xE1 && len >= 8 && std::memcmp(&j[i + 4], "Exif\0\0", 6) == 0)
      out.push_back({i, std::vector<uint8_t>(j.begin() + i + 10, j.begin() + i + 2 + len)});
    i += 2 + len;
  }
  return out;
}

class Exif : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> jpeg;
    if (!ReadFile(DataPath("eval/dlib-voc/2008_001009.jpg"), &jpeg)) KV_SKIP_DATA();
    ctx_ = createOMCM();
    Rgb rgb;
    ASSERT_TRUE(DecodeRgb(jpeg, &rgb));
    plain_ = EncodeVariant(rgb, {"p", 96, 64, 2, 2, false, false, 0});
    ASSERT_EQ(exif_.init(ctx_), MOK);
  }
  void TearDown() override {
    exif_.uninit();
    destroyOMCM(ctx_);
  }
  // GetExifData on `input`, then SetExifData into a fresh JPEG of w x h.
  std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& input, int w, int h, MRESULT* setResult) {
    MemStream in(input);
    EXPECT_EQ(exif_.GetExifData(in.s), MOK);
    OwnedBitmap bm(MPAF_YUV420_VU_SP_ENC, w, h);
    MemStream out;
    EXPECT_EQ(MdBitmapSaveEx(ctx_, out.s, 2, &bm.b, 90, bm.b.dwPixelArrayFormat), MOK);
    *setResult = exif_.SetExifData(out.s, &bm.b);
    return out.Bytes();
  }
  MHandle ctx_ = nullptr;
  CExifData exif_;
  std::vector<uint8_t> plain_;
};

}  // namespace

// Offsets of the value fields the dimensions use in the test block.
TEST_F(Exif, BlockKeptByteForByteExceptTheDimensions) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little);
    const std::vector<uint8_t> tiff = TiffWriter(little).Build(300, 200);
    MRESULT r;
    const std::vector<uint8_t> out = RoundTrip(WithApp1(plain_, tiff), 123, 77, &r);
    ASSERT_EQ(r, MOK);
    const auto blocks = ExifBlocks(out);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].first, 2u);  // right after SOI
    const std::vector<uint8_t>& got = blocks[0].second;
    ASSERT_EQ(got.size(), tiff.size());
    // Exif IFD at 8 + 66; entries 3 (A002, SHORT) and 4 (A003, LONG).
    const size_t e3 = 8 + 66 + 2 + 3 * 12, e4 = e3 + 12;
    std::set<size_t> changed;
    for (size_t i = 0; i < tiff.size(); ++i)
      if (tiff[i] != got[i]) changed.insert(i);
    for (size_t i : changed) EXPECT_TRUE((i >= e3 + 8 && i < e3 + 12) || (i >= e4 + 8 && i < e4 + 12)) << i;
    auto u16 = [&](size_t at) { return little ? got[at] | (got[at + 1] << 8) : (got[at] << 8) | got[at + 1]; };
    auto u32 = [&](size_t at) {
      return little ? (uint32_t)u16(at) | ((uint32_t)u16(at + 2) << 16) : ((uint32_t)u16(at) << 16) | u16(at + 2);
    };
    EXPECT_EQ(u16(e3 + 8), 123);
    EXPECT_EQ(u32(e4 + 8), 77u);
    // The picture itself is intact.
    Rgb back;
    EXPECT_TRUE(DecodeRgb(out, &back));
    EXPECT_EQ(back.w, 123);
  }
}

TEST_F(Exif, EditListsDeleteModifyAndAdd) {
  const std::vector<uint8_t> tiff = TiffWriter(true).Build(40, 0);
  const MUInt32 del[] = {0x013B, (MUInt32)MEXIF_FIELD(4, 0x0002)};  // Artist; GPSLatitude
  const MEXIF_FIELDVALUE mod[] = {{0x8827, 800},     // ISO, SHORT in place
                                  {0x0112, 70000},   // Orientation widened to LONG
                                  {0x8830, 2},       // SensitivityType: added to the Exif IFD
                                  {0x0131, 5}};      // Software is ASCII: left alone
  ASSERT_EQ(exif_.SetEditLists(del, 2, mod, 4), MOK);
  MRESULT r;
  const std::vector<uint8_t> out = RoundTrip(WithApp1(plain_, tiff), 96, 64, &r);
  ASSERT_EQ(r, MOK);
  const auto blocks = ExifBlocks(out);
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<uint8_t>& got = blocks[0].second;
  // libexif reads the result: Artist gone, ISO 800, the new tag present, the
  // maker note's bytes where they were.
  std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), got.begin(), got.end());
  ExifData* ed = exif_data_new();
  exif_data_unset_option(ed, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_load_data(ed, app1.data(), (unsigned)app1.size());
  EXPECT_EQ(exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ARTIST), nullptr);
  ExifEntry* make = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_MAKE);
  ASSERT_NE(make, nullptr);
  ExifEntry* iso = exif_content_get_entry(ed->ifd[EXIF_IFD_EXIF], EXIF_TAG_ISO_SPEED_RATINGS);
  ASSERT_NE(iso, nullptr);
  EXPECT_EQ(exif_get_short(iso->data, EXIF_BYTE_ORDER_INTEL), 800);
  // Orientation widened to LONG in place: read from the bytes, as libexif
  // tidies known tags back to their usual format on load.
  bool orientSeen = false;
  const size_t ifd0Count = got[8] | (got[9] << 8);
  for (size_t i = 0; i < ifd0Count; ++i) {
    const uint8_t* e = &got[10 + 12 * i];
    if ((e[0] | (e[1] << 8)) != 0x0112) continue;
    orientSeen = true;
    EXPECT_EQ(e[2] | (e[3] << 8), 4);  // LONG
    EXPECT_EQ((uint32_t)(e[8] | (e[9] << 8) | (e[10] << 16) | ((uint32_t)e[11] << 24)), 70000u);
  }
  EXPECT_TRUE(orientSeen);
  ExifEntry* added = exif_content_get_entry(ed->ifd[EXIF_IFD_EXIF], (ExifTag)0x8830);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(exif_get_short(added->data, EXIF_BYTE_ORDER_INTEL), 2);
  EXPECT_EQ(exif_content_get_entry(ed->ifd[EXIF_IFD_GPS], (ExifTag)0x0002), nullptr);
  EXPECT_NE(exif_content_get_entry(ed->ifd[EXIF_IFD_GPS], (ExifTag)0x0001), nullptr);
  exif_data_unref(ed);
  // Bytes before the relocated IFD are those of the input apart from the
  // edited values, the closed-up IFDs and the zeroed values.
  const size_t mnote = 8 + 66 + 66 + 30 + 6 + 8 + 24;
  EXPECT_EQ(std::memcmp(&got[mnote], &tiff[mnote], 26), 0) << "maker note moved or changed";
  EXPECT_GT(got.size(), tiff.size());
}

TEST_F(Exif, DeletingThePointerDropsTheWholeGpsIfd) {
  const std::vector<uint8_t> tiff = TiffWriter(false).Build(40, 0);
  const MUInt32 del[] = {0x8825};
  ASSERT_EQ(exif_.SetEditLists(del, 1, nullptr, 0), MOK);
  MRESULT r;
  const std::vector<uint8_t> out = RoundTrip(WithApp1(plain_, tiff), 96, 64, &r);
  ASSERT_EQ(r, MOK);
  const std::vector<uint8_t> got = ExifBlocks(out)[0].second;
  // The latitude rationals are gone from the bytes, not just unlinked.
  const size_t lat = 8 + 66 + 66 + 30 + 6 + 8;
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(got[lat + i], 0) << i;
  EXPECT_EQ(got[8 + 1], 4);  // IFD0 count 5 -> 4 (big-endian low byte)
}

TEST_F(Exif, OversizedBlockDropsTheThumbnail) {
  // 65527 bytes of TIFF at most: a block just under it with a thumbnail at
  // the end, then an added tag pushes it over.
  TiffWriter w(true);
  const size_t base = w.Build(1000, 0).size();
  const std::vector<uint8_t> tiff = w.Build(1000, 65527 - base - 30);
  ASSERT_LE(tiff.size(), 65527u);
  ASSERT_GT(tiff.size(), 65500u);
  const MEXIF_FIELDVALUE mod[] = {{0x8830, 2}, {0x8832, 100}, {0xA401, 1}};
  ASSERT_EQ(exif_.SetEditLists(nullptr, 0, mod, 3), MOK);
  MRESULT r;
  const std::vector<uint8_t> out = RoundTrip(WithApp1(plain_, tiff), 96, 64, &r);
  ASSERT_EQ(r, MOK);
  const auto blocks = ExifBlocks(out);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_LE(blocks[0].second.size(), 65527u);
  const size_t link = 8 + 2 + 5 * 12;
  EXPECT_EQ(blocks[0].second[link], 0);  // IFD0's next link cleared
  Rgb back;
  EXPECT_TRUE(DecodeRgb(out, &back));
}

TEST_F(Exif, JpegWithoutExifSavesWithout) {
  MRESULT r;
  const std::vector<uint8_t> out = RoundTrip(plain_, 40, 30, &r);
  EXPECT_EQ(r, MOK);
  EXPECT_EQ(exif_.KeptSize(), 0);
  EXPECT_TRUE(ExifBlocks(out).empty());
  EXPECT_EQ(out[2], 0xFF);
  EXPECT_EQ(out[3], 0xE0);  // the encoder's own JFIF segment stays first
}

TEST_F(Exif, ExistingExifOfTheTargetIsReplacedNotDuplicated) {
  const std::vector<uint8_t> tiff = TiffWriter(true).Build(20, 0);
  MemStream in(WithApp1(plain_, tiff));
  ASSERT_EQ(exif_.GetExifData(in.s), MOK);
  OwnedBitmap bm(MPAF_YUV420_VU_SP_ENC, 16, 16);
  MemStream out(WithApp1(plain_, TiffWriter(false).Build(10, 0)));
  ASSERT_EQ(exif_.SetExifData(out.s, &bm.b), MOK);
  const auto blocks = ExifBlocks(out.Bytes());
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].second[0], 'I');
}

TEST_F(Exif, BrokenInputs) {
  const std::vector<uint8_t> tiff = TiffWriter(true).Build(20, 0);
  struct Case { const char* name; std::vector<uint8_t> bytes; MRESULT expect; } cases[] = {
      {"not_jpeg", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, MERR_UNSUPPORTED},
      {"empty", {}, MERR_UNSUPPORTED},
      {"bad_byte_order", WithApp1(plain_, std::vector<uint8_t>{'X', 'X', 0, 42, 0, 0, 0, 8}), MERR_BAD_EXIF},
      {"ifd0_outside", WithApp1(plain_, std::vector<uint8_t>{'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0}), MERR_BAD_EXIF},
      {"segment_length_past_end", std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 'E'}, MERR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemStream s(c.bytes);
    EXPECT_EQ(exif_.GetExifData(s.s), c.expect);
    EXPECT_EQ(exif_.KeptSize(), 0);
  }
  // A huge IFD count inside an otherwise sound block.
  std::vector<uint8_t> t = tiff;
  t[8] = 0xFF;
  t[9] = 0xFF;
  MemStream s(WithApp1(plain_, t));
  EXPECT_EQ(exif_.GetExifData(s.s), MERR_BAD_EXIF);
  // Arguments.
  CExifData fresh;
  MemStream ok(WithApp1(plain_, tiff));
  EXPECT_EQ(fresh.GetExifData(ok.s), MERR_INVALID_PARAM);  // not initialised
  EXPECT_EQ(fresh.init(nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(exif_.GetExifData(nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(exif_.SetExifData(ok.s, nullptr), MERR_INVALID_PARAM);
  EXPECT_EQ(exif_.SetEditLists(nullptr, 1, nullptr, 0), MERR_INVALID_PARAM);
  OwnedBitmap bm(MPAF_YUV420_P, 8, 8);
  MemStream notJpeg(std::vector<uint8_t>{1, 2, 3, 4, 5});
  EXPECT_EQ(exif_.SetExifData(notJpeg.s, &bm.b), MERR_UNSUPPORTED);
}

#ifdef KV_EXIFTOOL
namespace {

std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// "[Group] Tag : value" lines of exiftool -a -G1 -s, keyed by group and tag.
std::map<std::string, std::string> Tags(const std::string& file) {
  std::map<std::string, std::string> m;
  std::istringstream in(RunCommand(std::string(KV_EXIFTOOL) + " -a -G1 -s '" + file + "'"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string k2;
    for (char c : key)
      if (c != ' ' || (k2.size() && k2.back() != ' ')) k2 += c;
    m[k2] = line.substr(colon + 3);
  }
  return m;
}

}  // namespace

// A JPEG with rich EXIF (maker notes, GPS, thumbnail) made by exiftool, kept
// through the layer: exiftool sees every tag unchanged except the edited ones
// and the dimensions.
TEST_F(Exif, ExiftoolSeesEveryTagUnchangedExceptTheEdits) {
  char dir[] = "/tmp/kv_exif_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir, in = d + "/in.jpg", thumb = d + "/thumb.jpg", mn = d + "/mn.bin", out = d + "/out.jpg";
  ASSERT_TRUE(WriteFile(in, plain_));
  Rgb rgb;
  ASSERT_TRUE(DecodeRgb(plain_, &rgb));
  ASSERT_TRUE(WriteFile(thumb, EncodeVariant(rgb, {"t", 24, 16, 2, 2, false, false, 0})));
  // A two-entry big-endian maker-note IFD (serial number, image type).
  const uint8_t note[] = {0, 2, 0, 0x0C, 0, 4, 0, 0, 0, 1, 0, 0x12, 0xD6, 0x87,
                          0, 6, 0, 2, 0, 0, 0, 4, 'A', 'B', 'C', 0, 0, 0, 0, 0};
  ASSERT_TRUE(WriteFile(mn, std::vector<uint8_t>(note, note + sizeof(note))));
  const std::string et = std::string(KV_EXIFTOOL) + " -q -overwrite_original ";
  RunCommand(et + "-Make=Canon '-Model=Canon EOS 5D' '-DateTimeOriginal=2024:01:02 03:04:05' -Orientation#=6 "
           "-ISO=400 -UserComment=fixture -GPSLatitude=48.8584 -GPSLatitudeRef=N -Artist=Someone "
           "-ExifImageWidth=96 -ExifImageHeight=64 '" + in + "'");
  RunCommand(et + "'-MakerNoteCanon<=" + mn + "' '-ThumbnailImage<=" + thumb + "' '" + in + "'");
  RunCommand(et + "-Canon:SerialNumber=7654321 '" + in + "'");
  const auto before = Tags(in);
  ASSERT_EQ(before.count("[Canon] SerialNumber"), 1u) << "exiftool did not write the maker note";
  ASSERT_EQ(before.count("[IFD1] ThumbnailLength"), 1u);

  const MUInt32 del[] = {0x013B};
  const MEXIF_FIELDVALUE mod[] = {{0x8827, 800}};
  ASSERT_EQ(exif_.SetEditLists(del, 1, mod, 1), MOK);
  HMSTREAM fs = MStreamOpenFromFileS(in.c_str(), MSTREAM_MODE_READ);
  ASSERT_EQ(exif_.GetExifData(fs), MOK);
  MStreamClose(fs);
  MemStream src;
  std::vector<uint8_t> inBytes;
  ASSERT_TRUE(ReadFile(in, &inBytes));
  MemStream inS(inBytes);
  OwnedBitmap bm(MPAF_YUV420_VU_SP_ENC, 80, 50);
  ASSERT_EQ(MdBitmapLoad(ctx_, inS.s, 2, &bm.b), MOK);
  MemStream o;
  ASSERT_EQ(MdBitmapSaveEx(ctx_, o.s, 2, &bm.b, 98, bm.b.dwPixelArrayFormat), MOK);
  ASSERT_EQ(exif_.SetExifData(o.s, &bm.b), MOK);
  ASSERT_TRUE(WriteFile(out, o.Bytes()));
  auto after = Tags(out);

  const std::set<std::string> edited = {"[IFD0] Artist", "[ExifIFD] ISO", "[ExifIFD] ExifImageWidth",
                                        "[ExifIFD] ExifImageHeight"};
  int compared = 0;
  for (const auto& kv : before) {
    const std::string& key = kv.first;
    const std::string group = key.substr(0, key.find(']') + 1);
    // Groups that describe the file and the new picture, not the EXIF.
    if (group == "[ExifTool]" || group == "[System]" || group == "[File]" || group == "[Composite]" ||
        group == "[JFIF]")
      continue;
    if (edited.count(key)) continue;
    ++compared;
    if (key == "[IFD1] ThumbnailOffset") {
      // exiftool counts from the file start; the TIFF block itself moved
      // from after the JFIF segment to right after SOI.
      const long inTiff = (long)ExifBlocks(inBytes)[0].first + 10, outTiff = 12;
      EXPECT_EQ(std::stol(after.at(key)) - outTiff, std::stol(kv.second) - inTiff);
      continue;
    }
    ASSERT_EQ(after.count(key), 1u) << key << " is missing";
    EXPECT_EQ(after.at(key), kv.second) << key;
  }
  EXPECT_GT(compared, 20);
  EXPECT_EQ(after.count("[IFD0] Artist"), 0u);
  EXPECT_EQ(after.at("[ExifIFD] ISO"), "800");
  EXPECT_EQ(after.at("[ExifIFD] ExifImageWidth"), "80");
  EXPECT_EQ(after.at("[ExifIFD] ExifImageHeight"), "50");
  EXPECT_EQ(after.at("[File] ImageWidth"), "80");
  EXPECT_EQ(after.count("[ExifTool] Warning"), 0u) << after["[ExifTool] Warning"];
  for (const std::string& f : {in, thumb, mn, out}) unlink(f.c_str());
  rmdir(dir);
}
#endif

// A crafted block whose GPS value points at the TIFF header and at IFD0's
// own data: deleting the GPS IFD zeroes only bytes nothing else uses, and
// what is written is read back.
TEST_F(Exif, DeletedValuesSharedWithLiveDataStay) {
  std::vector<uint8_t> tiff = TiffWriter(false).Build(40, 0);
  // GPS IFD at 8 + 66 + 66; entry 1 (GPSLatitude) value offset -> 0, the
  // header; entry 0 (2 ASCII bytes) stays inline.
  const size_t gpsLat = 8 + 66 + 66 + 2 + 12;
  tiff[gpsLat + 8] = tiff[gpsLat + 9] = tiff[gpsLat + 10] = tiff[gpsLat + 11] = 0;
  const MUInt32 del[] = {0x8825};
  ASSERT_EQ(exif_.SetEditLists(del, 1, nullptr, 0), MOK);
  MRESULT r;
  const std::vector<uint8_t> out = RoundTrip(WithApp1(plain_, tiff), 96, 64, &r);
  ASSERT_EQ(r, MOK);
  const std::vector<uint8_t> got = ExifBlocks(out)[0].second;
  EXPECT_EQ(std::memcmp(got.data(), tiff.data(), 8), 0) << "header zeroed";
  CExifData again;
  ASSERT_EQ(again.init(ctx_), MOK);
  MemStream back(out);
  EXPECT_EQ(again.GetExifData(back.s), MOK);
  EXPECT_EQ(again.KeptSize(), (MInt32)got.size());
}

// Deleting every IFD0 entry would leave EXIF nobody reads: refused, and the
// JPEG keeps no EXIF rather than a broken one.
TEST_F(Exif, EditsThatEmptyIfd0AreRefused) {
  const std::vector<uint8_t> tiff = TiffWriter(true).Build(8, 0);
  const MUInt32 del[] = {0x010F, 0x0112, 0x013B, 0x8769, 0x8825};
  ASSERT_EQ(exif_.SetEditLists(del, 5, nullptr, 0), MOK);
  MRESULT r;
  const std::vector<uint8_t> out = RoundTrip(WithApp1(plain_, tiff), 16, 16, &r);
  EXPECT_EQ(r, MERR_BAD_EXIF);
  EXPECT_TRUE(ExifBlocks(out).empty());
  Rgb back;
  EXPECT_TRUE(DecodeRgb(out, &back));
}

// The application writes the JPEG into an empty memory stream and reads the
// EXIF at once, without seeking back: the whole stream counts, wherever its
// position stands (decoding too).
TEST_F(Exif, StreamPositionDoesNotMatter) {
  const std::vector<uint8_t> jpeg = WithApp1(plain_, TiffWriter(true).Build(30, 0));
  HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 0);
  ASSERT_EQ(MStreamWrite(s, jpeg.data(), (MInt32)jpeg.size()), (MInt32)jpeg.size());
  EXPECT_EQ(exif_.GetExifData(s), MOK);
  EXPECT_GT(exif_.KeptSize(), 0);
  EXPECT_EQ(MStreamTell(s), (MInt32)jpeg.size());
  OwnedBitmap bm(MPAF_YUV420_P, 96, 64);
  EXPECT_EQ(MdBitmapLoad(ctx_, s, 2, &bm.b), MOK);
  MStreamClose(s);
}

// The committed fixture (exiftool-made, big-endian, Canon maker note and a
// thumbnail): the block comes out byte for byte but for the dimensions, and
// the maker note's bytes are where they were.
TEST_F(Exif, CommittedFixtureKeepsEveryByteButTheDimensions) {
  std::vector<uint8_t> jpeg;
  ASSERT_TRUE(ReadFile(std::string(KV_SOURCE_DIR) + "/tests/platform_imaging/data/rich_exif_mm.jpg", &jpeg));
  const auto in = ExifBlocks(jpeg);
  ASSERT_EQ(in.size(), 1u);
  MRESULT r;
  const std::vector<uint8_t> out = RoundTrip(jpeg, 32, 24, &r);  // the same size: nothing changes
  ASSERT_EQ(r, MOK);
  const auto got = ExifBlocks(out);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 2u);
  EXPECT_EQ(got[0].second, in[0].second);
  const uint8_t note[] = {0, 2, 0, 0x0C, 0, 4, 0, 0, 0, 1};
  const auto& b = got[0].second;
  EXPECT_NE(std::search(b.begin(), b.end(), note, note + sizeof(note)), b.end()) << "maker note lost";
  // Another size changes exactly the two dimension values.
  const std::vector<uint8_t> out2 = RoundTrip(jpeg, 20, 10, &r);
  ASSERT_EQ(r, MOK);
  const auto blocks2 = ExifBlocks(out2);
  ASSERT_EQ(blocks2.size(), 1u);
  const auto& b2 = blocks2[0].second;
  ASSERT_EQ(b2.size(), in[0].second.size());
  int changed = 0;
  for (size_t i = 0; i < b2.size(); ++i) changed += b2[i] != in[0].second[i];
  EXPECT_GE(changed, 2);
  EXPECT_LE(changed, 4);
}
