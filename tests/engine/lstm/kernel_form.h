// The LSTM kernel sets a test can ask for, their names in test names, and
// whether this processor can run each one (a set it cannot run is skipped).
#pragma once

namespace lstm_test {

enum class Form { baseline, avx2, avx512 };

inline const char* form_name(Form form) {
  return form == Form::baseline ? "baseline" : form == Form::avx2 ? "avx2" : "avx512";
}

inline bool processor_runs(Form form) {
#if (defined(__x86_64__) || defined(_M_X64)) && defined(__GNUC__)
  __builtin_cpu_init();
  if (form == Form::avx2) return __builtin_cpu_supports("avx2");
  if (form == Form::avx512) return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
#endif
  return form == Form::baseline;
}

}  // namespace lstm_test
