exit 3x
is_ready
