// A loadable module that does not export GetFilterTable.
#include "interface/filter_table.h"

extern "C" TOLVANE_EXPORT int TolvaneSomethingElse() { return 0; }
