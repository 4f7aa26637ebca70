is_ready
set_low_card 2
bad
get_instruction_set
