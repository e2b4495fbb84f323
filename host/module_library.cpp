/*
 * Loads the filter module as a shared library and finds its GetFilterTable entry point, through
 * LoadLibraryW and GetProcAddress on Windows and through dlopen and dlsym elsewhere. Open first
 * checks that the path is a regular file, and on ELF systems that the file is not cut short, then
 * loads it and looks up the symbol. Each failure fills *error and returns null, releasing any
 * handle already taken. The returned ModuleLibrary owns the handle and unloads it on destruction,
 * so the function pointer stays usable only while that object lives.
 */
#include "host/module_library.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>

#include <cstdio>
#include <cstring>
#endif

namespace tolvane::host {
namespace {

constexpr char kEntryName[] = "GetFilterTable";

#if defined(_WIN32)
std::string LastErrorText() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}
#else
// The end of the last byte that an ELF file's program headers, or the
// segments they describe, take from the file; 0 when the header is not one
// this check understands (dlopen then judges the file itself).
template <typename Header, typename ProgramHeader>
uint64_t ElfExtent(std::FILE* file, uint64_t file_size) {
  Header header;
  if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(&header, sizeof header, 1, file) != 1 ||
      header.e_phentsize != sizeof(ProgramHeader)) {
    return 0;
  }
  uint64_t extent = uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(ProgramHeader);
  // The program header table itself runs past the end, so a value above file_size is returned at
  // once and the file is refused. For example, e_phoff 64 with eight 56-byte Elf64_Phdr entries
  // reaches byte 512, and a 400-byte file fails.
  if (extent > file_size) return extent;
  // The program headers lie within the file: read each.
  if (std::fseek(file, static_cast<long>(header.e_phoff), SEEK_SET) != 0) return 0;
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    ProgramHeader segment;
    if (std::fread(&segment, sizeof segment, 1, file) != 1) return 0;
    // PT_NULL entries describe nothing, so their offset and size fields are left out of the
    // extent.
    if (segment.p_type != PT_NULL) {
      extent = std::max(extent, uint64_t{segment.p_offset} + uint64_t{segment.p_filesz});
    }
  }
  return extent;
}

// dlopen maps a library's segments straight from the file, so a segment that
// reaches past the end of a cut-short file faults (SIGBUS) when the loader
// touches it, instead of failing the load. Refuses such files with a message.
bool CheckElfIsWhole(const std::filesystem::path& path, std::string* error) {
  std::error_code failed;
  const uint64_t size = std::filesystem::file_size(path, failed);
  std::FILE* file = failed ? nullptr : std::fopen(path.c_str(), "rb");
  // Reached also when file_size failed; the check is skipped rather than guessing a size.
  if (file == nullptr) return true;  // dlopen reports why
  unsigned char ident[EI_NIDENT] = {};
  uint64_t extent = 0;
  // Header fields are read raw without byte swapping, so only files in the host's byte order are
  // measured. Any other order, or an unknown ELF class, leaves extent 0 and passes.
  constexpr unsigned char kNativeOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (std::fread(ident, sizeof ident, 1, file) == 1 && std::memcmp(ident, ELFMAG, SELFMAG) == 0 &&
      ident[EI_DATA] == kNativeOrder) {
    if (ident[EI_CLASS] == ELFCLASS32) extent = ElfExtent<Elf32_Ehdr, Elf32_Phdr>(file, size);
    if (ident[EI_CLASS] == ELFCLASS64) extent = ElfExtent<Elf64_Ehdr, Elf64_Phdr>(file, size);
  }
  std::fclose(file);
  if (extent > size) {
    *error = "cannot load module " + path.string() + ": the file is cut short (" + std::to_string(size) +
             " bytes, its contents reach byte " + std::to_string(extent) + ")";
    return false;
  }
  return true;
}
#endif

}  // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::Open(const std::filesystem::path& path,
                                                   std::string* error) {
  std::error_code ignored;
  // The error_code overloads keep a missing or unreadable path from throwing; is_regular_file
  // follows symlinks, so a link to a file is accepted.
  if (!std::filesystem::is_regular_file(path, ignored)) {
    *error = "cannot open module " + path.string() +
             (std::filesystem::exists(path, ignored) ? ": not a regular file" : ": no such file");
    return nullptr;
  }
#if defined(_WIN32)
  HMODULE handle = LoadLibraryW(path.c_str());
  if (handle == nullptr) {
    *error = "cannot load module " + path.string() + ": " + LastErrorText();
    return nullptr;
  }
  // GetProcAddress returns FARPROC, so the result is cast through void* to reach the module's
  // function type.
  auto function = reinterpret_cast<GetFilterTableFunction>(
      reinterpret_cast<void*>(GetProcAddress(handle, kEntryName)));
  if (function == nullptr) {
    FreeLibrary(handle);
    *error = "module " + path.string() + " does not export " + kEntryName;
    return nullptr;
  }
#else
  // The check must run before dlopen, because a truncated segment would fault inside the loader
  // instead of making it fail.
  if (!CheckElfIsWhole(path, error)) return nullptr;
  // RTLD_NOW resolves every symbol at load, so a missing dependency fails here rather than at the
  // first call.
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
  // The constructor is private, so make_unique cannot reach it.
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
    // A result equal to the buffer size means the path was truncated, so the buffer doubles and
    // the call repeats, for example from 260 to 520 characters.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path();
#else
  std::error_code ignored;
  // On failure read_symlink yields an empty path, whose parent is also empty.
  return std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path();
#endif
}

}  // namespace tolvane::host
