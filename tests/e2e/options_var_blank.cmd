$cmd
is_ready
