# compression levels by name or number; no tree, so nothing is applied
get_actual_compression
set_compression auto
set_compression none
set_compression low
set_compression medium
set_compression high
set_compression max
set_compression fast
qk7_set_compression 7
qk7_set_compression -3
qk7_set_compression 2x
set_compression AUTO
set_compression 99999999999
set_compression
set_compression low high
get_actual_compression
qk7_get_actual_compression
get_actual_compression now
set_scheduler 0
set_scheduler 1
set_scheduler 2
set_scheduler -1
set_scheduler x
set_scheduler
