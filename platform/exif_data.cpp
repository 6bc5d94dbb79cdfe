// CExifData: keeps the EXIF TIFF block of one JPEG and writes it, edited
// in place (exif_tiff.h), as the one APP1 segment right after SOI of
// another.  libexif parses the block first: what it cannot read is not
// kept.
#include "platform/exif_data.h"

#include <libexif/exif-data.h>
#include <libexif/exif-entry.h>
#include <libexif/exif-tag.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/exif_tiff.h"
#include "platform/mmem.h"
#include "platform/stream_internal.h"

namespace {

using kv_px::Block;

const MInt32 kMaxJpegBytes = 256 * 1024 * 1024;
const MUInt8 kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
const MUInt32 kMaxTiff = MEXIF_MAX_APP1_PAYLOAD - 6;

// One marker segment of a JPEG header: [start, end) holds the marker, its
// length and payload.
struct Segment {
  MUInt32 start, end;
  MUInt8 marker;
};

// Splits the header of a JPEG (up to SOS) into segments; *scan is where the
// SOS segment starts (or the end).  False when it is not a JPEG.
bool HeaderSegments(const MUInt8* d, MUInt32 n, std::vector<Segment>* out, MUInt32* scan) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  MUInt32 i = 2;
  while (i + 4 <= n) {
    if (d[i] != 0xFF) return false;
    MUInt32 j = i;
    while (j < n && d[j] == 0xFF) ++j;  // fill bytes
    if (j >= n) return false;
    const MUInt8 m = d[j];
    if (m == 0xDA || m == 0xD9) {
      *scan = i;
      return true;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // markers without a length
      out->push_back({i, j + 1, m});
      i = j + 1;
      continue;
    }
    if (j + 3 > n) return false;
    const MUInt32 len = ((MUInt32)d[j + 1] << 8) | d[j + 2];
    if (len < 2 || (MUInt64)j + 1 + len > n) return false;
    out->push_back({i, j + 1 + len, m});
    i = j + 1 + len;
  }
  return false;
}

bool IsExifApp1(const MUInt8* d, const Segment& s) {
  return s.marker == 0xE1 && s.end - s.start >= 4 + 6 && std::memcmp(d + s.start + 4, kExifHeader, 6) == 0;
}

// libexif reads the block (header prepended) with its default, bounded
// loader; the block is kept only when it finds IFD0 entries in it.
bool LibexifAccepts(const MUInt8* tiff, MUInt32 size) {
  std::vector<MUInt8> app1(6 + (size_t)size);
  std::memcpy(app1.data(), kExifHeader, 6);
  std::memcpy(app1.data() + 6, tiff, size);
  // Default options: libexif may tidy its own copy; the kept bytes are ours.
  ExifData* ed = exif_data_new();
  if (!ed) return false;
  exif_data_load_data(ed, app1.data(), (unsigned int)app1.size());
  const bool ok = ed->ifd[EXIF_IFD_0] && ed->ifd[EXIF_IFD_0]->count > 0;
  exif_data_unref(ed);
  return ok;
}

// The integer TIFF type a missing tag is added with: the format libexif's
// tag table gives it, when that is one integer (0 otherwise: not added).
MUInt16 AddType(MUInt16 tag, int ifd) {
  ExifData* ed = exif_data_new();
  if (!ed) return 0;
  const ExifIfd lib = ifd == kv_exif::kIfdExif ? EXIF_IFD_EXIF : (ifd == kv_exif::kIfdGps ? EXIF_IFD_GPS : EXIF_IFD_0);
  MUInt16 type = 0;
  ExifEntry* e = exif_entry_new();
  if (e) {
    exif_content_add_entry(ed->ifd[lib], e);
    exif_entry_initialize(e, (ExifTag)tag);
    if (e->components == 1 && (e->format == EXIF_FORMAT_SHORT || e->format == EXIF_FORMAT_LONG ||
                               e->format == EXIF_FORMAT_SSHORT || e->format == EXIF_FORMAT_SLONG))
      type = (MUInt16)e->format;
    exif_entry_unref(e);
  }
  exif_data_unref(ed);
  return type;
}

// The IFD of an edit field: bits 16-23 name it; 0 lets libexif's tag table
// choose between IFD0 and the Exif IFD.
int EditIfd(MInt32 field, const kv_exif::TiffEditor& t) {
  const MUInt32 sel = ((MUInt32)field >> 16) & 0xFF;
  if (sel >= 1 && sel <= 5) return (int)sel;
  const ExifTag tag = (ExifTag)((MUInt32)field & 0xFFFF);
  if (t.HasTag(kv_exif::kIfd0, (MUInt16)tag)) return kv_exif::kIfd0;
  if (t.HasTag(kv_exif::kIfdExif, (MUInt16)tag)) return kv_exif::kIfdExif;
  if (exif_tag_get_name_in_ifd(tag, EXIF_IFD_0)) return kv_exif::kIfd0;
  if (exif_tag_get_name_in_ifd(tag, EXIF_IFD_EXIF)) return kv_exif::kIfdExif;
  return 0;
}

}  // namespace

