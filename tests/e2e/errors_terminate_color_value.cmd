set_low_card abc
is_ready
