is_ready
get_instruction_set
qk7_get_instruction_set
$build
$build_date
$build_time
$cpu_instruction_set
$operating_system
