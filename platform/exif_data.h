/* EXIF data of a JPEG: read from one JPEG, written into another.
 *
 * GetExifData keeps the TIFF block of the first "Exif" APP1 segment byte for
 * byte (maker notes included) after libexif has parsed it.  SetExifData puts
 * it, as the one APP1 segment right after SOI, into the JPEG of a stream,
 * changing only what the edit lists ask for and the pixel dimensions, which
 * follow the new picture.  Edits are made in place or by appending: no byte
 * of the kept block moves, so offsets inside maker notes stay valid.  When
 * the block would not fit an APP1 segment (65533 bytes after the length) the
 * thumbnail IFD is dropped.  Without kept data SetExifData leaves the JPEG
 * as it is.
 *
 * An object is used by one thread at a time; objects are independent. */
#ifndef KV_PLATFORM_EXIF_DATA_H
#define KV_PLATFORM_EXIF_DATA_H

#include "platform/mbitmap.h"

namespace kv_exif {
class TiffEditor;
}

/* An EXIF edit: set tag field to the integer value.  field holds the tag
 * number in its low 16 bits; bits 16 to 23, when not 0, name one IFD
 * (1 IFD0, 2 thumbnail IFD1, 3 Exif IFD, 4 GPS IFD, 5 interoperability IFD);
 * 0 means IFD0 and the Exif IFD. */
typedef struct __tag_MEXIF_FIELDVALUE {
  MInt32 field;
  MInt32 value;
} MEXIF_FIELDVALUE;

#define MEXIF_FIELD(ifd, tag) ((MInt32)(((MUInt32)(ifd) << 16) | ((MUInt32)(tag) & 0xFFFFu)))

/* Largest APP1 payload: 65535 minus the two length bytes. */
#define MEXIF_MAX_APP1_PAYLOAD 65533

class CExifData {
 public:
  CExifData();
  ~CExifData();

  /* Binds the object to a platform context; 0, or 2 for null. */
  MRESULT init(MHandle hContext);
  /* Drops the kept data and the edit lists; may be called any time. */
  void uninit();

  /* Reads the whole JPEG of s (from its start) and keeps its EXIF block,
   * replacing what was kept.  0 also for a JPEG without EXIF (nothing is
   * kept then); 2 null stream or not initialised; 3 not a JPEG; 4 out of
   * memory; MERR_BAD_EXIF for an EXIF block libexif cannot parse (nothing
   * kept). */
  MRESULT GetExifData(HMSTREAM s);
  /* Rewrites the JPEG in s with the kept EXIF block (see above); b gives
   * the pixel dimensions.  0, 2, 3 (s holds no JPEG), 4, MERR_BAD_EXIF. */
  MRESULT SetExifData(HMSTREAM s, const MBITMAP* b);

  /* Edit lists applied by every later SetExifData: tags to delete (a
   * deleted pointer tag drops its whole IFD; bytes only the deleted entry
   * used become zeros) and integer values to set (an integer tag of one
   * value is rewritten in place, widened to LONG when needed; a RATIONAL
   * becomes value/1; a missing tag is added when libexif's tag table gives
   * it one integer value; other tags are left alone).  Copies the lists;
   * 0, 2 or 4. */
  MRESULT SetEditLists(const MUInt32* deleteTags, MInt32 deleteCount,
                       const MEXIF_FIELDVALUE* modify, MInt32 modifyCount);

  /* The kept TIFF block (after the "Exif\0\0" header) and its size; null
   * and 0 when nothing is kept. */
  const MUInt8* KeptData() const { return m_pData; }
  MInt32 KeptSize() const { return m_lSize; }

 private:
  CExifData(const CExifData&);
  CExifData& operator=(const CExifData&);
  void ApplyEdits(kv_exif::TiffEditor* t, const MBITMAP* b) const;

  MHandle m_hContext;
  MUInt8* m_pData;
  MInt32 m_lSize;
  MUInt32* m_pDelete;
  MInt32 m_lDeleteCount;
  MEXIF_FIELDVALUE* m_pModify;
  MInt32 m_lModifyCount;
};

/* An EXIF block that cannot be parsed or edited safely. */
#define MERR_BAD_EXIF 0x1002

#endif
