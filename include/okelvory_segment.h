/* Segmentation: region labelling and region filters, blur metrics, the
 * 4-connected grid max-flow and the graph-cut seam with its flood fill.
 *
 * Terms.
 *  - Mask: 8 bits per pixel, 0 background, 255 foreground.
 *  - Label state (okelvory_region.h): a 16-bit label map, 0 = no region,
 *    n = region record n - 1.  Region boxes as the labellers write them have
 *    inclusive right and bottom.  Label values, the region capacity and both
 *    sides of a labelled area are bounded by KV_REGION_MAX (32767) so that a
 *    label read back as a signed 16-bit value stays positive.
 *  - Scratch block: the engine's OKELVORY_MEMBLOCK arena.  A reservation
 *    starts at the next 4-byte boundary past lArenaUsed; giving it back puts
 *    lArenaUsed back where it was, in the reverse order of reservation.  A
 *    reservation that does not fit leaves lArenaUsed unchanged.
 *  - Results: operations that return a region count return -1 when the
 *    scratch does not fit, memory runs out or an argument is invalid;
 *    operations that return a code return 0 done, 2 invalid parameter,
 *    3 unsupported format, 4 out of memory (merror.h).
 *  - Grid graph: w x h real nodes laid out in 8 x 8 blocks of an enlarged
 *    grid with a one-node margin; ids come from node_id(); residual
 *    capacities are 16-bit and saturate at 4096 when flow is pushed back.
 *
 * Every allocating operation takes the memory handle of its caller
 * (platform/mmem.h); nothing keeps global state and nothing locks. */
#ifndef KV_OKELVORY_SEGMENT_H
#define KV_OKELVORY_SEGMENT_H

#include "mtypes.h"
#include "osvl_offscreen.h"
#include "okelvory_region.h"
#include "okelvory_engine_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Largest region capacity, label value and labelled side. */
#define KV_REGION_MAX 32767

/* ---- Region labelling --------------------------------------------------- */

/* Provisional label of a run labelling (scratch, one per label). */
typedef struct _tag_OKELVORY_RUNLABEL {
  MInt32 lParent;  /* 0 for a root, else a larger label; final region number after numbering */
  MInt32 lArea;
  MInt32 lXRange;  /* smallest column (low 16 bits), largest column (high 16 bits) */
  MInt32 lYRange;  /* first row (low 16 bits), last row (high 16 bits) */
} OKELVORY_RUNLABEL;

/* Allocates maxRegion zeroed records and a width x height label map (not
 * cleared), stores the geometry, sets lRegionNum to 0.  Returns 0; 2 when the
 * state is null, a size or maxRegion lies outside 1..KV_REGION_MAX, left or
 * top is negative or pitch < left + width; 4 when memory runs out.  On any
 * failure both pointers are null and nothing stays allocated. */
MRESULT OKELVORYTRegionLabel_Init(MHandle hMemMgr, OKELVORYTRegionLabel* state, MInt32 left,
                                  MInt32 top, MInt32 width, MInt32 height, MInt32 pitch,
                                  MInt32 bufHeight, MInt32 maxRegion);
/* Frees the label map and the records (each when not null) and nulls both
 * pointers; a second call does nothing. */
void OKELVORYTRegionLabel_Clear(MHandle hMemMgr, OKELVORYTRegionLabel* state);

/* Labels the pixels of mask equal to value: 4-connected when connectivity
 * is 4, 8-connected otherwise.  Regions are numbered in the order the scan
 * meets them (top row first, right to left in a row); at most
 * lMaxRegion - 1 regions, later new components stay 0.  With reindex 0 the
 * map keeps the provisional labels.  Returns the region count and stores it
 * in lRegionNum; -1 (stored as well) when the scratch does not fit, memory
 * runs out or an argument is invalid, with map and records untouched. */
MInt32 OKELVORYTRegionLabel_RegionLabel(MHandle hMemMgr, OKELVORY_MEMBLOCK* scratch,
                                        OKELVORYTRegionLabel* state, const MUInt8* mask,
                                        MInt32 connectivity, MUInt8 value, MInt32 reindex);
/* The two run labellers behind the dispatcher (note the argument order);
 * they return the count without storing it. */
MInt32 OKELVORYTRegionLabel_RegionLabel4(OKELVORYTRegionLabel* state, OKELVORY_MEMBLOCK* scratch,
                                         const MUInt8* mask, MUInt8 value, MInt32 reindex,
                                         MHandle hMemMgr);
MInt32 OKELVORYTRegionLabel_RegionLabel8(OKELVORYTRegionLabel* state, OKELVORY_MEMBLOCK* scratch,
                                         const MUInt8* mask, MUInt8 value, MInt32 reindex,
                                         MHandle hMemMgr);
