/* The processor model that __builtin_cpu_supports reads, for the Zig builds: Zig's compiler
   runtime does not define it on x86-64 (libgcc and LLVM's compiler-rt do). Linked into the
   extension only, hidden. The feature bits follow the compilers' shared numbering (cmov 0, mmx 1,
   popcnt 2, sse 3, sse2 4, sse3 5, ssse3 6, sse4.1 7, sse4.2 8, avx 9, avx2 10), filled from
   CPUID before any other constructor runs; a bit not set means the feature is not used. */
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

struct processor_model {
  unsigned int vendor;
  unsigned int type;
  unsigned int subtype;
  unsigned int features[1];
};

__attribute__((visibility("hidden"))) struct processor_model __cpu_model;

static int os_saves_avx_state(void) {
  unsigned int eax, edx;
  __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (eax & 6) == 6;
}

__attribute__((constructor(101))) static void ostrel_cpu_model_init(void) {
  unsigned int eax, ebx, ecx, edx, features = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return;
  const int avx = (ecx >> 28 & 1) && (ecx >> 27 & 1) && os_saves_avx_state();
  const struct { unsigned int reg, bit, feature; } table[] = {
      {edx, 15, 0}, {edx, 23, 1}, {ecx, 23, 2}, {edx, 25, 3}, {edx, 26, 4},
      {ecx, 0, 5},  {ecx, 9, 6},  {ecx, 19, 7}, {ecx, 20, 8},
  };
  for (unsigned int i = 0; i < sizeof table / sizeof table[0]; ++i)
    if (table[i].reg >> table[i].bit & 1) features |= 1u << table[i].feature;
  if (avx) {
    features |= 1u << 9;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx >> 5 & 1)) features |= 1u << 10;
  }
  __cpu_model.features[0] = features;
}
#endif
