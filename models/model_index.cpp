// The list of shipped face tables, in the engine's load order.
#include "models/ofd_models.h"

extern "C++" {

// Ten tables form two runs of five poses, LUT Haar then sparse, so entry i + 5 is the sparse table
// for the pose of entry i. The fifth column is an index into this same list and goes stale if rows
// are inserted or reordered: row 4 names row 3, row 9 names row 8. Sizes are held by address
// because their values are defined in other units.
const OFDModelTable ofdModelTables[] = {
    {"ovFaceModelTable_smallface", ovFaceModelTable_smallface, &ovFaceModelTable_smallfaceSize, 0, -1, 14},
    {"ovFaceModelTableyaw60_smallface", ovFaceModelTableyaw60_smallface,
     &ovFaceModelTableyaw60_smallfaceSize, 0, -1, 14},
    {"ovFaceModelTableyawn60_smallface", ovFaceModelTableyawn60_smallface,
     &ovFaceModelTableyawn60_smallfaceSize, 0, 1, 14},
    {"ovFaceModelTableRoll30_smallface", ovFaceModelTableRoll30_smallface,
     &ovFaceModelTableRoll30_smallfaceSize, 0, -1, 13},
    {"ovFaceModelTableRolln30_smallface", ovFaceModelTableRolln30_smallface,
     &ovFaceModelTableRolln30_smallfaceSize, 0, 3, 13},
    {"ovSmallFaceSparseModelTable", ovSmallFaceSparseModelTable, &ovSmallFaceSparseModelTableSize, 1, -1, 12},
    {"ovSmallFaceSparseModelTableyaw60", ovSmallFaceSparseModelTableyaw60,
     &ovSmallFaceSparseModelTableyaw60Size, 1, -1, 13},
    {"ovSmallFaceSparseModelTableyawn60", ovSmallFaceSparseModelTableyawn60,
     &ovSmallFaceSparseModelTableyawn60Size, 1, 6, 13},
    {"ovSmallFaceSparseModelTableRoll30", ovSmallFaceSparseModelTableRoll30,
     &ovSmallFaceSparseModelTableRoll30Size, 1, -1, 12},
    {"ovSmallFaceSparseModelTableRolln30", ovSmallFaceSparseModelTableRolln30,
     &ovSmallFaceSparseModelTableRolln30Size, 1, 8, 12},
};
// Computed here because the header declares the array without a bound, so sizeof cannot count it
// elsewhere.
const MInt32 ofdModelTableCount = (MInt32)(sizeof ofdModelTables / sizeof ofdModelTables[0]);

}
