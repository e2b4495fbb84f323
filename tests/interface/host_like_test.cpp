// The shipping 32-bit DLL driven as a host built by another compiler drives
// it: loaded with LoadLibrary from beside this program, reached through
// GetProcAddress("GetFilterTable") and the table's callbacks in the order a
// host follows, every call made through a trampoline that leaves the stack
// aligned to 4 bytes only (a host may call with esp at any multiple of 4)
// and checks what such a caller relies on after the call. The module is
// unloaded and loaded again many times with frames in between. Every frame
// must equal the brute-force model bit for bit. Built for 32-bit Windows only.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "interface/filter_table.h"
#include "tests/reference_model.h"
#include "tests/test_frame.h"

// Calls fn(a, b) with the C calling convention and esp at the call
// instruction 16-byte aligned less `misalign` bytes (0, 4, 8 or 12). Stores
// in *broken what the callee failed to keep: 1 ebx, 2 esi, 4 edi, 8 esp (it
// removed its arguments), 16 ebp, 32 the direction flag left set.
extern "C" int32_t __attribute__((cdecl))
tolvane_call_misaligned(const void* fn, uint32_t misalign, const void* a, const void* b,
                        uint32_t* broken);

__asm__(R"(
  .text
  .globl _tolvane_call_misaligned
_tolvane_call_misaligned:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  subl $4, %esp              # -16(%ebp): esp expected after the call
  movl $0x5eb0b5eb, %ebx     # canaries in the registers the callee must keep
  movl $0x51de51de, %esi
  movl $0xd1d1d1d1, %edi
  movl 8(%ebp), %eax         # fn
  movl 12(%ebp), %ecx        # misalign
  andl $-16, %esp
  subl %ecx, %esp
  subl $16, %esp             # two arguments, then two words of our own
  movl 16(%ebp), %edx
  movl %edx, (%esp)
  movl 20(%ebp), %edx
  movl %edx, 4(%esp)
  movl %ebp, 12(%esp)        # beyond the arguments: ours, the callee keeps it
  movl %esp, -16(%ebp)
  call *%eax
  xorl %ecx, %ecx
  cmpl $0x5eb0b5eb, %ebx
  je 1f
  orl $1, %ecx
1:
  cmpl $0x51de51de, %esi
  je 2f
  orl $2, %ecx
2:
  cmpl $0xd1d1d1d1, %edi
  je 3f
  orl $4, %ecx
3:
  cmpl -16(%ebp), %esp
  je 4f
  orl $8, %ecx
  jmp 5f
4:
  cmpl 12(%esp), %ebp
  je 5f
  orl $16, %ecx
5:
  pushfl
  popl %edx
  testl $0x400, %edx
  jz 6f
  orl $32, %ecx
  cld
6:
  movl 24(%ebp), %edx
  movl %ecx, (%edx)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret

# Callees that break the convention, and one that reports the stack, for
# the trampoline's own test.
  .globl _tolvane_test_stack_at_call
_tolvane_test_stack_at_call:
  leal 4(%esp), %eax         # esp at the call instruction
  ret
  .globl _tolvane_test_clobbers_ebx_esi
_tolvane_test_clobbers_ebx_esi:
  xorl %ebx, %ebx
  xorl %esi, %esi
  ret
  .globl _tolvane_test_removes_arguments
_tolvane_test_removes_arguments:
  ret $8
  .globl _tolvane_test_leaves_direction_set
_tolvane_test_leaves_direction_set:
  std
  ret
)");

extern "C" void tolvane_test_stack_at_call();
extern "C" void tolvane_test_clobbers_ebx_esi();
extern "C" void tolvane_test_removes_arguments();
extern "C" void tolvane_test_leaves_direction_set();

namespace tolvane {
namespace {

using testing::HostValues;
using testing::TestFrame;

const uint32_t kMisalignments[] = {0, 4, 8, 12};

// One call through the trampoline; fails the test when the callee broke
// the calling convention.
int32_t CallAt(uint32_t misalign, const void* fn, const void* a = nullptr,
               const void* b = nullptr) {
  uint32_t broken = 0xFFFFFFFF;
  const int32_t result = tolvane_call_misaligned(fn, misalign, a, b, &broken);
  EXPECT_EQ(broken, 0u) << "the callee broke the C calling convention (see tolvane_call_misaligned)"
                        << ", stack misaligned by " << misalign;
  return result;
}

// tolvane.dll beside this program, as a host finds it in its plug-ins folder.
std::wstring ModulePath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, length);
  return text.substr(0, text.find_last_of(L"\\/") + 1) + L"tolvane.dll";
}

// The module loaded and its table fetched, both through the trampoline's
// stack.
struct LoadedModule {
  HMODULE handle = nullptr;
  FilterTable* table = nullptr;
};

