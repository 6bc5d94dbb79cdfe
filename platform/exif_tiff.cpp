// In-place editing of an EXIF TIFF block (see exif_tiff.h).
#include "platform/exif_tiff.h"

#include <algorithm>
#include <cstring>

namespace kv_exif {
namespace {

// AddIfd refuses a larger table, and SetInteger will not grow one past this, so every table it
// adds can be loaded again.
const MUInt32 kMaxEntries = 1024;
const MUInt16 kTagExifIfd = 0x8769, kTagGpsIfd = 0x8825, kTagInteropIfd = 0xA005;
enum { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6, kUndefined = 7,
       kSShort = 8, kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12 };

// Zero for an unknown type makes ValueSpan report an empty inline value, so that function does not
// take the entry's value field for an offset.
MUInt32 TypeSize(MUInt16 type) {
  switch (type) {
    case kByte: case kAscii: case kSByte: case kUndefined: return 1;
    case kShort: case kSShort: return 2;
    case kLong: case kSLong: case kFloat: return 4;
    case kRational: case kSRational: case kDouble: return 8;
    default: return 0;
  }
}

// A pointer tag counts only in its proper parent: 0x8825 inside the Exif IFD is an ordinary entry.
// IFD ids start at 1, so 0 can mean none.
int PointedIfd(int parent, MUInt16 tag) {
  if (parent == kIfd0 && tag == kTagExifIfd) return kIfdExif;
  if (parent == kIfd0 && tag == kTagGpsIfd) return kIfdGps;
  if (parent == kIfdExif && tag == kTagInteropIfd) return kIfdInterop;
  return 0;
}

}  // namespace

// The four accessors check no bounds. Callers must pass positions already known to lie in the
// block, such as those in a table AddIfd accepted or a span ValueSpan returned.
MUInt16 TiffEditor::U16(MUInt32 at) const {
  return little_ ? (MUInt16)(b_[at] | (b_[at + 1] << 8)) : (MUInt16)((b_[at] << 8) | b_[at + 1]);
}
MUInt32 TiffEditor::U32(MUInt32 at) const {
  return little_ ? ((MUInt32)U16(at) | ((MUInt32)U16(at + 2) << 16))
                 : (((MUInt32)U16(at) << 16) | (MUInt32)U16(at + 2));
}
void TiffEditor::Put16(MUInt32 at, MUInt16 v) {
  if (little_) {
    b_[at] = (MUInt8)v;
    b_[at + 1] = (MUInt8)(v >> 8);
  } else {
    b_[at] = (MUInt8)(v >> 8);
    b_[at + 1] = (MUInt8)v;
  }
}
void TiffEditor::Put32(MUInt32 at, MUInt32 v) {
  if (little_) {
    Put16(at, (MUInt16)v);
    Put16(at + 2, (MUInt16)(v >> 16));
  } else {
    Put16(at, (MUInt16)(v >> 16));
    Put16(at + 2, (MUInt16)v);
  }
}

const Ifd* TiffEditor::Find(int id) const {
  for (const Ifd& f : ifds_)
    if (f.id == id) return &f;
  return nullptr;
}

bool TiffEditor::AddIfd(int id, MUInt32 offset, MUInt32 referrer) {
  const MUInt64 size = b_.size();
  // The count must lie inside the block before U16 reads it, and an offset below 8 would fall into
  // the header.
  if (offset < 8 || (MUInt64)offset + 2 > size) return false;
  for (const Ifd& f : ifds_)
    if (f.offset == offset || f.id == id) return false;  // loops and repeats
  const MUInt32 count = U16(offset);
  // A table takes 2 + 12 * count + 4 bytes, the last four being the next-IFD link: two entries at
  // offset 8 end at 38. The sums are 64-bit so that a huge offset cannot wrap round and pass.
  if (count > kMaxEntries || (MUInt64)offset + 2 + 12ull * count + 4 > size) return false;
  // IFD tables of a sound block never overlap one another.
  const MUInt64 end = (MUInt64)offset + 2 + 12ull * count + 4;
  for (const Ifd& f : ifds_)
    if (offset < f.offset + 2 + 12ull * f.count + 4 && f.offset < end) return false;
  ifds_.push_back({id, offset, referrer, count});
  return true;
}

bool TiffEditor::Load(const MUInt8* data, MUInt32 size) {
  ifds_.clear();
  if (!data || size < 8) return false;
  b_.assign(data, data + size);
  if (b_[0] == 'I' && b_[1] == 'I') little_ = true;
  else if (b_[0] == 'M' && b_[1] == 'M') little_ = false;
  else return false;
  // Needs little_ set by the lines above, since U16 reads in that byte order.
  if (U16(2) != 42) return false;
  return Walk();
}

bool TiffEditor::Walk() {
  ifds_.clear();
  if (!AddIfd(kIfd0, U32(4), 4)) return false;
  // IFD0's sub-IFDs and the thumbnail IFD; a broken link only loses that IFD.
  for (size_t k = 0; k < ifds_.size(); ++k) {
    // A copy, because AddIfd may grow ifds_ and leave a reference dangling. The loop also visits
    // IFDs appended on the way, which is how the interoperability IFD below the Exif IFD is found.
    const Ifd f = ifds_[k];
    for (MUInt32 i = 0; i < f.count; ++i) {
      const MUInt32 e = f.offset + 2 + 12 * i;
      const int sub = PointedIfd(f.id, U16(e));
      if (sub && (U16(e + 2) == kLong || U16(e + 2) == 13) && U32(e + 4) != 0) AddIfd(sub, U32(e + 8), e + 8);
    }
    if (f.id == kIfd0) {
      const MUInt32 link = f.offset + 2 + 12 * f.count;
      if (U32(link) != 0) AddIfd(kIfd1, U32(link), link);
    }
  }
  return true;
}

bool TiffEditor::HasTag(int id, MUInt16 tag) const {
  const Ifd* f = Find(id);
  return f && EntryOf(*f, tag) != 0;
}

// 0 can mean absent because no table starts before 8, so no entry starts before 10. Of duplicate
// tags the first one wins.
MUInt32 TiffEditor::EntryOf(const Ifd& f, MUInt16 tag) const {
  for (MUInt32 i = 0; i < f.count; ++i) {
    const MUInt32 e = f.offset + 2 + 12 * i;
    if (U16(e) == tag) return e;
  }
  return 0;
}

bool TiffEditor::ValueSpan(MUInt32 e, MUInt32* at, MUInt32* bytes) const {
  // Up to four bytes sit in the entry itself, more at the offset stored there: two SHORTs give 4
  // and stay at e + 8, one RATIONAL gives 8 and lies elsewhere. The 64-bit product keeps a huge
  // count from wrapping to a small size.
  const MUInt64 n = (MUInt64)TypeSize(U16(e + 2)) * U32(e + 4);
  if (n <= 4) {
    *at = e + 8;
    *bytes = (MUInt32)n;
    return true;
  }
  const MUInt32 off = U32(e + 8);
  if ((MUInt64)off + n > b_.size()) return false;
  *at = off;
  *bytes = (MUInt32)n;
  return true;
}

bool TiffEditor::SetInteger(int id, MUInt16 tag, MInt64 value, MUInt16 addType) {
  const Ifd* f = Find(id);
  if (!f) return false;
  const MUInt32 e = EntryOf(*f, tag);
  if (e) {
    const MUInt16 type = U16(e + 2);
    if (U32(e + 4) != 1) return false;
    switch (type) {
      case kByte: case kShort: case kLong:
        if (value < 0 || value > 0xFFFFFFFFll) return false;
        if (type == kByte && value <= 0xFF) {
          b_[e + 8] = (MUInt8)value;
        } else if (type != kLong && value <= 0xFFFF) {
          Put16(e + 2, kShort);
          // A SHORT fills the first two bytes of the value field in either byte order, so the
          // field is cleared first to leave the other two zero. A BYTE set to 300 becomes a SHORT
          // here, while a SHORT set to 70000 goes on to LONG.
          Put32(e + 8, 0);
          Put16(e + 8, (MUInt16)value);
        } else {
          Put16(e + 2, kLong);
          Put32(e + 8, (MUInt32)value);
        }
        return true;
      case kSByte: case kSShort: case kSLong:
        if (value < -0x80000000ll || value > 0x7FFFFFFFll) return false;
        // Signed types all become SLONG, even when the value would fit the old type.
        Put16(e + 2, kSLong);
        Put32(e + 8, (MUInt32)(MInt32)value);
        return true;
      case kRational: case kSRational: {
        MUInt32 at, bytes;
        if (!ValueSpan(e, &at, &bytes) || bytes != 8) return false;
        if (type == kRational && (value < 0 || value > 0xFFFFFFFFll)) return false;
        if (type == kSRational && (value < -0x80000000ll || value > 0x7FFFFFFFll)) return false;
        Put32(at, (MUInt32)value);
        Put32(at + 4, 1);
        return true;
      }
      default:
        return false;
    }
  }
  const bool isSigned = addType == kSShort || addType == kSLong;
  if (addType != kShort && addType != kLong && !isSigned) return false;
  if (isSigned ? (value < -0x80000000ll || value > 0x7FFFFFFFll) : (value < 0 || value > 0xFFFFFFFFll))
    return false;
  // A copy of the IFD with the new entry, at the end (word aligned).
  const Ifd old = *f;
  if (old.count + 1 > kMaxEntries) return false;
  MUInt32 at = (MUInt32)b_.size();
  if (at & 1) ++at;
  const MUInt64 end = (MUInt64)at + 2 + 12ull * (old.count + 1) + 4;
  if (end > 0x7FFFFFFF) return false;
  b_.resize((size_t)end, 0);
  MUInt32 w = at + 2;
  bool placed = false;
  for (MUInt32 i = 0; i <= old.count; ++i) {
    const bool last = i == old.count;
    const MUInt32 e2 = old.offset + 2 + 12 * i;
    // Entries stay in ascending tag order if they were so before: the new one goes in front of the
    // first larger tag. The extra pass at i == old.count places a tag larger than all others;
    // there e2 is the link, so last is tested before U16 could read it as a tag.
    if (!placed && (last || U16(e2) > tag)) {
      Put16(w, tag);
      const bool isShort = (addType == kShort && value <= 0xFFFF) || (addType == kSShort && value >= -0x8000 && value <= 0x7FFF);
      Put16(w + 2, isShort ? addType : (MUInt16)(isSigned ? kSLong : kLong));
      Put32(w + 4, 1);
      Put32(w + 8, 0);
      if (isShort) Put16(w + 8, (MUInt16)(MInt32)value);
      else Put32(w + 8, (MUInt32)(MInt32)value);
      w += 12;
      placed = true;
    }
    if (last) break;
    std::memmove(&b_[w], &b_[e2], 12);
    w += 12;
  }
  Put16(at, (MUInt16)(old.count + 1));
  Put32(w, U32(old.offset + 2 + 12 * old.count));  // the next-IFD link
  // Sub-IFD pointers now live in the copy: their referrers move with them.
  for (Ifd& g : ifds_) {
    // With the old table at 8, its second entry's pointer is stored at 30: rel is 20, idx 1,
    // remainder 8. If the copy is at 100 and the new tag sorts before that entry, the referrer
    // becomes 102 + 24 + 8 = 134. The old table must still be intact here, as its tags decide the
    // shift.
    if (g.referrer > old.offset && g.referrer < old.offset + 2 + 12 * old.count + 4) {
      const MUInt32 rel = g.referrer - (old.offset + 2);
      const MUInt32 idx = rel / 12;
      const MUInt32 newIdx = (idx < old.count && U16(old.offset + 2 + 12 * idx) > tag) ? idx + 1 : idx;
      g.referrer = at + 2 + 12 * newIdx + rel % 12;
      if (idx == old.count) g.referrer = w;  // the link itself
    }
  }
  Put32(old.referrer, at);
  for (Ifd& g : ifds_)
    if (g.id == id) {
      g.offset = at;
      g.count = old.count + 1;
    }
  // Comes after the offsets are updated, as the old table would otherwise count as live and be
  // left in place.
  ZeroIfd(old);
  return true;
}

void TiffEditor::ZeroIfd(const Ifd& f) { ZeroIfUnused(f.offset, 2 + 12 * f.count + 4); }

// Zeroes [at, at + n) unless some live structure (the header, an IFD table,
// an out-of-line value of a live entry) uses any byte of it: data shared in
// a crafted block stays intact.
void TiffEditor::ZeroIfUnused(MUInt32 at, MUInt32 n) {
  const MUInt64 end = (MUInt64)at + n;
  if (n == 0 || end > b_.size() || at < 8) return;
  for (const Ifd& f : ifds_) {
    const MUInt64 fe = (MUInt64)f.offset + 2 + 12ull * f.count + 4;
    // One shared byte keeps the whole range. This test also covers inline values, so the loop
    // below looks only at values outside the tables.
    if (at < fe && f.offset < end) return;
    for (MUInt32 i = 0; i < f.count; ++i) {
      const MUInt32 e = f.offset + 2 + 12 * i;
      MUInt32 va, vn;
      if (ValueSpan(e, &va, &vn) && va != e + 8 && vn > 0 && at < (MUInt64)va + vn && va < end) return;
    }
  }
  std::memset(&b_[at], 0, n);
}

bool TiffEditor::Delete(int id, MUInt16 tag) {
  const Ifd* fp = Find(id);
  if (!fp) return false;
  // A copy, since erasing a sub-IFD below can shift the elements fp points into.
  const Ifd f = *fp;
  const MUInt32 e = EntryOf(f, tag);
  if (!e) return false;
  // What the entry alone held: zeroed once the entry is gone, where nothing
  // live shares it.
  std::vector<std::pair<MUInt32, MUInt32>> spans;
  // Spans are gathered before anything changes, because closing up the table overwrites the entry
  // and erasing an Ifd record loses its position.
  MUInt32 at, bytes;
  if (ValueSpan(e, &at, &bytes) && at != e + 8) spans.push_back({at, bytes});
  const int sub = PointedIfd(id, tag);
  if (sub) {
    // The pointed IFD goes with it (and, for the Exif IFD, its own sub-IFD).
    for (int s2 : {sub == kIfdExif ? kIfdInterop : 0, sub}) {
      const Ifd* g = s2 ? Find(s2) : nullptr;
      if (!g) continue;
      const Ifd copy = *g;
      for (MUInt32 i = 0; i < copy.count; ++i) {
        const MUInt32 ge = copy.offset + 2 + 12 * i;
        if (ValueSpan(ge, &at, &bytes) && at != ge + 8) spans.push_back({at, bytes});
      }
      spans.push_back({copy.offset, 2 + 12 * copy.count + 4});
      ifds_.erase(std::remove_if(ifds_.begin(), ifds_.end(), [&](const Ifd& x) { return x.id == s2; }),
                  ifds_.end());
    }
  }
  // Close up the IFD: later entries and the link move down by 12.
  const MUInt32 tailStart = e + 12;
  const MUInt32 tailEnd = f.offset + 2 + 12 * f.count + 4;
  // Deleting the second of three entries at offset 8: e is 22, the tail from 34 to 50 moves down
  // to 22, and 38 to 50 is zeroed. The link ends up at 34, where a count of 2 expects it.
  std::memmove(&b_[e], &b_[tailStart], tailEnd - tailStart);
  std::memset(&b_[tailEnd - 12], 0, 12);
  Put16(f.offset, (MUInt16)(f.count - 1));
  for (Ifd& g : ifds_) {
    if (g.id == id) g.count = f.count - 1;
    if (g.referrer >= tailStart && g.referrer < tailEnd) g.referrer -= 12;
  }
  // Runs last, when the deleted entry and dropped IFDs no longer count as live users of these
  // bytes.
  for (const auto& sp : spans) ZeroIfUnused(sp.first, sp.second);
  return true;
}

void TiffEditor::DropThumbnail() {
  const Ifd* f0 = Find(kIfd0);
  if (!f0) return;
  // Written before the erase, which may invalidate f0.
  Put32(f0->offset + 2 + 12 * f0->count, 0);
  ifds_.erase(std::remove_if(ifds_.begin(), ifds_.end(), [](const Ifd& x) { return x.id == kIfd1; }),
              ifds_.end());
  // The last byte still in use: IFDs and out-of-line values.
  MUInt64 used = 8;
  for (const Ifd& f : ifds_) {
    used = std::max<MUInt64>(used, (MUInt64)f.offset + 2 + 12ull * f.count + 4);
    for (MUInt32 i = 0; i < f.count; ++i) {
      MUInt32 at, bytes;
      if (ValueSpan(f.offset + 2 + 12 * i, &at, &bytes)) used = std::max<MUInt64>(used, (MUInt64)at + bytes);
    }
  }
  // Only the tail can be cut, because live offsets must not move; bytes lying before the last live
  // structure stay.
  if (used < b_.size()) b_.resize((size_t)used);
}

}  // namespace kv_exif
