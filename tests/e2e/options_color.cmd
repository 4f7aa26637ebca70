is_ready
#note
bad
