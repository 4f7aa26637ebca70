# script variables
set_value x 5
get_value x
get_value y
default_value x 7
get_value x
default_value z 7
get_value z
set_value p 100%
get_value p
set_value x
get_value
# verify_value: within the tolerance, or unexpected
verify_value x 5.0005 0.001
verify_value x 5.0005
verify_value x 5
verify_value x 4.9 0.1
verify_value x 1 2 3
verify_value x
verify_value nokey 1
verify_value x abc
verify_value x 5 abc
set_value word hello
verify_value word 1
set_value n nan
verify_value n 0 1000
set_value e 0.42
verify_value e 0.4 0.05
# skip_if_done: a missing path changes nothing, an existing one (a directory too) skips to the label
skip_if_done no_such_file.txt L1
echo not skipped
skip_if_done . L1
echo skipped
exit 7
end_if
LABEL: L2
LABEL: L1
echo after the label
LABEL:
LABEL: L1
# if_match searches anywhere in the text; without a match it skips to the next end_if
if_match flop_AsKd Kd
echo matched
if_match flop_AsKd ^Kd
echo skipped
exit 7
LABEL: L1
end_if
echo after end_if
if_match abc (
if_match abc
# a search that would backtrack for hours stops at the work limit: an error, no skip
if_match aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac (a|aa)*\d
echo not skipped after the limit
if_match aaaaaaaaaaaaaaaaaaaaaaaaaaaaaac (a*)*b
echo skipped
end_if
# a skip to end_if outlives the script that started it
load_script unclosed_if.txt
echo still skipped after the script
end_if
echo back after end_if
# a mistyped label: nothing runs any more, exit included, and no end string is written
set_end_string EOS
skip_if_done . DONE
echo skipped
LABEL: DONEE
exit 3
echo never
