exit 2.5
is_ready
exit 4.0
is_ready
