/* Detection memory: the arena that holds the face engine's fixed work
 * images, the 32-byte aligned allocator over the platform manager, and the
 * engine's image header with its two constructors.
 *
 * Terms: "arena" is one platform block carved front to back and released as
 * a whole; "spill" is a block that an arena request took from the aligned
 * allocator because the arena was full.  Spills are tracked by their arena
 * and freed with it. */
#ifndef KV_FACEDETECT_FD_MEMORY_H
#define KV_FACEDETECT_FD_MEMORY_H

#include "mtypes.h"

/* Depth codes of ovImage: bits per channel, 0x80000000 for signed. */
#define OV_DEPTH_8U 8
#define OV_DEPTH_16S ((MInt32)0x80000010)
#define OV_DEPTH_32S ((MInt32)0x80000020)
#define OV_DEPTH_64S ((MInt32)0x80000040)
#define OV_DEPTH_SIGN ((MInt32)0x80000000)

/* Tag stored in ovImage::nSize; fpov_ovGetMat tells images from matrices by it. */
#define OV_IMAGE_TAG 28

typedef struct ovSpillNode ovSpillNode;

/* Arena header; the arena's bytes follow the header in the same block. */
typedef struct ovMemManager {
  MUInt8* pBase;       /* first byte of the arena */
  MHandle hMemMgr;     /* platform manager of the block and of the spills */
  MInt32 nUsed;        /* bytes handed out */
  MInt32 nCapacity;    /* arena bytes */
  ovSpillNode* pSpill; /* spilled blocks, freed by the destroy */
} ovMemManager;

/* Image header; the header never owns imageData unless made by
 * fpov_ovCreateImage, where the pixels share the header's block. */
typedef struct ovImage {
  MInt32 nSize;      /* always OV_IMAGE_TAG */
  MInt32 width;
  MInt32 height;
  MInt32 depth;      /* OV_DEPTH_* */
  MInt32 nChannels;
  MInt32 widthStep;  /* bytes per row, a multiple of 4 */
  MUInt8* imageData;
} ovImage;

/* Arena of nCapacity bytes (1 .. 0x7FFFFFFF); null when the capacity is not
 * positive or the platform block cannot be had. */
ovMemManager* fpov_ovCreateMemManager(MInt32 nCapacity, MHandle hMemMgr);
/* size rounded up to 4 from the arena; when it does not fit, an aligned
 * block of size bytes (tracked, freed by the destroy).  Null when neither
 * can be had or the size is beyond 0x7FFFFFFC.  mgr must not be null. */
void* fpov_ovAllocMem(MUInt32 size, ovMemManager* mgr);
/* Hands the whole arena out again; spills stay until the destroy. */
void fpov_ovRewindMemManager(ovMemManager* mgr);
/* Frees the spills and the arena block and nulls *ppMgr. */
void fpov_ovDestroyMemManager(ovMemManager** ppMgr);

/* 32-byte aligned block; null for sizes above 0x40000000 or when the
 * platform manager fails.  The word before the block holds the raw address. */
void* fpov_ovAlloc(MUInt32 size, MHandle hMemMgr);
/* Frees a block of fpov_ovAlloc and nulls *ppBlock; a null or misaligned
 * pointer is left as it is. */
void fpov_ovFree(void** ppBlock, MHandle hMemMgr);

/* Row step in bytes of an image: the row's bits rounded up to 32-bit words.
 * Returns -1 when the sizes are invalid or the step does not fit an i32. */
MInt32 fpov_ovImageWidthStep(MInt32 width, MInt32 depth, MInt32 nChannels);
/* Header over caller pixels (may be null), carved from the arena. */
ovImage* fpov_ovCreateImageHeader(MInt32 width, MInt32 height, MInt32 depth, MInt32 nChannels,
                                  void* imageData, ovMemManager* mgr);
/* Header and height x widthStep pixel bytes in one arena block; pixels not
 * cleared.  Null when the size does not fit 32 bits or memory is short. */
ovImage* fpov_ovCreateImage(MInt32 width, MInt32 height, MInt32 depth, MInt32 nChannels,
                            ovMemManager* mgr);
/* Bytes that fpov_ovCreateImage takes for the header in front of the pixels. */
MUInt32 fpov_ovImageHeaderBytes(void);

#endif
