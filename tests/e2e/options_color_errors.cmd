is_ready x
set_low_card abc
set_end_string EOS
nope
