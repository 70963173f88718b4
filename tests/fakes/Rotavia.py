"""Recording stand-in for the host application module (tests only)."""

from hostfake import operation

OPERATIONS = (
    "max_bets", "is_light", "mute", "speak_message", "can_I_bet", "bet_time_closed",
    "result_check", "click_at", "get_base_units", "click_at_base_unit",
    "find_best_combination", "click_on_cheval", "click_on_triple", "click_on_square",
    "click_at_repeat", "click_at_double", "click_on_black", "click_at_undo",
    "format_time", "save_balance", "save_data", "send_email",
)

for _name in OPERATIONS:
    globals()[_name] = operation(_name)
del _name
