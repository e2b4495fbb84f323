#include "host/module_library.h"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tolvane::host {
namespace {

constexpr char kEntryName[] = "GetFilterTable";

#if defined(_WIN32)
std::string LastErrorText() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}
#endif

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::Open(const std::filesystem::path& path,
                                                   std::string* error) {
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    *error = "cannot open module " + path.string() + ": no such file";
    return nullptr;
  }
#if defined(_WIN32)
  HMODULE handle = LoadLibraryW(path.c_str());
  if (handle == nullptr) {
    *error = "cannot load module " + path.string() + ": " + LastErrorText();
    return nullptr;
  }
  auto function = reinterpret_cast<GetFilterTableFunction>(
      reinterpret_cast<void*>(GetProcAddress(handle, kEntryName)));
  if (function == nullptr) {
    FreeLibrary(handle);
    *error = "module " + path.string() + " does not export " + kEntryName;
    return nullptr;
  }
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = "cannot load module " + path.string() + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  auto function = reinterpret_cast<GetFilterTableFunction>(dlsym(handle, kEntryName));
  if (function == nullptr) {
    dlclose(handle);
    *error = "module " + path.string() + " does not export " + kEntryName;
    return nullptr;
  }
#endif
  return std::unique_ptr<ModuleLibrary>(new ModuleLibrary(handle, function));
}

ModuleLibrary::~ModuleLibrary() {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(handle_));
#else
  dlclose(handle_);
#endif
}

std::filesystem::path ModuleFileName() {
#if defined(_WIN32)
  return "tolvane.dll";
#else
  return "tolvane.so";
#endif
}

std::filesystem::path ExecutableDirectory() {
#if defined(_WIN32)
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(),
                                      static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path();
#else
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
#endif
}

}  // namespace tolvane::host
