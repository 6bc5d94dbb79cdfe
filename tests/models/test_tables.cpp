// The trained tables compiled into the library are the committed files of
// models/face_bin and models/sb_bin: each array holds its file's bytes (the
// smile and blink tables as the file's little-endian words), each size
// constant is its file's length, every file there is compiled in, and every
// table the engines load is one of these arrays.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "models/ofd_models.h"
#include "models/ossbd_models.h"

namespace {

namespace fs = std::filesystem;

// Ties every table array to the file it was made from, with AllEmbedded as the one list that all
// the tests read. The parameterized test compares contents row by row, the next test compares the
// listed names with the folders in both directions, and the last looks up the engines' tables by
// address with Find. That lookup works only while the engines hand out the arrays themselves and
// not copies. A new table therefore needs its file, a row in the list and an engine that loads it,
// or one of the tests fails.
struct Embedded {
  const char* file;  // under models/
  const void* data;
  // In bytes for both kinds, word tables included, since it is compared directly with the file's
  // length.
  size_t size;       // the table's size constant
  bool words;        // 32-bit words (smile/blink) or bytes (face)
};

Embedded Bytes(const char* file, const MUInt8* data, MInt32 size) {
  return {file, data, static_cast<size_t>(size), false};
}
Embedded Words(const char* file, const MInt32* data, MUInt32 size) { return {file, data, size, true}; }

const std::vector<Embedded>& AllEmbedded() {
  // Built once on first use and not changed afterwards, so the pointers Find returns and the
  // indices used as test parameters hold for the whole run.
  static const std::vector<Embedded> all = {
      Bytes("face_bin/lut_frontal.bin", ovFaceModelTable_smallface, ovFaceModelTable_smallfaceSize),
      Bytes("face_bin/lut_yaw60.bin", ovFaceModelTableyaw60_smallface, ovFaceModelTableyaw60_smallfaceSize),
      Bytes("face_bin/lut_yaw60.mirror.bin", ovFaceModelTableyawn60_smallface, ovFaceModelTableyawn60_smallfaceSize),
      Bytes("face_bin/lut_roll30.bin", ovFaceModelTableRoll30_smallface, ovFaceModelTableRoll30_smallfaceSize),
      Bytes("face_bin/lut_roll30.mirror.bin", ovFaceModelTableRolln30_smallface,
            ovFaceModelTableRolln30_smallfaceSize),
      Bytes("face_bin/sparse_frontal.bin", ovSmallFaceSparseModelTable, ovSmallFaceSparseModelTableSize),
      Bytes("face_bin/sparse_yaw60.bin", ovSmallFaceSparseModelTableyaw60, ovSmallFaceSparseModelTableyaw60Size),
      Bytes("face_bin/sparse_yaw60.mirror.bin", ovSmallFaceSparseModelTableyawn60,
            ovSmallFaceSparseModelTableyawn60Size),
      Bytes("face_bin/sparse_roll30.bin", ovSmallFaceSparseModelTableRoll30, ovSmallFaceSparseModelTableRoll30Size),
      Bytes("face_bin/sparse_roll30.mirror.bin", ovSmallFaceSparseModelTableRolln30,
            ovSmallFaceSparseModelTableRolln30Size),
      Words("sb_bin/cascSmile26_Save_Mem.bin", cascSmile26_Save_Mem, cascSmile26_Save_MemSize),
      Words("sb_bin/cascSmile27_Save_Mem.bin", cascSmile27_Save_Mem, cascSmile27_Save_MemSize),
      Words("sb_bin/cascSmile28_Save_Mem.bin", cascSmile28_Save_Mem, cascSmile28_Save_MemSize),
      Words("sb_bin/cascSmile30_Save_Mem.bin", cascSmile30_Save_Mem, cascSmile30_Save_MemSize),
      Words("sb_bin/cascKidSmile_Save_Mem.bin", cascKidSmile_Save_Mem, cascKidSmile_Save_MemSize),
      Words("sb_bin/cascSmile_state_Save_Mem.bin", cascSmile_state_Save_Mem, cascSmile_state_Save_MemSize),
      Words("sb_bin/casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem.bin",
            casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_Mem,
            casYaw_RotationNeg_Orient9_Weak10_Mouth_Wipe_Save_MemSize),
      Words("sb_bin/cascBlink_Save_Mem_Eye_Open.bin", cascBlink_Save_Mem_Eye_Open, cascBlink_Save_Mem_Eye_OpenSize),
      Words("sb_bin/cascBlink_Save_Mem_Eye_Close.bin", cascBlink_Save_Mem_Eye_Close,
            cascBlink_Save_Mem_Eye_CloseSize),
  };
  return all;
}

// Replaces what out held. An empty file still counts as read, so the caller has to check the
// length itself.
bool ReadFile(const fs::path& p, std::vector<uint8_t>* out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  // The streambuf iterator takes raw characters; a formatted istream_iterator would skip bytes
  // that look like white space.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Compares addresses, not contents, and returns a row of the static list, or null when no row has
// that array.
const Embedded* Find(const void* data) {
  for (const Embedded& e : AllEmbedded())
    if (e.data == data) return &e;
  return nullptr;
}

class ShippedTableFile : public ::testing::TestWithParam<size_t> {};

TEST_P(ShippedTableFile, ArrayHoldsTheFileByteForByte) {
  const Embedded& e = AllEmbedded()[GetParam()];
  std::vector<uint8_t> file;
  ASSERT_TRUE(ReadFile(fs::path(KV_MODELS_DIR) / e.file, &file)) << "cannot read models/" << e.file;
  // Must stop the test on a mismatch: the loops below run to the file's length and would read past
  // a shorter array.
  ASSERT_EQ(e.size, file.size()) << e.file;
  ASSERT_GT(file.size(), 0u) << e.file;
  // The file's length stands for "no difference yet", and both loops stop once it changes. If the
  // second word of an 8-byte file differs, first becomes 4 and the last check reports byte 4.
  size_t first = file.size();
  if (e.words) {
    // The word count is rounded down, so a 10-byte file would have only 8 bytes compared without
    // this check.
    ASSERT_EQ(file.size() % 4, 0u) << e.file;
    // Word values against the file read as little-endian, whatever the
    // order of the machine running the test.
    const MInt32* w = static_cast<const MInt32*>(e.data);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 4, 0u) << e.file << " is not 4-byte aligned";
    for (size_t i = 0; i < file.size() / 4 && first == file.size(); ++i) {
      // Bytes 78 56 34 12 (hex) give 0x12345678. The top byte is made unsigned before its shift,
      // because it would otherwise be promoted to int and a value of 0x80 or more would reach the
      // sign bit.
      const uint32_t v = file[4 * i] | file[4 * i + 1] << 8 | file[4 * i + 2] << 16 |
                         static_cast<uint32_t>(file[4 * i + 3]) << 24;
      if (static_cast<uint32_t>(w[i]) != v) first = 4 * i;
    }
  } else {
    const uint8_t* b = static_cast<const uint8_t*>(e.data);
    for (size_t i = 0; i < file.size() && first == file.size(); ++i)
      if (b[i] != file[i]) first = i;
  }
  EXPECT_EQ(first, file.size()) << e.file << ": the array differs from the file at byte " << first;
}

// The end of the range is excluded, so the 19 rows give parameters 0 to 18.
INSTANTIATE_TEST_SUITE_P(All, ShippedTableFile, ::testing::Range<size_t>(0, AllEmbedded().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           std::string n = AllEmbedded()[i.param].file;
                           // GoogleTest accepts only letters, digits and underscores here:
                           // face_bin/lut_yaw60.bin becomes face_bin_lut_yaw60_bin.
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(ShippedTableFiles, EveryFileIsCompiledIn) {
  std::set<std::string> listed;
  for (const Embedded& e : AllEmbedded()) EXPECT_TRUE(listed.insert(e.file).second) << e.file << " listed twice";
  std::set<std::string> found;
  for (const char* folder : {"face_bin", "sb_bin"}) {
    const fs::path dir = fs::path(KV_MODELS_DIR) / folder;
    // Checked first because the directory iterator throws on a folder that does not exist.
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    for (const fs::directory_entry& f : fs::directory_iterator(dir)) {
      // Joined with a plain slash to match the spelling in the list, whatever separator the
      // platform's paths use.
      const std::string name = std::string(folder) + "/" + f.path().filename().string();
      found.insert(name);
      EXPECT_TRUE(listed.count(name)) << "models/" << name << " is not compiled into the library";
    }
  }
  for (const std::string& n : listed) EXPECT_TRUE(found.count(n)) << "no file models/" << n;
}

// The arrays the engines load are these, with these sizes: none of them has
// no file behind it.
TEST(ShippedTableFiles, EveryLoadedTableIsAFile) {
  ASSERT_EQ(ofdModelTableCount, 10);
  std::set<const void*> seen;
  for (MInt32 i = 0; i < ofdModelTableCount; ++i) {
    const OFDModelTable& t = ofdModelTables[i];
    const Embedded* e = Find(t.data);
    ASSERT_NE(e, nullptr) << t.name << " has no file";
    EXPECT_FALSE(e->words) << t.name;
    // The engine's table holds a pointer to the size constant, hence the dereference.
    EXPECT_EQ(static_cast<size_t>(*t.size), e->size) << t.name;
    EXPECT_TRUE(seen.insert(t.data).second) << t.name << " listed twice";
  }
  const OSSD_TABLESET* s = OSSBD_ModelSmileTables();
  const OSBD_TABLESET* b = OSSBD_ModelBlinkTables();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(b, nullptr);
  // Copies of the table records, but their word pointers still lead to the original arrays, so
  // Find can match them.
  const OSSBD_TABLE sb[] = {s->tSmile26, s->tSmile27,     s->tSmile28, s->tSmile30, s->tKidSmile,
                            s->tSmileState, s->tYaw, b->tEyeOpen, b->tEyeClose};
  for (const OSSBD_TABLE& t : sb) {
    const Embedded* e = Find(t.pWords);
    ASSERT_NE(e, nullptr) << "a smile or blink table has no file";
    EXPECT_TRUE(e->words) << e->file;
    EXPECT_EQ(t.nBytes, e->size) << e->file;
    EXPECT_TRUE(seen.insert(t.pWords).second) << e->file << " loaded twice";
  }
  // Each address was found in the list and inserted once, so equal counts (10 face tables plus 9
  // others) mean that no row is left unloaded.
  EXPECT_EQ(seen.size(), AllEmbedded().size());
}

}  // namespace
