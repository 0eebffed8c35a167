// CPUID leaf 1 tells whether the processor has AVX and whether the system has turned on
// XSAVE (OSXSAVE); XGETBV then tells whether the system saves the SSE and YMM state on a
// thread switch, without which YMM registers are not safe to use; leaf 7 has the AVX2
// bit and the enhanced string-move bit.
#include "engine/system/cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

#if defined(__i386__) || defined(__x86_64__)
constexpr unsigned kOsXsaveBit = 1u << 27;  // leaf 1, ECX
constexpr unsigned kAvxBit = 1u << 28;      // leaf 1, ECX
constexpr unsigned kAvx2Bit = 1u << 5;      // leaf 7 sub-leaf 0, EBX
constexpr unsigned kErmsBit = 1u << 9;      // leaf 7 sub-leaf 0, EBX
constexpr unsigned kSseAndYmmState = 0x6;   // XCR0 bits 1 (XMM) and 2 (YMM)

// XCR0, the state components the system saves; only called once OSXSAVE is set.
unsigned ReadXcr0Low() {
  unsigned low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return low;
}

// Leaf 7 sub-leaf 0's EBX, the extended feature bits; 0 when the processor has no leaf 7.
unsigned ReadLeaf7Ebx() {
  // __get_cpuid_max performs the flags-register bit-21 test on 32-bit targets.
  if (__get_cpuid_max(0, nullptr) < 7) return 0;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(7, 0, a, b, c, d);
  return b;
}

// Whether the system saves the YMM registers, so that AVX code may run at all.
bool SystemSavesYmm() {
  if (__get_cpuid_max(0, nullptr) < 1) return false;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(1, a, b, c, d);
  if ((c & (kOsXsaveBit | kAvxBit)) != (kOsXsaveBit | kAvxBit)) return false;
  return (ReadXcr0Low() & kSseAndYmmState) == kSseAndYmmState;
}

#if defined(__SSE2__)
constexpr bool kSse2Build = true;
#else
constexpr bool kSse2Build = false;
#endif

CpuFeatures AskTheProcessor() {
  const unsigned leaf7 = ReadLeaf7Ebx();
  const bool avx2 = kSse2Build && (leaf7 & kAvx2Bit) != 0 && SystemSavesYmm();
  return CpuFeatures{kSse2Build, avx2, (leaf7 & kErmsBit) != 0};
}
#else
CpuFeatures AskTheProcessor() { return CpuFeatures{false, false, false}; }
#endif

// The one reading every dispatch decision uses, made on first use.
const CpuFeatures& SharedCpuFeatures() {
  static const CpuFeatures features = AskTheProcessor();
  return features;
}

}  // namespace

CpuFeatures ReadCpuFeatures() { return AskTheProcessor(); }

bool CanRunSimd(SimdLevel level) {
  const CpuFeatures& features = SharedCpuFeatures();
  switch (level) {
    case SimdLevel::None: return true;
    case SimdLevel::Sse2: return features.sse2;
    case SimdLevel::Avx2: return features.avx2;
  }
  return false;
}

SimdLevel WidestSimdLevel() {
  static const SimdLevel widest = CanRunSimd(SimdLevel::Avx2)   ? SimdLevel::Avx2
                                  : CanRunSimd(SimdLevel::Sse2) ? SimdLevel::Sse2
                                                                : SimdLevel::None;
  return widest;
}

bool HasFastStringCopy() { return SharedCpuFeatures().fastStrings; }
