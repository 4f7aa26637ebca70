# betting lines: merging, forcing, removing
add_line 0 10
add_line 0 50 150 150
add_line 0 0
# amounts are whole numbers: a fraction that is not zero is refused
add_line 10.9
add_line 10.0
# an amount below the previous one, NaN, infinities and amounts beyond int32 are refused
add_line 10 5
add_line inf
add_line 0 nan
add_line 0 3000000000
add_line -inf
add_line 1e999
add_line 0 abc
add_line
force_line 10 30
force_line 10 5
remove_line 10 0
remove_line 10 20
remove_line 99 99 99
remove_line 99 x
remove_line nan
remove_line 10 inf
remove_line 2147483648
remove_line x
clear_lines
free_schematic_tree
set_eff_stack 100
set_eff_stack
show_effective_stack
show_effective_stack now
