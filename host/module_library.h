// Opening a filter module file and reaching its exported GetFilterTable.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "interface/filter_table.h"

namespace tolvane::host {

using GetFilterTableFunction = FilterTable*(TOLVANE_CDECL*)();

// A loaded module file; unloaded when destroyed.
class ModuleLibrary {
 public:
  // Loads the module at path and finds GetFilterTable. On failure returns
  // null and sets *error to a one-line message naming the file and the cause.
  static std::unique_ptr<ModuleLibrary> Open(const std::filesystem::path& path,
                                             std::string* error);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  GetFilterTableFunction get_filter_table() const { return get_filter_table_; }

 private:
  ModuleLibrary(void* handle, GetFilterTableFunction function)
      : handle_(handle), get_filter_table_(function) {}
  void* handle_;
  GetFilterTableFunction get_filter_table_;
};

// The file name of the module on this platform: tolvane.dll or tolvane.so.
std::filesystem::path ModuleFileName();

// The folder of the running program, where the module is built beside it.
std::filesystem::path ExecutableDirectory();

}  // namespace tolvane::host