/* Final numbering of a run labelling: visits count records from last down
 * (last = runLabels + C - 1), fills the region records and turns each
 * lParent into a region number.  Returns the number of regions, -1 when an
 * argument is invalid. */
MInt32 OKELVORYAdjustIndexList(OKELVORY_REGION* regions, OKELVORY_RUNLABEL* runLabels,
                               OKELVORY_RUNLABEL* last, MInt32 count);
/* Replaces each of the first count entries e by runLabels[e].lParent.
 * Returns 1 (0 when an argument is null).  The caller guarantees that
 * runLabels covers every entry value. */
MInt32 OKELVORYReIndex(MUInt16* labelMap, const OKELVORY_RUNLABEL* runLabels, MInt32 count);
/* Relabels in place a label map whose non-zero entries are foreground:
 * 8-connected when connectivity is 8, else 4-connected; up to lMaxRegion
 * regions, the oldest number wins when two meet.  Returns the count (also
 * stored in lRegionNum), -1 when an argument is invalid or memory runs out
 * (the state is then untouched). */
MInt32 OKELVORYTRegionLabel_RegionLabel_Self(MHandle hMemMgr, OKELVORYTRegionLabel* state,
                                             MInt32 connectivity);

/* ---- Region filters and queries ------------------------------------------ */

/* Drops the regions whose lIndex is negative, renumbers the others from 1 in
 * their order and rewrites the map.  Returns 0 (also when there is nothing
 * to do), 2 for a null state, 4 when the compaction table does not fit
 * (the state is then unchanged). */
MRESULT OKELVORYResetRegionLabel(MHandle hMemMgr, OKELVORY_MEMBLOCK* scratch,
                                 OKELVORYTRegionLabel* state);
/* Marks the regions outside [minArea, maxArea], with a box side above
 * maxSide or not above minSide; with compact >= 1 drops them.  Returns the
 * new lRegionNum; -1 for a failed labelling, a null state or a compaction
 * table that does not fit (marks are then kept, nothing is compacted). */
MInt32 OKELVORYSD_Filter_Size(MHandle hMemMgr, OKELVORY_MEMBLOCK* scratch,
                              OKELVORYTRegionLabel* state, MInt32 maxArea, MInt32 minArea,
                              MInt32 minSide, MInt32 maxSide, MInt32 compact);
/* Marks the regions with 30 x area < (right - left) x (bottom - top); with
 * compact >= 1 drops them.  Results as the size filter. */
MInt32 OKELVORYSD_Filter_Shape(MHandle hMemMgr, OKELVORYTRegionLabel* state, MInt32 reserved,
                               MInt32 compact);
/* Centroid of record index over the box without its last column and row;
 * a box one column wide or one row high is measured over its full box, and
 * a region with no pixel there gets the box's top-left corner.  An index
 * outside the valid records does nothing. */
void OKELVORYCalcRegionCentroid(OKELVORYTRegionLabel* state, MInt32 index);
/* *similar = 1 when the areas differ by less than 40 and both centroid
 * coordinates by less than 20.  Returns 0; 2 (with *similar 0 when it can
 * be written) for a null argument or an index outside the valid records. */
MRESULT OKELVORYIsRegionSimilar(OKELVORYTRegionLabel* a, MInt32 indexA, OKELVORYTRegionLabel* b,
                                MInt32 indexB, MInt32* similar);
/* Adds region srcIndex of src, shifted by (dx, dy), to dst as its next
 * region.  Returns 0 when added; 2 when nothing of it falls inside dst, when
 * dst has no free record, when the states differ in size or an argument is
 * invalid. */
MRESULT OKELVORYCopyRegion(OKELVORYTRegionLabel* dst, const OKELVORYTRegionLabel* src,
                           MInt32 srcIndex, MInt32 dx, MInt32 dy);
/* Grows from the listed points (x, y pairs) in eight directions until another
 * region whose lBlockLevel is below threshold is met; writes lGrowRadius =
 * that radius + 1, or maxRadius + 1 (1 when maxRadius < 1). */
void OKELVORYGetMaxRegionGrowRadius(OKELVORYTRegionLabel* state, MInt32 index,
                                    const MInt32* points, MInt32 pointCount, MInt32 maxRadius,
                                    MInt32 threshold);
/* Largest area among the valid records, 0 when none is positive. */
MInt32 OKELVORYGetMaxRegionArea(OKELVORYTRegionLabel state);
/* Traces the outer contour of region label (8-neighbourhood, counter-
 * clockwise on screen) into points as x, y pairs.  Returns the number of
 * points written, at most maxPoints; 0 for an invalid label or maxPoints < 1. */
