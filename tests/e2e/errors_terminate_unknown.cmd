is_ready
bogus
is_ready