CExifData::CExifData()
    : m_hContext(nullptr), m_pData(nullptr), m_lSize(0), m_pDelete(nullptr), m_lDeleteCount(0),
      m_pModify(nullptr), m_lModifyCount(0) {}

CExifData::~CExifData() { uninit(); }

MRESULT CExifData::init(MHandle hContext) {
  KV_CHECK(hContext, MERR_INVALID_PARAM);
  m_hContext = hContext;
  return MOK;
}

void CExifData::uninit() {
  if (m_pData) MMemFree(nullptr, m_pData);
  if (m_pDelete) MMemFree(nullptr, m_pDelete);
  if (m_pModify) MMemFree(nullptr, m_pModify);
  m_pData = nullptr;
  m_lSize = 0;
  m_pDelete = nullptr;
  m_lDeleteCount = 0;
  m_pModify = nullptr;
  m_lModifyCount = 0;
  m_hContext = nullptr;
}

MRESULT CExifData::SetEditLists(const MUInt32* deleteTags, MInt32 deleteCount, const MEXIF_FIELDVALUE* modify,
                                MInt32 modifyCount) {
  KV_CHECK(deleteCount >= 0 && modifyCount >= 0 && deleteCount <= 4096 && modifyCount <= 4096,
           MERR_INVALID_PARAM);
  KV_CHECK((deleteCount == 0 || deleteTags) && (modifyCount == 0 || modify), MERR_INVALID_PARAM);
  MUInt32* del = nullptr;
  MEXIF_FIELDVALUE* mod = nullptr;
  if (deleteCount) {
    del = static_cast<MUInt32*>(MMemAlloc(nullptr, (MUInt32)deleteCount * sizeof(MUInt32)));
    KV_CHECK(del, MERR_NO_MEMORY);
    std::memcpy(del, deleteTags, (size_t)deleteCount * sizeof(MUInt32));
  }
  if (modifyCount) {
    mod = static_cast<MEXIF_FIELDVALUE*>(MMemAlloc(nullptr, (MUInt32)modifyCount * sizeof(MEXIF_FIELDVALUE)));
    if (!mod) {
      if (del) MMemFree(nullptr, del);
      return MERR_NO_MEMORY;
    }
    std::memcpy(mod, modify, (size_t)modifyCount * sizeof(MEXIF_FIELDVALUE));
  }
  if (m_pDelete) MMemFree(nullptr, m_pDelete);
  if (m_pModify) MMemFree(nullptr, m_pModify);
  m_pDelete = del;
  m_lDeleteCount = deleteCount;
  m_pModify = mod;
  m_lModifyCount = modifyCount;
  return MOK;
}

MRESULT CExifData::GetExifData(HMSTREAM s) {
  KV_CHECK(s && m_hContext, MERR_INVALID_PARAM);
  if (m_pData) MMemFree(nullptr, m_pData);
  m_pData = nullptr;
  m_lSize = 0;
  Block copy;
  const MUInt8* d = nullptr;
  MInt32 n = 0;
  MRESULT r = kv_px::StreamContent(s, kMaxJpegBytes, &copy, &d, &n);
  if (r != MOK) return r;
  try {
    std::vector<Segment> segs;
    MUInt32 scan = 0;
    KV_CHECK(HeaderSegments(d, (MUInt32)n, &segs, &scan), MERR_UNSUPPORTED);
    for (const Segment& sg : segs) {
      if (!IsExifApp1(d, sg)) continue;
      const MUInt8* tiff = d + sg.start + 10;
      const MUInt32 size = sg.end - sg.start - 10;
      kv_exif::TiffEditor t;
      if (!t.Load(tiff, size) || t.EntryCount(kv_exif::kIfd0) == 0 || !LibexifAccepts(tiff, size))
        return MERR_BAD_EXIF;
      m_pData = static_cast<MUInt8*>(MMemAlloc(nullptr, size));
      KV_CHECK(m_pData, MERR_NO_MEMORY);
      std::memcpy(m_pData, tiff, size);
      m_lSize = (MInt32)size;
      return MOK;
    }
    return MOK;  // a JPEG without EXIF: nothing kept
  } catch (const std::bad_alloc&) {
    return MERR_NO_MEMORY;
  }
}

