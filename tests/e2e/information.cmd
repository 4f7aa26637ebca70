# algorithms, settings and tree parameters
list_algorithms
get_curr_alg
set_algorithm original_qev
set_algorithm
get_curr_alg now
show_settings
set_pot 10 20 100
show_tree_params
# hand categories
show_category_names
show_categories As Kd
show_categories
show_categories As Kd Qh Jc Tc 9c
show_categories 1s 2s 3s
show_categories AsKd2c
show_categories As Kd 2c
show_categories 5s5h5dKcKd
show_categories 8h 7h 2c