MInt32 OKELVORYTRegionLabel_GetEdgePointList(const OKELVORYTRegionLabel* state, MInt32* points,
                                             MInt32 maxPoints, MInt16 label);

/* ---- Blur metrics ---------------------------------------------------------- */

/* Mean of squared central differences of plane 0 over the interior of rect
 * (inclusive bounds), rounded half up, capped at 10000.  0 for a rectangle
 * without interior or one that does not lie inside the image. */
MInt32 image_Blur_Metrics(const OSVL_OFFSCREEN* image, MRECT rect);
/* Centre-weighted mean of the largest one-sided squared difference of the
 * interior pixels above a noise floor of 10.  0 as above. */
MInt32 image_Blur_Metrics_experiment(const OSVL_OFFSCREEN* image, MRECT rect);

/* ---- Grid max-flow --------------------------------------------------------- */

/* Active-node queue: capacity + 1 slots of node ids between base and the
 * slot of index capacity; empty when head equals tail. */
typedef struct _tag_QCirlce {
  MUInt32* head;
  MUInt32* tail;
  MUInt32* base;
  MInt32 capacity;
} QCirlce;

typedef struct _tag_GridGraph_2D_4C {
  MUInt8 opposite[4];        /* 3, 2, 1, 0 */
  MUInt8* label;             /* 0 free, 1 source tree, 2 sink tree */
  MUInt8* parent_dir;        /* 0-3 towards the parent, 4 none, 5 terminal */
  MUInt32* parent;
  MUInt16* rc[4];            /* residual capacity towards the neighbour, per direction */
  MUInt16* rc_rev[4];        /* rc_rev[d] = rc[3 - d] */
  MUInt16* terminal;         /* residual of a root's terminal link */
  MUInt8* mark;
  MUInt8* active;            /* 255 while queued */
  QCirlce queue;
  MUInt32* list_read;        /* node list: terminal list, then freed nodes */
  MUInt32* list_write;
  MUInt32* list_base;
  MUInt32* orphan_start;
  MUInt32* orphan_write;
  MUInt32* orphan_base;
  MUInt32* orphan2_read;
  MUInt32* orphan2_write;
  MUInt32* orphan_end;
  MUInt32 augment_count;
  MUInt32 flow;
  MInt32 w, h;               /* real grid */
  MInt32 W, H;               /* enlarged grid, multiples of 8 */
  MInt32 B;                  /* blocks per block row */
  MInt32 S;                  /* 64 x B - 56 */
  MUInt8* pool_base;
  MUInt8* pool_cursor;
  MHandle hMemMgr;
  MUInt32 mark_value;        /* value of mark that means "tied" in this adoption */
  MUInt64 block_inverse;     /* ceil(2^40 / B): block row of an id without a division */
} GridGraph_2D_4C;

/* Sets up a w x h grid; one pool of 26 W H + 768 bytes, cleared.  Returns 0;
 * 2 for a null record, a zero side or a size whose pool or ids do not fit
 * in 32 bits (or sides above KV_REGION_MAX); 4 when the pool cannot be had.
 * On failure the pool base is null. */
MRESULT GridGraph_2D_4C_init(GridGraph_2D_4C* g, MUInt32 w, MUInt32 h, MHandle hMemMgr);
/* Frees the pool; harmless after a failed init and when repeated. */
void GridGraph_2D_4C_uninit(GridGraph_2D_4C* g);
/* Id of real node (x, y); 0 (a margin node that every setter refuses) when
 * (x, y) lies outside the grid. */
MUInt32 node_id(const GridGraph_2D_4C* g, MUInt32 x, MUInt32 y);
/* Sets the edge from node towards (node + (dx, dy)) to capacity and the
 * reverse edge to reverseCapacity.  Returns 0; 2 when the step is not a unit
 * step or either end is not a real node. */
MRESULT set_neighbor_cap(GridGraph_2D_4C* g, MUInt32 node, MInt32 dx, MInt32 dy,
                         MUInt16 capacity, MUInt16 reverseCapacity);
/* Ties node to the terminals; the last call for a node wins (label, terminal
 * residual, its share of the flow).  A node is listed for activation once,
 * in the order of its first listing.  Returns 0; 2 for a node that is not real. */
MRESULT set_terminal_cap(GridGraph_2D_4C* g, MUInt32 node, MUInt16 sourceCapacity,
                         MUInt16 sinkCapacity);
/* Solves; returns 0 (2 for a graph without pool).  A second call changes nothing. */
MInt32 compute_maxflow(GridGraph_2D_4C* g);
/* 1 when node ended in the sink tree, else 0. */
MUInt32 get_segment(const GridGraph_2D_4C* g, MUInt32 node);
MUInt32 get_flow(const GridGraph_2D_4C* g);