void CExifData::ApplyEdits(kv_exif::TiffEditor* tp, const MBITMAP* b) const {
  using namespace kv_exif;
  TiffEditor& t = *tp;
  for (MInt32 i = 0; i < m_lDeleteCount; ++i) {
    const MUInt16 tag = (MUInt16)(m_pDelete[i] & 0xFFFF);
    if (((m_pDelete[i] >> 16) & 0xFF) == 0) {
      t.Delete(kIfd0, tag);
      t.Delete(kIfdExif, tag);
    } else {
      const int ifd = EditIfd((MInt32)m_pDelete[i], t);
      if (ifd) t.Delete(ifd, tag);
    }
  }
  for (MInt32 i = 0; i < m_lModifyCount; ++i) {
    const int ifd = EditIfd(m_pModify[i].field, t);
    const MUInt16 tag = (MUInt16)(m_pModify[i].field & 0xFFFF);
    if (ifd) t.SetInteger(ifd, tag, m_pModify[i].value, t.HasTag(ifd, tag) ? 0 : AddType(tag, ifd));
  }
  // The pixel dimensions follow the new picture (SHORT, LONG when larger).
  if (t.HasIfd(kIfdExif)) {
    t.SetInteger(kIfdExif, 0xA002, b->lWidth, 3);
    t.SetInteger(kIfdExif, 0xA003, b->lHeight, 3);
  }
  if (t.HasTag(kIfd0, 0x0100)) t.SetInteger(kIfd0, 0x0100, b->lWidth, 0);
  if (t.HasTag(kIfd0, 0x0101)) t.SetInteger(kIfd0, 0x0101, b->lHeight, 0);
}

MRESULT CExifData::SetExifData(HMSTREAM s, const MBITMAP* b) {
  KV_CHECK(s && b && m_hContext, MERR_INVALID_PARAM);
  Block copy;
  const MUInt8* d = nullptr;
  MInt32 n = 0;
  MRESULT r = kv_px::StreamContent(s, kMaxJpegBytes, &copy, &d, &n);
  if (r != MOK) return r;
  try {
    std::vector<Segment> segs;
    MUInt32 scan = 0;
    KV_CHECK(HeaderSegments(d, (MUInt32)n, &segs, &scan), MERR_UNSUPPORTED);
    if (!m_pData) return MOK;
    // Edits append; when the result would not fit the segment, the edits are
    // made again on the block without its thumbnail, which is cut off first
    // so that what is appended lands where the thumbnail was.
    kv_exif::TiffEditor t;
    KV_CHECK(t.Load(m_pData, (MUInt32)m_lSize), MERR_BAD_EXIF);
    ApplyEdits(&t, b);
    if (t.Bytes().size() > kMaxTiff) {
      KV_CHECK(t.Load(m_pData, (MUInt32)m_lSize), MERR_BAD_EXIF);
      t.DropThumbnail();
      ApplyEdits(&t, b);
    }
    KV_CHECK(t.Bytes().size() <= kMaxTiff, MERR_BAD_EXIF);
    const std::vector<MUInt8>& tiff = t.Bytes();
    // Nothing is written that would not be read back (an IFD0 emptied by
    // the delete list, for one).
    kv_exif::TiffEditor check;
    KV_CHECK(check.Load(tiff.data(), (MUInt32)tiff.size()) && check.EntryCount(kv_exif::kIfd0) > 0 &&
                 LibexifAccepts(tiff.data(), (MUInt32)tiff.size()),
             MERR_BAD_EXIF);

    // SOI, our APP1, then the input without its own EXIF segments.
    std::vector<MUInt8> out;
    out.reserve((size_t)n + tiff.size() + 16);
    const MUInt32 len = (MUInt32)(2 + 6 + tiff.size());
    const MUInt8 head[6] = {0xFF, 0xD8, 0xFF, 0xE1, (MUInt8)(len >> 8), (MUInt8)len};
    out.insert(out.end(), head, head + 6);
    out.insert(out.end(), kExifHeader, kExifHeader + 6);
    out.insert(out.end(), tiff.begin(), tiff.end());
    for (const Segment& sg : segs)
      if (!IsExifApp1(d, sg)) out.insert(out.end(), d + sg.start, d + sg.end);
    out.insert(out.end(), d + scan, d + n);
    KV_CHECK(out.size() <= 0x7FFFFFFF, MERR_NO_MEMORY);
    return kv_px::StreamReplace(s, out.data(), (MInt32)out.size());
  } catch (const std::bad_alloc&) {
    return MERR_NO_MEMORY;
  }
}
