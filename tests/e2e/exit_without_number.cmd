is_ready
exit abc
is_ready
