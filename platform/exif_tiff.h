/* Internal to the platform imaging layer: in-place editing of an EXIF TIFF
 * block.
 *
 * The block is edited without moving any of its bytes: values are
 * rewritten where they are, an entry is deleted by closing up its own IFD
 * (the freed 12 bytes become zeros), and an entry is added by writing a
 * copy of its IFD with the new entry at the end of the block and pointing
 * the IFD's referrer (header, pointer tag or next-IFD link) at the copy.
 * Offsets held anywhere else in the block, maker notes included, stay
 * valid.  Every offset is checked against the block before it is used. */
#ifndef KV_PLATFORM_EXIF_TIFF_H
#define KV_PLATFORM_EXIF_TIFF_H

#include <vector>

#include "mtypes.h"

namespace kv_exif {

enum IfdId { kIfd0 = 1, kIfd1 = 2, kIfdExif = 3, kIfdGps = 4, kIfdInterop = 5 };

struct Ifd {
  int id;
  MUInt32 offset;    // of its entry count
  MUInt32 referrer;  // where its offset is stored
  MUInt32 count;
};

class TiffEditor {
 public:
  /* Takes a copy of the block; false when its header or IFD0 are not
   * sound. */
  bool Load(const MUInt8* data, MUInt32 size);
  const std::vector<MUInt8>& Bytes() const { return b_; }

  bool HasIfd(int id) const { return Find(id) != nullptr; }
  /* Entries of IFD id (0 when missing). */
  MUInt32 EntryCount(int id) const {
    const Ifd* f = Find(id);
    return f ? f->count : 0;
  }
  bool HasTag(int id, MUInt16 tag) const;
  /* Sets tag of IFD id to an integer.  Existing integer entries of one
   * value change in place (SHORT widens to LONG when needed), RATIONALs
   * become value/1; a missing tag is added when addType is a TIFF integer
   * type (SHORT widens to LONG for values that need it; 0: no adding).
   * False when the entry cannot hold an integer or the IFD is missing. */
  bool SetInteger(int id, MUInt16 tag, MInt64 value, MUInt16 addType);
  /* Deletes tag from IFD id, zeroing its out-of-line value; a pointer tag
   * also zeroes the IFD it points to.  False when absent. */
  bool Delete(int id, MUInt16 tag);
  /* Unlinks the thumbnail IFD and cuts the block after the last byte any
   * remaining structure uses. */
  void DropThumbnail();

 private:
  MUInt16 U16(MUInt32 at) const;
  MUInt32 U32(MUInt32 at) const;
  void Put16(MUInt32 at, MUInt16 v);
  void Put32(MUInt32 at, MUInt32 v);
  bool Walk();
  bool AddIfd(int id, MUInt32 offset, MUInt32 referrer);
  const Ifd* Find(int id) const;
  // Offset of the entry of tag in ifd, or 0.
  MUInt32 EntryOf(const Ifd& ifd, MUInt16 tag) const;
  // Bytes of the entry's value and where they lie (inline or not).
  bool ValueSpan(MUInt32 entry, MUInt32* at, MUInt32* bytes) const;
  void ZeroIfd(const Ifd& ifd);
  void ZeroIfUnused(MUInt32 at, MUInt32 n);

  std::vector<MUInt8> b_;
  bool little_ = true;
  std::vector<Ifd> ifds_;
};

}  // namespace kv_exif

#endif
