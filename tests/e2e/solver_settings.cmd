# thread count: below 1 means the OpenMP maximum; above 1024 or beyond int32 refused
set_threads 0
set_threads -5
set_threads 4
set_threads 1024
set_threads 1025
set_threads 3000000000
set_threads x
qk7_set_threads 2
set_info_freq 1
set_info_freq 0
set_info_freq 2147483647
set_info_freq 2147483648
set_simd_level 1
set_simd_level 12
set_simd_level 16
set_simd_level 17
set_simd_level 0
set_eval_mode 0
set_eval_mode 3
set_eval_mode 4
set_eval_cap 1
set_eval_cap 4096
set_eval_cap 4097
set_eval_cap 0
set_eval_flag alt1 1
set_eval_flag alt1 0
set_eval_flag alt2 1
set_eval_flag alt1 true
set_eval_flag alt1
set_prefetch_mode 0
set_prefetch_mode 2
set_prefetch_mode 3
set_precision -2
set_precision 2
set_precision 0.5x
set_precision 2.5
set_precision -2.0001
set_precision nan
set_precision inf
set_precision x
# switches take exactly 0 or 1
enable_adaptive_precision 0
enable_adaptive_precision 1
enable_adaptive_precision 00
enable_avx512 1
enable_avx512 0
enable_avx512 true
enable_numa 0
enable_numa 1
enable_numa fake
enable_numa FAKE
enable_river_strategy 0
enable_river_strategy 1
enable_river_strategy 2
enable_ui_notifications 1
enable_ui_notifications 0
enable_ui_notifications yes
enable_progress_bar 0
enable_progress_bar true
set_isomorphism no 0
set_isomorphism 0 0
set_isomorphism 1
set_priority_class anything
set_priority_class
ignore_mem_check on
ignore_mem_check off
ignore_mem_check maybe
# performance counters: nothing counted yet, every quotient is 0/0
enable_perf_counters 1
enable_perf_counters 0
enable_perf_counters on
show_perf_counters
show_perf_counters with words
