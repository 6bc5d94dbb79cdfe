// The list of shipped face tables, in the engine's load order.
#include "models/ofd_models.h"

extern "C++" {

const OFDModelTable ofdModelTables[] = {
    {"ovFaceModelTable_smallface", ovFaceModelTable_smallface, &ovFaceModelTable_smallfaceSize, 0, -1, 14},
    {"ovSmallFaceSparseModelTable", ovSmallFaceSparseModelTable, &ovSmallFaceSparseModelTableSize, 1, -1, 12},
};
const MInt32 ofdModelTableCount = (MInt32)(sizeof ofdModelTables / sizeof ofdModelTables[0]);

}
