eval_hand AsKsQsJsTs
eval_hand "as ks qs js ts"
eval_hand as ks qs js ts
eval_hand 2c3d4h5sAc
eval_hand 2c3c4c5cAc9d
eval_hand AcAdAhAsKcKdQc
eval_hand 7c7d7h2s2c2d
eval_hand 2c7d9hJsKcQd4s
set_low_card 6
eval_hand As6c7d8h9s
eval_hand As6c7d8h9sTc
eval_hand As6s7s8s9sKd
set_low_card 2
eval_hand As6c7d8h9s
set_hand_type_order highcard pair twopair straight trips fullhouse flush quads straightflush
eval_hand 2c3d4h5sAc
eval_hand 7c7d7h2s3c
set_hand_type_order highcard pair pair straight trips fullhouse flush quads straightflush
eval_hand 2c3d4h5sAc
set_hand_type_order highcard pair twopair trips straight flush fullhouse quads straightflush
eval_hand 2c3d4h5sAc
set_must_use_hole_cards 2
set_must_use_hole_cards 0
