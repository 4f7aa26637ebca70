load_script self_loading.txt
is_ready
