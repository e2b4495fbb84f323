// Test fixture: runs frames with a chosen variant of the frame callback and
// records which variant really ran.
#pragma once

#include <vector>

#include "interface/process_frame.h"
#include "sharpen/frame_variants.h"

namespace tolvane::testing {

// Caps the variant while alive and records the variant of every frame in
// ran(); restores the module's normal choice when it goes.
class VariantGuard {
 public:
  explicit VariantGuard(Variant cap) : saved_(variant_control) {
    variant_control.cap = cap;
    variant_control.ran = &ran_;
    ran_ = static_cast<Variant>(-1);
  }
  ~VariantGuard() { variant_control = saved_; }
  VariantGuard(const VariantGuard&) = delete;
  VariantGuard& operator=(const VariantGuard&) = delete;

  Variant ran() const { return ran_; }

 private:
  VariantControl saved_;
  Variant ran_;
};

// Every variant this module and this CPU can run, the plain form first.
inline std::vector<Variant> RunnableVariants() {
  std::vector<Variant> variants;
  const Variant best = BestVariant(DetectCpuFeatures());
  for (int v = 0; v <= static_cast<int>(best); ++v) variants.push_back(static_cast<Variant>(v));
  return variants;
}

// The fast variants only.
inline std::vector<Variant> RunnableFastVariants() {
  std::vector<Variant> variants = RunnableVariants();
  variants.erase(variants.begin());
  return variants;
}

}  // namespace tolvane::testing
