is_ready
is_ready x
is_ready
