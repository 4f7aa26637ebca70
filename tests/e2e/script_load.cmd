load_script nested_outer.txt
load_script crlf_script.txt
load_script missing_script.txt if_exists
load_script missing_script.txt
load_script missing_script.txt maybe
load_script "nested_inner.txt" if_exists
load_script .
load_script . if_exists
