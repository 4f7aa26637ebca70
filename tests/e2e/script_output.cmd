# echo and repeat
echo hello world
echo 100%
echo  spaced   words  
echo "quoted  text" after
echo #hidden
echo
repeat 3 a b
repeat 1 %d %s
repeat 0 x
repeat 100000 x
repeat 99999x
repeat 2
repeat x y
repeat 99999 xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx
# pauses: nothing printed by sleep; durations that would wrap are refused
sleep 250
sleep 0
sleep -1
sleep 4294968
sleep 99999999999
sleep x
take_a_break 0
take_a_break 1
take_a_break -1
take_a_break 4295
take_a_break x
# redirection: the ok line of stdoutredi and what follows land in the file
stdoutredi no_such_dir/out.txt
echo still on standard output
stdoutredi redirected.txt
echo in the file
repeat 2 in the file
stdoutback
echo back on standard output
stdoutredi_append redirected.txt
echo appended
stdoutback
stdoutback
skip_if_done redirected.txt FOUND
echo not reached
LABEL: FOUND
# an end string follows every command, also a failing one and set_end_string itself
set_end_string DONE
echo hello world
repeat 2 x
sleep 1
echo
show_settings
set_end_string
