no_such_command
is_ready extra
set_low_card
set_low_card abc
set_low_card 99999999999
set_low_card 7
set_must_use_hole_cards 3
set_must_use_hole_cards -1
eval_hand AsKs
eval_hand AsAs
eval_hand XxYy
eval_hand AsKsQsJsTs9s8s7s
set_hand_type_order a b c d e f g h i
exit 9999999999
exit -9999999999
LABEL:
LABEL: not_searched
end_if
#comment $x
   
load_script
is_ready
