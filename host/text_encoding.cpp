#include "host/text_encoding.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <iconv.h>
#include <cerrno>
#endif

namespace tolvane::host {

#if defined(_WIN32)

bool Cp932ToUtf8(std::string_view cp932, std::string* utf8, std::string* error) {
  utf8->clear();
  if (cp932.empty()) return true;
  if (cp932.size() > 0x100000) {
    *error = "text too long to convert";
    return false;
  }
  const int in_size = static_cast<int>(cp932.size());
  // Code page 932 to UTF-16, refusing bytes that are not valid code page 932.
  const int wide_size = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, cp932.data(), in_size,
                                            nullptr, 0);
  if (wide_size <= 0) {
    *error = "text is not valid code page 932";
    return false;
  }
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, cp932.data(), in_size, wide.data(), wide_size);
  const int out_size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0,
                                           nullptr, nullptr);
  if (out_size <= 0) {
    *error = "text cannot be converted to UTF-8";
    return false;
  }
  utf8->resize(static_cast<size_t>(out_size));
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8->data(), out_size, nullptr,
                      nullptr);
  return true;
}

#else

bool Cp932ToUtf8(std::string_view cp932, std::string* utf8, std::string* error) {
  utf8->clear();
  // glibc's "CP932" is Microsoft's code page (0x5C is a backslash, the NEC and
  // IBM extensions are present); its "SHIFT_JIS" differs in a few bytes.
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    *error = "no CP932 converter on this system (iconv)";
    return false;
  }
  std::string input(cp932);
  char* in = input.data();
  size_t in_left = input.size();
  std::string output(input.size() * 3 + 4, '\0');  // every CP932 character fits in 3 UTF-8 bytes
  char* out = output.data();
  size_t out_left = output.size();
  const size_t result = iconv(converter, &in, &in_left, &out, &out_left);
  const bool ok = result != static_cast<size_t>(-1) && in_left == 0;
  iconv_close(converter);
  if (!ok) {
    *error = "text is not valid code page 932";
    return false;
  }
  output.resize(output.size() - out_left);
  *utf8 = std::move(output);
  return true;
}

#endif

}  // namespace tolvane::host