LoadedModule Load(uint32_t misalign) {
  LoadedModule module;
  module.handle = LoadLibraryW(ModulePath().c_str());
  EXPECT_NE(module.handle, nullptr) << "LoadLibrary failed: error " << GetLastError();
  if (module.handle == nullptr) return module;
  const auto get_filter_table =
      reinterpret_cast<const void*>(GetProcAddress(module.handle, "GetFilterTable"));
  EXPECT_NE(get_filter_table, nullptr) << "no export GetFilterTable";
  if (get_filter_table == nullptr) return module;
  module.table = reinterpret_cast<FilterTable*>(CallAt(misalign, get_filter_table));
  return module;
}

// A frame through the table's callbacks, with or without the settings
// callback first, checked against the model: comp0 bit for bit, nothing else
// touched.
void SharpenAndCheck(const FilterTable* table, uint32_t misalign, const HostValues& values,
                     bool settings_first, TestFrame& frame) {
  if (settings_first) {
    ASSERT_EQ(CallAt(misalign, reinterpret_cast<const void*>(table->settings_callback), table), 1);
  }
  const TestFrame before = frame;
  ASSERT_EQ(CallAt(misalign, reinterpret_cast<const void*>(table->frame_callback), table,
                   frame.info()),
            1);
  ASSERT_EQ(frame.Luma(), testing::ModelSharpen(before, values))
      << frame.width() << "x" << frame.height() << " range " << values.range()
      << ", stack misaligned by " << misalign;
  ASSERT_TRUE(frame.OnlyComp0Differs(before));
}

// The trampoline itself: the stack at the call is misaligned as asked, and
// each broken rule of the convention is seen.
TEST(HostLike, TrampolineMisalignsTheStackAndSeesBrokenCallees) {
  for (uint32_t misalign : kMisalignments) {
    const uint32_t esp = static_cast<uint32_t>(
        CallAt(misalign, reinterpret_cast<const void*>(tolvane_test_stack_at_call)));
    EXPECT_EQ(esp % 16, (16 - misalign) % 16) << "misalign " << misalign;
  }
  const struct {
    void (*callee)();
    uint32_t broken;
  } cases[] = {{tolvane_test_clobbers_ebx_esi, 1 | 2},
               {tolvane_test_removes_arguments, 8},
               {tolvane_test_leaves_direction_set, 32}};
  for (const auto& c : cases) {
    uint32_t broken = 0;
    tolvane_call_misaligned(reinterpret_cast<const void*>(c.callee), 4, nullptr, nullptr, &broken);
    EXPECT_EQ(broken, c.broken);
  }
}

TEST(HostLike, EveryCallAtEveryStackAlignment) {
  std::mt19937 engine(testing::TestSeed());
  for (uint32_t misalign : kMisalignments) {
    LoadedModule module = Load(misalign);
    ASSERT_NE(module.table, nullptr);
    EXPECT_EQ(module.table->slider_count, 3);
    HostValues values;
    values.AttachTo(*module.table);
    // Wide rows for the vector code, odd sizes and padding for its edges,
    // both field modes, the extremes of the sliders.
    for (HostValues settings : {HostValues(25, 10, 50, 1), HostValues(500, 20, 0, 0),
                                HostValues(1, 1, 500, 1), HostValues(300, 3, 2, 0)}) {
      values = settings;
      TestFrame frame(97, 41, 5);
      frame.FillRandom(engine, -4096, 4096);
      SharpenAndCheck(module.table, misalign, values, true, frame);
    }
    module.table->slider_values = nullptr;
    module.table->checkbox_values = nullptr;
    EXPECT_TRUE(FreeLibrary(module.handle));
  }
}

// Load, a frame or two, unload: many times over, as a host does when the
// user adds and removes the filter. After each unload the module is gone
// from the process, and the next load starts afresh: its first frame may
// come before any settings callback.
TEST(HostLike, LoadsAndUnloadsManyTimes) {
  std::mt19937 engine(testing::TestSeed() + 1);
  std::uniform_int_distribution<int32_t> amount(1, 500), range(1, 8), threshold(0, 100),
      size(1, 70), flag(0, 1);
  for (int cycle = 0; cycle < 60; ++cycle) {
    const uint32_t misalign = kMisalignments[cycle % 4];
    LoadedModule module = Load(misalign);
    ASSERT_NE(module.table, nullptr) << "cycle " << cycle;
    HostValues values(amount(engine), range(engine), threshold(engine), flag(engine));
    values.AttachTo(*module.table);
    for (int frame_number = 0; frame_number < 2; ++frame_number) {
      TestFrame frame(size(engine), size(engine), flag(engine) * 3);
      frame.FillRandom(engine);
      SharpenAndCheck(module.table, misalign, values, frame_number == 1 || cycle % 2 == 0, frame);
      values = HostValues(amount(engine), range(engine), threshold(engine), flag(engine));
    }
    module.table->slider_values = nullptr;
    module.table->checkbox_values = nullptr;
    ASSERT_TRUE(FreeLibrary(module.handle)) << "cycle " << cycle;
    ASSERT_EQ(GetModuleHandleW(L"tolvane.dll"), nullptr) << "still loaded after cycle " << cycle;
  }
}

}  // namespace
}  // namespace tolvane
