/*
 * Hands the host the address of the module's one filter table.
 */
#include "interface/filter_table.h"

#include "interface/module_settings.h"

extern "C" TOLVANE_EXPORT tolvane::FilterTable* TOLVANE_CDECL GetFilterTable() {
  return &tolvane::filter_table;
}