/* Steps of the solve, exported for tests and tools; they assume a graph
 * inside compute_maxflow's calling order. */
MInt32 grow(GridGraph_2D_4C* g, MUInt32* sourceEnd, MUInt32* sinkEnd, MUInt32* direction);
void augment(GridGraph_2D_4C* g, MUInt32 sourceEnd, MUInt32 sinkEnd, MUInt32 direction);
MUInt16 find_minrf_s(GridGraph_2D_4C* g, MUInt32 node, MUInt16 minimum);
MUInt16 find_minrf_t(GridGraph_2D_4C* g, MUInt32 node, MUInt16 minimum);
void aug_s(GridGraph_2D_4C* g, MUInt32 node, MUInt16 amount);
void aug_t(GridGraph_2D_4C* g, MUInt32 node, MUInt16 amount);
void adopt(GridGraph_2D_4C* g);
MUInt32 find_origin(GridGraph_2D_4C* g, MUInt32 node);
void clear_map(GridGraph_2D_4C* g);

MInt32 QCirlce_EMPTY(const QCirlce* q);
void QCirlce_CLEAR(QCirlce* q);
MUInt32 QCirlce_FRONT(const QCirlce* q);
MUInt32 QCirlce_POP_FRONT(QCirlce* q);
void QCirlce_PUSH_BACK(QCirlce* q, MUInt32 value);

MUInt32 next_higher_mul8(MUInt32 v);
/* Rounds value up to a multiple of alignment (a power of two); pointer-sized
 * so that it serves addresses on every target. */
uintptr_t align(uintptr_t value, uintptr_t alignment);
/* Returns the pool cursor and advances it by size. */
void* pool_malloc(GridGraph_2D_4C* g, MUInt32 size);

/* ---- Graph-cut seam -------------------------------------------------------- */

/* Seam around a face: mask (image A's width x height, pitch = width) gets
 * 255 on the part of the ROI that the minimum cut puts on the face's side
 * and that is 4-connected to the face centre, 0 elsewhere.  Rectangles are
 * inclusive on all sides; outline pixels outside the ROI are skipped, an
 * empty other-face rectangle is skipped.  Images: 0x604, equal sizes, each
 * plane read with its own pitch.  Returns 0; 2 for invalid arguments (ROI
 * outside the image, face centre outside the ROI, ...); 3 for another
 * format; 4 when memory runs out (mask untouched). */
MRESULT PortionCut2(MUInt8* mask, const OSVL_OFFSCREEN* imageA, const OSVL_OFFSCREEN* imageB,
                    MInt32 faceLeft, MInt32 faceTop, MInt32 faceRight, MInt32 faceBottom,
                    MInt32 roiLeft, MInt32 roiTop, MInt32 roiRight, MInt32 roiBottom,
                    const MRECT* otherFaces, MInt32 otherCount, MHandle hMemMgr);
/* The same cut restricted to the ROI pixels where regionMask (pitch image
 * A's width) is 255; *good (when not null) = good_GC of the solved graph. */
MRESULT PortionCut3(MInt32* good, MUInt8* mask, const MUInt8* regionMask,
                    const OSVL_OFFSCREEN* imageA, const OSVL_OFFSCREEN* imageB, MInt32 faceLeft,
                    MInt32 faceTop, MInt32 faceRight, MInt32 faceBottom, MInt32 roiLeft,
                    MInt32 roiTop, MInt32 roiRight, MInt32 roiBottom, MHandle hMemMgr);
/* Ties the outline of rect (ROI coordinates after subtracting the ROI's
 * left and top) to the terminals.  Returns 0; 2 for a null graph. */
MRESULT set_terminal_rect(GridGraph_2D_4C* g, MRECT rect, MRECT roi, MUInt16 sourceCapacity,
                          MUInt16 sinkCapacity);
/* out (ROI width x height) = 255 on the face outline, 0 elsewhere.
 * Returns 0; 2 for a null output or an empty ROI. */
MRESULT set_face_mask(MUInt8* out, MRECT face, MRECT roi);
/* Keeps in mask (width x height, pitch = width) only the 4-connected set of
 * 255 pixels holding the seed.  Returns 0; 2 for invalid arguments (seed
 * outside, sides above KV_REGION_MAX) with the mask unchanged; 4 when memory
 * runs out, mask unchanged. */
MRESULT flood_fill(MInt32 x0, MInt32 y0, MUInt8* mask, MInt32 width, MInt32 height,
                   MHandle hMemMgr);
/* 1 when the flow is below twice the number of augmenting paths. */
MInt32 good_GC(GridGraph_2D_4C g);

#ifdef __cplusplus
}
#endif

#endif
